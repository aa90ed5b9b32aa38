// Digest families on bytes and on text; digests from FIPS 180-4 / RFC 1321, the rest computed
// with Python's hashlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/values.h"
#include "params/NSHash.h"

namespace {

using namespace std::string_literals;

// 56 characters, 448 bits. Padding it overflows one 64-byte block, so for the 64-byte-block
// digests the input spans two blocks.
const std::string kMessage448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// Keeps zero bytes, unlike a C-string copy.
crypto::Bytes bytesOf(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

// Reads two hex digits per byte; an odd last digit is ignored.
crypto::Bytes fromHex(std::string_view hex) {
  crypto::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// One algorithm's four entry points: text and byte input, each returning a hex or a raw digest.
struct DigestCase {
  const char* name;
  std::string (*textHex)(std::string_view);
  crypto::Bytes (*textBytes)(std::string_view);
  std::string (*dataHex)(crypto::ByteView);
  crypto::Bytes (*dataBytes)(crypto::ByteView);
  std::string input;
  const char* hex;
};

TEST(NSHash, DigestsOfTextAndBytesMatchPublishedVectors) {
  using namespace nshash;
  // MD5 has no 448-bit case. The last two rows hash "ab\0cd" in full.
  const DigestCase cases[] = {
      {"MD5", text::MD5, text::MD5Data, data::MD5String, data::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"MD5", text::MD5, text::MD5Data, data::MD5String, data::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"SHA1", text::SHA1, text::SHA1Data, data::SHA1String, data::SHA1, "",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"SHA1", text::SHA1, text::SHA1Data, data::SHA1String, data::SHA1, "abc",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA1", text::SHA1, text::SHA1Data, data::SHA1String, data::SHA1, kMessage448,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"SHA256", text::SHA256, text::SHA256Data, data::SHA256String, data::SHA256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"SHA256", text::SHA256, text::SHA256Data, data::SHA256String, data::SHA256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA256", text::SHA256, text::SHA256Data, data::SHA256String, data::SHA256, kMessage448,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"SHA512", text::SHA512, text::SHA512Data, data::SHA512String, data::SHA512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"SHA512", text::SHA512, text::SHA512Data, data::SHA512String, data::SHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"SHA512", text::SHA512, text::SHA512Data, data::SHA512String, data::SHA512, kMessage448,
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
       "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
      // The text family digests every byte, past a zero byte too.
      {"MD5", text::MD5, text::MD5Data, data::MD5String, data::MD5, "ab\0cd"s, "5d622b3d4d8cc07754fd386e7f29326e"},
      {"SHA1", text::SHA1, text::SHA1Data, data::SHA1String, data::SHA1, "ab\0cd"s,
       "cf76bf81edbf067731a98c6b7d2eb28824d38027"},
  };
  for (const auto& c : cases) {
    // Traces the algorithm and the first 8 characters of the input.
    SCOPED_TRACE(std::string(c.name) + " of \"" + c.input.substr(0, 8) + "\"");
    const crypto::Bytes bytes = bytesOf(c.input);
    // All four forms must agree: hex directly, and raw bytes compared through fromHex.
    EXPECT_EQ(c.textHex(c.input), c.hex);
    EXPECT_EQ(c.dataHex(bytes), c.hex);
    EXPECT_EQ(c.textBytes(c.input), fromHex(c.hex));
    EXPECT_EQ(c.dataBytes(bytes), fromHex(c.hex));
  }
}

TEST(NSHash, LowerCaseStringFormsStopAtTheFirstZeroByte) {
  using namespace nshash::text;
  // The s literal keeps the zero byte, so the string holds five bytes.
  const std::string withZero = "ab\0cd"s;
  EXPECT_EQ(md5String(withZero), "187ef4436122d1cc2f40dc2b92f0eba0");
  EXPECT_EQ(sha1String(withZero), "da23614e02469a0d7c7bd1bdab5c9c474b1904dc");
  EXPECT_EQ(sha256String(withZero), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
  EXPECT_EQ(sha512String(withZero),
            "2d408a0717ec188158278a796c689044361dc6fdde28d6f04973b80896e18239"
            "75cdbf12eb63f9e0591328ee235d80e9b5bf1aa6a44f4617ff3caf6400eb172d");
  // Without a zero byte the cut changes nothing, so md5String matches the published MD5 of "abc".
  EXPECT_EQ(md5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Digests of the whole text differ.
  EXPECT_NE(MD5(withZero), md5String(withZero));
}

TEST(NSHash, ToHexStringZeroesItsBufferAndStringFromBytesLeavesItAlone) {
  const crypto::Bytes original = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  const std::string hex = "00017f80abff";

  // data::toHexString clears every byte it reads.
  crypto::Bytes buffer = original;
  EXPECT_EQ(nshash::data::toHexString(buffer.data(), buffer.size()), hex);
  EXPECT_EQ(buffer, crypto::Bytes(original.size(), 0));

  buffer = original;
  EXPECT_EQ(nshash::text::toHexString(buffer.data(), buffer.size()), hex);
  EXPECT_EQ(buffer, crypto::Bytes(original.size(), 0));

  // stringFromBytes gives the same hex but leaves the buffer as it was.
  buffer = original;
  EXPECT_EQ(nshash::text::stringFromBytes(buffer.data(), buffer.size()), hex);
  EXPECT_EQ(buffer, original);

  // Only `length` bytes are read (and zeroed).
  buffer = original;
  EXPECT_EQ(nshash::data::toHexString(buffer.data(), 2), "0001");
  // Byte 2 lies past the given length and keeps its value.
  EXPECT_EQ(buffer[2], 0x7f);
}

TEST(NSHash, Utf8LengthCountsBytes) {
  EXPECT_EQ(nshash::text::UTF8Length(""), 0u);
  // Each of the two CJK characters takes 3 bytes in UTF-8, plus 1 for 'a': 7.
  EXPECT_EQ(nshash::text::UTF8Length("中文a"), 7u);
  EXPECT_EQ(nshash::text::UTF8Length("a\0b"s), 3u);
}

TEST(NSHash, TextBase64) {
  using namespace nshash::text;
  EXPECT_EQ(base64Encode("中文"), "5Lit5paH");
  // The zero byte is encoded, not treated as an end: 'a', 0, 'b' give "YQBi".
  EXPECT_EQ(base64Encode("a\0b"s), "YQBi");
  // 60 bytes give 80 characters, more than one 72-character line, yet no CR or LF appears.
  EXPECT_EQ(base64Encode(std::string(60, 'x')).find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(base64Decode("5Lit5paH"), "中文");
  // The line break makes this decode fail, unlike the buffer decoder, which skips it.
  EXPECT_EQ(base64Decode("Zm9v\nYmFy"), std::nullopt);
  // "/w==" decodes to the single byte 0xff, which is not UTF-8.
  EXPECT_EQ(base64Decode("/w=="), std::nullopt);
}

TEST(NSHash, JsonDictionaryParsesWithMutableContainers) {
  using nshash::text::jsonDictionary;
  // The nested array and object are expected back as mutable containers.
  const ns::Id parsed = jsonDictionary(R"({"code":0,"list":[1,"two"],"inner":{"k":"v"}})");
  const auto dict = ns::cast<ns::MutableDictionary>(parsed);
  ASSERT_NE(dict, nullptr);
  EXPECT_NE(ns::cast<ns::MutableArray>(dict->objectForKey("list")), nullptr);
  EXPECT_NE(ns::cast<ns::MutableDictionary>(dict->objectForKey("inner")), nullptr);
  const auto code = ns::cast<ns::Number>(dict->objectForKey("code"));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->longLongValue(), 0);
  // A mutable container: entries can be added.
  dict->setObject(ns::String::create("x"), "added");
  EXPECT_EQ(dict->count(), 4u);

  EXPECT_EQ(jsonDictionary(std::nullopt), nullptr);
  // Truncated JSON and empty text both give a null id.
  EXPECT_EQ(jsonDictionary("{\"a\":"), nullptr);
  EXPECT_EQ(jsonDictionary(""), nullptr);
}

}  // namespace
