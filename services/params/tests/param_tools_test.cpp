// HLParamTools against published vectors (RFC 1321, FIPS 180-4, RFC 2202, RFC 4231, RFC 4648);
// Base64 forms of the digests computed with Python's hashlib/hmac/base64.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

#include "params/HLParamTools.h"

namespace {

using namespace std::string_literals;

struct TextCase {
  std::string input;
  const char* lower;
};

TEST(HLParamTools, Md5InBothCasesStopsAtTheFirstZeroByte) {
  const TextCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"中文签名", "ff7cc2fe46e4f5c086fa942f0d300d9a"},
      {"ab\0cd"s, "187ef4436122d1cc2f40dc2b92f0eba0"},  // MD5("ab")
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(HLParamTools::md532BitLower(c.input), c.lower);
    std::string upper = c.lower;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(HLParamTools::md532BitUpper(c.input), upper);
  }
}

TEST(HLParamTools, GetMD5ByStringDigestsEveryByte) {
  EXPECT_EQ(HLParamTools::getMD5ByString("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HLParamTools::getMD5ByString("ab\0cd"s), "5d622b3d4d8cc07754fd386e7f29326e");
}

struct HmacCase {
  const char* name;
  std::string key;
  std::string message;
  const char* base64;
};

TEST(HLParamTools, HmacSha1MatchesRfc2202InBase64) {
  const HmacCase cases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There", "thcxhlUFcmTii8C2+zeMjvFGvgA="},
      {"case 2", "Jefe", "what do ya want for nothing?", "7/zfauXrL6LSdBbV8YTfnCWafHk="},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'), "El1zQrmsEc2Ro5r0iqF7T2PxddM="},
      {"case 6", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "qkrl4VJy0A6VcFY3zoo7Ve1AIRI="},
      // Every byte of the key counts, a zero byte included.
      {"zero in key", "Jefe\0x"s, "what do ya want for nothing?", "rtqTrscauLTKJUZ9bu7ElKifQSs="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mac = HLParamTools::HmacSha1(c.key, c.message);
    EXPECT_EQ(mac, c.base64);
    EXPECT_EQ(mac.size(), 28u);
  }
}

TEST(HLParamTools, HmacSha256WithSecretMatchesRfc4231AndStopsAtZeroBytes) {
  const HmacCase cases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There", "sDRMYdjbOFNcqK/OrwvxK4gdwgDJgz2nJuk3bC4yz/c="},
      {"case 2", "Jefe", "what do ya want for nothing?", "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM="},
      {"case 6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "YOQxWR7gtn8Niiaqy/W3f44LxiE3KMUUBUYEDw7jf1Q="},
      // Key and message both end at their first zero byte: the same as case 2.
      {"zero bytes", "Jefe\0x"s, "what do ya want for nothing?\0tail"s, "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HLParamTools::hmacSHA256WithSecret(c.key, c.message), c.base64);
  }
}

TEST(HLParamTools, HmacSha256WithContentIsPlainSha256OfEveryByteInBase64) {
  const TextCase cases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
      {"ab\0cd"s, "G9lc9jeblP07bOsTkLcLgix2RCxL+4JzuUHgnY39m1Y="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(HLParamTools::hmacSHA256WithContent(c.input), c.lower);
  }
}

TEST(HLParamTools, Base64OfTextAndBytesFollowsRfc4648) {
  const std::pair<std::string, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"中文", "5Lit5paH"},
      {"\xfb\xff"s, "+/8="},
      {"a\0b"s, "YQBi"},
  };
  for (const auto& [text, base64] : cases) {
    SCOPED_TRACE(base64);
    EXPECT_EQ(HLParamTools::base64EncodeString(text), base64);
    const crypto::Bytes bytes(text.begin(), text.end());
    EXPECT_EQ(HLParamTools::base64WithData(bytes), base64);
  }
  // 60 bytes make 80 characters on one line.
  EXPECT_EQ(HLParamTools::base64EncodeString(std::string(60, 'x')).find('\n'), std::string::npos);
}

TEST(HLParamTools, Base64DecodeStringNeedsStrictBase64OfUtf8) {
  EXPECT_EQ(HLParamTools::base64DecodeString("Zm9vYmFy"), "foobar");
  EXPECT_EQ(HLParamTools::base64DecodeString("5Lit5paH"), "中文");
  EXPECT_EQ(HLParamTools::base64DecodeString(""), "");
  for (const char* bad :
       {"Zm9v!", "Zg", "Zm9v YmFy", "Zh==", "/w==" /* 0xff: not UTF-8 */, "7aCA" /* ED A0 80: a surrogate */}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(HLParamTools::base64DecodeString(bad), std::nullopt);
  }
}

TEST(HLParamTools, TimestampIsWholeUnixSecondsWithTheFractionCutOff) {
  using namespace std::chrono;
  const system_clock::time_point at(duration_cast<system_clock::duration>(seconds(1700000000) + milliseconds(1900)));
  EXPECT_EQ(HLParamTools::getNowTimeTimestamp(at), "1700000001");
  EXPECT_EQ(HLParamTools::getNowTimeTimestamp(system_clock::time_point(seconds(1700000000) + milliseconds(999))),
            "1700000000");
  EXPECT_EQ(HLParamTools::getNowTimeTimestamp(system_clock::time_point{}), "0");

  // The wall clock: between the seconds read just before and just after.
  const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const long long stamp = std::stoll(HLParamTools::getNowTimeTimestamp());
  const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

}  // namespace
