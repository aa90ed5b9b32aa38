// DateFormatter: dates to text and back with a fixed pattern, in a given time zone, with the
// English (POSIX) names of weekdays and months whatever the user's locale. Request signatures and
// HTTP dates need exactly these texts, so no locale data of the system takes part.
//
// Pattern letters: y (yyyy four digits, yy two), M (M, MM numbers; MMM "Dec"; MMMM "December"),
// d / dd, E / EE / EEE ("Sun"), EEEE ("Sunday"), H / HH (0-23), h / hh (1-12), a ("AM"/"PM"),
// m / mm, s / ss, S.. (fraction of a second, as many digits as letters), Z ("+0000"),
// ZZZZZ ("Z" or "+01:00"). Text in single quotes is literal ('' is one quote); other characters
// that are not letters stand for themselves. Other letters are refused when the pattern is set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values.h"

namespace ns {

class DateFormatter {
 public:
  DateFormatter();

  // False (and the pattern unchanged) when the pattern holds a letter this formatter lacks.
  bool setDateFormat(std::string_view pattern);
  const std::string& dateFormat() const { return pattern_; }

  // The zone the texts are in; the local zone until set.
  void setTimeZone(Ref<TimeZone> zone);
  const Ref<TimeZone>& timeZone() const { return zone_; }

  // Only English names exist; a locale other than an English one is recorded and changes nothing.
  void setLocaleIdentifier(std::string identifier) { locale_ = std::move(identifier); }
  const std::string& localeIdentifier() const { return locale_; }

  // Lenient reading: a number not directly followed by another number may have any count of
  // digits (1 to 9), as "2024-3-5" for "yyyy-MM-dd"; numbers that follow one another keep their
  // widths. Off until set.
  void setLenient(bool lenient) { lenient_ = lenient; }
  bool isLenient() const { return lenient_; }

  std::string stringFromDate(double secondsSince1970) const;
  std::string stringFromDate(const Date& date) const { return stringFromDate(date.timeIntervalSince1970()); }

  // The moment the text names; nullopt when the text does not follow the pattern exactly or names
  // no real date (a 31st of April, a weekday that does not match).
  std::optional<double> dateFromString(std::string_view text) const;

 private:
  struct Field {
    char letter = 0;  // 0: literal text
    int count = 0;
    std::string literal;
  };
  static std::optional<std::vector<Field>> parse(std::string_view pattern);

  std::string pattern_;
  std::vector<Field> fields_;
  Ref<TimeZone> zone_;
  std::string locale_ = "en_US_POSIX";
  bool lenient_ = false;
};

}  // namespace ns
