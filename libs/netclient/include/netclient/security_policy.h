// Security policy: decides whether a server's certificate chain is accepted for a host, with
// chain validation, host-name validation, acceptance of invalid certificates, and pinning of
// certificates or of their public keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/archiver.h"
#include "foundation/values.h"
#include "net/server_trust.h"

namespace netclient {

using ns::Ref;

enum VTSSLPinningMode : unsigned long {
  VTSSLPinningModeNone = 0,
  VTSSLPinningModePublicKey = 1,
  VTSSLPinningModeCertificate = 2,
};

using VTCertificateData = std::vector<std::uint8_t>;

class VTSecurityPolicy : public ns::Object {
  NS_OBJECT_DECL(VTSecurityPolicy)
 public:
  VTSecurityPolicy() = default;

  static Ref<VTSecurityPolicy> defaultPolicy();
  static Ref<VTSecurityPolicy> policyWithPinningMode(VTSSLPinningMode mode);
  static Ref<VTSecurityPolicy> policyWithPinningMode(VTSSLPinningMode mode,
                                                     std::vector<VTCertificateData> pinnedCertificates);
  // The ".cer" files directly inside a bundle's resource folder (DER or PEM, as DER).
  static std::vector<VTCertificateData> certificatesInBundle(const std::string& resourcePath);
  // Those of the application bundle, read once.
  static const std::vector<VTCertificateData>& defaultPinnedCertificates();

  unsigned long SSLPinningMode() const { return mode_; }
  void setSSLPinningMode(unsigned long mode) { mode_ = mode; }
  const std::optional<std::vector<VTCertificateData>>& pinnedCertificates() const { return pinned_; }
  // Also derives the pinned public keys (SPKI DER); nullopt clears both.
  void setPinnedCertificates(std::optional<std::vector<VTCertificateData>> certificates);
  // The keys public-key pinning accepts (SPKI DER). Setting the certificates derives them again.
  const std::vector<std::vector<std::uint8_t>>& pinnedPublicKeys() const { return pinnedKeys_; }
  void setPinnedPublicKeys(std::vector<std::vector<std::uint8_t>> keys) { pinnedKeys_ = std::move(keys); }
  bool allowInvalidCertificates() const { return allowInvalid_; }
  void setAllowInvalidCertificates(bool v) { allowInvalid_ = v; }
  bool validatesDomainName() const { return validatesDomain_; }
  void setValidatesDomainName(bool v) { validatesDomain_ = v; }
  // Certificate authorities trusted besides the system store (private or test servers).
  const std::vector<VTCertificateData>& additionalAnchorCertificates() const { return extraAnchors_; }
  void setAdditionalAnchorCertificates(std::vector<VTCertificateData> anchors) { extraAnchors_ = std::move(anchors); }

  // YES when the chain is acceptable for `domain` under this policy.
  bool evaluateServerTrust(const Ref<net::ServerTrust>& serverTrust, const std::optional<std::string>& domain) const;

  static bool supportsSecureCoding() { return true; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const;
  void initWithCoder(ns::KeyedUnarchiver& coder);
  ns::Id copy() const override;

 private:
  unsigned long mode_ = VTSSLPinningModeNone;
  std::optional<std::vector<VTCertificateData>> pinned_;
  std::vector<std::vector<std::uint8_t>> pinnedKeys_;
  bool allowInvalid_ = false;
  bool validatesDomain_ = true;
  std::vector<VTCertificateData> extraAnchors_;
};

}  // namespace netclient
