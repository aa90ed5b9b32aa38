#pragma once
// Internal text helpers of the signing module.

#include <string_view>

namespace params::detail {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The text as a C string sees it: everything before the first zero byte.
std::string_view upToFirstZero(std::string_view text);

}  // namespace params::detail
