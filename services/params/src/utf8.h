#pragma once
// Internal text helpers of the signing module.

#include <string_view>

namespace params::detail {

// The text as a C string sees it: everything before the first zero byte.
std::string_view upToFirstZero(std::string_view text);

}  // namespace params::detail
