// Named conversions between JSON values and the property classes that JSON has no kind for, the
// table that names primitive kinds from their type codes, and the reduction of a concrete value
// class to the public class that conversion names use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/object.h"
#include "foundation/values.h"

namespace datarecord {

// A fixed-pattern date formatter: the pattern letters y, M, d, H, m, s and Z (RFC 822 offset,
// "+0100"), quoted literals and other literal characters; the "en_US_POSIX" locale.
class DateFormatter {
 public:
  DateFormatter(std::string pattern, ns::Ref<ns::TimeZone> timeZone);
  const std::string& dateFormat() const { return pattern_; }
  const std::string& localeIdentifier() const { return locale_; }
  const ns::Ref<ns::TimeZone>& timeZone() const { return timeZone_; }
  // nullptr when the text does not match the pattern.
  ns::Ref<ns::Date> dateFromString(std::string_view text) const;
  // std::nullopt for a date that is not finite or lies millions of years away.
  std::optional<std::string> stringFromDate(const ns::Date& date) const;

 private:
  struct Token {
    char letter;  // 0 for a literal
    int width;
    std::string literal;
  };
  std::string pattern_;
  std::string locale_ = "en_US_POSIX";
  ns::Ref<ns::TimeZone> timeZone_;
  std::vector<Token> tokens_;
};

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

  // "yyyy-MM-dd'T'HHmmssZZZ" (reading) and "yyyy-MM-dd'T'HH:mm:ssZZZ" (writing), both in the
  // process's default time zone; made once per process.
  static const DateFormatter& importDateFormatter();
  static const DateFormatter& exportDateFormatter();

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
