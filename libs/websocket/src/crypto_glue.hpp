// The few cryptographic operations the socket needs: secure random bytes, SHA-1 and Base64.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sockline::detail {

std::vector<std::uint8_t> randomBytes(std::size_t count);
std::array<std::uint8_t, 4> randomMaskKey();
std::string base64(const std::vector<std::uint8_t>& bytes);
std::string sha1Base64(std::string_view bytes);

}  // namespace sockline::detail
