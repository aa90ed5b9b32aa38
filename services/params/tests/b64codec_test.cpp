// B64Codec: RFC 4648 vectors; web-safe and digest texts computed with Python's base64/hashlib.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/B64Codec.h"

namespace {

using namespace std::string_literals;

// Copies every byte of the view, zero bytes included.
crypto::Bytes bytesOf(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

TEST(B64Codec, StandardEncodingFollowsRfc4648) {
  // The last entry reaches both special characters: 0xfb 0xff 0xfe split into the 6-bit values 62,
  // 63, 63, 62.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xfe"s, "+//+"},
  };
  // Each case goes through every standard entry point, encoders and the strict decoder alike.
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(B64Codec::stringByEncodingData(bytesOf(plain)), encoded);
    EXPECT_EQ(B64Codec::stringByEncodingBytes(plain.data(), plain.size()), encoded);
    EXPECT_EQ(B64Codec::encodeData(bytesOf(plain)), bytesOf(encoded));
    EXPECT_EQ(B64Codec::encodeBase64Data(bytesOf(plain)), encoded);
    EXPECT_EQ(B64Codec::encodeBase64String(plain), encoded);
    EXPECT_EQ(B64Codec::decodeString(encoded), bytesOf(plain));
  }
}

// Web-safe encoding swaps '+' and '/' for '-' and '_'. The flag chooses padding, and decoding
// accepts either form.
TEST(B64Codec, WebSafeEncodingUsesDashAndUnderscoreWithPaddingAsAsked) {
  // The last byte 0xfd splits into 63, written '_', and its low bits 01 padded to 16, written 'Q'.
  const crypto::Bytes input = {0xfb, 0xff, 0xfe, 0xfd};
  EXPECT_EQ(B64Codec::stringByWebSafeEncodingData(input, true), "-__-_Q==");
  EXPECT_EQ(B64Codec::stringByWebSafeEncodingData(input, false), "-__-_Q");
  // Two bytes make three characters; padding adds one '='.
  EXPECT_EQ(B64Codec::stringByWebSafeEncodingBytes(input.data(), 2, true), "-_8=");
  EXPECT_EQ(B64Codec::stringByWebSafeEncodingBytes(input.data(), 2, false), "-_8");
  EXPECT_EQ(B64Codec::webSafeEncodeData(input, false), bytesOf("-__-_Q"));
  EXPECT_EQ(B64Codec::webSafeEncodeBytes(input.data(), 3, false), bytesOf("-__-"));

  EXPECT_EQ(B64Codec::webSafeDecodeString("-__-_Q"), input);
  EXPECT_EQ(B64Codec::webSafeDecodeString("-__-_Q=="), input);
  EXPECT_EQ(B64Codec::webSafeDecodeString("Zm9vYg"), bytesOf("foob"));
  EXPECT_EQ(B64Codec::webSafeDecodeData(bytesOf("Zm8")), bytesOf("fo"));
  // Rejected: standard characters, a group of one character, nonzero leftover bits in "Zh", and
  // partial padding in "Zg=".
  for (const char* bad : {"+/8=", "Zm9vY", "Zh", "Zg="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(B64Codec::webSafeDecodeString(bad), std::nullopt);
  }
}

TEST(B64Codec, StrictDecodingAcceptsWhitespaceAndWellPlacedPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v YmFy\r\n", "foobar"},
      {"\tZm9v\vYm\fFy ", "foobar"},
      {"Zg==", "f"},
      {"Zg= =", "f"},      // whitespace between the two "="
      {"Zg==\n \t", "f"},  // only whitespace after the padding
      {"Zm8=", "fo"},
      {"Zm9v\0!!!"s, "foo"},  // a zero byte ends the input
  };
  for (const auto& [encoded, plain] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(B64Codec::decodeString(encoded), bytesOf(plain));
  }
}

// Each entry names a rule the strict decoder enforces. Padding is required, and bits left over in
// the last character must be zero.
TEST(B64Codec, StrictDecodingFailures) {
  const std::pair<const char*, std::string> cases[] = {
      {"character outside the alphabet", "Zm9v!"},
      {"web-safe character", "Zm-_"},
      {"non-ASCII text", "Zm9v\u00e9"},
      {"standard decoding requires padding", "Zm9vYg"},
      {"group of one character", "Zm9vY"},
      {"= after one character", "Zm9vY==="},
      {"= alone", "="},
      {"second = missing", "Zg="},
      {"third =", "Zm8=="},
      {"data after padding", "Zg==Zg=="},
      {"leftover bits after two characters", "Zh=="},
      {"leftover bits after three characters", "Zm9="},
      {"only whitespace", " \n\t"},
  };
  for (const auto& [name, encoded] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(B64Codec::decodeString(encoded), std::nullopt);
  }
}

// The byte-buffer decoders skip 160 and 255, but 161 is still rejected.
TEST(B64Codec, RawBytesTreat160And255AsWhitespace) {
  const crypto::Bytes spaced = {'Z', 'm', 160, '9', 'v', 255, '\n'};
  EXPECT_EQ(B64Codec::decodeData(spaced), bytesOf("foo"));
  EXPECT_EQ(B64Codec::decodeBytes(spaced.data(), spaced.size()), bytesOf("foo"));
  const crypto::Bytes other = {'Z', 'm', 161, '9', 'v'};
  EXPECT_EQ(B64Codec::decodeData(other), std::nullopt);
}

TEST(B64Codec, TextForms) {
  EXPECT_EQ(B64Codec::md5_base64("abc"), "kAFQmDzST7DWlj99KOF/cg==");
  // The digest is taken only up to the zero byte, so both calls agree.
  EXPECT_EQ(B64Codec::md5_base64("abc\0def"s), "kAFQmDzST7DWlj99KOF/cg==");
  EXPECT_EQ(B64Codec::encodeBase64String("中文"), "5Lit5paH");
  EXPECT_EQ(B64Codec::decodeBase64String("5Lit5paH"), "中文");
  // decodeBase64Data returns text, and it skips the space.
  EXPECT_EQ(B64Codec::decodeBase64Data(bytesOf("Zm9v YmFy")), "foobar");
  EXPECT_EQ(B64Codec::decodeBase64String("/w=="), std::nullopt);  // 0xff is not UTF-8
  EXPECT_EQ(B64Codec::decodeBase64String("Zm9v!"), std::nullopt);
}

TEST(B64Codec, CoreEncoderNeedsBuffersLengthsAndRoom) {
  const char src[] = "fo";
  char dest[8] = {};
  const auto charset = B64Codec::kStandardCharset;
  // Returns the count written, or 0 on failure. With padding, "fo" needs 4 bytes of room; without
  // it, 3.
  EXPECT_EQ(B64Codec::baseEncode(src, 2, dest, 4, charset, true), 4u);
  EXPECT_EQ(std::string(dest, 4), "Zm8=");
  EXPECT_EQ(B64Codec::baseEncode(src, 2, dest, 3, charset, false), 3u);
  EXPECT_EQ(B64Codec::baseEncode(src, 2, dest, 3, charset, true), 0u);
  // Null buffers and zero lengths all give 0.
  EXPECT_EQ(B64Codec::baseEncode(nullptr, 2, dest, 8, charset, true), 0u);
  EXPECT_EQ(B64Codec::baseEncode(src, 2, nullptr, 8, charset, true), 0u);
  EXPECT_EQ(B64Codec::baseEncode(src, 0, dest, 8, charset, true), 0u);
  EXPECT_EQ(B64Codec::baseEncode(src, 2, dest, 0, charset, true), 0u);
}

TEST(B64Codec, CoreDecoderChecksTheByteAfterTheLastOneWritten) {
  const auto charset = B64Codec::kStandardCharset;
  // "Zh==" leaves the bits 0001 over. With no room after the byte they are not checked.
  char one[1] = {};
  EXPECT_EQ(B64Codec::baseDecode("Zh==", 4, one, 1, charset, true), 1u);
  EXPECT_EQ(one[0], 'f');
  char three[3] = {};
  // With room after 'f', the leftover bits 0001 are found nonzero and the decode fails with 0.
  EXPECT_EQ(B64Codec::baseDecode("Zh==", 4, three, 3, charset, true), 0u);
  // The output too small for the bytes.
  char two[2] = {};
  // "Zm9v" decodes to three bytes.
  EXPECT_EQ(B64Codec::baseDecode("Zm9v", 4, two, 2, charset, true), 0u);
  EXPECT_EQ(B64Codec::baseDecode(nullptr, 4, three, 3, charset, true), 0u);
  EXPECT_EQ(B64Codec::baseDecode("Zm9v", 0, three, 3, charset, true), 0u);
}

}  // namespace
