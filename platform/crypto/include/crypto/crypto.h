#pragma once
// Digests, HMAC, Base64 and secure random bytes (OpenSSL libcrypto underneath).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Digests of bytes, or of the bytes of a text as given (no conversion, no stop at a zero byte).
Bytes md5(ByteView data);  // 16 bytes (RFC 1321)
Bytes md5(std::string_view text);
Bytes sha1(ByteView data);  // 20 bytes (FIPS 180-4)
Bytes sha1(std::string_view text);
Bytes sha256(ByteView data);  // 32 bytes
Bytes sha256(std::string_view text);
Bytes sha512(ByteView data);  // 64 bytes
Bytes sha512(std::string_view text);

// HMAC (RFC 2104) of `message` under `key`.
Bytes hmacSha1(ByteView key, ByteView message);
Bytes hmacSha1(std::string_view key, std::string_view message);
Bytes hmacSha256(ByteView key, ByteView message);
Bytes hmacSha256(std::string_view key, std::string_view message);

// Two hexadecimal digits per byte.
std::string hex(ByteView data, bool upper = false);

// Standard alphabet with "=" padding, one line (RFC 4648).
std::string base64Encode(ByteView data);
std::string base64Encode(std::string_view text);
// Strict: only the standard alphabet, length a multiple of 4, padding only at the end, unused
// bits zero; no whitespace. Anything else gives nullopt.
std::optional<Bytes> base64Decode(std::string_view text);

// Bytes from the system's cryptographic generator; throws std::runtime_error when it fails
// (never hands back predictable bytes).
Bytes randomBytes(std::size_t count);
std::uint32_t secureRandomUInt32();

}  // namespace crypto
