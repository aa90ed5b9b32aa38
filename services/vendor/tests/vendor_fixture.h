// Test support: the vendor's stand-ins with a certificate authority made for the test, and the
// client's settings pointed at them (trusting that authority only through the extra-CA setting).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "HLHttpManager.h"
#include "VendorSettings.h"
#include "foundation/user_defaults.h"
#include "standin.h"

namespace vendortest {

// Writes the app id, both API keys and both secrets into the standard defaults. The signing tests
// restore them with this after a case overwrites one.
inline void useVendorDefaults() {
  auto& d = ns::UserDefaults::standardUserDefaults();
  d.setString("a7d3e1f5", vendor::settings::kAppId);
  d.setString("8e9b5c625ada973c19c8bf76c25897f6", vendor::settings::kApiKey);
  d.setString("4c754f2eff4d0f700155b3015c7dee57", vendor::settings::kApiSecret);
  d.setString("2dd69682a8419887d8f87edd0c82e7d8", vendor::settings::kAIUIApiKey);
  d.setString("f0163f0d032b9298a29c4c11b23133aa", vendor::settings::kFileSecretKey);
}

// A settings folder of its own, the vendor's HTTPS stand-in and (on request) its WebSocket
// stand-in, sharing one certificate authority.
class VendorStandIns {
 public:
  explicit VendorStandIns(std::vector<std::string> httpArgs = {}, bool withDictation = false,
                          std::vector<std::string> iatArgs = {}) {
    const std::string certs = (home_.path() / "certs").string();
    const std::string record = (home_.path() / "http.jsonl").string();
    std::vector<std::string> args = {"--cert-dir", certs, "--record", record};
    args.insert(args.end(), httpArgs.begin(), httpArgs.end());
    http_ = std::make_unique<voicetest::StandIn>("vendor_http.py", args);
    if (withDictation) startDictation(std::move(iatArgs));
    useVendorDefaults();
    auto& d = ns::UserDefaults::standardUserDefaults();
    // The client trusts the test's certificate authority only through this file.
    d.setString(certs + "/ca.pem", HLHttpManager::kExtraCAFileDefaultsKey);
    d.setString(http_->address(), vendor::settings::kTranslationHost);
    d.setString(http_->address(), vendor::settings::kAIUIHost);
    d.setString(http_->address(), vendor::settings::kFileTranscriptionHost);
  }

  void startDictation(std::vector<std::string> iatArgs) {
    std::vector<std::string> args = {"--cert-dir", (home_.path() / "certs").string(), "--record",
                                     (home_.path() / "iat.jsonl").string()};
    args.insert(args.end(), iatArgs.begin(), iatArgs.end());
    iat_ = std::make_unique<voicetest::StandIn>("vendor_iat.py", args);
    ns::UserDefaults::standardUserDefaults().setString(iat_->address(), vendor::settings::kDictationHost);
  }

  const voicetest::fs::path& home() const { return home_.path(); }
  // Reads the record file afresh on every call. A snapshot taken earlier does not grow.
  std::vector<ns::Ref<ns::Dictionary>> httpRecords() const {
    return voicetest::readJsonLines(home_.path() / "http.jsonl");
  }
  std::vector<ns::Ref<ns::Dictionary>> dictationRecords() const {
    return voicetest::readJsonLines(home_.path() / "iat.jsonl");
  }
  voicetest::StandIn& http() { return *http_; }

 private:
  voicetest::PrivateHome home_;
  std::unique_ptr<voicetest::StandIn> http_;
  std::unique_ptr<voicetest::StandIn> iat_;
};

// What a (status, object) callback handed over.
struct Outcome {
  // called flags the first call, which wait polls for. calls counts every call, so a second
  // callback can be caught.
  bool called = false;
  int calls = 0;
  // Stays -1 until a callback arrives.
  int status = -1;
  ns::Id object;
  auto callback() {
    // Captures this, so the Outcome must outlive every callback it hands out.
    return [this](int s, const ns::Id& o) {
      called = true;
      ++calls;
      status = s;
      object = o;
    };
  }
  bool wait(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    // Returns false if no callback arrived before the timeout.
    return voicetest::waitFor([this] { return called; }, timeout);
  }
};

inline std::string text(const ns::Id& value) {
  auto s = ns::cast<ns::String>(value);
  // Anything other than an ns::String, including null, gives an empty string.
  return s ? s->utf8() : std::string();
}

}  // namespace vendortest
