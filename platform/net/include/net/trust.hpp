// TLS trust evaluation on OpenSSL, shared by every client that talks TLS. A TrustEvaluator checks
// a server's certificate chain (DER, leaf first) against the system CA store or against given
// anchors, with the host name (or IP address) of the server. Certificate pinning is the same
// check with the pinned certificates as the only anchors: a chain verifies only when it leads to
// a pinned certificate, so certificates an attacker merely appends to the chain count for nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace net {

using DerCertificate = std::vector<std::uint8_t>;

struct TrustPolicy {
  // Anchors: the system CA store, the given certificates, or both.
  bool useSystemAnchors = true;
  std::vector<DerCertificate> anchors;
  // A chain may end at an anchor that is not self-signed (an intermediate or the leaf itself).
  bool allowPartialChain = false;
  // Whether the certificates' validity periods count. Off only where the caller has accepted
  // invalid certificates and asks about the name alone.
  bool checkValidityPeriod = true;
  // The server's name: a DNS name matched against the certificate's names, or an IPv4/IPv6
  // literal matched against its IP addresses. Nothing: no name check.
  std::optional<std::string> host;

  // The usual check: system anchors and the host.
  static TrustPolicy system(std::optional<std::string> host);
  // Pinning: only `pins` are anchors, partial chains allowed, the host still checked.
  static TrustPolicy pinned(std::vector<DerCertificate> pins, std::optional<std::string> host);
};

enum class TrustStatus {
  Trusted,
  NoCertificate,  // empty chain or unreadable DER
  Untrusted,      // no path to an anchor (also: a pin that matches nothing)
  HostMismatch,   // the chain verifies but is not for this host
  Invalid,        // expired, not yet valid, wrong purpose, bad signature, ...
};

struct TrustResult {
  TrustStatus status = TrustStatus::NoCertificate;
  int verifyError = 0;      // OpenSSL's X509_V_ERR_* code (0 when trusted)
  std::string description;  // OpenSSL's text for it
  bool trusted() const { return status == TrustStatus::Trusted; }
};

class TrustEvaluator {
 public:
  explicit TrustEvaluator(TrustPolicy policy);
  ~TrustEvaluator();
  TrustEvaluator(const TrustEvaluator&) = delete;
  TrustEvaluator& operator=(const TrustEvaluator&) = delete;

  const TrustPolicy& policy() const { return policy_; }

  // Verifies a chain as presented by a server (leaf first, then whatever else it sent).
  TrustResult evaluate(const std::vector<DerCertificate>& chain) const;
  // The same for a chain inside an OpenSSL verification context (a TLS handshake's).
  TrustResult evaluate(X509_STORE_CTX* presented) const;

  // Makes every handshake on `ctx` verify through this evaluator instead of OpenSSL's own
  // check; the evaluator must outlive the context's connections. The outcome of each handshake
  // is kept with its SSL object and read back with `lastResult`.
  void attach(SSL_CTX* ctx) const;
  static std::optional<TrustResult> lastResult(SSL* ssl);

 private:
  struct Store;
  TrustPolicy policy_;
  std::shared_ptr<Store> store_;
};

// The certificates a TLS peer presented, leaf first, as DER.
std::vector<DerCertificate> peerCertificateChain(SSL* ssl);

// All certificates of a PEM text, as DER (nothing when there is none or one is malformed).
std::optional<std::vector<DerCertificate>> certificatesFromPEM(std::string_view pem);

}  // namespace net
