#include "ServiceSettings.h"

#include "foundation/setting_values.h"
#include "foundation/user_defaults.h"

namespace speech::settings {

std::string value(const char* key) {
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

std::string webSocketScheme() { return ns::setting::choice(kSpeechWebSocketScheme, {"ws", "wss"}, "ws"); }

std::string audioBackend() { return ns::setting::choice(kAudioBackend, {"pulseaudio", "alsa", "file"}, "pulseaudio"); }

std::uint64_t speechMaximumMessageSize() {
  const double setting =
      ns::setting::positiveNumber(kSpeechMaximumMessageSize, static_cast<double>(kDefaultSpeechMaximumMessageSize));
  return setting >= 1 ? static_cast<std::uint64_t>(setting) : kDefaultSpeechMaximumMessageSize;
}

std::uint64_t speechMaximumPendingWriteSize() { return 4 * speechMaximumMessageSize(); }

}  // namespace speech::settings
