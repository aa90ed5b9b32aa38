/*
 * Encodes bytes to Base64 with optional CRLF after every 72 characters, and decodes leniently into
 * a caller buffer. Both buffer functions read the room from *outputLength and check it against the
 * matching size helper before writing. On success they replace it with the count written. The
 * decoder classifies each character through a compile-time table: alphabet characters carry their
 * 6-bit value, and all others fall into one of four classes that steer skipping and stopping.
 */
#include "params/Base64Buffer.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace params {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of 4, so breaks fall only between whole groups: 18 groups fill a line.
constexpr std::size_t kLineLength = 72;

// Decoding classes; alphabet characters carry their 6-bit value (0-63) instead.
constexpr std::uint8_t kWhitespace = 64;
constexpr std::uint8_t kEnd = 65;    // "="
constexpr std::uint8_t kZero = 66;   // the zero byte
constexpr std::uint8_t kNoise = 67;  // everything else

constexpr std::array<std::uint8_t, 128> makeDecodeTable() {
  std::array<std::uint8_t, 128> table{};
  for (auto& entry : table) entry = kNoise;
  for (std::uint8_t v = 0; v < 64; ++v) table[static_cast<std::uint8_t>(kAlphabet[v])] = v;
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) table[static_cast<std::uint8_t>(c)] = kWhitespace;
  table['='] = kEnd;
  table[0] = kZero;
  return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

// Bytes of 128 or more lie outside the table; they count as noise.
std::uint8_t classOf(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return b < kDecodeTable.size() ? kDecodeTable[b] : kNoise;
}

}  // namespace

std::size_t base64EncodedLength(std::size_t length) {
  const std::size_t chars = (length + 2) / 3 * 4;
  // Room always counts CRLF per full line, even unwrapped. 54 bytes give 72 characters, so 0 + 1 *
  // 74 = 74. 55 bytes give 76 characters, so 4 + 74 = 78.
  return chars % kLineLength + chars / kLineLength * (kLineLength + 2);
}

// Whitespace and noise are counted too, so this is only a bound: 5 characters give 6.
std::size_t base64DecodedLength(std::size_t length) { return (length + 3) / 4 * 3; }

bool base64EncodeBuffer(const void* input, std::size_t length, char* output, std::size_t* outputLength,
                        bool wrapLines) {
  if (outputLength == nullptr || *outputLength < base64EncodedLength(length)) return false;
  const auto* in = static_cast<const std::uint8_t*>(input);
  std::size_t out = 0;
  std::size_t lineUsed = 0;
  // Called after each group. With wrapping, every 18th group gets CRLF, including the last group
  // when it fills the line.
  auto endOfGroup = [&] {
    lineUsed += 4;
    if (wrapLines && lineUsed == kLineLength) {
      output[out++] = '\r';
      output[out++] = '\n';
      lineUsed = 0;
    }
  };

  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    output[out++] = kAlphabet[in[i] >> 2];
    output[out++] = kAlphabet[((in[i] & 0x03) << 4) | (in[i + 1] >> 4)];
    output[out++] = kAlphabet[((in[i + 1] & 0x0F) << 2) | (in[i + 2] >> 6)];
    output[out++] = kAlphabet[in[i + 2] & 0x3F];
    endOfGroup();
  }
  const std::size_t tail = length - i;
  // One leftover byte: 0x66 gives 25 'Z' and (0x66 & 3) << 4 = 32 'g', so "Zg==".
  if (tail == 1) {
    output[out++] = kAlphabet[in[i] >> 2];
    output[out++] = kAlphabet[(in[i] & 0x03) << 4];
    output[out++] = '=';
    output[out++] = '=';
    endOfGroup();
  } else if (tail == 2) {
    output[out++] = kAlphabet[in[i] >> 2];
    output[out++] = kAlphabet[((in[i] & 0x03) << 4) | (in[i + 1] >> 4)];
    output[out++] = kAlphabet[(in[i + 1] & 0x0F) << 2];
    output[out++] = '=';
    endOfGroup();
  }
  *outputLength = out;
  return true;
}

bool base64DecodeBuffer(const char* input, std::size_t length, void* output, std::size_t* outputLength) {
  if (outputLength == nullptr) return false;
  auto* out = static_cast<std::uint8_t*>(output);
  // The dot fill comes before the size check, so even a refused call overwrites the whole room.
  if (*outputLength > 0) std::memset(out, '.', *outputLength);
  if (*outputLength < base64DecodedLength(length)) return false;

  std::size_t written = 0;
  std::array<std::uint8_t, 4> group{};
  std::size_t inGroup = 0;
  std::size_t i = 0;
  while (i < length) {
    // '=' ends the input only when met here. Reached right after a skipped run, it is read as the
    // value 0.
    if (classOf(input[i]) == kEnd) break;
    while (i < length && classOf(input[i]) == kWhitespace) ++i;
    if (i == length) break;
    while (i < length && classOf(input[i]) == kNoise) ++i;
    if (i == length) break;
    const std::uint8_t cls = classOf(input[i++]);
    group[inGroup++] = cls < 64 ? cls : 0;
    if (inGroup == 4) {
      out[written++] = static_cast<std::uint8_t>((group[0] << 2) | (group[1] >> 4));
      out[written++] = static_cast<std::uint8_t>((group[1] << 4) | (group[2] >> 2));
      out[written++] = static_cast<std::uint8_t>((group[2] << 6) | group[3]);
      inGroup = 0;
    }
  }
  // A single leftover value is dropped.
  if (inGroup >= 2) out[written++] = static_cast<std::uint8_t>((group[0] << 2) | (group[1] >> 4));
  if (inGroup == 3) out[written++] = static_cast<std::uint8_t>((group[1] << 4) | (group[2] >> 2));
  *outputLength = written;
  return true;
}

}  // namespace params
