#include "ServiceSettings.h"

#include <map>
#include <mutex>

#include "foundation/user_defaults.h"

namespace speech::settings {
namespace {
std::mutex overridesMutex;
std::map<std::string, std::string, std::less<>> overrides;
}  // namespace

void setOverride(const std::string& key, std::string value) {
  std::lock_guard lock(overridesMutex);
  overrides[key] = std::move(value);
}

std::string value(const char* key) {
  {
    std::lock_guard lock(overridesMutex);
    if (auto it = overrides.find(std::string_view(key)); it != overrides.end()) return it->second;
  }
  auto text = ns::UserDefaults::standardUserDefaults().stringForKey(key);
  return text ? text->utf8() : std::string();
}

std::string endpoint(const char* baseKey, const std::string& path) {
  std::string base = value(baseKey);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

std::string appKey() { return value(kServiceAppKey); }
std::string signingSecret() { return value(kServiceSigningSecret); }

std::string webSocketScheme() { return value(kSpeechWebSocketScheme) == "wss" ? "wss" : "ws"; }

}  // namespace speech::settings
