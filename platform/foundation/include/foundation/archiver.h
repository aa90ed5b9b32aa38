// Keyed archiving in the platform's keyed-archive layout: a binary property list holding
// "$archiver" = "NSKeyedArchiver", "$version" = 100000, "$top" (the root under "root") and
// "$objects", where objects refer to each other by UID and each object of a class has a "$class"
// entry with "$classname" and "$classes".
//
// Value classes archive natively: strings, numbers, data, dates, arrays, dictionaries, sets, null
// and URLs. Any other class takes part through its runtime method tables:
//   - instance method "encodeWithCoder:" with the KeyedArchiver as its one argument, which writes
//     the object's values with the encode... calls;
//   - class method "initWithCoder:" with the KeyedUnarchiver as its one argument, which returns a
//     new instance (or nullptr after calling failWithError) built from the decode... calls.
//
// Decoding is secure: an object is only made when its class is in the allow-list of the decode
// call (or a subclass of a class in it). The contents of arrays, dictionaries and sets are checked
// against the same list, so allowing arrays of strings means passing both NSArray and NSString.
// A class outside the list is never constructed; the decode fails with an error instead.
//
// Errors are in "NSCocoaErrorDomain": 4864 for an archive that is malformed or holds a class
// that is not allowed, 4866 for an object that cannot be archived. Nesting deeper than 512
// objects is refused both ways; a cycle of objects is refused too.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values.h"

namespace ns {

inline constexpr long long kCoderReadCorruptError = 4864;
inline constexpr long long kCoderInvalidValueError = 4866;

class KeyedArchiver : public Object {
  NS_OBJECT_DECL(KeyedArchiver)
 public:
  static Ref<KeyedArchiver> create();
  KeyedArchiver();
  ~KeyedArchiver() override;

  // Values of the object being encoded (at the top level: entries of "$top").
  // Keys starting with "$" are escaped as the platform does, by one more "$".
  void encodeObject(const Id& object, std::string_view key);
  void encodeString(std::string_view value, std::string_view key);
  void encodeInt64(long long value, std::string_view key);
  void encodeBool(bool value, std::string_view key);
  void encodeDouble(double value, std::string_view key);

  // Records a failure; the archive then yields nothing. The first error is kept.
  void failWithError(Ref<Error> error);
  const Ref<Error>& error() const { return error_; }

  // The archive as a binary property list, or nullptr (and *error) after a failure.
  Ref<Data> encodedData(Ref<Error>* error = nullptr);

  // The coder's working state (defined by the implementation).
  struct State;

 private:
  std::unique_ptr<State> state_;
  Ref<Error> error_;
};

class KeyedUnarchiver : public Object {
  NS_OBJECT_DECL(KeyedUnarchiver)
 public:
  // nullptr (and *error) when the data is not a keyed archive.
  static Ref<KeyedUnarchiver> create(const Data& data, Ref<Error>* error = nullptr);
  KeyedUnarchiver();
  ~KeyedUnarchiver() override;

  // Values of the object being decoded (at the top level: entries of "$top").
  // nullptr when the key is absent or holds nil; nullptr with error() set when the value is of a
  // class outside `allowed` or the archive is malformed.
  Id decodeObjectOfClasses(const std::vector<const Class*>& allowed, std::string_view key);
  Id decodeObjectOfClass(const Class& cls, std::string_view key) { return decodeObjectOfClasses({&cls}, key); }
  // A string value (NSString allowed), or nullptr.
  Ref<String> decodeString(std::string_view key);
  // Scalars: 0/false when absent; a value of another kind sets error().
  long long decodeInt64(std::string_view key);
  bool decodeBool(std::string_view key);
  double decodeDouble(std::string_view key);
  bool containsValueForKey(std::string_view key) const;

  void failWithError(Ref<Error> error);
  const Ref<Error>& error() const { return error_; }

  // The coder's working state (defined by the implementation).
  struct State;

 private:
  std::unique_ptr<State> state_;
  Ref<Error> error_;
};

// The archive of `root` under the key "root", or nullptr and *error.
Ref<Data> archivedDataWithRootObject(const Id& root, Ref<Error>* error = nullptr);

// The object under "root", decoded with the allow-list; nullptr and *error on failure (a nil
// root gives nullptr without error).
Id unarchivedObjectOfClasses(const std::vector<const Class*>& allowed, const Data& data, Ref<Error>* error = nullptr);

}  // namespace ns
