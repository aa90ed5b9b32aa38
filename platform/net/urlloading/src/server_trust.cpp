/*
 * Holds a server's DER certificate chain and host for trust evaluation, plus OpenSSL helpers that
 * read certificates. A ServerTrust starts with the system policy for its host. The policy setters
 * then change the host check or replace the system anchors, and evaluate hands the policy and the
 * chain to TrustEvaluator. URLCredential only carries a trust object. The free functions extract a
 * public key, accept a single certificate in DER or PEM form, and load the .cer files of a folder.
 */
#include "net/server_trust.h"

#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>

#include "foundation/file_manager.h"

namespace net {

const ns::Class& ServerTrust::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<ServerTrust>("SecTrust", &ns::Object::classObject()).build();
  return cls;
}

const ns::Class& URLCredential::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<URLCredential>("NSURLCredential", &ns::Object::classObject()).build();
  return cls;
}

ServerTrust::ServerTrust(std::vector<DerCertificate> chain, std::string host)
    : chain_(std::move(chain)), host_(std::move(host)) {
  policy_ = TrustPolicy::system(host_);
}

// Passing no host removes the host name check, which is what setBasicX509Policy does.
void ServerTrust::setSSLPolicy(std::optional<std::string> host) { policy_.host = std::move(host); }
void ServerTrust::setBasicX509Policy() { policy_.host.reset(); }

void ServerTrust::setAnchorCertificates(std::vector<DerCertificate> anchors) {
  policy_.anchors = std::move(anchors);
  // Given anchors replace the system store rather than adding to it.
  policy_.useSystemAnchors = false;
}

TrustResult ServerTrust::evaluate() const { return TrustEvaluator(policy_).evaluate(chain_); }

ns::Ref<URLCredential> URLCredential::credentialForTrust(ns::Ref<ServerTrust> trust) {
  if (!trust) return nullptr;
  auto c = std::make_shared<URLCredential>();
  c->trust_ = std::move(trust);
  return c;
}

std::optional<std::vector<std::uint8_t>> publicKeyOfCertificate(const DerCertificate& certificate) {
  const unsigned char* p = certificate.data();
  // d2i_X509 moves p past the bytes it parsed. The X509 object is freed on every path below.
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (!x) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  if (EVP_PKEY* key = X509_get0_pubkey(x)) {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    // i2d_PUBKEY allocates der and returns its length. A failed encoding (n <= 0) leaves out
    // empty, so the caller gets nullopt.
    if (n > 0) out.emplace(der, der + n);
    OPENSSL_free(der);
  }
  X509_free(x);
  return out;
}

std::optional<DerCertificate> certificateFromData(const std::vector<std::uint8_t>& bytes) {
  const unsigned char* p = bytes.data();
  if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) {
    X509_free(x);
    // DER is accepted only when the parse consumed every byte. Trailing data falls through to the
    // PEM attempt.
    if (p == bytes.data() + bytes.size()) return bytes;
  }
  auto pem = certificatesFromPEM(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // PEM text that holds no certificate, or more than one, is refused.
  if (pem && pem->size() == 1) return pem->front();
  return std::nullopt;
}

std::vector<std::vector<std::uint8_t>> certificateFilesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec) && entry.path().extension() == ".cer") names.push_back(entry.path().string());
  // Directory order is unspecified, so names are sorted to return the files in a stable order. A
  // folder that can't be opened reports through ec and yields no entries.
  std::sort(names.begin(), names.end());
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& name : names) {
    // A certificate is a few KiB; what is no small regular file is no certificate.
    if (auto bytes = ns::readRegularFile(name, 1 << 20, ns::Links::follow))
      out.emplace_back(bytes->begin(), bytes->end());
  }
  return out;
}

}  // namespace net
