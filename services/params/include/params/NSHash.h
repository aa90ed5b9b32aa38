#pragma once
// Digest helpers on bytes (nshash::data) and on UTF-8 texts (nshash::text). Hex is lower case,
// two digits per byte.
//
// Zero bytes: text::MD5 ... text::SHA512 (and their *Data forms) digest every byte of the text;
// text::md5String ... text::sha512String stop at the first zero byte, as a C string would.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "foundation/values.h"

namespace nshash {

namespace data {

// Digests as bytes: 16, 20, 32 and 64 bytes.
crypto::Bytes MD5(crypto::ByteView bytes);
crypto::Bytes SHA1(crypto::ByteView bytes);
crypto::Bytes SHA256(crypto::ByteView bytes);
crypto::Bytes SHA512(crypto::ByteView bytes);

// The same digests as hex (32, 40, 64 and 128 digits).
std::string MD5String(crypto::ByteView bytes);
std::string SHA1String(crypto::ByteView bytes);
std::string SHA256String(crypto::ByteView bytes);
std::string SHA512String(crypto::ByteView bytes);

// Hex of `length` bytes of `buffer`; every byte is set to zero once written, so a digest held in
// the buffer does not outlive the call.
std::string toHexString(std::uint8_t* buffer, std::size_t length);

}  // namespace data

namespace text {

// Hex of the digest of all bytes of the text (UTF8Length of them).
std::string MD5(std::string_view text);
std::string SHA1(std::string_view text);
std::string SHA256(std::string_view text);
std::string SHA512(std::string_view text);

// The same digests as bytes.
crypto::Bytes MD5Data(std::string_view text);
crypto::Bytes SHA1Data(std::string_view text);
crypto::Bytes SHA256Data(std::string_view text);
crypto::Bytes SHA512Data(std::string_view text);

// Number of UTF-8 bytes of the text.
std::size_t UTF8Length(std::string_view text);

// As data::toHexString: zeroes the buffer.
using data::toHexString;

// Hex of the digest of the text up to its first zero byte.
std::string md5String(std::string_view text);
std::string sha1String(std::string_view text);
std::string sha256String(std::string_view text);
std::string sha512String(std::string_view text);

// Base64 of all bytes of the text: standard alphabet, padded, one line.
std::string base64Encode(std::string_view text);
// Strict Base64 (as HLParamTools::base64DecodeString) read as UTF-8; nullopt on failure.
std::optional<std::string> base64Decode(std::string_view base64);

// The text parsed as JSON with mutable containers (a JSON object gives an ns::MutableDictionary);
// nullptr when there is no text or it is not JSON.
ns::Id jsonDictionary(std::optional<std::string_view> text);

// Hex of `length` bytes of `buffer`, which is left as it was.
std::string stringFromBytes(const std::uint8_t* buffer, std::size_t length);

}  // namespace text

}  // namespace nshash
