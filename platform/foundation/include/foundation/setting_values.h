// Settings whose value must be one of a few texts, or a positive number, read from the standard
// user defaults. A value that is not (of another kind, or outside the values) is never taken: the
// fallback is used instead, and the log says so once per key and value, with the key, the value
// found and what is used.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace ns::setting {

// The setting's text when it is one of `values`; `fallback` when it is unset or empty, and, with a
// log line, when it is anything else.
std::string choice(std::string_view key, std::span<const std::string_view> values, std::string_view fallback);
inline std::string choice(std::string_view key, std::initializer_list<std::string_view> values,
                          std::string_view fallback) {
  return choice(key, std::span<const std::string_view>(values.begin(), values.size()), fallback);
}

// The setting as a number greater than zero (a number, or a text that is one); `fallback` when it
// is unset, and, with a log line, when it is anything else.
double positiveNumber(std::string_view key, double fallback);

// The log line of a value that is not taken: "setting KEY: "VALUE" is not WHAT; USED is used
// instead". Written once per key and value.
void reportReplaced(std::string_view key, std::string_view value, std::string_view what, std::string_view used);

}  // namespace ns::setting
