/*
 * Cuts a view at its first zero byte, or returns it whole.
 */
#include "utf8.h"

namespace params::detail {

std::string_view upToFirstZero(std::string_view text) {
  const auto zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

}  // namespace params::detail
