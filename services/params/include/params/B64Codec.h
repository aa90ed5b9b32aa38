#pragma once
// B64Codec: strict Base64 (RFC 4648) with the standard ("+" "/") and the web-safe ("-" "_")
// alphabets, as class operations.
//
// Encoding: groups of three bytes give four characters; a tail of two bytes gives three
// characters and, when padded, "="; a tail of one byte two characters and, when padded, "==".
//
// Decoding is strict:
//  - tab, LF, VT, FF, CR, blank and the bytes 160 and 255 are skipped; a zero byte ends the input;
//  - any other character outside the alphabet fails the whole decoding;
//  - "=" may follow only two data characters of a group (then a second "=" must come, whitespace
//    allowed between) or three (then no further "="); only whitespace may follow the padding;
//  - a group ending in a single data character fails; with padding required, so does any group
//    left incomplete without "=";
//  - the leftover bits of a partial group must be zero.
//
// The wrappers return nullopt when the decoding fails or writes nothing (for example input made
// only of whitespace); an empty input gives an empty result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto.h"

class B64Codec {
 public:
  static constexpr std::string_view kStandardCharset =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr std::string_view kWebSafeCharset =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

  // Standard alphabet, padding written.
  static std::optional<crypto::Bytes> encodeData(crypto::ByteView data);
  static std::optional<crypto::Bytes> encodeBytes(const void* bytes, std::size_t length);
  static std::optional<std::string> stringByEncodingData(crypto::ByteView data);
  static std::optional<std::string> stringByEncodingBytes(const void* bytes, std::size_t length);

  // Standard alphabet, padding required. decodeString takes the text's ASCII bytes; a text
  // with any character beyond ASCII gives nullopt.
  static std::optional<crypto::Bytes> decodeData(crypto::ByteView data);
  static std::optional<crypto::Bytes> decodeBytes(const void* bytes, std::size_t length);
  static std::optional<crypto::Bytes> decodeString(std::string_view text);

  // Web-safe alphabet, padding as asked.
  static std::optional<crypto::Bytes> webSafeEncodeData(crypto::ByteView data, bool padded);
  static std::optional<crypto::Bytes> webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded);
  static std::optional<std::string> stringByWebSafeEncodingData(crypto::ByteView data, bool padded);
  static std::optional<std::string> stringByWebSafeEncodingBytes(const void* bytes, std::size_t length, bool padded);

  // Web-safe alphabet, padding accepted but not required.
  static std::optional<crypto::Bytes> webSafeDecodeData(crypto::ByteView data);
  static std::optional<crypto::Bytes> webSafeDecodeBytes(const void* bytes, std::size_t length);
  static std::optional<crypto::Bytes> webSafeDecodeString(std::string_view text);

  // Base64 (standard, padded) of the MD5 of the text up to its first zero byte: 24 characters.
  static std::string md5_base64(std::string_view text);

  // Standard alphabet, padded, from a UTF-8 text or from bytes, as text.
  static std::optional<std::string> encodeBase64String(std::string_view text);
  static std::optional<std::string> encodeBase64Data(crypto::ByteView data);

  // Standard alphabet, padding required; the decoded bytes read as UTF-8 text (nullopt when they
  // are not valid UTF-8).
  static std::optional<std::string> decodeBase64String(std::string_view text);
  static std::optional<std::string> decodeBase64Data(crypto::ByteView data);

  // Size the output and run the core encoder / decoder below. Encoding makes room for
  // ((n * 8 + 4) / 6 + 3) rounded down to a multiple of 4 characters when padded, else
  // (n * 8 + 4) / 6; decoding for ((n + 3) / 4) * 3 bytes, shrunk to the count written.
  static std::optional<crypto::Bytes> baseEncode(const void* bytes, std::size_t length, std::string_view charset,
                                                 bool padded);
  static std::optional<crypto::Bytes> baseDecode(const void* bytes, std::size_t length, std::string_view charset,
                                                 bool requirePadding);

  // The core encoder and decoder with a 64-character alphabet. They return the number of bytes
  // written, 0 on failure: a buffer missing, a length of 0, an alphabet not of 64 characters,
  // or an output too small for the result (they never write beyond `destLen`).
  //
  // The decoder leaves the leftover bits of a partial group in the byte after the last one
  // written, when there is room, and fails when that byte is not zero; an output that starts
  // zeroed is what it expects.
  static std::size_t baseEncode(const char* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
                                std::string_view charset, bool padded);
  static std::size_t baseDecode(const char* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
                                std::string_view charset, bool requirePadding);
};
