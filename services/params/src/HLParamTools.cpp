/*
 * Thin helpers that build signing values: HMAC and plain digests rendered as hex or Base64, and a
 * Unix-seconds timestamp. Several entry points first cut their text at the first zero byte.
 * getMD5ByString, hmacSHA256WithContent and the Base64 helpers use every byte.
 */
#include "params/HLParamTools.h"

#include "params/Base64Buffer.h"
#include "foundation/values.h"
#include "utf8.h"

using params::detail::upToFirstZero;

std::string HLParamTools::HmacSha1(std::string_view key, std::string_view data) {
  const crypto::Bytes mac = crypto::hmacSha1(key, data);
  std::string text(params::base64EncodedLength(mac.size()), '\0');
  std::size_t length = text.size();
  // Uses the line-wrapping buffer encoder. A 20-byte HMAC-SHA1 gives 28 characters, too short to
  // wrap, and the result is trimmed to the written length.
  params::base64EncodeBuffer(mac.data(), mac.size(), text.data(), &length, true);
  text.resize(length);
  return text;
}

std::string HLParamTools::md532BitLower(std::string_view text) {
  return crypto::hex(crypto::md5(upToFirstZero(text)), false);
}

std::string HLParamTools::md532BitUpper(std::string_view text) {
  return crypto::hex(crypto::md5(upToFirstZero(text)), true);
}

std::string HLParamTools::getMD5ByString(std::string_view text) { return crypto::hex(crypto::md5(text), false); }

std::string HLParamTools::getNowTimeTimestamp() { return getNowTimeTimestamp(std::chrono::system_clock::now()); }

std::string HLParamTools::getNowTimeTimestamp(std::chrono::system_clock::time_point now) {
  // duration_cast truncates toward zero: the fraction is cut off.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::to_string(static_cast<long>(seconds));
}

std::string HLParamTools::hmacSHA256WithSecret(std::string_view secret, std::string_view content) {
  // Both the key and the message are cut at their first zero byte before the HMAC.
  return base64WithData(crypto::hmacSha256(upToFirstZero(secret), upToFirstZero(content)));
}

std::string HLParamTools::hmacSHA256WithContent(std::string_view content) {
  // Plain SHA-256 of the whole content, with no key, in Base64.
  return crypto::base64Encode(crypto::sha256(content));
}

std::string HLParamTools::base64EncodeString(std::string_view text) { return crypto::base64Encode(text); }

std::optional<std::string> HLParamTools::base64DecodeString(std::string_view base64) {
  const auto bytes = crypto::base64Decode(base64);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // Decoded bytes that are not valid UTF-8 give nullopt, as does a failed decode.
  if (!ns::isValidUTF8(text)) return std::nullopt;
  return text;
}

std::string HLParamTools::base64WithData(crypto::ByteView data) { return crypto::base64Encode(data); }
