// Foundation values: strings, numbers, null, collections, data, dates and errors.
#include "foundation/values.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <typeinfo>

#include "foundation/struct_values.h"
#include "text.h"

namespace ns {

namespace {

// Returned by the indexOf helpers for "not found".
constexpr std::size_t npos = static_cast<std::size_t>(-1);
// Collections up to this size are searched linearly; beyond it they keep a hash index.
constexpr std::size_t kLinearLimit = 8;

// Returns the object itself when it is owned by a shared pointer (immutable values copy as
// themselves), otherwise nullptr.
template <class T>
Id selfIfShared(const T* p) {
  // weak_from_this is empty for an object not owned by a shared pointer, such as one on the stack.
  // The caller then allocates a new copy.
  return std::const_pointer_cast<Object>(p->weak_from_this().lock());
}

[[noreturn]] void raise(const char* name, std::string reason) { throw Exception(name, std::move(reason)); }

// Returns the value, so it can be used inline. A nil value throws kInvalidArgumentException with
// the message "*** <where>: object cannot be nil".
Id checkedItem(Id v, const char* where) {
  if (!v) raise(kInvalidArgumentException, std::string("*** ") + where + ": object cannot be nil");
  return v;
}

void describe(const Id& v, std::string& out, int indent);

// Four spaces per level: indent 2 gives 8 spaces.
void appendIndent(std::string& out, int indent) { out.append(static_cast<std::size_t>(indent) * 4, ' '); }

// Strings in collection descriptions are quoted unless they are plain words.
void describeString(const std::string& s, std::string& out) {
  // A plain word uses only ASCII letters, digits, '_' and '.', plus any byte of 0x80 or above, so
  // UTF-8 text outside ASCII stays unquoted. The empty string is not plain and prints as "".
  bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
  });
  if (plain) {
    out += s;
    return;
  }
  // Only '"' and '\' get a backslash, and a newline becomes \n; other control characters pass
  // through unchanged. For example, a"b prints as "a\"b".
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
}

// Each item goes on its own line one level deeper, with a comma after every item but the last, and
// the closing character sits at the caller's indent. Two items at indent 0 give "(\n    1,\n
// 2\n)".
void describeItems(const std::vector<Id>& items, std::string& out, int indent, char open, char close) {
  out += open;
  out += '\n';
  for (std::size_t i = 0; i < items.size(); ++i) {
    appendIndent(out, indent + 1);
    describe(items[i], out, indent + 1);
    if (i + 1 < items.size()) out += ',';
    out += '\n';
  }
  appendIndent(out, indent);
  out += close;
}

// Dispatches on the dynamic type. Mutable subclasses match their immutable base branch, and any
// non-collection falls through to its own description. A null Id prints as "(null)".
void describe(const Id& v, std::string& out, int indent) {
  if (!v) {
    out += "(null)";
  } else if (auto* s = dynamic_cast<const String*>(v.get())) {
    describeString(s->utf8(), out);
  } else if (auto* a = dynamic_cast<const Array*>(v.get())) {
    describeItems(a->items(), out, indent, '(', ')');
  } else if (auto* st = dynamic_cast<const Set*>(v.get())) {
    out += "{(";
    describeItems(st->allObjects(), out, indent, '\n', ')');
    out += '}';
  } else if (auto* d = dynamic_cast<const Dictionary*>(v.get())) {
    out += "{\n";
    for (const auto& [k, val] : d->entries()) {
      appendIndent(out, indent + 1);
      describe(k, out, indent + 1);
      out += " = ";
      describe(val, out, indent + 1);
      out += ";\n";
    }
    appendIndent(out, indent);
    out += '}';
  } else {
    out += v->description();
  }
}

}  // namespace

// ---- Strings ------------------------------------------------------------------------------------

const Class& String::classObject() {
  // Built once, on the first call, as a function-local static. Each class names its parent's
  // classObject, which is built first.
  static const Class& cls = ClassBuilder<String>("NSString", &Object::classObject()).build();
  return cls;
}

const Class& MutableString::classObject() {
  static const Class& cls = ClassBuilder<MutableString>("NSMutableString", &String::classObject()).build();
  return cls;
}

Ref<String> String::create(std::string utf8) { return std::make_shared<String>(std::move(utf8)); }
Ref<MutableString> MutableString::create(std::string utf8) { return std::make_shared<MutableString>(std::move(utf8)); }

std::size_t String::length() const { return text::utf16Length(utf8_); }

// Clamps the leading integer to int, so "99999999999" gives INT_MAX and "-99999999999" gives
// INT_MIN. longLongValue returns the unclamped value.
int String::intValue() const {
  long long v = text::leadingInteger(utf8_);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

long long String::longLongValue() const { return text::leadingInteger(utf8_); }
double String::doubleValue() const { return text::leadingDouble(utf8_); }
float String::floatValue() const { return text::toFloat(doubleValue()); }
bool String::boolValue() const { return text::leadingBool(utf8_); }

// Equality is byte-for-byte on the UTF-8 text, and a MutableString with the same text is equal.
bool String::isEqual(const Object& other) const {
  auto* s = dynamic_cast<const String*>(&other);
  return s && s->utf8_ == utf8_;
}

// Hashes the UTF-8 bytes as a string_view: the same hash
// Dictionary::objectForKey(std::string_view) computes, so a lookup by plain text finds String keys
// in a hashed dictionary.
std::size_t String::hash() const { return std::hash<std::string_view>{}(utf8_); }

Id String::copy() const {
  if (Id self = selfIfShared(this)) return self;
  return create(utf8_);
}

Id String::mutableCopy() const { return MutableString::create(utf8_); }
// Always a new immutable String, so later edits to the mutable one do not show in the copy.
Id MutableString::copy() const { return String::create(utf8_); }

// ---- Numbers ------------------------------------------------------------------------------------

const Class& Number::classObject() {
  // Marked abstract; instances come only from the factories below.
  static const Class& cls = ClassBuilder<Number>("NSNumber", &Value::classObject()).abstract().build();
  return cls;
}

const Class& DecimalNumber::classObject() {
  static const Class& cls = ClassBuilder<DecimalNumber>("NSDecimalNumber", &Number::classObject()).abstract().build();
  return cls;
}

// The factories set the storage directly; a helper type gives them access.
template <class>
struct NumberAccess;
// The factories set kind_ and the v_ union through this type. Which union member holds the value
// follows from kind_: d for floating kinds, u for unsigned ones, i otherwise.
template <>
struct NumberAccess<void> {
  static Ref<Number> make(Number::Kind kind) {
    Ref<Number> n(new Number);
    n->kind_ = kind;
    return n;
  }
  static Ref<Number> signedValue(Number::Kind kind, long long v) {
    auto n = make(kind);
    n->v_.i = v;
    return n;
  }
  static Ref<Number> unsignedValue(Number::Kind kind, unsigned long long v) {
    auto n = make(kind);
    n->v_.u = v;
    return n;
  }
  static Ref<Number> floating(Number::Kind kind, double v) {
    auto n = make(kind);
    n->v_.d = v;
    return n;
  }
};
using NA = NumberAccess<void>;

namespace {
Ref<Number> makeSigned(Number::Kind kind, long long v) { return NA::signedValue(kind, v); }
}  // namespace

Ref<Number> Number::withBool(bool v) {
  // The two boolean numbers are created once, and every withBool call returns one of them.
  static const Ref<Number> yes = makeSigned(Kind::Bool, 1), no = makeSigned(Kind::Bool, 0);
  return v ? yes : no;
}
// Signed kinds widen into v_.i; unsigned ones go into v_.u, which shares its bits with v_.i.
Ref<Number> Number::withChar(signed char v) { return makeSigned(Kind::Char, v); }
Ref<Number> Number::withUnsignedChar(unsigned char v) { return NA::unsignedValue(Kind::UnsignedChar, v); }
Ref<Number> Number::withShort(short v) { return makeSigned(Kind::Short, v); }
Ref<Number> Number::withUnsignedShort(unsigned short v) { return NA::unsignedValue(Kind::UnsignedShort, v); }
Ref<Number> Number::withInt(int v) { return makeSigned(Kind::Int, v); }
Ref<Number> Number::withUnsignedInt(unsigned int v) { return NA::unsignedValue(Kind::UnsignedInt, v); }
Ref<Number> Number::withLong(long v) { return makeSigned(Kind::Long, v); }
Ref<Number> Number::withUnsignedLong(unsigned long v) { return NA::unsignedValue(Kind::UnsignedLong, v); }
Ref<Number> Number::withLongLong(long long v) { return makeSigned(Kind::LongLong, v); }
Ref<Number> Number::withUnsignedLongLong(unsigned long long v) { return NA::unsignedValue(Kind::UnsignedLongLong, v); }
Ref<Number> Number::withFloat(float v) { return NA::floating(Kind::Float, v); }
Ref<Number> Number::withDouble(double v) { return NA::floating(Kind::Double, v); }

// Both Bool and Char report "c", both Long and LongLong report "q", and both unsigned long kinds
// report "Q".
const char* Number::objCType() const {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Char: return "c";
    case Kind::UnsignedChar: return "C";
    case Kind::Short: return "s";
    case Kind::UnsignedShort: return "S";
    case Kind::Int: return "i";
    case Kind::UnsignedInt: return "I";
    case Kind::Long:
    case Kind::LongLong: return "q";
    case Kind::UnsignedLong:
    case Kind::UnsignedLongLong: return "Q";
    case Kind::Float: return "f";
    case Kind::Double: return "d";
  }
  return "?";
}

bool Number::isUnsigned() const {
  switch (kind_) {
    case Kind::UnsignedChar:
    case Kind::UnsignedShort:
    case Kind::UnsignedInt:
    case Kind::UnsignedLong:
    case Kind::UnsignedLongLong: return true;
    default: return false;
  }
}

namespace {

// Floating values convert to integers by truncation toward zero, saturating at the limits
// (NaN gives 0): a plain cast of an out-of-range value would be undefined.
template <class I>
I saturate(double d) {
  // saturate<int>(-2.7) gives -2, saturate<int>(3.9e9) gives INT_MAX, and NaN gives 0.
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  // 2^bits as a double is exact; anything at or beyond it saturates.
  const double limit = std::ldexp(1.0, std::numeric_limits<I>::digits);
  if (d >= limit) return std::numeric_limits<I>::max();
  return static_cast<I>(d);
}

}  // namespace

// NaN counts as true, since NaN != 0 holds.
bool Number::boolValue() const {
  if (isFloatingPoint()) return v_.d != 0;
  return v_.i != 0;  // the unsigned member shares the bits
}

long long Number::longLongValue() const {
  if (isFloatingPoint()) return saturate<long long>(v_.d);
  return v_.i;  // unsigned values beyond the signed range wrap, as a conversion does
}

unsigned long long Number::unsignedLongLongValue() const {
  if (isFloatingPoint()) {
    // Negative floating values saturate as signed and then convert, so -1.0 gives
    // 18446744073709551615 and -1e30 gives 2^63.
    if (v_.d < 0) return static_cast<unsigned long long>(saturate<long long>(v_.d));
    return saturate<unsigned long long>(v_.d);
  }
  return v_.u;
}

// Integer kinds narrow with static_cast, which keeps the low bits, so withInt(300).charValue()
// gives 44. Floating kinds saturate instead, so withDouble(300.0) gives 127.
signed char Number::charValue() const {
  return isFloatingPoint() ? saturate<signed char>(v_.d) : static_cast<signed char>(v_.i);
}
short Number::shortValue() const { return isFloatingPoint() ? saturate<short>(v_.d) : static_cast<short>(v_.i); }
int Number::intValue() const { return isFloatingPoint() ? saturate<int>(v_.d) : static_cast<int>(v_.i); }
// Goes through longLongValue, so floating values saturate at the long long limits before the cast
// to long.
long Number::longValue() const { return static_cast<long>(longLongValue()); }
// Floating values saturate to unsigned long long first, then keep their low 32 bits.
unsigned int Number::unsignedIntValue() const {
  return isFloatingPoint() ? static_cast<unsigned int>(unsignedLongLongValue()) : static_cast<unsigned int>(v_.u);
}

// Unsigned kinds read v_.u, so UnsignedLongLong 2^64-1 gives about 1.8e19 and not -1.
double Number::doubleValue() const {
  if (isFloatingPoint()) return v_.d;
  if (isUnsigned()) return static_cast<double>(v_.u);
  return static_cast<double>(v_.i);
}

float Number::floatValue() const { return text::toFloat(doubleValue()); }

// to_chars without a format gives the shortest text that reads back to the same value. Float kinds
// are narrowed first, so withFloat(0.1f) prints "0.1" and not its double expansion. The 64-byte
// buffer holds any such result.
std::string Number::stringValue() const {
  char buf[64];
  std::to_chars_result r;
  if (kind_ == Kind::Float) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v_.d));
  } else if (kind_ == Kind::Double) {
    r = std::to_chars(buf, buf + sizeof buf, v_.d);
  } else if (isUnsigned()) {
    r = std::to_chars(buf, buf + sizeof buf, v_.u);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v_.i);
  }
  return std::string(buf, r.ptr);
}

// If either side is floating, both compare as doubles. NaN sorts below every number and equal to
// another NaN.
int Number::compare(const Number& other) const {
  auto sign = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
  if (isFloatingPoint() || other.isFloatingPoint()) {
    double a = doubleValue(), b = other.doubleValue();
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? (std::isnan(b) ? 0 : -1) : 1;
    return sign(a, b);
  }
  bool ua = isUnsigned(), ub = other.isUnsigned();
  if (ua && ub) return sign(v_.u, other.v_.u);
  if (!ua && !ub) return sign(v_.i, other.v_.i);
  // With mixed signedness, a negative signed value is always the smaller. Otherwise both compare
  // as unsigned: UnsignedLongLong 2^64-1 against LongLong -1 gives 1, and Int 5 against
  // UnsignedInt 7 gives -1.
  if (ua) return other.v_.i < 0 ? 1 : sign(v_.u, static_cast<unsigned long long>(other.v_.i));
  return v_.i < 0 ? -1 : sign(static_cast<unsigned long long>(v_.i), other.v_.u);
}

// Equality is numeric across kinds, so withInt(1), withDouble(1.0) and withBool(YES) are all
// equal.
bool Number::isEqual(const Object& other) const {
  auto* n = dynamic_cast<const Number*>(&other);
  return n && compare(*n) == 0;
}

// Integral doubles within about ±9.2e18 hash as long long, and larger positive integral values
// below 1.8e19 as unsigned long long. Fractions, NaN and infinities, which fail one test or the
// other, hash as double.
std::size_t Number::hash() const {
  // Numbers that compare equal hash equally: integral floating values hash as the integer.
  if (isFloatingPoint()) {
    double d = v_.d;
    if (d == std::trunc(d) && std::abs(d) < 9.2e18) return std::hash<long long>{}(static_cast<long long>(d));
    if (d == std::trunc(d) && d > 0 && d < 1.8e19)
      return std::hash<unsigned long long>{}(static_cast<unsigned long long>(d));
    return std::hash<double>{}(d);
  }
  // Integer kinds hash the bits of v_.u, which share storage with v_.i.
  return std::hash<unsigned long long>{}(v_.u);
}

// Copying the unsigned member carries the signed bits unchanged.
Id Number::copy() const {
  if (Id self = selfIfShared(this)) return self;
  if (isFloatingPoint()) return NA::floating(kind_, v_.d);
  return NA::unsignedValue(kind_, v_.u);
}

// Returns nullptr when text::canonicalDecimal rejects the text. The canonical text is kept for
// stringValue, and its double value is kept for comparison and conversion under the Double kind.
Ref<DecimalNumber> DecimalNumber::fromString(std::string_view text) {
  auto canonical = text::canonicalDecimal(text);
  if (!canonical) return nullptr;
  Ref<DecimalNumber> n(new DecimalNumber);
  n->kind_ = Kind::Double;
  n->text_ = std::move(*canonical);
  n->v_.d = text::leadingDouble(n->text_);
  return n;
}

// Returns the canonical text, not digits regenerated from the double.
std::string DecimalNumber::stringValue() const { return text_; }

// ---- Null ---------------------------------------------------------------------------------------

const Class& Null::classObject() {
  // Instantiating the class by name yields the shared null rather than a new object.
  static const Class& cls = ClassBuilder<Null>("NSNull", &Object::classObject())
                                .factory([] { return std::static_pointer_cast<Object>(Null::null()); })
                                .build();
  return cls;
}

Ref<Null> Null::null() {
  static const Ref<Null> one = std::make_shared<Null>();
  return one;
}

// Any Null equals any other Null.
bool Null::isEqual(const Object& other) const { return dynamic_cast<const Null*>(&other) != nullptr; }
Id Null::copy() const { return null(); }
// False for a null Id, so "no value" stays distinct from the Null object.
bool isNull(const Id& v) { return v && dynamic_cast<const Null*>(v.get()) != nullptr; }

// ---- Arrays -------------------------------------------------------------------------------------

const Class& Array::classObject() {
  static const Class& cls = ClassBuilder<Array>("NSArray", &Object::classObject()).build();
  return cls;
}

const Class& MutableArray::classObject() {
  static const Class& cls = ClassBuilder<MutableArray>("NSMutableArray", &Array::classObject()).build();
  return cls;
}

// Every item is checked before any is stored, so the first nil throws and no array is made.
Ref<Array> Array::create(std::vector<Id> items) {
  for (const auto& v : items) checkedItem(v, "-[NSArray initWithObjects:count:]");
  return std::make_shared<Array>(std::move(items));
}

Ref<MutableArray> MutableArray::create(std::vector<Id> items) {
  for (const auto& v : items) checkedItem(v, "-[NSMutableArray initWithObjects:count:]");
  return std::make_shared<MutableArray>(std::move(items));
}

// A linear scan using ns::isEqual; arrays keep no hash index.
bool Array::containsObject(const Id& v) const {
  return std::any_of(items_.begin(), items_.end(), [&](const Id& x) { return ns::isEqual(x, v); });
}

// Order matters: equal counts and equal items at every position.
bool Array::isEqual(const Object& other) const {
  auto* a = dynamic_cast<const Array*>(&other);
  if (!a || a->items_.size() != items_.size()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (!ns::isEqual(items_[i], a->items_[i])) return false;
  return true;
}

std::string Array::description() const {
  std::string out;
  describeItems(items_, out, 0, '(', ')');
  return out;
}

Id Array::copy() const {
  if (Id self = selfIfShared(this)) return self;
  return std::make_shared<Array>(items_);
}
// A new array each time, but the elements are shared, not copied.
Id Array::mutableCopy() const { return std::make_shared<MutableArray>(items_); }
Id MutableArray::copy() const { return std::make_shared<Array>(items_); }

void MutableArray::addObject(Id v) { items_.push_back(checkedItem(std::move(v), "-[NSMutableArray addObject:]")); }

// Index == count appends. Anything beyond throws NSRangeException, e.g. for 3 items and index 4,
// "... index 4 beyond bounds [0 .. 3]". The nil check comes first.
void MutableArray::insertObject(Id v, std::size_t index) {
  checkedItem(v, "-[NSMutableArray insertObject:atIndex:]");
  if (index > items_.size())
    raise("NSRangeException", "*** -[NSMutableArray insertObject:atIndex:]: index " + std::to_string(index) +
                                  " beyond bounds [0 .. " + std::to_string(items_.size()) + "]");
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(v));
}

// For 3 items, any index from 3 up throws "... index 3 beyond bounds for count 3".
void MutableArray::removeObjectAtIndex(std::size_t index) {
  if (index >= items_.size())
    raise("NSRangeException", "*** -[NSMutableArray removeObjectAtIndex:]: index " + std::to_string(index) +
                                  " beyond bounds for count " + std::to_string(items_.size()));
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---- Dictionaries -------------------------------------------------------------------------------

const Class& Dictionary::classObject() {
  static const Class& cls = ClassBuilder<Dictionary>("NSDictionary", &Object::classObject()).build();
  return cls;
}

const Class& MutableDictionary::classObject() {
  static const Class& cls = ClassBuilder<MutableDictionary>("NSMutableDictionary", &Dictionary::classObject()).build();
  return cls;
}

Ref<Dictionary> Dictionary::create() { return std::make_shared<Dictionary>(); }

// Keys become Strings. A repeated key replaces the earlier value but keeps the earlier position.
Ref<Dictionary> Dictionary::create(std::initializer_list<std::pair<std::string, Id>> entries) {
  auto d = std::make_shared<Dictionary>();
  for (const auto& [k, v] : entries) d->set(String::create(k), v);
  return d;
}

Ref<MutableDictionary> MutableDictionary::create() { return std::make_shared<MutableDictionary>(); }

Ref<Dictionary> Dictionary::create(std::vector<std::pair<Id, Id>> entries) {
  auto d = std::make_shared<Dictionary>();
  d->entries_.reserve(entries.size());
  for (auto& [k, v] : entries) d->set(std::move(k), std::move(v));
  return d;
}

Ref<MutableDictionary> MutableDictionary::create(std::vector<std::pair<Id, Id>> entries) {
  auto d = std::make_shared<MutableDictionary>();
  d->entries_.reserve(entries.size());
  for (auto& [k, v] : entries) d->set(std::move(k), std::move(v));
  return d;
}

// The hash index exists only above kLinearLimit entries, and an empty index means linear search.
// It maps each key's hash to its position in entries_, so any change that shifts positions must
// rebuild it.
void Dictionary::rebuildIndex() {
  index_.clear();
  if (entries_.size() <= kLinearLimit) return;
  index_.reserve(entries_.size() * 2);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first->hash(), i);
}

// In linear mode pointer identity is tried before isEqual. In hashed mode only keys with the same
// hash are compared, which relies on equal keys hashing equally.
std::size_t Dictionary::indexOf(const Id& key) const {
  if (!key) return npos;
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key || entries_[i].first->isEqual(*key)) return i;
    return npos;
  }
  auto [b, e] = index_.equal_range(key->hash());
  for (auto it = b; it != e; ++it)
    if (entries_[it->second].first->isEqual(*key)) return it->second;
  return npos;
}

Id Dictionary::objectForKey(const Id& key) const {
  std::size_t i = indexOf(key);
  return i == npos ? nullptr : entries_[i].second;
}

// Looks up by text without allocating a String; only String keys can match. In hashed mode the
// bucket is found with std::hash<std::string_view>, the hash String::hash uses.
Id Dictionary::objectForKey(std::string_view key) const {
  auto matches = [&](const Id& k) {
    auto* s = dynamic_cast<const String*>(k.get());
    return s && s->utf8() == key;
  };
  if (index_.empty()) {
    for (const auto& e : entries_)
      if (matches(e.first)) return e.second;
    return nullptr;
  }
  auto [b, e] = index_.equal_range(std::hash<std::string_view>{}(key));
  for (auto it = b; it != e; ++it)
    if (matches(entries_[it->second].first)) return entries_[it->second].second;
  return nullptr;
}

// Both checks come before any change, so a nil key or value leaves the dictionary as it was.
void Dictionary::set(Id key, Id value) {
  checkedItem(key, "-[NSMutableDictionary setObject:forKey:]: key");
  checkedItem(value, "-[NSMutableDictionary setObject:forKey:]");
  std::size_t i = indexOf(key);
  // An existing key keeps both its position and the key object already stored; only the value is
  // replaced.
  if (i != npos) {
    entries_[i].second = std::move(value);
    return;
  }
  // Keys are copied, so a mutable key changed later cannot corrupt the table.
  if (Id copied = key->copy()) key = std::move(copied);
  entries_.emplace_back(std::move(key), std::move(value));
  // Growth from 8 to 9 entries crosses kLinearLimit and builds the whole index. Past that, each
  // new entry is added to the index directly.
  if (!index_.empty()) {
    index_.emplace(entries_.back().first->hash(), entries_.size() - 1);
  } else if (entries_.size() > kLinearLimit) {
    rebuildIndex();
  }
}

// Erasing shifts later positions down by one, so the index is rebuilt. Dropping to 8 or fewer
// entries leaves it empty, back in linear mode.
void Dictionary::remove(const Id& key) {
  std::size_t i = indexOf(key);
  if (i == npos) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  rebuildIndex();
}

std::vector<Id> Dictionary::allKeys() const {
  std::vector<Id> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

std::vector<Id> Dictionary::allValues() const {
  std::vector<Id> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.second);
  return out;
}

Id Dictionary::valueForKey(std::string_view key) const {
  // "@key" reaches the dictionary object itself; any other key reads the entry.
  if (!key.empty() && key[0] == '@') return Object::valueForKey(key.substr(1));
  return objectForKey(key);
}

// A dictionary that is not a MutableDictionary returns an NSKeyValueCodingErrorDomain error with
// code 4. Otherwise nil removes the key, any other value sets it, and the result is nullptr.
Ref<Error> Dictionary::setValueForKey(const Id& value, std::string_view key) {
  auto* m = dynamic_cast<MutableDictionary*>(this);
  if (!m)
    return Error::withDescription("NSKeyValueCodingErrorDomain", 4,
                                  "an immutable dictionary cannot set the key " + std::string(key));
  if (value) m->setObject(value, key);
  else m->removeObjectForKey(key);
  return nullptr;
}

// Order does not matter. A key missing from the other dictionary gives nullptr from its
// objectForKey, and that is compared with this side's value.
bool Dictionary::isEqual(const Object& other) const {
  auto* d = dynamic_cast<const Dictionary*>(&other);
  if (!d || d->count() != count()) return false;
  for (const auto& [k, v] : entries_)
    if (!ns::isEqual(v, d->objectForKey(k))) return false;
  return true;
}

std::string Dictionary::description() const {
  std::string out;
  // shared_from_this requires the dictionary to be owned by a shared pointer.
  describe(std::const_pointer_cast<Object>(shared_from_this()), out, 0);
  return out;
}

// Entries and index are copied together, so the positions stored in the index stay valid in the
// copy. Keys and values are shared, not copied.
template <class D>
Ref<D> Dictionary::copyAs() const {
  auto d = std::make_shared<D>();
  Dictionary& base = *d;
  base.entries_ = entries_;
  base.index_ = index_;
  return d;
}

Id Dictionary::copy() const {
  if (Id self = selfIfShared(this)) return self;
  return copyAs<Dictionary>();
}

Id Dictionary::mutableCopy() const { return copyAs<MutableDictionary>(); }
Id MutableDictionary::copy() const { return copyAs<Dictionary>(); }

// Wraps the text in a new String key; set copies it only when the key is new.
void MutableDictionary::setObject(Id value, std::string_view key) {
  set(String::create(std::string(key)), std::move(value));
}

void MutableDictionary::removeObjectForKey(std::string_view key) { remove(String::create(std::string(key))); }

// Clearing the index too returns the dictionary to linear mode.
void MutableDictionary::removeAllObjects() {
  entries_.clear();
  index_.clear();
}

// ---- Sets ---------------------------------------------------------------------------------------

const Class& Set::classObject() {
  static const Class& cls = ClassBuilder<Set>("NSSet", &Object::classObject()).build();
  return cls;
}

const Class& MutableSet::classObject() {
  static const Class& cls = ClassBuilder<MutableSet>("NSMutableSet", &Set::classObject()).build();
  return cls;
}

// Items equal to an earlier one are dropped, and a nil item throws with the addObject: message.
Ref<Set> Set::create(std::vector<Id> items) {
  auto s = std::make_shared<Set>();
  for (auto& v : items) s->add(std::move(v));
  return s;
}

Ref<MutableSet> MutableSet::create(std::vector<Id> items) {
  auto s = std::make_shared<MutableSet>();
  for (auto& v : items) s->add(std::move(v));
  return s;
}

// Works as in Dictionary: a hash-to-position index exists only above kLinearLimit items.
void Set::rebuildIndex() {
  index_.clear();
  if (items_.size() <= kLinearLimit) return;
  index_.reserve(items_.size() * 2);
  for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i]->hash(), i);
}

std::size_t Set::indexOf(const Id& v) const {
  if (!v) return npos;
  if (index_.empty()) {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i] == v || items_[i]->isEqual(*v)) return i;
    return npos;
  }
  auto [b, e] = index_.equal_range(v->hash());
  for (auto it = b; it != e; ++it)
    if (items_[it->second]->isEqual(*v)) return it->second;
  return npos;
}

// The first of several equal items is the one kept.
void Set::add(Id v) {
  checkedItem(v, "-[NSMutableSet addObject:]");
  if (indexOf(v) != npos) return;
  items_.push_back(std::move(v));
  if (!index_.empty()) index_.emplace(items_.back()->hash(), items_.size() - 1);
  else if (items_.size() > kLinearLimit) rebuildIndex();
}

bool Set::containsObject(const Id& v) const { return indexOf(v) != npos; }

// Order does not matter: equal counts and each item found in the other set.
bool Set::isEqual(const Object& other) const {
  auto* s = dynamic_cast<const Set*>(&other);
  if (!s || s->count() != count()) return false;
  return std::all_of(items_.begin(), items_.end(), [&](const Id& v) { return s->containsObject(v); });
}

std::string Set::description() const {
  std::string out;
  describe(std::const_pointer_cast<Object>(shared_from_this()), out, 0);
  return out;
}

// Items and index are copied together, so the stored positions stay valid; the items are shared.
template <class S>
Ref<S> Set::copyAs() const {
  auto s = std::make_shared<S>();
  Set& base = *s;
  base.items_ = items_;
  base.index_ = index_;
  return s;
}

Id Set::copy() const {
  if (Id self = selfIfShared(this)) return self;
  return copyAs<Set>();
}

Id Set::mutableCopy() const { return copyAs<MutableSet>(); }
Id MutableSet::copy() const { return copyAs<Set>(); }

// Erasing shifts positions, so the index is rebuilt, or emptied once 8 or fewer items remain.
void MutableSet::removeObject(const Id& v) {
  std::size_t i = indexOf(v);
  if (i == npos) return;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  rebuildIndex();
}

// ---- Data ---------------------------------------------------------------------------------------

const Class& Data::classObject() {
  static const Class& cls = ClassBuilder<Data>("NSData", &Object::classObject()).build();
  return cls;
}

const Class& MutableData::classObject() {
  static const Class& cls = ClassBuilder<MutableData>("NSMutableData", &Data::classObject()).build();
  return cls;
}

Ref<Data> Data::create(std::vector<std::uint8_t> bytes) { return std::make_shared<Data>(std::move(bytes)); }
// Copies the bytes of the view, with no terminator added.
Ref<Data> Data::fromString(std::string_view s) { return create(std::vector<std::uint8_t>(s.begin(), s.end())); }
Ref<MutableData> MutableData::create(std::vector<std::uint8_t> bytes) {
  return std::make_shared<MutableData>(std::move(bytes));
}

bool Data::isEqual(const Object& other) const {
  auto* d = dynamic_cast<const Data*>(&other);
  return d && d->bytes_ == bytes_;
}

// Blobs of equal length that differ only after byte 80 hash alike; isEqual then compares all
// bytes.
std::size_t Data::hash() const {
  // Length and the leading bytes, like the platform: cheap for large blobs.
  std::size_t n = std::min<std::size_t>(bytes_.size(), 80);
  return std::hash<std::string_view>{}(view().substr(0, n)) ^ bytes_.size();
}

// Up to 24 bytes are shown in full, in groups of 4 bytes (8 hex digits). Longer data shows the
// first 16 bytes, " ... " and the last 8. For example, bytes 01 02 ff give "{length = 3, bytes =
// 0x0102ff}".
std::string Data::description() const {
  static const char* hex = "0123456789abcdef";
  std::string out = "{length = " + std::to_string(bytes_.size()) + ", bytes = 0x";
  auto put = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (i > from && i % 4 == 0) out += ' ';
      out += hex[bytes_[i] >> 4];
      out += hex[bytes_[i] & 15];
    }
  };
  if (bytes_.size() <= 24) {
    put(0, bytes_.size());
  } else {
    put(0, 16);
    out += " ... ";
    std::size_t tail = bytes_.size() - 8;
    for (std::size_t i = tail; i < bytes_.size(); ++i) {
      // The tail's groups of 4 are counted from the tail's own start.
      if (i > tail && (i - tail) % 4 == 0) out += ' ';
      out += hex[bytes_[i] >> 4];
      out += hex[bytes_[i] & 15];
    }
  }
  out += '}';
  return out;
}

Id Data::copy() const {
  if (Id self = selfIfShared(this)) return self;
  return create(bytes_);
}
Id Data::mutableCopy() const { return MutableData::create(bytes_); }
Id MutableData::copy() const { return Data::create(bytes_); }

// ---- Dates --------------------------------------------------------------------------------------

const Class& Date::classObject() {
  // Instantiating the class by name yields the current time.
  static const Class& cls = ClassBuilder<Date>("NSDate", &Object::classObject())
                                .factory([] { return std::static_pointer_cast<Object>(Date::now()); })
                                .build();
  return cls;
}

// Seconds since the Unix epoch, fraction included.
Ref<Date> Date::now() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  return withTimeIntervalSince1970(std::chrono::duration<double>(t).count());
}

Ref<Date> Date::withTimeIntervalSince1970(double seconds) {
  auto d = std::make_shared<Date>();
  d->seconds_ = seconds;
  return d;
}

// A NaN time is neither less nor greater than anything, so it compares as 0.
int Date::compare(const Date& other) const {
  return seconds_ < other.seconds_ ? -1 : (other.seconds_ < seconds_ ? 1 : 0);
}

bool Date::isEqual(const Object& other) const {
  auto* d = dynamic_cast<const Date*>(&other);
  return d && d->seconds_ == seconds_;
}

std::size_t Date::hash() const { return std::hash<double>{}(seconds_); }

// floor drops the fraction, so -0.5 shows as 1969-12-31 23:59:59 +0000. Values beyond 1e15
// seconds, or not finite, never reach time_t or gmtime_r. Zero gives "1970-01-01 00:00:00 +0000".
std::string Date::description() const {
  double whole = std::floor(seconds_);
  if (!std::isfinite(whole) || std::abs(whole) > 1e15) return "<invalid date>";
  std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

Id Date::copy() const {
  if (Id self = selfIfShared(this)) return self;
  return withTimeIntervalSince1970(seconds_);
}

// ---- Errors -------------------------------------------------------------------------------------

const Class& Error::classObject() {
  static const Class& cls = ClassBuilder<Error>("NSError", &Object::classObject()).build();
  return cls;
}

Error::Error(std::string domain, long long code, Ref<Dictionary> userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

Ref<Error> Error::create(std::string domain, long long code, Ref<Dictionary> userInfo) {
  return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
}

// The description is stored under kLocalizedDescriptionKey, where localizedDescription looks
// first.
Ref<Error> Error::withDescription(std::string domain, long long code, std::string description) {
  auto info = MutableDictionary::create();
  info->setObject(String::create(std::move(description)), kLocalizedDescriptionKey);
  return create(std::move(domain), code, info);
}

// Without a string under that key, the result is a generic message naming the domain and the code.
std::string Error::localizedDescription() const {
  if (userInfo_)
    if (auto s = cast<String>(userInfo_->objectForKey(std::string_view(kLocalizedDescriptionKey)))) return s->utf8();
  return "The operation couldn\xE2\x80\x99t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

// A nil userInfo equals only another nil userInfo; otherwise the dictionaries are compared.
bool Error::isEqual(const Object& other) const {
  auto* e = dynamic_cast<const Error*>(&other);
  if (!e) return false;
  if (e == this) return true;
  bool sameInfo = (!userInfo_ && !e->userInfo_) || (userInfo_ && e->userInfo_ && userInfo_->isEqual(*e->userInfo_));
  return e->domain_ == domain_ && e->code_ == code_ && sameInfo;
}

std::string Error::description() const {
  std::string out =
      "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
  // userInfo is printed only when it has entries.
  if (userInfo_ && userInfo_->count()) {
    out += " UserInfo={";
    bool first = true;
    for (const auto& [k, v] : userInfo_->entries()) {
      if (!first) out += ", ";
      first = false;
      out += k->description() + "=" + (v ? v->description() : std::string("(null)"));
    }
    out += "}";
  }
  return out;
}

Id Error::copy() const {
  if (Id self = selfIfShared(this)) return self;
  // The copy shares userInfo; the dictionary is not copied.
  return create(domain_, code_, userInfo_);
}

// ---- Boxing -------------------------------------------------------------------------------------

Id boxScalar(bool v) { return Number::withBool(v); }
Id boxScalar(signed char v) { return Number::withChar(v); }
// Plain char is always stored as Char. Where char is unsigned, the byte 200 becomes -56.
Id boxScalar(char v) { return Number::withChar(static_cast<signed char>(v)); }
Id boxScalar(unsigned char v) { return Number::withUnsignedChar(v); }
Id boxScalar(short v) { return Number::withShort(v); }
Id boxScalar(unsigned short v) { return Number::withUnsignedShort(v); }
Id boxScalar(int v) { return Number::withInt(v); }
Id boxScalar(unsigned int v) { return Number::withUnsignedInt(v); }
Id boxScalar(long v) { return Number::withLong(v); }
Id boxScalar(unsigned long v) { return Number::withUnsignedLong(v); }
Id boxScalar(long long v) { return Number::withLongLong(v); }
Id boxScalar(unsigned long long v) { return Number::withUnsignedLongLong(v); }
Id boxScalar(float v) { return Number::withFloat(v); }
Id boxScalar(double v) { return Number::withDouble(v); }

namespace {

// The range rules are those of the direct paths (detail::scalarFromInteger, scalarFromDouble);
// here a value they refuse is explained.
template <class S>
Ref<Error> unboxNumber(const Number& n, const Id& value, S& out, std::string_view key) {
  // bool accepts any number through boolValue and never fails.
  if constexpr (std::is_same_v<S, bool>) {
    out = n.boolValue();
    return nullptr;
  } else {
    // Goes through double whenever either side is floating. Only a value that scalarFromDouble
    // refuses gets an error, which names NaN, infinity, or the range (with " for float" for
    // floating targets).
    if (std::is_floating_point_v<S> || n.isFloatingPoint()) {
      const double d = n.doubleValue();
      if (detail::scalarFromDouble(d, out)) return nullptr;
      if (std::isnan(d)) return detail::scalarMismatch(key, value, "NaN cannot be stored in an integer");
      if (std::isinf(d)) return detail::scalarMismatch(key, value, "an infinite value cannot be stored in an integer");
      return detail::scalarMismatch(key, value,
                                    "value " + n.stringValue() + " is out of range" +
                                        (std::is_floating_point_v<S> ? " for float" : ""));
    }
    // The check happens before the cast: UnsignedInt 300 into signed char fails with "value 300 is
    // out of range", since 300 > 127.
    if (n.isUnsigned()) {
      unsigned long long u = n.unsignedLongLongValue();
      if (u > static_cast<unsigned long long>(std::numeric_limits<S>::max()))
        return detail::scalarMismatch(key, value, "value " + n.stringValue() + " is out of range");
      out = static_cast<S>(u);
      return nullptr;
    }
    if (detail::scalarFromInteger(n.longLongValue(), out)) return nullptr;
    return detail::scalarMismatch(key, value, "value " + n.stringValue() + " is out of range");
  }
}

}  // namespace

template <class S>
Ref<Error> unboxScalar(const Id& value, S& out, std::string_view key) {
  // nil is an error, never zero.
  if (!value) return detail::scalarMismatch(key, value, "nil cannot be stored in a scalar");
  if (auto* n = objectAs<Number>(value.get())) return unboxNumber<S>(*n, value, out, key);
  // Strings convert only into int, long, long long, double, float and bool. Those conversions read
  // the leading text and do not fail; any other target, such as short, returns an error.
  if (auto* s = objectAs<String>(value.get())) {
    if constexpr (std::is_same_v<S, int>) {
      out = s->intValue();
      return nullptr;
    } else if constexpr (std::is_same_v<S, long> || std::is_same_v<S, long long>) {
      out = static_cast<S>(s->longLongValue());
      return nullptr;
    } else if constexpr (std::is_same_v<S, double>) {
      out = s->doubleValue();
      return nullptr;
    } else if constexpr (std::is_same_v<S, float>) {
      out = s->floatValue();
      return nullptr;
    } else if constexpr (std::is_same_v<S, bool>) {
      out = s->boolValue();
      return nullptr;
    } else {
      return detail::scalarMismatch(key, value, "a string cannot be stored in this scalar type");
    }
  }
  return detail::scalarMismatch(key, value, "not a number");
}

// The template is defined only here, so these 14 explicit instantiations are the types other files
// can link against.
#define NS_UNBOX(S) template Ref<Error> unboxScalar<S>(const Id&, S&, std::string_view);
NS_UNBOX(bool)
NS_UNBOX(signed char)
NS_UNBOX(char)
NS_UNBOX(unsigned char)
NS_UNBOX(short)
NS_UNBOX(unsigned short)
NS_UNBOX(int)
NS_UNBOX(unsigned int)
NS_UNBOX(long)
NS_UNBOX(unsigned long)
NS_UNBOX(long long)
NS_UNBOX(unsigned long long)
NS_UNBOX(float)
NS_UNBOX(double)
#undef NS_UNBOX

// ---- Registration -------------------------------------------------------------------------------

void registerFoundationClasses() {
  // Class::named calls this; touching a class never looks a name up, so there is no recursion.
  static std::once_flag once;
  // call_once builds every class exactly once, even with concurrent callers. Touching each
  // classObject creates and registers that class.
  std::call_once(once, [] {
    Object::classObject();
    Value::classObject();
    String::classObject();
    MutableString::classObject();
    Number::classObject();
    DecimalNumber::classObject();
    Null::classObject();
    Array::classObject();
    MutableArray::classObject();
    Dictionary::classObject();
    MutableDictionary::classObject();
    Set::classObject();
    MutableSet::classObject();
    Data::classObject();
    MutableData::classObject();
    Date::classObject();
    TimeZone::classObject();
    URL::classObject();
    Error::classObject();
    StructValue::classObject();
  });
}

// Forwards to text::isValidUTF8.
bool isValidUTF8(std::string_view bytes) { return text::isValidUTF8(bytes); }

}  // namespace ns
