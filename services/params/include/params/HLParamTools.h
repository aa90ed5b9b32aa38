#pragma once
// HLParamTools: the building blocks of the services' request signatures. Texts are UTF-8. Where an
// operation says "up to the first zero byte" it digests the text as a C string would end; the
// others take every byte.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto.h"

class HLParamTools {
 public:
  // Base64 (standard, padded, 28 characters) of HMAC-SHA1(key, data) over all bytes of both.
  static std::string HmacSha1(std::string_view key, std::string_view data);

  // MD5 of the text up to the first zero byte, 32 lower-case / upper-case hex digits.
  static std::string md532BitLower(std::string_view text);
  static std::string md532BitUpper(std::string_view text);

  // MD5 of all bytes of the text, 32 lower-case hex digits.
  static std::string getMD5ByString(std::string_view text);

  // Whole seconds since 1970 as decimal text, fraction cut off. The second form reads the given
  // time instead of the wall clock.
  static std::string getNowTimeTimestamp();
  static std::string getNowTimeTimestamp(std::chrono::system_clock::time_point now);

  // Base64 of HMAC-SHA256(secret, content), both taken up to their first zero byte.
  static std::string hmacSHA256WithSecret(std::string_view secret, std::string_view content);

  // Base64 (44 characters) of the plain SHA-256 of all bytes of the text; no key.
  static std::string hmacSHA256WithContent(std::string_view content);

  // Base64 of all bytes of the text: standard alphabet, padded, one line.
  static std::string base64EncodeString(std::string_view text);

  // Decodes strict Base64 (standard alphabet, padded, no whitespace, unused bits zero); nullopt
  // when the text is not such Base64 or the bytes are not valid UTF-8.
  static std::optional<std::string> base64DecodeString(std::string_view base64);

  // Base64 of the bytes: 4 * ceil(n / 3) characters, standard alphabet, padded, one line.
  static std::string base64WithData(crypto::ByteView data);
};
