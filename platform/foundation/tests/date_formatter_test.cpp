#include "foundation/date_formatter.h"

#include <gtest/gtest.h>

#include <cstdlib>

using ns::DateFormatter;
using ns::TimeZone;

namespace {

// Sunday, 6 December 2026, 02:57:15 UTC.
constexpr double kSunday = 1796525835;

DateFormatter formatter(const char* pattern, const char* zone) {
  DateFormatter f;
  EXPECT_TRUE(f.setDateFormat(pattern)) << pattern;
  f.setTimeZone(TimeZone::withName(zone));
  return f;
}

}  // namespace

TEST(DateFormatterTest, FormatsWithEnglishNamesInTheGivenZone) {
  // The user's own zone and locale must not take part.
  setenv("TZ", "Asia/Tokyo", 1);
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  struct Case {
    const char* pattern;
    const char* zone;
    double when;
    const char* text;
  } cases[] = {
      {"E, dd MMM yyyy HH:mm:ss 'GMT'", "GMT", kSunday, "Sun, 06 Dec 2026 02:57:15 GMT"},
      {"E,dd MMM yyyy HH:mm:ss 'GMT'", "GMT", kSunday, "Sun,06 Dec 2026 02:57:15 GMT"},
      {"EEEE d MMMM yy", "GMT", kSunday, "Sunday 6 December 26"},
      {"yyyy-MM-dd'T'HH:mm:ssZ", "GMT", kSunday, "2026-12-06T02:57:15+0000"},
      {"yyyy-MM-dd HH:mm:ss Z", "Asia/Kolkata", kSunday, "2026-12-06 08:27:15 +0530"},
      {"yyyy-MM-dd HH:mm:ss ZZZZZ", "America/New_York", kSunday, "2026-12-05 21:57:15 -05:00"},
      {"hh:mm a 'o''clock'", "GMT", kSunday, "02:57 AM o'clock"},
      {"HH:mm:ss.SSS", "GMT", 0.25, "00:00:00.250"},
      {"E dd MMM yyyy", "GMT", -86400, "Wed 31 Dec 1969"},
      {"E dd MMM yyyy", "GMT", 951782400, "Tue 29 Feb 2000"},
  };
  for (const auto& c : cases) {
    auto f = formatter(c.pattern, c.zone);
    EXPECT_EQ(f.stringFromDate(c.when), c.text) << c.pattern;
    auto back = f.dateFromString(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    // Patterns without seconds or a time lose what they do not show.
    if (std::string(c.pattern).find("ss") != std::string::npos) {
      EXPECT_DOUBLE_EQ(*back, c.when) << c.text;
    }
  }
  unsetenv("LC_ALL");
  unsetenv("TZ");
}

TEST(DateFormatterTest, RefusesTextsAndPatternsThatDoNotFit) {
  auto http = formatter("E, dd MMM yyyy HH:mm:ss 'GMT'", "GMT");
  for (const char* text : {"Sun,06 Dec 2026 02:57:15 GMT",    // no blank after the comma
                           "Mon, 06 Dec 2026 02:57:15 GMT",   // wrong weekday
                           "Thu, 31 Apr 2026 02:57:15 GMT",   // no such day
                           "Sun, 06 Dez 2026 02:57:15 GMT",   // not an English month
                           "Sun, 06 Dec 2026 24:00:00 GMT",   // no such hour
                           "Sun, 06 Dec 2026 02:57:15 GMT ",  // trailing text
                           "Sun, 6 Dec 2026 02:57:15 GMT", ""}) {
    EXPECT_FALSE(http.dateFromString(text).has_value()) << text;
  }
  DateFormatter f;
  EXPECT_FALSE(f.setDateFormat("yyyy-MM-dd Q"));
  EXPECT_FALSE(f.setDateFormat("'unterminated"));
  EXPECT_TRUE(f.setDateFormat("yyyy"));
  EXPECT_FALSE(f.setDateFormat("G yyyy"));
  EXPECT_EQ(f.dateFormat(), "yyyy");
}

// Lenient reading: a number with no number right after it takes any count of digits; numbers
// that follow one another keep their widths. Strict reading takes the widths everywhere.
TEST(DateFormatterTest, LenientReadingTakesAnyDigitCountBeforeANonNumber) {
  auto f = formatter("yyyy-MM-dd'T'HHmmssZZZ", "GMT");
  f.setLenient(true);
  struct Case {
    const char* text;
    double lenient;  // -1: refused
    bool strict;     // read when not lenient
  } cases[] = {
      {"2026-12-06T025715+0000", kSunday, true},
      {"2026-12-6T025715+0000", kSunday, false},
      {"2026-012-006T025715Z", kSunday, false},
      {"2026-12-06T0257015Z", kSunday, false},  // the seconds come before the offset
      {"2026-12-06T25715+0000", -1, false},     // hours and minutes keep their widths
      {"2026-13-06T025715+0000", -1, false},    // no such month
      {"2026-1200-06T025715Z", -1, false},
  };
  for (const auto& c : cases) {
    auto read = f.dateFromString(c.text);
    EXPECT_EQ(read.value_or(-1), c.lenient) << c.text;
  }
  f.setLenient(false);
  for (const auto& c : cases) EXPECT_EQ(f.dateFromString(c.text).has_value(), c.strict) << c.text;
}

TEST(DateFormatterTest, LocalReadingsAcrossAChangeOfOffset) {
  auto berlin = formatter("yyyy-MM-dd HH:mm:ss", "Europe/Berlin");
  // Summer and winter time on either side of 25 October 2026.
  EXPECT_EQ(*berlin.dateFromString("2026-07-01 12:00:00"), 1782900000);
  EXPECT_EQ(*berlin.dateFromString("2026-12-01 12:00:00"), 1796122800);
}
