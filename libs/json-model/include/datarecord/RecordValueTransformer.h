// Named conversions between JSON values and the property classes that JSON has no kind for, the
// table that names primitive kinds from their type codes, and the reduction of a concrete value
// class to the public class that conversion names use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/date_formatter.h"
#include "foundation/object.h"
#include "foundation/values.h"

namespace datarecord {

class RecordValueTransformer : public ns::Object {
  NS_OBJECT_DECL(RecordValueTransformer)
 public:
  // A conversion takes one value and returns one (nullptr for "nothing").
  using Conversion = ns::Id (*)(const ns::Id& value);

  RecordValueTransformer();

  // Type code text -> primitive name ("q" -> "long", "c" -> "BOOL", "@?" -> "Block", ...).
  const ns::Ref<ns::Dictionary>& primitivesNames() const { return primitivesNames_; }
  // The same table for C++ callers; nullptr when the code has no name.
  const std::string* primitiveName(std::string_view code) const;

  // The first of NSString, NSNumber, NSArray, NSDictionary, NSDate that `cls` is or derives from,
  // else `cls` itself.
  static const ns::Class& classByResolvingClusterClasses(const ns::Class& cls);

  // "yyyy-MM-dd'T'HHmmssZZZ" (reading, lenient) and "yyyy-MM-dd'T'HH:mm:ssZZZ" (writing), both
  // "en_US_POSIX" in the process's default time zone; made once per process.
  static const ns::DateFormatter& importDateFormatter();
  static const ns::DateFormatter& exportDateFormatter();

  // The conversion named e.g. "NSStringFromNSNumber:" or "__NSDateFromNSString:", or nullptr.
  Conversion conversionNamed(std::string_view name) const;
  bool respondsToConversion(std::string_view name) const { return conversionNamed(name) != nullptr; }
  // Calls the named conversion; throws ns::Exception when there is none.
  ns::Id perform(std::string_view name, const ns::Id& value) const;

  // The conversions that take or give a bare float; the name lookup never selects them.
  static float floatFromObject(const ns::Id& value);
  static float floatFromNSString(const ns::Ref<ns::String>& value);
  static float floatFromNSNumber(const ns::Ref<ns::Number>& value);
  static ns::Ref<ns::Number> NSNumberFromfloat(float value);

 private:
  ns::Ref<ns::Dictionary> primitivesNames_;
  std::unordered_map<std::string, std::string> primitives_;
  std::unordered_map<std::string, Conversion> conversions_;
};

}  // namespace datarecord
