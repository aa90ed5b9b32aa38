#include "crypto_glue.hpp"

#include <cstring>

#include "crypto/crypto.h"

namespace sockline::detail {

std::vector<std::uint8_t> randomBytes(std::size_t count) { return crypto::randomBytes(count); }

std::array<std::uint8_t, 4> randomMaskKey() {
  std::uint32_t r = crypto::secureRandomUInt32();
  std::array<std::uint8_t, 4> key;
  std::memcpy(key.data(), &r, 4);
  return key;
}

std::string base64(const std::vector<std::uint8_t>& bytes) { return crypto::base64Encode(bytes); }

std::string sha1Base64(std::string_view bytes) {
  return crypto::base64Encode(crypto::sha1(bytes));
}

}  // namespace sockline::detail
