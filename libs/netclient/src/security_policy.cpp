/*
 * Decides whether a server's certificate chain is trusted by combining system validation with
 * optional pinning to certificates or to their public keys. setPinnedCertificates keeps the pinned
 * certificates and a deduplicated list of their keys in step. evaluateServerTrust first runs the
 * system check, unless invalid certificates are allowed. Then, depending on the pinning mode, it
 * requires either that the chain verifies up to pinned certificates or that the leaf carries a
 * pinned key. Mode, flags, pins and extra anchors are archived and copied.
 */
#include "netclient/security_policy.h"

#include "keyed_coding.h"

#include <algorithm>

#include "foundation/bundle.h"
#include "foundation/log.h"

namespace netclient {

const ns::Class& VTSecurityPolicy::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<VTSecurityPolicy>("VTSecurityPolicy", &ns::Object::classObject())
          .method("encodeWithCoder:", detail::encodeWithCoderMethod<VTSecurityPolicy>())
          .classMethod("initWithCoder:", detail::initWithCoderByNewInstance<VTSecurityPolicy>())
          .build();
  return cls;
}

Ref<VTSecurityPolicy> VTSecurityPolicy::defaultPolicy() { return std::make_shared<VTSecurityPolicy>(); }

Ref<VTSecurityPolicy> VTSecurityPolicy::policyWithPinningMode(VTSSLPinningMode mode) {
  // Pins the certificates found in the main bundle's resources.
  return policyWithPinningMode(mode, defaultPinnedCertificates());
}

Ref<VTSecurityPolicy> VTSecurityPolicy::policyWithPinningMode(VTSSLPinningMode mode,
                                                              std::vector<VTCertificateData> pinnedCertificates) {
  auto p = std::make_shared<VTSecurityPolicy>();
  p->mode_ = mode;
  p->setPinnedCertificates(std::move(pinnedCertificates));
  return p;
}

std::vector<VTCertificateData> VTSecurityPolicy::certificatesInBundle(const std::string& resourcePath) {
  std::vector<VTCertificateData> out;
  // Files that do not parse as certificates are skipped.
  for (auto& bytes : net::certificateFilesInFolder(resourcePath))
    if (auto der = net::certificateFromData(bytes)) out.push_back(std::move(*der));
  return out;
}

const std::vector<VTCertificateData>& VTSecurityPolicy::defaultPinnedCertificates() {
  // Read once, on the first call, and kept for the life of the process; later changes to the
  // bundle's files are not seen.
  static const std::vector<VTCertificateData> certificates =
      certificatesInBundle(ns::Bundle::mainBundle().resourcePath());
  return certificates;
}

void VTSecurityPolicy::setPinnedCertificates(std::optional<std::vector<VTCertificateData>> certificates) {
  pinned_ = std::move(certificates);
  // The keys are rebuilt from scratch. A certificate with no extractable key adds none, and a key
  // shared by two certificates is listed once; nullopt clears both lists.
  pinnedKeys_.clear();
  if (!pinned_) return;
  for (const auto& c : *pinned_)
    if (auto key = net::publicKeyOfCertificate(c))
      if (std::find(pinnedKeys_.begin(), pinnedKeys_.end(), *key) == pinnedKeys_.end()) pinnedKeys_.push_back(*key);
}

bool VTSecurityPolicy::evaluateServerTrust(const Ref<net::ServerTrust>& serverTrust,
                                           const std::optional<std::string>& domain) const {
  if (!serverTrust) return false;
  const bool noPins = !pinned_ || pinned_->empty();
  // Validating a host name while accepting invalid certificates is refused outright unless pinning
  // is active with at least one pinned certificate.
  if (domain && allowInvalid_ && validatesDomain_ && (mode_ == VTSSLPinningModeNone || noPins)) {
    ns::systemLog("In order to validate a domain name for self signed certificates, you MUST use pinning.");
    return false;
  }
  const auto& chain = serverTrust->certificateChain();
  // The host takes part in every check below only when domain validation is on.
  std::optional<std::string> host = validatesDomain_ ? domain : std::nullopt;

  net::TrustPolicy system;
  system.useSystemAnchors = true;
  // The system check uses the platform's anchors plus any extra anchors.
  system.anchors = extraAnchors_;
  system.host = host;
  auto valid = [&] { return net::TrustEvaluator(system).evaluate(chain).trusted(); };

  // With no pinning, allowing invalid certificates accepts any chain without evaluating it.
  if (mode_ == VTSSLPinningModeNone) return allowInvalid_ || valid();
  // In the pinned modes the system check must pass too, unless invalid certificates are allowed.
  if (!allowInvalid_ && !valid()) return false;

  // A chain counts only as far as it verifies up to a pinned certificate; certificates that are
  // merely appended to the chain prove nothing.
  auto anchoredAt = [&](const std::vector<VTCertificateData>& anchors) {
    return !anchors.empty() && net::TrustEvaluator(net::TrustPolicy::pinned(anchors, host)).evaluate(chain).trusted();
  };
  switch (mode_) {
    // An empty or unset pin list fails; otherwise the chain must verify up to one of the pinned
    // certificates.
    case VTSSLPinningModeCertificate: return !noPins && anchoredAt(*pinned_);
    case VTSSLPinningModePublicKey: {
      // An empty chain or an empty key list fails.
      if (pinnedKeys_.empty() || chain.empty()) return false;
      // The leaf's key: the server proved in the handshake that it holds its private key.
      if (auto leafKey = net::publicKeyOfCertificate(chain.front());
          leafKey && std::find(pinnedKeys_.begin(), pinnedKeys_.end(), *leafKey) != pinnedKeys_.end()) {
        if (!host) return true;
        // The host still has to match when names are validated; the leaf's dates do not count
        // here (with invalid certificates refused, they were checked above).
        net::TrustPolicy nameOnly = net::TrustPolicy::pinned({chain.front()}, host);
        nameOnly.checkValidityPeriod = false;
        return net::TrustEvaluator(nameOnly).evaluate({chain.front()}).trusted();
      }
      // Otherwise the chain has to verify up to a pinned certificate whose own key is pinned: the
      // keys may have been set apart from the certificates.
      if (noPins) return false;
      // Only pinned certificates whose key is in the key list serve as anchors; if none qualifies,
      // the evaluation fails.
      std::vector<VTCertificateData> keyedAnchors;
      for (const auto& c : *pinned_)
        if (auto key = net::publicKeyOfCertificate(c);
            key && std::find(pinnedKeys_.begin(), pinnedKeys_.end(), *key) != pinnedKeys_.end())
          keyedAnchors.push_back(c);
      return anchoredAt(keyedAnchors);
    }
    // Any other mode value, such as one decoded from an archive, is refused.
    default: return false;
  }
}

void VTSecurityPolicy::encodeWithCoder(ns::KeyedArchiver& coder) const {
  // The mode is archived as an unsigned number, and each certificate as a data object inside a
  // set.
  coder.encodeObject(ns::Number::withUnsignedLongLong(mode_), "SSLPinningMode");
  coder.encodeBool(allowInvalid_, "allowInvalidCertificates");
  coder.encodeBool(validatesDomain_, "validatesDomainName");
  auto dataSet = [](const std::vector<VTCertificateData>& certs) {
    std::vector<ns::Id> items;
    for (const auto& c : certs) items.push_back(ns::Data::create(c));
    return ns::Set::create(std::move(items));
  };
  if (pinned_) coder.encodeObject(dataSet(*pinned_), "pinnedCertificates");
  // The extra trust anchors of a private or test server travel with the policy.
  if (!extraAnchors_.empty()) coder.encodeObject(dataSet(extraAnchors_), "additionalAnchorCertificates");
}

void VTSecurityPolicy::initWithCoder(ns::KeyedUnarchiver& coder) {
  auto dataSet = [&](std::string_view key) -> std::optional<std::vector<VTCertificateData>> {
    auto set = ns::cast<ns::Set>(coder.decodeObjectOfClasses({&ns::Set::classObject(), &ns::Data::classObject()}, key));
    if (!set) return std::nullopt;
    std::vector<VTCertificateData> certs;
    for (const auto& v : set->allObjects())
      if (auto d = ns::cast<ns::Data>(v)) certs.push_back(d->bytes());
    return certs;
  };
  // Keys absent from the archive keep the current values; an archived empty pin set still replaces
  // the pins.
  if (auto n = ns::cast<ns::Number>(coder.decodeObjectOfClass(ns::Number::classObject(), "SSLPinningMode")))
    mode_ = n->unsignedLongLongValue();
  if (coder.containsValueForKey("allowInvalidCertificates"))
    allowInvalid_ = coder.decodeBool("allowInvalidCertificates");
  if (coder.containsValueForKey("validatesDomainName")) validatesDomain_ = coder.decodeBool("validatesDomainName");
  if (auto certs = dataSet("pinnedCertificates")) setPinnedCertificates(std::move(certs));
  if (auto anchors = dataSet("additionalAnchorCertificates")) extraAnchors_ = std::move(*anchors);
}

ns::Id VTSecurityPolicy::copy() const {
  auto p = std::make_shared<VTSecurityPolicy>();
  p->mode_ = mode_;
  p->allowInvalid_ = allowInvalid_;
  p->validatesDomain_ = validatesDomain_;
  p->extraAnchors_ = extraAnchors_;
  p->setPinnedCertificates(pinned_);
  // Keys may have been set on their own rather than derived from the certificates.
  p->pinnedKeys_ = pinnedKeys_;
  return p;
}

}  // namespace netclient
