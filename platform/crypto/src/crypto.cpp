/*
 * Implements the header's digests, HMAC, hex and Base64 encoding and secure random bytes. Every
 * text overload reinterprets the string's bytes as a byte span and forwards to the byte overload.
 * Digests and HMACs share two helpers that size the output from the chosen OpenSSL algorithm and
 * throw on any failure or short result. Base64 encodes with one alphabet and decodes through a
 * 256-entry reverse table built from that same alphabet at compile time.
 */
#include "crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace crypto {

namespace {

// A view over the text's own memory, not a copy, so it is valid only while the text is.
ByteView viewOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// OpenSSL wants a non-null pointer even for empty input.
const std::uint8_t* nonNull(ByteView data) {
  // One static byte serves every empty input; the size passed along stays 0, so it is never read.
  static const std::uint8_t empty = 0;
  return data.empty() ? &empty : data.data();
}

Bytes digest(const EVP_MD* md, ByteView data) {
  // The output is sized from the algorithm, for example 32 bytes for SHA-256.
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  // A result shorter than the buffer counts as a failure, so a returned digest always has the
  // algorithm's full length.
  if (EVP_Digest(nonNull(data), data.size(), out.data(), &length, md, nullptr) != 1 || length != out.size()) {
    throw std::runtime_error("crypto: digest failed");
  }
  return out;
}

Bytes hmac(const EVP_MD* md, ByteView key, ByteView message) {
  // HMAC takes the key length as an int, so a longer key is rejected here instead of being cut
  // short by the cast below.
  if (key.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("crypto: HMAC key too long");
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  // HMAC signals failure with a null return; the written length is checked as for digests.
  if (HMAC(md, nonNull(key), static_cast<int>(key.size()), nonNull(message), message.size(), out.data(), &length) ==
          nullptr ||
      length != out.size()) {
    throw std::runtime_error("crypto: HMAC failed");
  }
  return out;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, "=" and the zero byte included, maps to -1; each alphabet
// character maps to its index 0..63.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

Bytes md5(ByteView data) { return digest(EVP_md5(), data); }
Bytes md5(std::string_view text) { return md5(viewOf(text)); }
Bytes sha1(ByteView data) { return digest(EVP_sha1(), data); }
Bytes sha1(std::string_view text) { return sha1(viewOf(text)); }
Bytes sha256(ByteView data) { return digest(EVP_sha256(), data); }
Bytes sha256(std::string_view text) { return sha256(viewOf(text)); }
Bytes sha512(ByteView data) { return digest(EVP_sha512(), data); }
Bytes sha512(std::string_view text) { return sha512(viewOf(text)); }

Bytes hmacSha1(ByteView key, ByteView message) { return hmac(EVP_sha1(), key, message); }
Bytes hmacSha1(std::string_view key, std::string_view message) { return hmacSha1(viewOf(key), viewOf(message)); }
Bytes hmacSha256(ByteView key, ByteView message) { return hmac(EVP_sha256(), key, message); }
Bytes hmacSha256(std::string_view key, std::string_view message) { return hmacSha256(viewOf(key), viewOf(message)); }

std::string hex(ByteView data, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    // High nibble first, so 0xa5 gives "a5".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::string base64Encode(ByteView data) {
  std::string out;
  // Four characters per started group of three bytes, for example 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, which are read out as four 6-bit alphabet indices from the top
    // down.
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // A tail of 1 or 2 bytes is zero-filled; "f" (rest 1) gives two characters and "==", making
  // "Zg==", while rest 2 gives three characters and one "=".
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64Encode(std::string_view text) { return base64Encode(viewOf(text)); }

std::optional<Bytes> base64Decode(std::string_view text) {
  // Length is checked before anything else, so "Zg=" (3 characters) is rejected at once.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    // Padding is recognised only in the final group; an "=" anywhere else decodes to -1 and is
    // rejected. For "Zm=v", text[3] is "v", so padding stays 0 and the "=" fails.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      // Padded positions add zero bits so the group still shifts into place.
      const int value = k < 4 - padding ? kDecode[static_cast<unsigned char>(text[i + k])] : 0;
      if (value < 0) return std::nullopt;  // a foreign character, or "=" out of place
      v = (v << 6) | static_cast<std::uint32_t>(value);
    }
    // Padding 0, 1 or 2 leaves 3, 2 or 1 output bytes.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    // For "Zh==", 'h' is 33, and 33<<12 leaves bit 12 set inside the low 16 bits, so the canonical
    // check below rejects it.
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(v));
    // Canonical form only: the bits that padding leaves unused must be zero.
    if ((padding == 1 && (v & 0xff) != 0) || (padding == 2 && (v & 0xffff) != 0)) return std::nullopt;
  }
  return out;
}

Bytes randomBytes(std::size_t count) {
  // A count of 0 gives an empty vector and RAND_bytes is never called.
  Bytes out(count);
  std::size_t done = 0;
  while (done < count) {  // RAND_bytes takes an int length
    // Chunks of at most 2^20 = 1048576 bytes keep each length within int; 3000000 bytes take calls
    // of 1048576, 1048576 and 902848.
    const int chunk = static_cast<int>(std::min<std::size_t>(count - done, 1 << 20));
    if (RAND_bytes(out.data() + done, chunk) != 1) throw std::runtime_error("crypto: secure random generator failed");
    done += static_cast<std::size_t>(chunk);
  }
  return out;
}

std::uint32_t secureRandomUInt32() {
  // The four random bytes are copied in host byte order; memcpy avoids reading the vector's
  // storage through a uint32_t pointer.
  const Bytes b = randomBytes(sizeof(std::uint32_t));
  std::uint32_t v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

}  // namespace crypto
