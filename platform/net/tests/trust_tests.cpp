/*
 * Tests the trust evaluator against the certificates generated by TestPKI: chain and host checks
 * with the test CA as the only anchor, pinning, the system store, and PEM parsing. Each
 * table-driven test builds a fresh evaluator for every case and reports the case name on failure.
 */
#include <gtest/gtest.h>

#include "net/trust.hpp"
#include "test_pki.hpp"

using net::DerCertificate;
using net::TrustEvaluator;
using net::TrustPolicy;
using net::TrustStatus;
using net::testing::TestPKI;

namespace {

std::vector<DerCertificate> chainOf(const std::string& pemPath) {
  // value() throws when the file cannot be parsed, which fails the test instead of evaluating an
  // empty chain.
  return net::certificatesFromPEM(TestPKI::read(pemPath)).value();
}

TrustPolicy anchoredAt(const DerCertificate& ca, std::optional<std::string> host) {
  TrustPolicy p;
  // System anchors are turned off, so only the test CA can make a chain trusted.
  p.useSystemAnchors = false;
  p.anchors = {ca};
  p.host = std::move(host);
  return p;
}

}  // namespace

TEST(TrustEvaluator, ChainAndHostAgainstGivenAnchors) {
  const auto& pki = TestPKI::shared();
  const DerCertificate ca = TestPKI::der(pki.caCert);
  struct Case {
    const char* name;
    std::string chainFile;
    std::optional<std::string> host;
    TrustStatus expected;
  };
  const Case cases[] = {
      {"leaf for localhost", pki.leafCert, "localhost", TrustStatus::Trusted},
      {"leaf by IPv4", pki.leafCert, "127.0.0.1", TrustStatus::Trusted},
      {"leaf by IPv6", pki.leafCert, "::1", TrustStatus::Trusted},
      {"no host check", pki.leafCert, std::nullopt, TrustStatus::Trusted},
      {"other name", pki.leafCert, "example.com", TrustStatus::HostMismatch},
      {"other address", pki.leafCert, "127.0.0.2", TrustStatus::HostMismatch},
      {"name given as an address is not a DNS match", pki.wrongHostCert, "127.0.0.1", TrustStatus::HostMismatch},
      {"wrong host leaf", pki.wrongHostCert, "localhost", TrustStatus::HostMismatch},
      {"self-signed", pki.selfSignedCert, "localhost", TrustStatus::Untrusted},
      {"attacker chain", pki.attackerChain, "localhost", TrustStatus::Untrusted},
  };
  TrustEvaluator noHost(anchoredAt(ca, std::nullopt));
  for (const auto& c : cases) {
    TrustEvaluator e(anchoredAt(ca, c.host));
    auto r = e.evaluate(chainOf(c.chainFile));
    EXPECT_EQ(r.status, c.expected) << c.name << ": " << r.description;
    // Checks that trusted() and a zero verifyError agree in every case, for failures as well as
    // successes.
    EXPECT_EQ(r.trusted(), r.verifyError == 0) << c.name;
  }
}

TEST(TrustEvaluator, PinningTrustsOnlyChainsThatLeadToAPin) {
  const auto& pki = TestPKI::shared();
  const DerCertificate leaf = TestPKI::der(pki.leafCert);
  const DerCertificate ca = TestPKI::der(pki.caCert);
  const DerCertificate self = TestPKI::der(pki.selfSignedCert);
  struct Case {
    const char* name;
    std::vector<DerCertificate> pins;
    std::vector<DerCertificate> presented;
    TrustStatus expected;
  };
  // Pins take the place of anchors: a chain is expected to be trusted only when it leads to a
  // pinned certificate. A chain that starts with another self-signed certificate stays untrusted
  // even when the pinned leaf follows it, and three bytes that are not DER count as no certificate
  // rather than as untrusted.
  const Case cases[] = {
      {"pinned leaf", {leaf}, {leaf}, TrustStatus::Trusted},
      {"pinned leaf with the CA sent along", {leaf}, {leaf, ca}, TrustStatus::Trusted},
      {"pinned CA", {ca}, {leaf}, TrustStatus::Trusted},
      {"pinned self-signed", {self}, {self}, TrustStatus::Trusted},
      {"one of several pins", {self, leaf}, {leaf}, TrustStatus::Trusted},
      {"unrelated pin", {self}, {leaf, ca}, TrustStatus::Untrusted},
      // The bypass: a certificate of the attacker's with the genuine pinned one appended.
      {"pinned certificate appended to another chain", {leaf}, chainOf(pki.attackerChain), TrustStatus::Untrusted},
      {"no pins at all", {}, {leaf}, TrustStatus::Untrusted},
      {"nothing presented", {leaf}, {}, TrustStatus::NoCertificate},
      {"garbage presented", {leaf}, {DerCertificate{1, 2, 3}}, TrustStatus::NoCertificate},
  };
  for (const auto& c : cases) {
    TrustEvaluator e(TrustPolicy::pinned(c.pins, "localhost"));
    EXPECT_EQ(e.evaluate(c.presented).status, c.expected) << c.name;
  }
  // The host is still checked for a pinned certificate.
  TrustEvaluator otherHost(TrustPolicy::pinned({leaf}, "example.com"));
  EXPECT_EQ(otherHost.evaluate({leaf}).status, TrustStatus::HostMismatch);
}

TEST(TrustEvaluator, SystemStoreDoesNotKnowTheTestCA) {
  const auto& pki = TestPKI::shared();
  TrustEvaluator e(TrustPolicy::system("localhost"));
  // Expected to be untrusted, because the freshly generated CA is in no system store.
  EXPECT_EQ(e.evaluate(chainOf(pki.leafCert)).status, TrustStatus::Untrusted);
}

TEST(TrustEvaluator, PEMReading) {
  const auto& pki = TestPKI::shared();
  // The chain file holds two PEM blocks, so parsing it gives two certificates.
  EXPECT_EQ(net::certificatesFromPEM(TestPKI::read(pki.attackerChain))->size(), 2u);
  EXPECT_FALSE(net::certificatesFromPEM("not a certificate"));
  // A well-formed PEM block whose body is not a certificate must give no result at all, rather
  // than an empty list.
  EXPECT_FALSE(net::certificatesFromPEM("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
}
