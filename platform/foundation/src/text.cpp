/*
 * Parses and compares decimal text independently of the process locale. It reads leading integers,
 * doubles and booleans leniently, rewrites decimal literals into a canonical form, compares two
 * literals by value and counts the UTF-16 units of UTF-8 text. decimalPrefix defines the number
 * syntax every parser shares. decompose turns a literal into a sign, its significant digits and a
 * power of ten, so equal values compare equal however they are spelled.
 */
#include "text.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include <simdjson.h>

namespace ns::text {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipSpace(std::string_view s, std::size_t i = 0) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Length of the decimal number at the start of `s`: digits, an optional fraction and an exponent
// only when digits follow it. 0 when `s` does not start with a digit or ".digit".
std::size_t decimalPrefix(std::string_view s) {
  // Examples: "12.5e3x" gives 6, "5." gives 2, ".5" gives 2, "2e+" gives 1 and "." gives 0.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    while (j < s.size() && isDigit(s[j])) ++j, ++digits;
    // The dot is taken only when a digit appears somewhere, so a lone "." is not a number.
    if (digits) i = j;
  }
  if (!digits) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t k = j;
    while (k < s.size() && isDigit(s[k])) ++k;
    if (k > j) i = k;
  }
  return i;
}

locale_t cLocale() {
  // Made once. The C locale keeps "." as the decimal point whatever locale the process uses.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

struct Decimal {
  bool negative = false;
  std::string digits;      // significant digits, no leading or trailing zeros; empty for zero
  long long exponent = 0;  // value = digits * 10^exponent
};

std::optional<Decimal> decompose(std::string_view s) {
  Decimal d;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
  std::size_t len = decimalPrefix(s.substr(i));
  // The whole string must be the literal, with no surrounding spaces.
  if (!len || i + len != s.size()) return std::nullopt;
  long long fractionDigits = 0;
  bool inFraction = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      inFraction = true;
    } else if (isDigit(c)) {
      // Leading zeros are skipped, while inner and trailing zeros are kept and trailing ones are
      // trimmed afterward.
      if (!(d.digits.empty() && c == '0')) d.digits += c;
      if (inFraction) ++fractionDigits;
    } else {
      break;  // exponent
    }
  }
  long long exp = 0;
  if (i < s.size()) {
    ++i;  // 'e'
    bool negExp = false;
    if (s[i] == '+' || s[i] == '-') negExp = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // Digits stop accumulating once the exponent reaches 10^12, so the multiply cannot overflow.
      if (exp < 1000000000000LL) exp = exp * 10 + (s[i] - '0');
    }
    if (negExp) exp = -exp;
  }
  // Example: "12.50e1" gives digits "1250", two fraction digits and an exponent of -1. Trimming
  // the zero leaves digits "125" with an exponent of 0.
  d.exponent = exp - fractionDigits;
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  return d;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    // Counts code points, but a 4-byte lead byte (0xF0 and up) needs a surrogate pair. So "aé😀"
    // counts 1 + 1 + 2 = 4.
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

long long leadingInteger(std::string_view s) {
  std::size_t i = skipSpace(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned long long v = 0;
  // The negative limit is one larger than LLONG_MAX so that LLONG_MIN can be reached.
  const unsigned long long limit = negative ? 1ULL + LLONG_MAX : static_cast<unsigned long long>(LLONG_MAX);
  bool saturated = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    unsigned d = static_cast<unsigned>(s[i] - '0');
    // Checks v*10+d against the limit without overflowing. Once over the limit, the remaining
    // digits are still consumed and the result clamps: "99999999999999999999" gives LLONG_MAX.
    if (saturated || v > (limit - d) / 10) {
      saturated = true;
      continue;
    }
    v = v * 10 + d;
  }
  if (saturated) return negative ? LLONG_MIN : LLONG_MAX;
  // Negating 2^63 as a long long would overflow, so that case maps directly to LLONG_MIN.
  if (negative) return v == 1ULL + LLONG_MAX ? LLONG_MIN : -static_cast<long long>(v);
  return static_cast<long long>(v);
}

double leadingDouble(std::string_view s) {
  std::size_t i = skipSpace(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Trailing text is ignored, and no digits means 0: " -3.5kg" gives -3.5.
  std::size_t len = decimalPrefix(s.substr(i));
  if (!len) return 0;
  std::string_view lexeme = s.substr(i, len);
  double v = 0;
  auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
  // On a range error from_chars leaves v unchanged, so strtod_l supplies the clamped value.
  if (r.ec == std::errc::result_out_of_range) {
    std::string copy(lexeme);
    v = strtod_l(copy.c_str(), nullptr, cLocale());  // HUGE_VAL or 0, as the C library rounds
  }
  // The sign is applied last, so "-0" gives -0.0.
  return negative ? -v : v;
}

bool leadingBool(std::string_view s) {
  std::size_t i = skipSpace(s);
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

float toFloat(double d) {
  constexpr double maxFloat = std::numeric_limits<float>::max();
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Converting an out-of-range double to float is undefined behavior, so such values become
  // infinity of the matching sign.
  if (d > maxFloat) return std::numeric_limits<float>::infinity();
  if (d < -maxFloat) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::optional<std::string> canonicalDecimal(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t len = decimalPrefix(s.substr(i));
  if (!len || i + len != s.size()) return std::nullopt;
  std::string out;
  if (negative) out += '-';
  std::size_t j = i;
  while (j + 1 < s.size() && s[j] == '0' && isDigit(s[j + 1])) ++j;  // leading zeros
  if (j >= s.size() || !isDigit(s[j])) out += '0';                   // ".5" -> "0.5"
  while (j < s.size() && isDigit(s[j])) out += s[j++];
  if (j < s.size() && s[j] == '.') {
    ++j;
    std::size_t start = j;
    while (j < s.size() && isDigit(s[j])) ++j;
    if (j > start) {
      out += '.';
      out.append(s.substr(start, j - start));
    }
  }
  // decimalPrefix counted an exponent only when digits follow it, so any text left here is a
  // complete exponent.
  if (j < s.size()) {  // exponent
    ++j;
    bool negExp = false;
    if (s[j] == '+' || s[j] == '-') negExp = s[j++] == '-';
    while (j + 1 < s.size() && s[j] == '0') ++j;
    out += 'e';
    if (negExp) out += '-';
    out.append(s.substr(j));
  }
  return out;
}

bool sameDecimalValue(std::string_view a, std::string_view b) {
  auto da = decompose(a), db = decompose(b);
  if (!da || !db) return false;
  // Every zero is equal to every other zero whatever its sign or spelling, so "-0" equals "0.00".
  if (da->digits.empty() || db->digits.empty()) return da->digits.empty() && db->digits.empty();
  // "1.50" and "15e-1" both reduce to digits "15" with an exponent of -1, so they compare equal.
  return da->negative == db->negative && da->digits == db->digits && da->exponent == db->exponent;
}

bool isValidUTF8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

}  // namespace ns::text
