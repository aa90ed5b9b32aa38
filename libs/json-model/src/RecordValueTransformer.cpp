#include "datarecord/RecordValueTransformer.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace datarecord {

using ns::Id;
using ns::Ref;

// ---- Dates --------------------------------------------------------------------------------------

namespace {

long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool isLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(long long y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool isNumericLetter(char c) { return c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's'; }

}  // namespace

DateFormatter::DateFormatter(std::string pattern, Ref<ns::TimeZone> timeZone)
    : pattern_(std::move(pattern)), timeZone_(std::move(timeZone)) {
  const std::string& p = pattern_;
  std::size_t i = 0;
  auto addLiteral = [this](std::string text) {
    if (!tokens_.empty() && tokens_.back().letter == 0) tokens_.back().literal += text;
    else tokens_.push_back({0, 0, std::move(text)});
  };
  while (i < p.size()) {
    char c = p[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      std::size_t j = i;
      while (j < p.size() && p[j] == c) ++j;
      tokens_.push_back({c, static_cast<int>(j - i), {}});
      i = j;
    } else if (c == '\'') {
      if (i + 1 < p.size() && p[i + 1] == '\'') {
        addLiteral("'");
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      std::string lit;
      while (j < p.size()) {
        if (p[j] == '\'') {
          if (j + 1 < p.size() && p[j + 1] == '\'') {
            lit += '\'';
            j += 2;
            continue;
          }
          break;
        }
        lit += p[j++];
      }
      addLiteral(std::move(lit));
      i = j + 1;
    } else {
      addLiteral(std::string(1, c));
      ++i;
    }
  }
}

Ref<ns::Date> DateFormatter::dateFromString(std::string_view text) const {
  long long year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool haveOffset = false;
  long long offset = 0;
  std::size_t pos = 0;
  auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  for (std::size_t t = 0; t < tokens_.size(); ++t) {
    const Token& tok = tokens_[t];
    if (tok.letter == 0) {
      if (text.substr(pos, tok.literal.size()) != tok.literal) return nullptr;
      pos += tok.literal.size();
      continue;
    }
    if (isNumericLetter(tok.letter)) {
      // Adjacent numeric fields take exactly their width; a field before a literal takes all digits.
      const bool adjacent = t + 1 < tokens_.size() && isNumericLetter(tokens_[t + 1].letter);
      std::size_t maxDigits = adjacent ? static_cast<std::size_t>(tok.width) : 9;
      std::size_t start = pos;
      long long v = 0;
      while (pos - start < maxDigits && digit(pos)) v = v * 10 + (text[pos++] - '0');
      if (pos == start || (adjacent && pos - start != static_cast<std::size_t>(tok.width))) return nullptr;
      switch (tok.letter) {
        case 'y': year = v; break;
        case 'M': month = static_cast<unsigned>(v); break;
        case 'd': day = static_cast<unsigned>(v); break;
        case 'H': hour = static_cast<unsigned>(v); break;
        case 'm': minute = static_cast<unsigned>(v); break;
        case 's': second = static_cast<unsigned>(v); break;
      }
      continue;
    }
    if (tok.letter == 'Z') {
      if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
        haveOffset = true;
        offset = 0;
        continue;
      }
      if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return nullptr;
      const int sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      if (!(digit(pos) && digit(pos + 1))) return nullptr;
      long long h = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
      pos += 2;
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (!(digit(pos) && digit(pos + 1))) return nullptr;
      long long m = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
      pos += 2;
      if (h > 23 || m > 59) return nullptr;
      offset = sign * (h * 3600 + m * 60);
      haveOffset = true;
      continue;
    }
    return nullptr;  // a pattern letter this formatter does not read
  }
  if (pos != text.size()) return nullptr;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
    return nullptr;
  const double local =
      static_cast<double>(daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
  double utc;
  if (haveOffset) {
    utc = local - static_cast<double>(offset);
  } else {
    const double guess = local - (timeZone_ ? timeZone_->secondsFromGMT(local) : 0);
    utc = local - (timeZone_ ? timeZone_->secondsFromGMT(guess) : 0);
  }
  return ns::Date::withTimeIntervalSince1970(utc);
}

std::optional<std::string> DateFormatter::stringFromDate(const ns::Date& date) const {
  // Beyond some three million years either way (or not finite) a date has no text here.
  const double t = std::floor(date.timeIntervalSince1970());
  if (!std::isfinite(t) || std::fabs(t) > 1e14) return std::nullopt;
  const long long offset = timeZone_ ? timeZone_->secondsFromGMT(t) : 0;
  const long long local = static_cast<long long>(t) + offset;
  long long days = local / 86400;
  long long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  long long year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  std::string out;
  char buf[32];
  for (const Token& tok : tokens_) {
    long long v = 0;
    switch (tok.letter) {
      case 0: out += tok.literal; continue;
      case 'y': v = tok.width == 2 ? year % 100 : year; break;
      case 'M': v = month; break;
      case 'd': v = day; break;
      case 'H': v = secs / 3600; break;
      case 'm': v = secs / 60 % 60; break;
      case 's': v = secs % 60; break;
      case 'Z': {
        const long long a = offset < 0 ? -offset : offset;
        if (tok.width == 5)
          std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
        else std::snprintf(buf, sizeof buf, "%c%02lld%02lld", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
        out += buf;
        continue;
      }
      default: continue;
    }
    std::snprintf(buf, sizeof buf, "%0*lld", tok.width, v);
    out += buf;
  }
  return out;
}

const DateFormatter& RecordValueTransformer::importDateFormatter() {
  static const DateFormatter f("yyyy-MM-dd'T'HHmmssZZZ", ns::TimeZone::local());
  return f;
}

const DateFormatter& RecordValueTransformer::exportDateFormatter() {
  static const DateFormatter f("yyyy-MM-dd'T'HH:mm:ssZZZ", ns::TimeZone::local());
  return f;
}

// ---- Conversions --------------------------------------------------------------------------------

namespace {

template <class T>
const T* as(const Id& v) {
  return dynamic_cast<const T*>(v.get());
}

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
  if (!v || ns::isNull(v)) return ns::boolean(false);
  auto n = as<ns::Number>(v);
  return ns::boolean(n && n->intValue() != 0);
}
Id BOOLFromNSString(const Id& v) {
  auto s = as<ns::String>(v);
  if (!s) return ns::boolean(false);
  if (equalsIgnoringCase(s->utf8(), "true") || equalsIgnoringCase(s->utf8(), "yes")) return ns::boolean(true);
  return ns::boolean(s->intValue() != 0);
}
Id JSONObjectFromBOOL(const Id& v) {
  auto n = as<ns::Number>(v);
  return ns::boolean(n && n->intValue() != 0);
}
Id NSNumberFromNSString(const Id& v) {
  auto s = as<ns::String>(v);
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
  for (char c : s->utf8())
    if (c != ':') text += c;
  return RecordValueTransformer::importDateFormatter().dateFromString(text);
}
Id JSONObjectFromNSDate(const Id& v) {
  auto d = as<ns::Date>(v);
  if (!d) return nullptr;
  auto text = RecordValueTransformer::exportDateFormatter().stringFromDate(*d);
  return text ? Id(ns::str(std::move(*text))) : nullptr;
}
Id NSDateFromNSNumber(const Id& v) {
  auto n = as<ns::Number>(v);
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
  static const std::pair<const char*, const char*> kPrimitives[] = {
      {"f", "float"}, {"i", "int"},       {"d", "double"},     {"l", "long"}, {"c", "BOOL"},   {"s", "short"},
      {"q", "long"},  {"I", "NSInteger"}, {"Q", "NSUInteger"}, {"B", "BOOL"}, {"@?", "Block"},
  };
  auto names = ns::MutableDictionary::create();
  for (const auto& [code, name] : kPrimitives) {
    primitives_.emplace(code, name);
    names->setObject(ns::str(name), std::string_view(code));
  }
  primitivesNames_ = std::static_pointer_cast<ns::Dictionary>(names->copy());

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

const std::string* RecordValueTransformer::primitiveName(std::string_view code) const {
  auto it = primitives_.find(std::string(code));
  return it == primitives_.end() ? nullptr : &it->second;
}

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

Id RecordValueTransformer::perform(std::string_view name, const Id& value) const {
  Conversion c = conversionNamed(name);
  if (!c)
    throw ns::Exception(ns::kInvalidArgumentException,
                        "-[RecordValueTransformer " + std::string(name) + "]: unrecognized selector sent to instance");
  return c(value);
}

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
