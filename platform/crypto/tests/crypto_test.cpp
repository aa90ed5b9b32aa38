/*
 * Checks the crypto functions against published digest, HMAC and Base64 vectors and checks that
 * the text and byte overloads agree. Further tests fix hex case, strict Base64 rejection and the
 * freshness of random bytes. Small helpers build byte inputs from hex, from a repeated byte or
 * from the bytes of a text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/crypto.h"

namespace {

// Reads two hex digits per byte, so "0102" gives {1, 2}; a lone trailing digit is ignored because
// the loop needs i + 1 < size.
crypto::Bytes fromHex(std::string_view hex) {
  crypto::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

crypto::Bytes repeated(std::uint8_t byte, std::size_t count) { return crypto::Bytes(count, byte); }

// Copies every byte of the view, embedded zero bytes included.
crypto::Bytes asBytes(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

// `digest` points at the text overload; `name` selects the matching byte overload in the loop.
struct DigestCase {
  const char* name;
  crypto::Bytes (*digest)(std::string_view);
  std::string input;
  const char* expected;
};

TEST(Crypto, DigestsMatchPublishedVectors) {
  // 56 characters (448 bits) and, below, 112 characters (896 bits), long enough to span more than
  // one block.
  const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string abc896 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  const std::string millionA(1000000, 'a');
  const DigestCase cases[] = {
      // RFC 1321 test suite
      {"md5", crypto::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5", crypto::md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {"md5", crypto::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5", crypto::md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"md5", crypto::md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"md5", crypto::md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"md5", crypto::md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180 examples
      {"sha1", crypto::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1", crypto::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1", crypto::sha1, abc448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"sha1", crypto::sha1, millionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"sha256", crypto::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256", crypto::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256", crypto::sha256, abc448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"sha256", crypto::sha256, millionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"sha512", crypto::sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
       "538327af927da3e"},
      {"sha512", crypto::sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a"
       "9ac94fa54ca49f"},
      {"sha512", crypto::sha512, abc896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2654"
       "5e96e55b874be909"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters go into the trace, so the million-character input does not
    // flood the output.
    SCOPED_TRACE(std::string(c.name) + " of " + c.input.substr(0, 40));
    const auto fromText = c.digest(c.input);
    EXPECT_EQ(crypto::hex(fromText), c.expected);
    // The byte overloads agree with the text overloads.
    const auto bytes = asBytes(c.input);
    crypto::Bytes fromBytes;
    // The case holds only the text overload, so the byte overload is picked by name; an unmatched
    // name would leave fromBytes empty and fail the check below.
    if (std::string_view(c.name) == "md5") fromBytes = crypto::md5(crypto::ByteView(bytes));
    if (std::string_view(c.name) == "sha1") fromBytes = crypto::sha1(crypto::ByteView(bytes));
    if (std::string_view(c.name) == "sha256") fromBytes = crypto::sha256(crypto::ByteView(bytes));
    if (std::string_view(c.name) == "sha512") fromBytes = crypto::sha512(crypto::ByteView(bytes));
    EXPECT_EQ(fromBytes, fromText);
  }
}

TEST(Crypto, TextDigestsCoverEmbeddedZeroBytes) {
  using namespace std::string_view_literals;
  // The sv literal keeps its full length of 5, whereas a plain char pointer would stop at the zero
  // byte; different digests show that the bytes after it are hashed.
  EXPECT_NE(crypto::md5("ab\0cd"sv), crypto::md5("ab"sv));
  EXPECT_EQ(crypto::md5("ab\0cd"sv), crypto::md5(crypto::ByteView(asBytes("ab\0cd"sv))));
}

// Each RFC gives vectors the other lacks, so a null expected value skips that algorithm for the
// case.
struct HmacCase {
  crypto::Bytes key;
  crypto::Bytes data;
  const char* sha1;    // RFC 2202, or nullptr
  const char* sha256;  // RFC 4231, or nullptr
};

TEST(Crypto, HmacMatchesRfc2202AndRfc4231) {
  const HmacCase cases[] = {
      {repeated(0x0b, 20), asBytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {asBytes("Jefe"), asBytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeated(0xaa, 20), repeated(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da", "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeated(0x0c, 20), asBytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04", nullptr},
      {repeated(0xaa, 80), asBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112", nullptr},
      {repeated(0xaa, 80), asBytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91", nullptr},
      {repeated(0xaa, 131), asBytes("Test Using Larger Than Block-Size Key - Hash Key First"), nullptr,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeated(0xaa, 131),
       asBytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
               "to be hashed before being used by the HMAC algorithm."),
       nullptr, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Cases are numbered from 1 in the trace.
    SCOPED_TRACE("case " + std::to_string(++index));
    if (c.sha1) {
      EXPECT_EQ(crypto::hex(crypto::hmacSha1(crypto::ByteView(c.key), crypto::ByteView(c.data))), c.sha1);
    }
    if (c.sha256) {
      EXPECT_EQ(crypto::hex(crypto::hmacSha256(crypto::ByteView(c.key), crypto::ByteView(c.data))), c.sha256);
    }
  }
  // Text overloads and an empty key.
  EXPECT_EQ(crypto::hex(crypto::hmacSha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // An empty key and an empty message both go through the shared empty-input path.
  EXPECT_EQ(crypto::hex(crypto::hmacSha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Crypto, HexUsesTheRequestedCase) {
  // 0x00 checks that leading zero digits are kept; 0xa5 and 0xff check letter case.
  const crypto::Bytes bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(crypto::hex(bytes), "000fa5ff");
  EXPECT_EQ(crypto::hex(bytes, true), "000FA5FF");
  EXPECT_EQ(crypto::hex(crypto::Bytes{}), "");
}

TEST(Crypto, Base64MatchesRfc4648AndRoundTrips) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  // Encoding goes through the string_view overload; the decoded result is compared with the plain
  // text's bytes.
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(crypto::base64Encode(std::string_view(plain)), encoded);
    EXPECT_EQ(crypto::base64Decode(encoded), asBytes(plain)) << encoded;
  }
  // Every byte value and every tail length survive; no line breaks however long.
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 255, 256, 3840}) {
    // Lengths 0 to 5 cover every tail length twice; 3840 is long enough that any line breaking
    // would show.
    crypto::Bytes data(n);
    // Because 7 is odd, i*7+3 taken mod 256 visits every byte value over any 256 consecutive i.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto text = crypto::base64Encode(data);
    // For example, n = 5 must give (5+2)/3*4 = 8 characters.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(crypto::base64Decode(text), data) << n;
  }
}

TEST(Crypto, Base64DecodeRejectsAnythingButStrictInput) {
  // The inputs cover a length not a multiple of 4, "=" out of place or repeated, whitespace,
  // URL-safe characters, foreign symbols and non-zero unused bits ("Zh==", "Zm9=").
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", " Zg==", "Zg==\n", "Zm9v\nYmFy",
                          "Zm9v!A==", "Zm9-", "Zm9_", "Zh==", "Zm9=", "Zm8", "Zm8=="}) {
    EXPECT_FALSE(crypto::base64Decode(bad).has_value()) << '"' << bad << '"';
  }
  // An explicit length keeps the four zero bytes, which decode to -1.
  EXPECT_FALSE(crypto::base64Decode(std::string_view("Zm9v\0\0\0\0", 8)).has_value());
  // Bytes above 0x7f are indexed as unsigned char and are not in the alphabet.
  EXPECT_FALSE(crypto::base64Decode("Zm9v\xc3\xa9==").has_value());
}

TEST(Crypto, RandomBytesAreFreshEachCall) {
  // A zero count must return an empty result.
  EXPECT_TRUE(crypto::randomBytes(0).empty());
  const auto a = crypto::randomBytes(32);
  const auto b = crypto::randomBytes(32);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);  // equal only with probability 2^-256
  // A buffer of all zeros would point to a generator that wrote nothing.
  EXPECT_NE(a, crypto::Bytes(32, 0));
  std::set<std::uint32_t> values;
  for (int i = 0; i < 64; ++i) values.insert(crypto::secureRandomUInt32());
  // The margin allows a few collisions and still catches a generator that repeats itself.
  EXPECT_GT(values.size(), 60u);  // collisions among 64 draws of 32 bits are vanishingly rare
}

}  // namespace
