/*
 * Implements B64Codec's operations. Each public operation picks an alphabet and a padding rule,
 * then goes through the sizing wrappers `baseEncode` and `baseDecode`. These allocate the output
 * (zeroed for decoding), run the core routine and turn a count of 0 into nullopt. The text forms
 * copy the bytes into a std::string, and the decoding forms that return text also check UTF-8. The
 * core decoder builds a 256-entry lookup table from the alphabet on each call and counts four
 * characters per group, writing bits straight into the output. Its final check on leftover bits
 * relies on that zeroed start.
 */
#include "params/B64Codec.h"

#include <array>
#include <cstdint>

#include "foundation/values.h"
#include "utf8.h"

namespace {

// Marks bytes outside the alphabet in the lookup table; any value above 63 cannot be mistaken for
// a 6-bit digit.
constexpr std::uint8_t kInvalid = 99;

// Maps each byte to its position in `charset`, or kInvalid. The "=" byte is absent from both
// alphabets, so the decoder tests for it before the lookup.
std::array<std::uint8_t, 256> decodeTable(std::string_view charset) {
  std::array<std::uint8_t, 256> table;
  table.fill(kInvalid);
  for (std::size_t v = 0; v < charset.size(); ++v)
    table[static_cast<std::uint8_t>(charset[v])] = static_cast<std::uint8_t>(v);
  return table;
}

// The bytes 160 and 255 are skipped along with the ASCII whitespace characters.
bool isSkippedWhitespace(std::uint8_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 160:
    case 255: return true;
    default: return false;
  }
}

// Rounds up to a multiple of 4 when padded. For example, length 1 gives (8+4)/6 = 2, padded 4;
// length 4 gives 36/6 = 6, padded (6+3)&~3 = 8.
std::size_t encodedRoom(std::size_t length, bool padded) {
  const std::size_t unpadded = (length * 8 + 4) / 6;
  return padded ? (unpadded + 3) & ~static_cast<std::size_t>(3) : unpadded;
}

// One group of up to four characters gives at most three bytes, so a length of 5 gives 2*3 = 6
// bytes of room.
std::size_t decodedRoom(std::size_t length) { return (length + 3) / 4 * 3; }

std::string asText(const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::optional<std::string> asText(const std::optional<crypto::Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return asText(*bytes);
}

// A failed decoding stays nullopt; decoded bytes that are not valid UTF-8 also become nullopt.
std::optional<std::string> asUtf8Text(const std::optional<crypto::Bytes>& bytes) {
  auto text = asText(bytes);
  if (text && !ns::isValidUTF8(*text)) return std::nullopt;
  return text;
}

// Any byte of 0x80 or more makes the text non-ASCII, which is why decodeString rejects every
// non-ASCII character.
bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<std::uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Standard alphabet.

std::optional<crypto::Bytes> B64Codec::encodeData(crypto::ByteView data) {
  return baseEncode(data.data(), data.size(), kStandardCharset, true);
}

std::optional<crypto::Bytes> B64Codec::encodeBytes(const void* bytes, std::size_t length) {
  return baseEncode(bytes, length, kStandardCharset, true);
}

std::optional<std::string> B64Codec::stringByEncodingData(crypto::ByteView data) { return asText(encodeData(data)); }

std::optional<std::string> B64Codec::stringByEncodingBytes(const void* bytes, std::size_t length) {
  return asText(encodeBytes(bytes, length));
}

std::optional<crypto::Bytes> B64Codec::decodeData(crypto::ByteView data) {
  return baseDecode(data.data(), data.size(), kStandardCharset, true);
}

std::optional<crypto::Bytes> B64Codec::decodeBytes(const void* bytes, std::size_t length) {
  return baseDecode(bytes, length, kStandardCharset, true);
}

std::optional<crypto::Bytes> B64Codec::decodeString(std::string_view text) {
  if (!isAscii(text)) return std::nullopt;
  return decodeBytes(text.data(), text.size());
}

// Web-safe alphabet.

std::optional<crypto::Bytes> B64Codec::webSafeEncodeData(crypto::ByteView data, bool padded) {
  return baseEncode(data.data(), data.size(), kWebSafeCharset, padded);
}

std::optional<crypto::Bytes> B64Codec::webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded) {
  return baseEncode(bytes, length, kWebSafeCharset, padded);
}

std::optional<std::string> B64Codec::stringByWebSafeEncodingData(crypto::ByteView data, bool padded) {
  return asText(webSafeEncodeData(data, padded));
}

std::optional<std::string> B64Codec::stringByWebSafeEncodingBytes(const void* bytes, std::size_t length, bool padded) {
  return asText(webSafeEncodeBytes(bytes, length, padded));
}

std::optional<crypto::Bytes> B64Codec::webSafeDecodeData(crypto::ByteView data) {
  return baseDecode(data.data(), data.size(), kWebSafeCharset, false);
}

std::optional<crypto::Bytes> B64Codec::webSafeDecodeBytes(const void* bytes, std::size_t length) {
  return baseDecode(bytes, length, kWebSafeCharset, false);
}

std::optional<crypto::Bytes> B64Codec::webSafeDecodeString(std::string_view text) {
  if (!isAscii(text)) return std::nullopt;
  return webSafeDecodeBytes(text.data(), text.size());
}

// Texts.

std::string B64Codec::md5_base64(std::string_view text) {
  // The 16-byte digest gives five full groups plus a one-byte tail, which is 20 + 4 = 24
  // characters. The encoding cannot fail for non-empty input, so the empty fallback is never used
  // in practice.
  const crypto::Bytes digest = crypto::md5(params::detail::upToFirstZero(text));
  return asText(encodeData(digest).value_or(crypto::Bytes{}));
}

std::optional<std::string> B64Codec::encodeBase64String(std::string_view text) {
  return asText(encodeBytes(text.data(), text.size()));
}

std::optional<std::string> B64Codec::encodeBase64Data(crypto::ByteView data) { return asText(encodeData(data)); }

std::optional<std::string> B64Codec::decodeBase64String(std::string_view text) {
  return asUtf8Text(decodeBytes(text.data(), text.size()));
}

std::optional<std::string> B64Codec::decodeBase64Data(crypto::ByteView data) { return asUtf8Text(decodeData(data)); }

// Sizing.

std::optional<crypto::Bytes> B64Codec::baseEncode(const void* bytes, std::size_t length, std::string_view charset,
                                                  bool padded) {
  // An empty input gives an empty result, not nullopt, even when `bytes` is null, because the core
  // routine would report 0 for it.
  if (length == 0) return crypto::Bytes{};
  crypto::Bytes out(encodedRoom(length, padded));
  const std::size_t written = baseEncode(static_cast<const char*>(bytes), length, reinterpret_cast<char*>(out.data()),
                                         out.size(), charset, padded);
  // For non-empty input the core routine writes at least two characters, so 0 here means only
  // failure, such as an alphabet that is not 64 characters long.
  if (written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<crypto::Bytes> B64Codec::baseDecode(const void* bytes, std::size_t length, std::string_view charset,
                                                  bool requirePadding) {
  if (length == 0) return crypto::Bytes{};
  // The zero fill is required: the core decoder treats a non-zero byte after the last one written
  // as leftover bits that are set.
  crypto::Bytes out(decodedRoom(length), 0);
  const std::size_t written = baseDecode(static_cast<const char*>(bytes), length, reinterpret_cast<char*>(out.data()),
                                         out.size(), charset, requirePadding);
  if (written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

// Core.

std::size_t B64Codec::baseEncode(const char* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
                                 std::string_view charset, bool padded) {
  if (srcBytes == nullptr || destBytes == nullptr || srcLen == 0 || destLen == 0 || charset.size() != 64) return 0;
  const std::size_t tail = srcLen % 3;
  // The exact size is checked before writing, so a short buffer gets nothing written. For example,
  // 5 bytes give 4 + 4 padded, or 4 + 3 unpadded.
  const std::size_t needed = srcLen / 3 * 4 + (tail == 0 ? 0 : padded ? 4 : tail + 1);
  if (destLen < needed) return 0;

  const auto* src = reinterpret_cast<const std::uint8_t*>(srcBytes);
  std::size_t out = 0;
  std::size_t i = 0;
  for (; i + 3 <= srcLen; i += 3) {
    destBytes[out++] = charset[src[i] >> 2];
    destBytes[out++] = charset[((src[i] & 0x03) << 4) | (src[i + 1] >> 4)];
    destBytes[out++] = charset[((src[i + 1] & 0x0F) << 2) | (src[i + 2] >> 6)];
    destBytes[out++] = charset[src[i + 2] & 0x3F];
  }
  if (tail == 2) {
    destBytes[out++] = charset[src[i] >> 2];
    destBytes[out++] = charset[((src[i] & 0x03) << 4) | (src[i + 1] >> 4)];
    // The low four bits of the second byte are shifted into the top of a 6-bit value, so its low
    // two bits are always zero.
    destBytes[out++] = charset[(src[i + 1] & 0x0F) << 2];
    if (padded) destBytes[out++] = '=';
  } else if (tail == 1) {
    destBytes[out++] = charset[src[i] >> 2];
    destBytes[out++] = charset[(src[i] & 0x03) << 4];
    if (padded) {
      destBytes[out++] = '=';
      destBytes[out++] = '=';
    }
  }
  return out;
}

std::size_t B64Codec::baseDecode(const char* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
                                 std::string_view charset, bool requirePadding) {
  if (srcBytes == nullptr || destBytes == nullptr || srcLen == 0 || destLen == 0 || charset.size() != 64) return 0;
  const auto table = decodeTable(charset);
  const auto* src = reinterpret_cast<const std::uint8_t*>(srcBytes);
  auto* dest = reinterpret_cast<std::uint8_t*>(destBytes);

  // `state` counts the data characters of the current group. Each character's bits go into
  // dest[written] (and the leftover into the byte after it, when there is room).
  std::size_t written = 0;
  int state = 0;
  std::size_t i = 0;
  bool padding = false;
  for (; i < srcLen; ++i) {
    const std::uint8_t c = src[i];
    // A zero byte ends the input as if it were the end of the buffer, with no padding seen.
    if (c == 0) break;
    if (isSkippedWhitespace(c)) continue;
    if (c == '=') {
      padding = true;
      // `i` moves past the "=" so that the padding checks below start at the next byte.
      ++i;
      break;
    }
    const std::uint8_t v = table[c];
    if (v == kInvalid) return 0;
    switch (state) {
      case 0:
        if (written >= destLen) return 0;
        // State 0 assigns rather than ORs, so whatever was left in this byte by an earlier group
        // is overwritten.
        dest[written] = static_cast<std::uint8_t>(v << 2);
        break;
      case 1:
        // No room check is needed here, because state 0 has already checked that `written <
        // destLen`.
        dest[written++] |= static_cast<std::uint8_t>(v >> 4);
        // The low four bits of this character start the next byte. At the end of input they are
        // the leftover bits checked below.
        if (written < destLen) dest[written] = static_cast<std::uint8_t>((v & 0x0F) << 4);
        break;
      case 2:
        if (written >= destLen) return 0;
        dest[written++] |= static_cast<std::uint8_t>(v >> 2);
        if (written < destLen) dest[written] = static_cast<std::uint8_t>((v & 0x03) << 6);
        break;
      case 3:
        if (written >= destLen) return 0;
        dest[written++] |= v;
        break;
    }
    state = (state + 1) % 4;
  }

  if (padding) {
    // "=" may close a group of two data characters ("==") or three ("=").
    if (state == 0 || state == 1) return 0;
    if (state == 2) {
      while (i < srcLen && isSkippedWhitespace(src[i])) ++i;
      if (i == srcLen || src[i] != '=') return 0;
      ++i;
    }
    // After the padding, only whitespace may follow, up to the end of the input or a zero byte.
    for (; i < srcLen && src[i] != 0; ++i) {
      if (!isSkippedWhitespace(src[i])) return 0;
    }
  } else {
    // A single data character in the last group carries only 6 bits, which is not a whole byte, so
    // it fails with or without padding.
    if (state == 1) return 0;
    if (requirePadding && state != 0) return 0;
  }

  // Leftover bits of a partial group sit in the byte after the last one written; they must be 0.
  if (written < destLen && dest[written] != 0) return 0;
  // An input made only of whitespace also ends here with 0, which the wrapper turns into nullopt.
  return written;
}
