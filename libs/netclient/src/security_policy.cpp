#include "netclient/security_policy.h"

#include <algorithm>

#include "foundation/bundle.h"
#include "foundation/system_log.h"

namespace netclient {

const ns::Class& VTSecurityPolicy::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<VTSecurityPolicy>("VTSecurityPolicy", &ns::Object::classObject()).build();
  return cls;
}

Ref<VTSecurityPolicy> VTSecurityPolicy::defaultPolicy() { return std::make_shared<VTSecurityPolicy>(); }

Ref<VTSecurityPolicy> VTSecurityPolicy::policyWithPinningMode(VTSSLPinningMode mode) {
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
  for (auto& bytes : net::certificateFilesInFolder(resourcePath))
    if (auto der = net::certificateFromData(bytes)) out.push_back(std::move(*der));
  return out;
}

const std::vector<VTCertificateData>& VTSecurityPolicy::defaultPinnedCertificates() {
  static const std::vector<VTCertificateData> certificates = certificatesInBundle(ns::Bundle::mainBundle().resourcePath());
  return certificates;
}

void VTSecurityPolicy::setPinnedCertificates(std::optional<std::vector<VTCertificateData>> certificates) {
  pinned_ = std::move(certificates);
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
  if (domain && allowInvalid_ && validatesDomain_ && (mode_ == VTSSLPinningModeNone || noPins)) {
    ns::systemLog("In order to validate a domain name for self signed certificates, you MUST use pinning.");
    return false;
  }
  const auto& chain = serverTrust->certificateChain();
  std::optional<std::string> host = validatesDomain_ ? domain : std::nullopt;

  net::TrustPolicy system;
  system.useSystemAnchors = true;
  system.anchors = extraAnchors_;
  system.host = host;
  auto valid = [&] { return net::TrustEvaluator(system).evaluate(chain).trusted(); };

  if (mode_ == VTSSLPinningModeNone) return allowInvalid_ || valid();
  if (!allowInvalid_ && !valid()) return false;
  if (noPins) return false;

  // A chain counts only as far as it verifies up to a pinned certificate; certificates that are
  // merely appended to the chain prove nothing.
  auto anchoredAtPins = [&] { return net::TrustEvaluator(net::TrustPolicy::pinned(*pinned_, host)).evaluate(chain).trusted(); };
  switch (mode_) {
    case VTSSLPinningModeCertificate:
      return anchoredAtPins();
    case VTSSLPinningModePublicKey: {
      if (pinnedKeys_.empty() || chain.empty()) return false;
      // The leaf's key: the server proved in the handshake that it holds its private key.
      if (auto leafKey = net::publicKeyOfCertificate(chain.front());
          leafKey && std::find(pinnedKeys_.begin(), pinnedKeys_.end(), *leafKey) != pinnedKeys_.end()) {
        if (!host) return true;
        // The host still has to match when names are validated.
        net::TrustPolicy nameOnly = net::TrustPolicy::pinned({chain.front()}, host);
        return net::TrustEvaluator(nameOnly).evaluate({chain.front()}).trusted();
      }
      return anchoredAtPins();
    }
    default:
      return false;
  }
}

void VTSecurityPolicy::encodeWithCoder(ns::MutableDictionary& coder) const {
  coder.setObject(ns::Number::withUnsignedLongLong(mode_), "SSLPinningMode");
  coder.setObject(ns::boolean(allowInvalid_), "allowInvalidCertificates");
  coder.setObject(ns::boolean(validatesDomain_), "validatesDomainName");
  if (pinned_) {
    std::vector<ns::Id> items;
    for (const auto& c : *pinned_) items.push_back(ns::Data::create(c));
    coder.setObject(ns::Set::create(std::move(items)), "pinnedCertificates");
  }
}

void VTSecurityPolicy::initWithCoder(const ns::Dictionary& coder) {
  if (auto n = ns::cast<ns::Number>(coder.objectForKey("SSLPinningMode"))) mode_ = n->unsignedLongLongValue();
  if (auto n = ns::cast<ns::Number>(coder.objectForKey("allowInvalidCertificates"))) allowInvalid_ = n->boolValue();
  if (auto n = ns::cast<ns::Number>(coder.objectForKey("validatesDomainName"))) validatesDomain_ = n->boolValue();
  if (auto s = ns::cast<ns::Set>(coder.objectForKey("pinnedCertificates"))) {
    std::vector<VTCertificateData> certs;
    for (const auto& v : s->allObjects())
      if (auto d = ns::cast<ns::Data>(v)) certs.push_back(d->bytes());
    setPinnedCertificates(std::move(certs));
  }
}

ns::Id VTSecurityPolicy::copy() const {
  auto p = std::make_shared<VTSecurityPolicy>();
  p->mode_ = mode_;
  p->allowInvalid_ = allowInvalid_;
  p->validatesDomain_ = validatesDomain_;
  p->extraAnchors_ = extraAnchors_;
  p->setPinnedCertificates(pinned_);
  return p;
}

}  // namespace netclient
