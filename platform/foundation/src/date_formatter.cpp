/*
 * Formats and parses dates given in seconds since 1970 with a small pattern language: letters y M
 * d E H h a m s S Z repeated for width, and quoted literal text. parse compiles a pattern into
 * Field runs (letter and count, or letter 0 with literal text), which setDateFormat stores.
 * stringFromDate shifts the instant by the zone's offset and converts it with civil-calendar
 * arithmetic. dateFromString reads the same fields back, checks ranges and an optional weekday,
 * and converts local time to an instant with either an explicit offset or the zone.
 */
#include "foundation/date_formatter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ns {
namespace {

constexpr const char* kShortWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Worked case 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month, day;
};

// Inverse of daysFromCivil; negative day counts give dates before 1970 because era rounds toward
// minus infinity.
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// m must be 1..12; February has 29 days in Gregorian leap years such as 2000 and 2024, but not in
// 1900.
int daysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// Zero-pads the magnitude to width and then adds the sign, so (-5, 2) gives "-05"; longer numbers
// are never cut.
std::string padded(std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// -19800 seconds gives "-0530", or "-05:30" with colon.
std::string offsetText(int seconds, bool colon, bool zForZero) {
  if (zForZero && seconds == 0) return "Z";
  const char sign = seconds < 0 ? '-' : '+';
  const int minutes = std::abs(seconds) / 60;
  std::string out(1, sign);
  out += padded(minutes / 60, 2);
  if (colon) out += ':';
  out += padded(minutes % 60, 2);
  return out;
}

bool allowedLetter(char c) {
  switch (c) {
    case 'y':
    case 'M':
    case 'd':
    case 'E':
    case 'H':
    case 'h':
    case 'a':
    case 'm':
    case 's':
    case 'S':
    case 'Z': return true;
    default: return false;
  }
}

// A field read as digits.
bool isNumber(char letter, int count) {
  switch (letter) {
    case 'y':
    case 'd':
    case 'H':
    case 'h':
    case 'm':
    case 's':
    case 'S': return true;
    // With three or more letters, M is read as a month name instead of digits.
    case 'M': return count < 3;
    default: return false;
  }
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads exactly `count` digits, or 1..max digits when `count` is 0.
std::optional<std::int64_t> readNumber(std::string_view text, std::size_t& pos, int count, int max) {
  std::size_t start = pos;
  std::int64_t value = 0;
  // count 2 requires exactly two digits; count 0 with max 9 takes 1 to 9 digits, so "123x" gives
  // 123 and leaves pos at 'x'.
  const std::size_t limit = count > 0 ? static_cast<std::size_t>(count) : static_cast<std::size_t>(max);
  while (pos < text.size() && pos - start < limit && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  const std::size_t read = pos - start;
  if (read == 0 || (count > 0 && read != static_cast<std::size_t>(count))) return std::nullopt;
  return value;
}

// Tries names in table order and takes the first one that matches at pos, advancing past it.
std::optional<int> readName(std::string_view text, std::size_t& pos, const char* const* names, int n) {
  for (int i = 0; i < n; ++i) {
    std::string_view name = names[i];
    if (text.substr(pos, name.size()) == name) {
      pos += name.size();
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

// Starts in the local time zone; the pattern stays empty until setDateFormat succeeds.
DateFormatter::DateFormatter() : zone_(TimeZone::local()) {}

// Returns null for a letter outside the supported set or for an unterminated quote.
std::optional<std::vector<DateFormatter::Field>> DateFormatter::parse(std::string_view pattern) {
  std::vector<Field> fields;
  auto literal = [&](char c) {
    // Appends to the last field only if it is already a literal, so adjacent literal characters
    // share one Field.
    if (fields.empty() || fields.back().letter != 0) fields.push_back(Field{});
    fields.back().literal += c;
  };
  for (std::size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '\'') {
      // A doubled quote outside quoted text stands for one quote; inside quoted text it does too,
      // so 'o''clock' gives o'clock.
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        literal('\'');
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      for (; j < pattern.size(); ++j) {
        if (pattern[j] != '\'') {
          literal(pattern[j]);
        } else if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
          literal('\'');
          ++j;
        } else {
          break;
        }
      }
      if (j >= pattern.size()) return std::nullopt;  // unterminated quote
      i = j + 1;
      continue;
    }
    if (isLetter(c)) {
      if (!allowedLetter(c)) return std::nullopt;
      std::size_t j = i;
      while (j < pattern.size() && pattern[j] == c) ++j;
      fields.push_back(Field{c, static_cast<int>(j - i), {}});
      i = j;
      continue;
    }
    literal(c);
    ++i;
  }
  return fields;
}

// A rejected pattern leaves the previous format in place.
bool DateFormatter::setDateFormat(std::string_view pattern) {
  auto fields = parse(pattern);
  if (!fields) return false;
  pattern_ = std::string(pattern);
  fields_ = std::move(*fields);
  return true;
}

// A null zone is ignored, so zone_ keeps its last non-null value.
void DateFormatter::setTimeZone(Ref<TimeZone> zone) {
  if (zone) zone_ = std::move(zone);
}

std::string DateFormatter::stringFromDate(double secondsSince1970) const {
  // The offset comes from the zone at the instant itself and is also printed by Z fields.
  const int offset = zone_ ? zone_->secondsFromGMT(secondsSince1970) : 0;
  const double local = secondsSince1970 + offset;
  const double whole = std::floor(local);
  const double fraction = local - whole;
  const auto total = static_cast<std::int64_t>(whole);
  std::int64_t days = total / 86400;
  std::int64_t secondOfDay = total % 86400;
  // Adjusts truncating division to floor division: -1 s becomes day -1 at second 86399.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    days -= 1;
  }
  const Civil civil = civilFromDays(days);
  // Day 0 gives (0+11)%7 = 4 (Thursday), and day -1 gives 10%7 = 3 (Wednesday).
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  const int hour = static_cast<int>(secondOfDay / 3600);
  const int minute = static_cast<int>(secondOfDay / 60 % 60);
  const int second = static_cast<int>(secondOfDay % 60);

  std::string out;
  for (const Field& f : fields_) {
    switch (f.letter) {
      case 0: out += f.literal; break;
      // yy prints the last two digits (2024 gives "24"); other counts give the whole year padded
      // to count.
      case 'y': out += f.count == 2 ? padded(civil.year % 100, 2) : padded(civil.year, f.count); break;
      case 'M':
        if (f.count >= 4) out += kLongMonths[civil.month - 1];
        else if (f.count == 3) out += kShortMonths[civil.month - 1];
        else out += padded(civil.month, f.count);
        break;
      case 'd': out += padded(civil.day, f.count); break;
      case 'E': out += f.count >= 4 ? kLongWeekdays[weekday] : kShortWeekdays[weekday]; break;
      case 'H': out += padded(hour, f.count); break;
      // The 12-hour clock maps hours 0 and 12 to 12.
      case 'h': out += padded(hour % 12 == 0 ? 12 : hour % 12, f.count); break;
      case 'a': out += hour < 12 ? "AM" : "PM"; break;
      case 'm': out += padded(minute, f.count); break;
      case 's': out += padded(second, f.count); break;
      case 'S': {
        // Truncates, so fraction 0.25 with SSS gives 250, printed as "250".
        auto scaled = static_cast<std::int64_t>(std::floor(fraction * std::pow(10.0, f.count)));
        out += padded(scaled, f.count);
        break;
      }
      // Z to ZZZZ give "+0530"; five or more give "+05:30", or "Z" for zero offset.
      case 'Z': out += offsetText(offset, f.count >= 5, f.count >= 5); break;
    }
  }
  return out;
}

// Fields absent from the pattern keep their defaults of 1970-01-01 00:00:00. Returns null on any
// mismatch, leftover text or out-of-range value.
std::optional<double> DateFormatter::dateFromString(std::string_view text) const {
  std::int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, hour12 = -1;
  int pm = -1, weekday = -1;
  double fraction = 0;
  std::optional<int> offset;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    // Lenient: a number with no number after it takes every digit there is (up to 9).
    const bool free = lenient_ && f.letter != 'S' && isNumber(f.letter, f.count) &&
                      (i + 1 == fields_.size() || !isNumber(fields_[i + 1].letter, fields_[i + 1].count));
    switch (f.letter) {
      case 0:
        if (text.substr(pos, f.literal.size()) != f.literal) return std::nullopt;
        pos += f.literal.size();
        break;
      case 'y': {
        // Without lenient free reading, y and yyyy read at most nine digits but yy and yyyy need
        // exactly 2 or 4.
        const int digits = !free && (f.count == 2 || f.count == 4) ? f.count : 0;
        auto v = readNumber(text, pos, digits, 9);
        if (!v) return std::nullopt;
        // Two-digit years are placed in 2000..2099.
        year = f.count == 2 ? 2000 + *v : *v;
        break;
      }
      case 'M': {
        if (f.count >= 3) {
          auto i = f.count >= 4 ? readName(text, pos, kLongMonths, 12) : readName(text, pos, kShortMonths, 12);
          if (!i) return std::nullopt;
          month = *i + 1;
        } else {
          auto v = free ? readNumber(text, pos, 0, 9) : readNumber(text, pos, f.count == 2 ? 2 : 0, 2);
          if (!v || *v > 12) return std::nullopt;
          month = static_cast<int>(*v);
        }
        break;
      }
      case 'd':
      case 'H':
      case 'h':
      case 'm':
      case 's': {
        auto v = free ? readNumber(text, pos, 0, 9) : readNumber(text, pos, f.count == 2 ? 2 : 0, 2);
        // Only a loose bound here; real day, hour, minute and second ranges are checked after all
        // fields are read.
        if (!v || *v > 99) return std::nullopt;
        const int n = static_cast<int>(*v);
        if (f.letter == 'd') day = n;
        else if (f.letter == 'H') hour = n;
        else if (f.letter == 'h') hour12 = n;
        else if (f.letter == 'm') minute = n;
        else second = n;
        break;
      }
      case 'S': {
        auto start = pos;
        auto v = readNumber(text, pos, f.count, f.count);
        if (!v) return std::nullopt;
        // Scaled by the digits actually read, so "25" read by SS gives 0.25.
        fraction = static_cast<double>(*v) / std::pow(10.0, static_cast<double>(pos - start));
        break;
      }
      case 'E': {
        auto i = f.count >= 4 ? readName(text, pos, kLongWeekdays, 7) : readName(text, pos, kShortWeekdays, 7);
        if (!i) return std::nullopt;
        weekday = *i;
        break;
      }
      case 'a': {
        static constexpr const char* kMarks[] = {"AM", "PM"};
        auto i = readName(text, pos, kMarks, 2);
        if (!i) return std::nullopt;
        pm = *i;
        break;
      }
      case 'Z': {
        if (pos < text.size() && text[pos] == 'Z') {
          ++pos;
          offset = 0;
          break;
        }
        // Accepts "Z", "+hhmm" or "+hh:mm" (or a minus sign) for any Z count.
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        auto hours = readNumber(text, pos, 2, 2);
        if (!hours) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') ++pos;
        auto minutes = readNumber(text, pos, 2, 2);
        if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
        offset = sign * static_cast<int>(*hours * 3600 + *minutes * 60);
        break;
      }
    }
  }
  // Text left after the last field makes the whole parse fail.
  if (pos != text.size()) return std::nullopt;
  if (hour12 >= 0) {
    if (hour12 < 1 || hour12 > 12) return std::nullopt;
    // Without an 'a' field pm stays -1 and the hour is read as AM: 12 gives 0, while 3 PM gives
    // 15.
    hour = hour12 % 12 + (pm == 1 ? 12 : 0);
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  const std::int64_t days = daysFromCivil(year, month, day);
  // A parsed weekday must match the computed date, or the text is rejected.
  if (weekday >= 0 && static_cast<int>(((days % 7) + 11) % 7) != weekday) return std::nullopt;
  const double local = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second) + fraction;
  if (offset) return local - *offset;
  // The zone's offset at the moment itself: guess with the offset at the local reading, then
  // correct once with the offset at the guess (exact except inside a transition's gap).
  if (!zone_) return local;
  double guess = local - zone_->secondsFromGMT(local);
  return local - zone_->secondsFromGMT(guess);
}

}  // namespace ns
