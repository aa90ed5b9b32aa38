// Foundation values as runtime objects: string, mutable string, number, decimal number, array,
// dictionary (insertion-ordered), set, data, date, null, URL, time zone, error.
// Each registers under the platform's class name ("NSString", "NSNumber", ...), so attribute texts
// that name them resolve through the same registry as record classes.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/object.h"
#include "foundation/value.h"

namespace ns {

// Touches every foundation class so that lookups by name succeed. Idempotent.
void registerFoundationClasses();

// ---- Strings ------------------------------------------------------------------------------------

class String : public Object {
  NS_OBJECT_DECL(String)
 public:
  String() = default;
  explicit String(std::string utf8) : utf8_(std::move(utf8)) {}
  static Ref<String> create(std::string utf8);

  const std::string& utf8() const { return utf8_; }
  // Length in UTF-16 code units, as the platform counts it.
  std::size_t length() const;
  bool empty() const { return utf8_.empty(); }

  // The platform's parsing rules: skip leading white space, optional sign, leading digits; 0 when
  // there are none; integers saturate at their limits.
  int intValue() const;
  long long longLongValue() const;
  long long integerValue() const { return longLongValue(); }
  double doubleValue() const;
  float floatValue() const;
  // "Y", "y", "T", "t" or a non-zero digit after white space, sign and zeros are true.
  bool boolValue() const;

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;
  std::string description() const override { return utf8_; }
  Id copy() const override;
  Id mutableCopy() const override;

 protected:
  std::string utf8_;
};

class MutableString : public String {
  NS_OBJECT_DECL(MutableString)
 public:
  using String::String;
  static Ref<MutableString> create(std::string utf8 = {});
  void append(std::string_view s) { utf8_.append(s); }
  void setString(std::string s) { utf8_ = std::move(s); }
  Id copy() const override;
};

// ---- Numbers ------------------------------------------------------------------------------------

class Number : public Value {
  NS_OBJECT_DECL(Number)
 public:
  enum class Kind {
    Bool,
    Char,
    Short,
    Int,
    Long,
    LongLong,
    UnsignedChar,
    UnsignedShort,
    UnsignedInt,
    UnsignedLong,
    UnsignedLongLong,
    Float,
    Double
  };

  static Ref<Number> withBool(bool v);
  static Ref<Number> withChar(signed char v);
  static Ref<Number> withUnsignedChar(unsigned char v);
  static Ref<Number> withShort(short v);
  static Ref<Number> withUnsignedShort(unsigned short v);
  static Ref<Number> withInt(int v);
  static Ref<Number> withUnsignedInt(unsigned int v);
  static Ref<Number> withLong(long v);
  static Ref<Number> withUnsignedLong(unsigned long v);
  static Ref<Number> withLongLong(long long v);
  static Ref<Number> withUnsignedLongLong(unsigned long long v);
  static Ref<Number> withFloat(float v);
  static Ref<Number> withDouble(double v);

  Kind kind() const { return kind_; }
  // The platform's type encoding of the stored kind ("c" for a boolean, as the platform reports).
  const char* objCType() const;
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isFloatingPoint() const { return kind_ == Kind::Float || kind_ == Kind::Double; }
  bool isUnsigned() const;

  bool boolValue() const;
  signed char charValue() const;
  short shortValue() const;
  int intValue() const;
  long longValue() const;
  long long longLongValue() const;
  long long integerValue() const { return longLongValue(); }
  unsigned int unsignedIntValue() const;
  unsigned long long unsignedLongLongValue() const;
  float floatValue() const;
  double doubleValue() const;
  // Decimal text: "1"/"0" for booleans, integers plainly, floating values in the shortest form that
  // reads back to the same value.
  virtual std::string stringValue() const;

  // NSOrderedAscending (-1), same (0), descending (1).
  int compare(const Number& other) const;

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;
  std::string description() const override { return stringValue(); }
  Id copy() const override;

 protected:
  Number() = default;
  Kind kind_ = Kind::Int;
  union {
    long long i;
    unsigned long long u;
    double d;
  } v_{};
  template <class>
  friend struct NumberAccess;
};

// A decimal number keeps its text (mantissa and exponent as written) and compares numerically.
class DecimalNumber : public Number {
  NS_OBJECT_DECL(DecimalNumber)
 public:
  // nullptr when the text is not a decimal number.
  static Ref<DecimalNumber> fromString(std::string_view text);
  std::string stringValue() const override;

 private:
  std::string text_;
};

// ---- Null ---------------------------------------------------------------------------------------

class Null : public Object {
  NS_OBJECT_DECL(Null)
 public:
  static Ref<Null> null();  // the one null object
  bool isEqual(const Object& other) const override;
  std::string description() const override { return "<null>"; }
  Id copy() const override;
};

bool isNull(const Id& v);  // true for the null object (not for nullptr)

// ---- Collections --------------------------------------------------------------------------------

class Array : public Object {
  NS_OBJECT_DECL(Array)
 public:
  Array() = default;
  explicit Array(std::vector<Id> items) : items_(std::move(items)) {}
  static Ref<Array> create(std::vector<Id> items = {});

  std::size_t count() const { return items_.size(); }
  const Id& objectAtIndex(std::size_t i) const { return items_.at(i); }
  const std::vector<Id>& items() const { return items_; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool containsObject(const Id& v) const;

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override { return items_.size(); }
  std::string description() const override;
  Id copy() const override;
  Id mutableCopy() const override;

 protected:
  std::vector<Id> items_;
};

class MutableArray : public Array {
  NS_OBJECT_DECL(MutableArray)
 public:
  using Array::Array;
  static Ref<MutableArray> create(std::vector<Id> items = {});
  // Inserting nil or an index out of range raises (NSInvalidArgumentException / NSRangeException).
  void addObject(Id v);
  void addObjectsFromArray(const Array& a) { items_.insert(items_.end(), a.begin(), a.end()); }
  void insertObject(Id v, std::size_t index);
  void removeObjectAtIndex(std::size_t index);
  void removeAllObjects() { items_.clear(); }
  Id copy() const override;
};

// Keys are compared with isEqual:/hash; iteration follows insertion order.
class Dictionary : public Object {
  NS_OBJECT_DECL(Dictionary)
 public:
  Dictionary() = default;
  static Ref<Dictionary> create();
  static Ref<Dictionary> create(std::initializer_list<std::pair<std::string, Id>> entries);
  // Keys and values in order; a later entry replaces the value of an equal earlier key.
  static Ref<Dictionary> create(std::vector<std::pair<Id, Id>> entries);

  std::size_t count() const { return entries_.size(); }
  Id objectForKey(const Id& key) const;
  Id objectForKey(std::string_view key) const;  // string key
  // Keys and values in insertion order.
  const std::vector<std::pair<Id, Id>>& entries() const { return entries_; }
  std::vector<Id> allKeys() const;
  std::vector<Id> allValues() const;

  // Key-value coding on a dictionary reads and writes entries by string key.
  Id valueForKey(std::string_view key) const override;
  Ref<Error> setValueForKey(const Id& value, std::string_view key) override;

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override { return entries_.size(); }
  std::string description() const override;
  Id copy() const override;
  Id mutableCopy() const override;

 protected:
  void set(Id key, Id value);
  void remove(const Id& key);
  std::size_t indexOf(const Id& key) const;  // npos when absent
  std::vector<std::pair<Id, Id>> entries_;
  // key hash -> position; built only once the dictionary outgrows a linear scan.
  std::unordered_multimap<std::size_t, std::size_t> index_;
  void rebuildIndex();
  template <class D>
  Ref<D> copyAs() const;
};

class MutableDictionary : public Dictionary {
  NS_OBJECT_DECL(MutableDictionary)
 public:
  static Ref<MutableDictionary> create();
  static Ref<MutableDictionary> create(std::vector<std::pair<Id, Id>> entries);
  // A nil key or value raises NSInvalidArgumentException.
  void setObject(Id value, Id key) { set(std::move(key), std::move(value)); }
  void setObject(Id value, std::string_view key);
  void removeObjectForKey(const Id& key) { remove(key); }
  void removeObjectForKey(std::string_view key);
  void removeAllObjects();
  Id copy() const override;
};

class Set : public Object {
  NS_OBJECT_DECL(Set)
 public:
  static Ref<Set> create(std::vector<Id> items = {});
  std::size_t count() const { return items_.size(); }
  bool containsObject(const Id& v) const;
  const std::vector<Id>& allObjects() const { return items_; }

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override { return items_.size(); }
  std::string description() const override;
  Id copy() const override;
  Id mutableCopy() const override;

 protected:
  void add(Id v);
  std::size_t indexOf(const Id& v) const;  // npos when absent
  void rebuildIndex();
  template <class S>
  Ref<S> copyAs() const;
  std::vector<Id> items_;
  std::unordered_multimap<std::size_t, std::size_t> index_;  // hash -> position (large sets)
};

class MutableSet : public Set {
  NS_OBJECT_DECL(MutableSet)
 public:
  static Ref<MutableSet> create(std::vector<Id> items = {});
  void addObject(Id v) { add(std::move(v)); }
  void removeObject(const Id& v);
  Id copy() const override;
};

// ---- Data, dates, URLs, time zones --------------------------------------------------------------

class Data : public Object {
  NS_OBJECT_DECL(Data)
 public:
  Data() = default;
  explicit Data(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  static Ref<Data> create(std::vector<std::uint8_t> bytes = {});
  static Ref<Data> fromString(std::string_view s);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t length() const { return bytes_.size(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;
  std::string description() const override;  // "{length = n, bytes = 0x...}"
  Id copy() const override;
  Id mutableCopy() const override;

 protected:
  std::vector<std::uint8_t> bytes_;
};

class MutableData : public Data {
  NS_OBJECT_DECL(MutableData)
 public:
  using Data::Data;
  static Ref<MutableData> create(std::vector<std::uint8_t> bytes = {});
  void append(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  void append(const std::vector<std::uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  std::vector<std::uint8_t>& mutableBytes() { return bytes_; }
  Id copy() const override;
};

class Date : public Object {
  NS_OBJECT_DECL(Date)
 public:
  static Ref<Date> now();
  static Ref<Date> withTimeIntervalSince1970(double seconds);
  double timeIntervalSince1970() const { return seconds_; }
  int compare(const Date& other) const;

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;
  std::string description() const override;  // "2026-01-02 03:04:05 +0000"
  Id copy() const override;

 private:
  double seconds_ = 0;
};

class TimeZone : public Object {
  NS_OBJECT_DECL(TimeZone)
 public:
  // nullptr when no time zone has that name (IANA names and "UTC"/"GMT").
  static Ref<TimeZone> withName(std::string_view name);
  static Ref<TimeZone> local();
  const std::string& name() const { return name_; }
  // Offset from UTC in seconds at the given moment.
  int secondsFromGMT(double secondsSince1970) const;

  bool isEqual(const Object& other) const override;
  std::string description() const override { return name_; }
  Id copy() const override;

  // The zone's transitions and rule (defined by the implementation).
  struct Rules;

 private:
  std::string name_;
  std::shared_ptr<const Rules> rules_;
};

// An absolute or relative URL (RFC 3986), with relative resolution against a base.
class URL : public Object {
  NS_OBJECT_DECL(URL)
 public:
  // nullptr when the text is not a valid URL reference.
  static Ref<URL> withString(std::string_view text);
  static Ref<URL> withString(std::string_view text, const Ref<URL>& base);
  static Ref<URL> fileURLWithPath(std::string_view path);

  const std::string& relativeString() const { return text_; }
  std::string absoluteString() const;
  Ref<URL> absoluteURL() const;
  const Ref<URL>& baseURL() const { return base_; }

  // Components of the absolute URL; nullopt when absent. `path` is percent-encoded as written.
  std::optional<std::string> scheme() const;
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;
  std::optional<std::string> host() const;  // without brackets for IPv6
  std::optional<int> port() const;
  std::string path() const;  // percent-decoded
  std::string percentEncodedPath() const;
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;
  bool isFileURL() const;

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;
  // The address as logs show it: without user info (addressWithoutUserInfo).
  std::string description() const override;
  Id copy() const override;

  // The parsed components of a reference (defined by the implementation).
  struct Parts;

 private:
  std::string text_;
  Ref<URL> base_;
};

// An address as it may be shown or logged: "http://alice:pw@host/a" becomes "http://host/a". A
// password (or a user name) in an address never reaches a log; the text needs not be a valid URL.
std::string addressWithoutUserInfo(std::string_view address);

// ---- Errors -------------------------------------------------------------------------------------

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* kDebugDescriptionErrorKey = "NSDebugDescription";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

class Error : public Object {
  NS_OBJECT_DECL(Error)
 public:
  Error() = default;
  Error(std::string domain, long long code, Ref<Dictionary> userInfo);
  static Ref<Error> create(std::string domain, long long code, Ref<Dictionary> userInfo = nullptr);
  // An error whose user info holds only the localized description.
  static Ref<Error> withDescription(std::string domain, long long code, std::string description);

  const std::string& domain() const { return domain_; }
  long long code() const { return code_; }
  const Ref<Dictionary>& userInfo() const { return userInfo_; }
  // The user info's description, or "The operation couldn't be completed. (<domain> error <code>.)".
  std::string localizedDescription() const;

  bool isEqual(const Object& other) const override;
  std::string description() const override;
  Id copy() const override;

 protected:
  std::string domain_;
  long long code_ = 0;
  Ref<Dictionary> userInfo_;
};

// Shorthands.
inline Ref<String> str(std::string s) { return String::create(std::move(s)); }
inline Ref<Number> num(long long v) { return Number::withLongLong(v); }
inline Ref<Number> numd(double v) { return Number::withDouble(v); }
inline Ref<Number> boolean(bool v) { return Number::withBool(v); }

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes);

}  // namespace ns
