/*
 * Digest helpers in two families: data functions hash byte views, text functions hash the bytes of
 * a string. Each returns either the raw digest or lowercase hex. Hex comes from toHexString, which
 * zeroes each buffer byte after reading it, or from stringFromBytes, which leaves the buffer
 * unchanged. The lowercase-named text forms cut the text at its first zero byte; the others hash
 * every byte.
 */
#include "params/NSHash.h"

#include "foundation/json.h"
#include "params/HLParamTools.h"
#include "utf8.h"

namespace nshash {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// High nibble first, lowercase: 0xab appends "ab".
void appendHex(std::string& out, std::uint8_t byte) {
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0x0F]);
}

}  // namespace

namespace data {

crypto::Bytes MD5(crypto::ByteView bytes) { return crypto::md5(bytes); }
crypto::Bytes SHA1(crypto::ByteView bytes) { return crypto::sha1(bytes); }
crypto::Bytes SHA256(crypto::ByteView bytes) { return crypto::sha256(bytes); }
crypto::Bytes SHA512(crypto::ByteView bytes) { return crypto::sha512(bytes); }

std::string MD5String(crypto::ByteView bytes) {
  auto digest = crypto::md5(bytes);
  return toHexString(digest.data(), digest.size());
}
std::string SHA1String(crypto::ByteView bytes) {
  auto digest = crypto::sha1(bytes);
  return toHexString(digest.data(), digest.size());
}
std::string SHA256String(crypto::ByteView bytes) {
  auto digest = crypto::sha256(bytes);
  return toHexString(digest.data(), digest.size());
}
std::string SHA512String(crypto::ByteView bytes) {
  auto digest = crypto::sha512(bytes);
  return toHexString(digest.data(), digest.size());
}

std::string toHexString(std::uint8_t* buffer, std::size_t length) {
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    appendHex(out, buffer[i]);
    // Each byte is cleared once read, so the first length bytes of the caller's buffer end up all
    // zero. The data String forms pass their own local digest.
    buffer[i] = 0;
  }
  return out;
}

}  // namespace data

namespace text {

namespace {

crypto::ByteView bytesOf(std::string_view text) {
  // The length is the byte count with zero bytes included, so the whole view is hashed.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), UTF8Length(text)};
}

// Takes the digest by value, so anything toHexString does to the buffer stays in this copy.
std::string hexOfDigest(crypto::Bytes digest) { return toHexString(digest.data(), digest.size()); }

std::string hexOfDigestKeepingBuffer(const crypto::Bytes& digest) {
  return stringFromBytes(digest.data(), digest.size());
}

}  // namespace

std::string MD5(std::string_view text) { return hexOfDigest(crypto::md5(bytesOf(text))); }
std::string SHA1(std::string_view text) { return hexOfDigest(crypto::sha1(bytesOf(text))); }
std::string SHA256(std::string_view text) { return hexOfDigest(crypto::sha256(bytesOf(text))); }
std::string SHA512(std::string_view text) { return hexOfDigest(crypto::sha512(bytesOf(text))); }

crypto::Bytes MD5Data(std::string_view text) { return crypto::md5(bytesOf(text)); }
crypto::Bytes SHA1Data(std::string_view text) { return crypto::sha1(bytesOf(text)); }
crypto::Bytes SHA256Data(std::string_view text) { return crypto::sha256(bytesOf(text)); }
crypto::Bytes SHA512Data(std::string_view text) { return crypto::sha512(bytesOf(text)); }

std::size_t UTF8Length(std::string_view text) { return text.size(); }

std::string md5String(std::string_view text) {
  // Text like "ab\0cd" is hashed as "ab".
  return hexOfDigestKeepingBuffer(crypto::md5(params::detail::upToFirstZero(text)));
}
std::string sha1String(std::string_view text) {
  return hexOfDigestKeepingBuffer(crypto::sha1(params::detail::upToFirstZero(text)));
}
std::string sha256String(std::string_view text) {
  return hexOfDigestKeepingBuffer(crypto::sha256(params::detail::upToFirstZero(text)));
}
std::string sha512String(std::string_view text) {
  return hexOfDigestKeepingBuffer(crypto::sha512(params::detail::upToFirstZero(text)));
}

std::string base64Encode(std::string_view text) { return crypto::base64Encode(text); }

// Goes through HLParamTools, so text that is not valid UTF-8 gives nullopt.
std::optional<std::string> base64Decode(std::string_view base64) { return HLParamTools::base64DecodeString(base64); }

ns::Id jsonDictionary(std::optional<std::string_view> text) {
  // No text gives a null id without parsing.
  if (!text) return nullptr;
  return ns::json::parse(*text, ns::json::MutableContainers);
}

std::string stringFromBytes(const std::uint8_t* buffer, std::size_t length) {
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) appendHex(out, buffer[i]);
  return out;
}

}  // namespace text

}  // namespace nshash
