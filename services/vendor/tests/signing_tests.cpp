// The vendor's request signatures: the date text, the text-translation request's digest and
// Authorization.
#include <gtest/gtest.h>

#include "HLMachineTranslationRequest.h"
#include "VendorSettings.h"
#include "crypto/crypto.h"
#include "params/HLParamTools.h"

using namespace std::chrono;

namespace {
// Sunday, 6 December 2026, 02:57:15 UTC.
const system_clock::time_point kSunday = system_clock::time_point(seconds(1796525835));
}  // namespace

TEST(VendorDateTest, AnHttpDateInEnglishAndGmtWhateverTheUsersZone) {
  setenv("TZ", "Asia/Shanghai", 1);
  EXPECT_EQ(vendor::httpDate(kSunday), "Sun, 06 Dec 2026 02:57:15 GMT");
  vendor::setClock([] { return kSunday; });
  EXPECT_EQ(HLMachineTranslationRequest::getTime(), "Sun, 06 Dec 2026 02:57:15 GMT");
  vendor::setClock(nullptr);
  unsetenv("TZ");
}

TEST(VendorSigningTest, TranslationSignatureCoversHostDateRequestLineAndDigest) {
  const std::string body = R"({"common":{"app_id":"a7d3e1f5"},"data":{"text":"aGVsbG8="}})";
  auto s =
      HLMachineTranslationRequest::sign("ots.example:8443", "Sun, 06 Dec 2026 02:57:15 GMT", body, "KEY", "SECRET");
  // The digest, computed independently over the body bytes.
  auto sha = crypto::sha256(std::string_view(body));
  EXPECT_EQ(s.digest, "SHA-256=" + crypto::base64Encode(sha));
  EXPECT_EQ(s.signingText,
            "host: ots.example:8443\ndate: Sun, 06 Dec 2026 02:57:15 GMT\nPOST /v2/ots HTTP/1.1\ndigest: " + s.digest);
  const std::string expectedSignature = HLParamTools::hmacSHA256WithSecret("SECRET", s.signingText);
  EXPECT_EQ(s.authorization,
            "api_key=\"KEY\", algorithm=\"hmac-sha256\", headers=\"host date request-line digest\", "
            "signature=\"" +
                expectedSignature + "\"");
  // One character of the text changes the digest and so the signature.
  std::string changed = body;
  changed[changed.size() - 5] = 'X';
  auto t =
      HLMachineTranslationRequest::sign("ots.example:8443", "Sun, 06 Dec 2026 02:57:15 GMT", changed, "KEY", "SECRET");
  EXPECT_NE(t.digest, s.digest);
  EXPECT_NE(t.authorization, s.authorization);
}
