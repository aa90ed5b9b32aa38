// Character classes and case mapping of ASCII only, the same under every locale. Names, keys,
// type codes, header fields and numbers are read with these: the C library's functions follow
// the process's locale (set from the environment by the desktop toolkit), so under Turkish "I"
// would lower to a dotless "ı" and under a Latin-1 locale the bytes of UTF-8 text would count as
// letters. Bytes beyond ASCII are neither letters, digits nor space, and keep their case.
#pragma once

#include <string>
#include <string_view>

namespace ns::ascii {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAlpha(char c) { return isUpper(c) || isLower(c); }
constexpr bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
constexpr bool isXDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline constexpr std::string_view kSpaces = " \t\n\v\f\r";  // the same, as a set for trimmed()
constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLower(c);
  return out;
}

inline std::string uppered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toUpper(c);
  return out;
}

// `s` without the characters of `blanks` at either end; spaces and tabs unless told otherwise.
constexpr std::string_view trimmed(std::string_view s, std::string_view blanks = " \t") {
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLower(a[i]) != toLower(b[i])) return false;
  return true;
}

}  // namespace ns::ascii
