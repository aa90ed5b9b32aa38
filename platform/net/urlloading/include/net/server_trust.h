// The server-trust object of an authentication challenge: the certificate chain a TLS server
// presented and the host it was asked for, evaluated through the trust layer (net/trust.hpp)
// with replaceable policies and anchors. Beside it: a certificate's public key as SPKI DER, and
// the ".cer" files of a folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/values.h"
#include "net/trust.hpp"

namespace net {

class ServerTrust : public ns::Object {
  NS_OBJECT_DECL(ServerTrust)
 public:
  ServerTrust() = default;
  ServerTrust(std::vector<DerCertificate> chain, std::string host);

  // As presented by the server: leaf first.
  const std::vector<DerCertificate>& certificateChain() const { return chain_; }
  const std::string& host() const { return host_; }

  // The policy the next evaluation applies: an SSL server check for a host (nullopt: no name
  // check), and the anchors (by default the system store; set anchors replace it).
  void setSSLPolicy(std::optional<std::string> host);
  void setBasicX509Policy();
  void setAnchorCertificates(std::vector<DerCertificate> anchors);
  // When partial chains are allowed, a chain may end at an anchor that is not self-signed.
  void setAllowPartialChain(bool allow) { policy_.allowPartialChain = allow; }
  const TrustPolicy& policy() const { return policy_; }

  TrustResult evaluate() const;

 private:
  std::vector<DerCertificate> chain_;
  std::string host_;
  TrustPolicy policy_;
};

// A credential that accepts a server trust.
class URLCredential : public ns::Object {
  NS_OBJECT_DECL(URLCredential)
 public:
  static ns::Ref<URLCredential> credentialForTrust(ns::Ref<ServerTrust> trust);
  const ns::Ref<ServerTrust>& serverTrust() const { return trust_; }

 private:
  ns::Ref<ServerTrust> trust_;
};

// The certificate's public key as DER SubjectPublicKeyInfo; nullopt for unreadable DER.
std::optional<std::vector<std::uint8_t>> publicKeyOfCertificate(const DerCertificate& certificate);
// The DER form of a certificate given as DER or PEM; nullopt when neither.
std::optional<DerCertificate> certificateFromData(const std::vector<std::uint8_t>& bytes);
// The contents of every file ending in ".cer" directly inside `folder`, in name order.
std::vector<std::vector<std::uint8_t>> certificateFilesInFolder(const std::string& folder);

}  // namespace net
