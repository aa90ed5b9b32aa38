/*
 * Checks X.509 server certificates against a trust policy using OpenSSL. A TrustPolicy names the
 * anchors (the system store, given DER certificates or both), whether a chain may end at a
 * non-root anchor, whether validity dates are checked, and which host name or IP address must
 * match. TrustEvaluator builds an X509_STORE from the policy once, and every check then goes
 * through verifyChain, whether it starts from a handshake's store context or from a list of DER
 * certificates. attach() sends an SSL_CTX's certificate check through the evaluator and stores
 * each verdict on the SSL object, where lastResult reads it back. Helpers convert between DER and
 * X509, read certificates from PEM text and copy a peer's chain out as DER.
 */
#include "net/trust.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace net {

namespace {

// Lets unique_ptr release an X509 with its reference-counted free.
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Frees the stack and every certificate still in it, so certificates pushed into it are owned by
// it.
struct StackDeleter {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), StackDeleter>;

// Returns null both when d2i_X509 cannot parse the bytes and when it stops before the end, so a
// buffer holding two concatenated certificates is refused rather than read as its first one.
X509Ptr fromDer(const DerCertificate& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x && p != der.data() + der.size()) {  // trailing bytes: not one certificate
    X509_free(x);
    return nullptr;
  }
  return X509Ptr(x);
}

// Passing a null output pointer makes i2d_X509 allocate the buffer, which is copied and then
// released with OPENSSL_free; an encoding failure yields an empty vector.
DerCertificate toDer(X509* x) {
  unsigned char* out = nullptr;
  int n = i2d_X509(x, &out);
  if (n <= 0) return {};
  DerCertificate der(out, out + n);
  OPENSSL_free(out);
  return der;
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Missing or unknown anchors map to Untrusted and host failures to HostMismatch; every other code,
// such as an expired certificate or a bad signature, falls through to Invalid.
TrustStatus statusForError(int err) {
  switch (err) {
    case X509_V_OK: return TrustStatus::Trusted;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return TrustStatus::HostMismatch;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return TrustStatus::Untrusted;
    default: return TrustStatus::Invalid;
  }
}

// The ex-data slot is allocated once per process on first call; its free callback deletes the
// TrustResult that verifyThroughEvaluator left on an SSL when that SSL is freed.
int resultIndex() {
  static const int index =
      SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<TrustResult*>(ptr);
      });
  return index;
}

// Runs as OpenSSL's whole certificate check for a handshake. The error code is written back into
// the context so the handshake reports the evaluator's reason, and a heap copy of the result
// replaces any earlier one on the SSL, so a second verification on the same connection neither
// leaks nor keeps a stale verdict.
int verifyThroughEvaluator(X509_STORE_CTX* ctx, void* arg) {
  const auto* evaluator = static_cast<const TrustEvaluator*>(arg);
  TrustResult result = evaluator->evaluate(ctx);
  X509_STORE_CTX_set_error(ctx, result.verifyError);
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl) {
    int index = resultIndex();
    delete static_cast<TrustResult*>(SSL_get_ex_data(ssl, index));
    SSL_set_ex_data(ssl, index, new TrustResult(result));
  }
  return result.trusted() ? 1 : 0;
}

}  // namespace

// Owns one X509_STORE; held through shared_ptr so the process-wide system store and per-policy
// stores are released the same way.
struct TrustEvaluator::Store {
  X509_STORE* store = nullptr;
  ~Store() { X509_STORE_free(store); }
};

TrustPolicy TrustPolicy::system(std::optional<std::string> host) {
  TrustPolicy p;
  p.host = std::move(host);
  return p;
}

// Partial-chain verification lets a pinned certificate act as the anchor even when it is not a
// self-signed root; pinning the leaf itself ends verification at the leaf.
TrustPolicy TrustPolicy::pinned(std::vector<DerCertificate> pins, std::optional<std::string> host) {
  TrustPolicy p;
  p.useSystemAnchors = false;
  p.anchors = std::move(pins);
  p.allowPartialChain = true;
  p.host = std::move(host);
  return p;
}

TrustEvaluator::TrustEvaluator(TrustPolicy policy) : policy_(std::move(policy)) {
  // Only a system-only policy shares the one process-wide store; any explicit anchor gets a
  // private store, with the system paths added too when the policy asks for both.
  if (policy_.useSystemAnchors && policy_.anchors.empty()) {
    // The system store is read once (reading every CA file is slow) and shared; an X509_STORE
    // may be verified against from several threads.
    static std::once_flag once;
    static std::shared_ptr<Store> shared;
    std::call_once(once, [] {
      shared = std::make_shared<Store>();
      shared->store = X509_STORE_new();
      X509_STORE_set_default_paths(shared->store);
    });
    store_ = shared;
    return;
  }
  store_ = std::make_shared<Store>();
  store_->store = X509_STORE_new();
  if (policy_.useSystemAnchors) X509_STORE_set_default_paths(store_->store);
  for (const auto& der : policy_.anchors) {
    // Anchors that do not parse as exactly one DER certificate are skipped, not reported.
    if (X509Ptr x = fromDer(der)) X509_STORE_add_cert(store_->store, x.get());
  }
  // Adding certificates can leave entries on OpenSSL's thread-local error queue, for example for a
  // duplicate; clearing it keeps them from being read as a later failure.
  ERR_clear_error();
}

TrustEvaluator::~TrustEvaluator() = default;

namespace {

// Builds a fresh store context per call, so evaluators sharing a store do not share verification
// state. `untrusted` supplies intermediates only; anchors come solely from `store`.
TrustResult verifyChain(const TrustPolicy& policy, X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  if (!ctx || X509_STORE_CTX_init(ctx, store, leaf, untrusted) != 1) {
    X509_STORE_CTX_free(ctx);
    ERR_clear_error();
    return {TrustStatus::Invalid, X509_V_ERR_UNSPECIFIED, "verification could not start"};
  }
  // Requires the leaf to be usable as a TLS server certificate.
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  if (policy.allowPartialChain) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  if (!policy.checkValidityPeriod) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
  if (policy.host) {
    // An address is matched against the certificate's IP entries, and a name against its DNS
    // names; a host that is not an IP literal is never compared as an address.
    if (isIPLiteral(*policy.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, policy.host->c_str());
    } else {
      // Refuses wildcards inside a label, so "w*.example.com" matches nothing while
      // "*.example.com" still can.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, policy.host->c_str(), policy.host->size());
    }
  }
  int ok = X509_verify_cert(ctx);
  int err = X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  ERR_clear_error();
  if (ok == 1) return {TrustStatus::Trusted, 0, "ok"};
  // A failure that left no error code is given UNSPECIFIED so statusForError cannot turn it into
  // Trusted.
  if (err == X509_V_OK) err = X509_V_ERR_UNSPECIFIED;
  return {statusForError(err), err, X509_verify_cert_error_string(err)};
}

}  // namespace

// Re-verifies the peer's leaf and its sent intermediates against this evaluator's store instead of
// the handshake's own.
TrustResult TrustEvaluator::evaluate(X509_STORE_CTX* presented) const {
  X509* leaf = X509_STORE_CTX_get0_cert(presented);
  if (!leaf) return {TrustStatus::NoCertificate, 0, "no certificate"};
  return verifyChain(policy_, store_->store, leaf, X509_STORE_CTX_get0_untrusted(presented));
}

// chain[0] is the leaf and the rest are intermediates in sent order. Any unreadable entry makes
// the whole chain NoCertificate, and `rest` owns the parsed intermediates until it goes out of
// scope.
TrustResult TrustEvaluator::evaluate(const std::vector<DerCertificate>& chain) const {
  if (chain.empty()) return {TrustStatus::NoCertificate, 0, "no certificate"};
  X509Ptr leaf = fromDer(chain[0]);
  if (!leaf) return {TrustStatus::NoCertificate, 0, "unreadable certificate"};
  X509StackPtr rest(sk_X509_new_null());
  for (std::size_t i = 1; i < chain.size(); ++i) {
    X509Ptr x = fromDer(chain[i]);
    if (!x) return {TrustStatus::NoCertificate, 0, "unreadable certificate"};
    sk_X509_push(rest.get(), x.release());
  }
  return verifyChain(policy_, store_->store, leaf.get(), rest.get());
}

// Calling resultIndex() here allocates the ex-data slot before any handshake needs it.
// SSL_VERIFY_PEER makes a failed check abort the handshake, and the evaluator pointer is passed as
// the callback argument, so it must outlive every SSL made from this context.
void TrustEvaluator::attach(SSL_CTX* ctx) const {
  resultIndex();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verifyThroughEvaluator, const_cast<TrustEvaluator*>(this));
}

// Returns a copy of the verdict from the most recent check on this SSL, or nothing if no check has
// run on it.
std::optional<TrustResult> TrustEvaluator::lastResult(SSL* ssl) {
  auto* r = static_cast<TrustResult*>(SSL_get_ex_data(ssl, resultIndex()));
  if (!r) return std::nullopt;
  return *r;
}

// Each certificate is re-encoded as DER in the order OpenSSL holds it; a certificate that fails to
// encode becomes an empty entry.
std::vector<DerCertificate> peerCertificateChain(SSL* ssl) {
  std::vector<DerCertificate> out;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  if (!chain) return out;
  for (int i = 0; i < sk_X509_num(chain); ++i) out.push_back(toDer(sk_X509_value(chain, i)));
  return out;
}

// Reads consecutive PEM certificates until the read fails. Running out of data leaves a PEM "no
// start line" error, which is the normal end; any other queued error, or finding no certificate at
// all, makes the whole input nullopt.
std::optional<std::vector<DerCertificate>> certificatesFromPEM(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return std::nullopt;
  std::vector<DerCertificate> out;
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    out.push_back(toDer(x));
    X509_free(x);
  }
  BIO_free(bio);
  unsigned long err = ERR_peek_last_error();
  bool clean = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (out.empty() || (err != 0 && !clean)) return std::nullopt;
  return out;
}

}  // namespace net
