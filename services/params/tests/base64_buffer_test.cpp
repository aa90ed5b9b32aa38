// The line-wrapping buffer codec. Encoded texts computed with Python's base64 module; the
// decoder's lenient readings worked out by hand from the 6-bit values.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "params/Base64Buffer.h"

namespace {

using namespace std::string_literals;

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // Bytes 0 to n-1, a known input for the Python-computed texts.
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

// Python: base64.b64encode(bytes(range(108)))
const std::string kLine1 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1";
// The second full line, covering bytes 54 to 107.
const std::string kLine2 = "Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWpr";

TEST(Base64Buffer, Sizes) {
  // 54 bytes fill one line: 72 characters plus CRLF is 74. 108 bytes fill two lines: 148.
  const std::pair<std::size_t, std::size_t> encoded[] = {{0, 0},   {1, 4},   {3, 4},    {20, 28},
                                                         {54, 74}, {55, 78}, {108, 148}};
  for (auto [n, length] : encoded) EXPECT_EQ(params::base64EncodedLength(n), length) << n;
  // Decoded sizes count started groups of four characters: 5 characters make 2 groups, so 6 bytes.
  const std::pair<std::size_t, std::size_t> decoded[] = {{0, 0}, {1, 3}, {4, 3}, {5, 6}, {8, 6}};
  for (auto [n, length] : decoded) EXPECT_EQ(params::base64DecodedLength(n), length) << n;
}

struct EncodeCase {
  std::size_t inputLength;
  bool wrap;
  std::string expected;
};

TEST(Base64Buffer, EncodesWithLinesOf72AndCrLf) {
  const EncodeCase cases[] = {
      {0, true, ""},
      {1, true, "AA=="},
      {20, false, "AAECAwQFBgcICQoLDA0ODxAREhM="},
      {54, false, kLine1},
      {54, true, kLine1 + "\r\n"},  // a full last line is closed too: 74 bytes
      {55, true, kLine1 + "\r\n" + "Ng=="},
      {55, false, kLine1 + "Ng=="},
      {108, true, kLine1 + "\r\n" + kLine2 + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.inputLength) + (c.wrap ? " wrapped" : " unwrapped"));
    const auto input = counting(c.inputLength);
    // The room exceeds the computed length, so every case passes the room check.
    std::string output(params::base64EncodedLength(c.inputLength) + 5, '#');
    std::size_t length = output.size();
    ASSERT_TRUE(params::base64EncodeBuffer(input.data(), input.size(), output.data(), &length, c.wrap));
    // The reported length counts CRLF only when wrap is set.
    EXPECT_EQ(length, c.expected.size());
    EXPECT_EQ(output.substr(0, length), c.expected);
  }
}

TEST(Base64Buffer, EncoderRefusesARoomBelowTheWrappedLengthAndWritesNothing) {
  const auto input = counting(54);
  for (bool wrap : {true, false}) {
    std::string output(73, '#');  // 72 would do unwrapped, but the room is checked against 74
    std::size_t length = output.size();
    EXPECT_FALSE(params::base64EncodeBuffer(input.data(), input.size(), output.data(), &length, wrap));
    // A refused call leaves both the length and the buffer untouched.
    EXPECT_EQ(length, 73u);
    EXPECT_EQ(output, std::string(73, '#'));
  }
}

struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Base64Buffer, DecoderSkipsWhitespaceAndNoiseAndStopsAtPadding) {
  // Take "Zm9v!! YmFy". After the noise, the blank counts as 0, so the group is 0, 24, 38, 5. That
  // gives 0x01, (384 | 9) & 0xFF = 0x89 and (2432 | 5) & 0xFF = 0x85, and the lone 'y' left over
  // is dropped.
  const DecodeCase cases[] = {
      {"plain", "Zm9vYmFy", "foobar"},
      {"line breaks", "Zm9v\r\nYmFy", "foobar"},
      {"whitespace around", " \tZm9v YmFy\n\v\f", "foobar"},
      {"noise", "Zm9v!!Ym*Fy", "foobar"},
      {"bytes of 128 and more are noise", "Zm9v\xc3\xa9YmFy\xff", "foobar"},
      {"padding ends the input", "Zg==Zm9v", "f"},
      {"padding first", "=Zm9v", ""},
      {"trailing noise", "Zm9v!", "foo"},
      {"single leftover value", "Zm9vY", "foo"},
      // The character reached after a skipped run counts even when it is not in the alphabet.
      {"= after noise counts as 0", "Zg!=", "f\0"s},
      {"blank after noise counts as 0", "Zm9v!! YmFy", "foo\x01\x89\x85"s},
      {"zero bytes count as 0", "Zg\0\0"s, "f\0\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Room above the bound, so each case reaches decoding.
    std::string output(params::base64DecodedLength(c.input.size()) + 4, '#');
    std::size_t length = output.size();
    ASSERT_TRUE(params::base64DecodeBuffer(c.input.data(), c.input.size(), output.data(), &length));
    EXPECT_EQ(std::string(output.data(), length), c.expected);
    // Everything after the decoded bytes holds the '.' fill.
    EXPECT_EQ(output.substr(length), std::string(output.size() - length, '.'));
  }
}

TEST(Base64Buffer, DecoderFillsItsOutputWithDotsEvenWhenTheRoomIsTooSmall) {
  const std::string input = "Zm9vYmFy";  // needs 6
  std::string output(5, '#');
  std::size_t length = output.size();
  // Eight characters need 6 bytes of room; 5 is refused after the dot fill.
  EXPECT_FALSE(params::base64DecodeBuffer(input.data(), input.size(), output.data(), &length));
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(output, ".....");
}

TEST(Base64Buffer, WrappedOutputDecodesBack) {
  const auto input = counting(200);
  // 200 bytes give 268 characters, three full lines and 52 more: 52 + 3 * 74 = 274 bytes of room.
  std::string encoded(params::base64EncodedLength(input.size()), '\0');
  std::size_t encodedLength = encoded.size();
  ASSERT_TRUE(params::base64EncodeBuffer(input.data(), input.size(), encoded.data(), &encodedLength, true));
  std::vector<std::uint8_t> decoded(params::base64DecodedLength(encodedLength));
  std::size_t decodedLength = decoded.size();
  // CR and LF are whitespace to the decoder, so the wrapped text decodes back. The bound for 274
  // characters is 69 * 3 = 207.
  ASSERT_TRUE(params::base64DecodeBuffer(encoded.data(), encodedLength, decoded.data(), &decodedLength));
  decoded.resize(decodedLength);
  EXPECT_EQ(decoded, input);
}

}  // namespace
