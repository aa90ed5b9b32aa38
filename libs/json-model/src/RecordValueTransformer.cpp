/*
 * Holds the value conversions used when records are read from and written to JSON. Each free
 * function takes one value and returns its converted form, or nullptr when the input is not of the
 * expected class. The constructor fills conversions_, keyed by selector-style names ending in ':',
 * and perform looks a name up there and calls it. It also builds the table of primitive type codes
 * and their names, and two shared date formatters, one lenient for reading and one strict for
 * writing. classByResolvingClusterClasses reduces a class to one of five foundation base classes.
 */
#include "datarecord/RecordValueTransformer.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace datarecord {

using ns::Id;
using ns::Ref;

// ---- Dates --------------------------------------------------------------------------------------

namespace {

// The POSIX locale keeps the pattern's fields fixed whatever the user's locale settings.
ns::DateFormatter makeDateFormatter(std::string_view pattern, bool lenient) {
  ns::DateFormatter f;
  f.setDateFormat(pattern);
  f.setLocaleIdentifier("en_US_POSIX");
  f.setTimeZone(ns::TimeZone::local());
  f.setLenient(lenient);
  return f;
}

}  // namespace

const ns::DateFormatter& RecordValueTransformer::importDateFormatter() {
  // The pattern has no colons because NSDateFromNSString removes every colon from its input before
  // parsing, so text with or without colons in the time and zone reads the same.
  static const ns::DateFormatter f = makeDateFormatter("yyyy-MM-dd'T'HHmmssZZZ", true);
  return f;
}

const ns::DateFormatter& RecordValueTransformer::exportDateFormatter() {
  // Written dates carry colons between hours, minutes and seconds, which the import side strips
  // again.
  static const ns::DateFormatter f = makeDateFormatter("yyyy-MM-dd'T'HH:mm:ssZZZ", false);
  return f;
}

// ---- Conversions --------------------------------------------------------------------------------

namespace {

// dynamic_cast of a null pointer is null, so a null Id gives nullptr just as a value of another
// class does.
template <class T>
const T* as(const Id& v) {
  return dynamic_cast<const T*>(v.get());
}

// Compares ASCII letters without case; other bytes must match exactly, and different lengths are
// never equal.
bool equalsIgnoringCase(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Id NSMutableStringFromNSString(const Id& v) {
  auto s = as<ns::String>(v);
  return s ? Id(ns::MutableString::create(s->utf8())) : nullptr;
}
Id NSMutableArrayFromNSArray(const Id& v) {
  auto a = as<ns::Array>(v);
  return a ? Id(ns::MutableArray::create(a->items())) : nullptr;
}
Id NSMutableDictionaryFromNSDictionary(const Id& v) {
  auto d = as<ns::Dictionary>(v);
  return d ? d->mutableCopy() : nullptr;
}
Id NSSetFromNSArray(const Id& v) {
  auto a = as<ns::Array>(v);
  return a ? Id(ns::Set::create(a->items())) : nullptr;
}
Id NSMutableSetFromNSArray(const Id& v) {
  auto a = as<ns::Array>(v);
  return a ? Id(ns::MutableSet::create(a->items())) : nullptr;
}
Id JSONObjectFromNSSet(const Id& v) {
  auto s = as<ns::Set>(v);
  return s ? Id(ns::Array::create(s->allObjects())) : nullptr;
}
Id BOOLFromNSNumber(const Id& v) {
  // A missing value or the null object gives NO, as does any value that is not a number; a number
  // gives YES when its integer value is nonzero.
  if (!v || ns::isNull(v)) return ns::boolean(false);
  auto n = as<ns::Number>(v);
  return ns::boolean(n && n->intValue() != 0);
}
Id BOOLFromNSString(const Id& v) {
  auto s = as<ns::String>(v);
  if (!s) return ns::boolean(false);
  // "true" and "yes" in any case give YES; any other text is judged by its integer value, so "2"
  // gives YES and "0" gives NO.
  if (equalsIgnoringCase(s->utf8(), "true") || equalsIgnoringCase(s->utf8(), "yes")) return ns::boolean(true);
  return ns::boolean(s->intValue() != 0);
}
Id JSONObjectFromBOOL(const Id& v) {
  auto n = as<ns::Number>(v);
  return ns::boolean(n && n->intValue() != 0);
}
Id NSNumberFromNSString(const Id& v) {
  auto s = as<ns::String>(v);
  // The text is parsed as a double and boxed with numd, so even "3" yields a floating-point
  // number.
  return s ? Id(ns::numd(s->doubleValue())) : nullptr;
}
Id NSStringFromNSNumber(const Id& v) {
  auto n = as<ns::Number>(v);
  return n ? Id(ns::str(n->stringValue())) : nullptr;
}
Id NSDecimalNumberFromNSString(const Id& v) {
  auto s = as<ns::String>(v);
  return s ? Id(ns::DecimalNumber::fromString(s->utf8())) : nullptr;
}
Id NSStringFromNSDecimalNumber(const Id& v) { return NSStringFromNSNumber(v); }
Id NSURLFromNSString(const Id& v) {
  auto s = as<ns::String>(v);
  return s ? Id(ns::URL::withString(s->utf8())) : nullptr;
}
Id JSONObjectFromNSURL(const Id& v) {
  auto u = as<ns::URL>(v);
  return u ? Id(ns::str(u->absoluteString())) : nullptr;
}
Id NSDateFromNSString(const Id& v) {
  auto s = as<ns::String>(v);
  if (!s) return nullptr;
  std::string text;
  text.reserve(s->utf8().size());
  // Every colon is dropped, from the time and the zone offset alike, to fit the colon-free import
  // pattern.
  for (char c : s->utf8())
    if (c != ':') text += c;
  auto when = RecordValueTransformer::importDateFormatter().dateFromString(text);
  // Text the formatter cannot parse gives nullptr rather than a date.
  return when ? Id(ns::Date::withTimeIntervalSince1970(*when)) : nullptr;
}
Id JSONObjectFromNSDate(const Id& v) {
  auto d = as<ns::Date>(v);
  if (!d) return nullptr;
  // Beyond some three million years either way (or not finite) a date has no text.
  const double t = d->timeIntervalSince1970();
  if (!std::isfinite(t) || std::fabs(t) > 1e14) return nullptr;
  return ns::str(RecordValueTransformer::exportDateFormatter().stringFromDate(t));
}
Id NSDateFromNSNumber(const Id& v) {
  auto n = as<ns::Number>(v);
  // The number is read as seconds from the Unix epoch.
  return n ? Id(ns::Date::withTimeIntervalSince1970(n->doubleValue())) : nullptr;
}
Id NSTimeZoneFromNSString(const Id& v) {
  auto s = as<ns::String>(v);
  return s ? Id(ns::TimeZone::withName(s->utf8())) : nullptr;
}
Id JSONObjectFromNSTimeZone(const Id& v) {
  auto z = as<ns::TimeZone>(v);
  return z ? Id(ns::str(z->name())) : nullptr;
}
Id NSDictionaryFromNSArray(const Id& v) {
  auto a = as<ns::Array>(v);
  // Only an empty array becomes an empty dictionary; a non-empty array or any other value is
  // returned as it came.
  if (a && a->count() == 0) return ns::Dictionary::create();
  return v;
}
Id NSMutableDictionaryFromNSArray(const Id& v) {
  auto a = as<ns::Array>(v);
  if (a && a->count() == 0) return ns::MutableDictionary::create();
  return v;
}

}  // namespace

const ns::Class& RecordValueTransformer::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<RecordValueTransformer>("RecordValueTransformer", &ns::Object::classObject())
          .property(
              "primitivesNames", "@\"NSDictionary\"",
              [](const RecordValueTransformer& t) -> Id { return t.primitivesNames(); }, nullptr)
          .build();
  return cls;
}

RecordValueTransformer::RecordValueTransformer() {
  // Each entry pairs a type code with its name; "l" and "q" both name long, and "c" and "B" both
  // name BOOL.
  static const std::pair<const char*, const char*> kPrimitives[] = {
      {"f", "float"}, {"i", "int"},       {"d", "double"},     {"l", "long"}, {"c", "BOOL"},   {"s", "short"},
      {"q", "long"},  {"I", "NSInteger"}, {"Q", "NSUInteger"}, {"B", "BOOL"}, {"@?", "Block"},
  };
  auto names = ns::MutableDictionary::create();
  for (const auto& [code, name] : kPrimitives) {
    primitives_.emplace(code, name);
    // Stores the name under the code, so primitivesNames maps codes to names just as primitives_
    // does.
    names->setObject(ns::str(name), std::string_view(code));
  }
  primitivesNames_ = std::static_pointer_cast<ns::Dictionary>(names->copy());

  // Names end with ':' like selectors; one function serves both JSONObjectFromNSSet: and
  // JSONObjectFromNSMutableSet:.
  conversions_ = {
      {"NSMutableStringFromNSString:", &NSMutableStringFromNSString},
      {"NSMutableArrayFromNSArray:", &NSMutableArrayFromNSArray},
      {"NSMutableDictionaryFromNSDictionary:", &NSMutableDictionaryFromNSDictionary},
      {"NSSetFromNSArray:", &NSSetFromNSArray},
      {"NSMutableSetFromNSArray:", &NSMutableSetFromNSArray},
      {"JSONObjectFromNSSet:", &JSONObjectFromNSSet},
      {"JSONObjectFromNSMutableSet:", &JSONObjectFromNSSet},
      {"BOOLFromNSNumber:", &BOOLFromNSNumber},
      {"BOOLFromNSString:", &BOOLFromNSString},
      {"JSONObjectFromBOOL:", &JSONObjectFromBOOL},
      {"NSNumberFromNSString:", &NSNumberFromNSString},
      {"NSStringFromNSNumber:", &NSStringFromNSNumber},
      {"NSDecimalNumberFromNSString:", &NSDecimalNumberFromNSString},
      {"NSStringFromNSDecimalNumber:", &NSStringFromNSDecimalNumber},
      {"NSURLFromNSString:", &NSURLFromNSString},
      {"JSONObjectFromNSURL:", &JSONObjectFromNSURL},
      {"__NSDateFromNSString:", &NSDateFromNSString},
      {"__JSONObjectFromNSDate:", &JSONObjectFromNSDate},
      {"NSDateFromNSNumber:", &NSDateFromNSNumber},
      {"NSTimeZoneFromNSString:", &NSTimeZoneFromNSString},
      {"JSONObjectFromNSTimeZone:", &JSONObjectFromNSTimeZone},
      {"__NSDictionaryFromNSArray:", &NSDictionaryFromNSArray},
      {"__NSMutableDictionaryFromNSArray:", &NSMutableDictionaryFromNSArray},
  };
}

// Returns a pointer into primitives_, valid while that map is unchanged, or nullptr for an unknown
// code.
const std::string* RecordValueTransformer::primitiveName(std::string_view code) const {
  auto it = primitives_.find(std::string(code));
  return it == primitives_.end() ? nullptr : &it->second;
}

// Returns the first base class in the list that isSubclassOf accepts for cls; a class matching
// none comes back unchanged.
const ns::Class& RecordValueTransformer::classByResolvingClusterClasses(const ns::Class& cls) {
  static const ns::Class* const kClusters[] = {&ns::String::classObject(), &ns::Number::classObject(),
                                               &ns::Array::classObject(), &ns::Dictionary::classObject(),
                                               &ns::Date::classObject()};
  for (const ns::Class* c : kClusters)
    if (cls.isSubclassOf(*c)) return *c;
  return cls;
}

RecordValueTransformer::Conversion RecordValueTransformer::conversionNamed(std::string_view name) const {
  auto it = conversions_.find(std::string(name));
  return it == conversions_.end() ? nullptr : it->second;
}

// An unknown name throws an invalid-argument exception worded as an unrecognized selector; a known
// one returns whatever the conversion gives, nullptr included.
Id RecordValueTransformer::perform(std::string_view name, const Id& value) const {
  Conversion c = conversionNamed(name);
  if (!c)
    throw ns::Exception(ns::kInvalidArgumentException,
                        "-[RecordValueTransformer " + std::string(name) + "]: unrecognized selector sent to instance");
  return c(value);
}

// Numbers and strings give their float value; anything else, null included, gives 0.
float RecordValueTransformer::floatFromObject(const Id& value) {
  if (auto n = as<ns::Number>(value)) return n->floatValue();
  if (auto s = as<ns::String>(value)) return s->floatValue();
  return 0.0f;
}
float RecordValueTransformer::floatFromNSString(const Ref<ns::String>& value) {
  return value ? value->floatValue() : 0.0f;
}
float RecordValueTransformer::floatFromNSNumber(const Ref<ns::Number>& value) {
  return value ? value->floatValue() : 0.0f;
}
Ref<ns::Number> RecordValueTransformer::NSNumberFromfloat(float value) { return ns::Number::withFloat(value); }

}  // namespace datarecord
