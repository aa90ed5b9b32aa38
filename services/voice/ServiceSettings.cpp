/*
 * Lists one rule per speech setting key and reads each value through the ns::setting helpers,
 * which take that key's rule from kRules. The rules give each setting a kind, its fallback and,
 * for numbers, a whole-number range.
 */
#include "ServiceSettings.h"

#include "audio/capture.h"

namespace speech::settings {

namespace {

using ns::setting::Kind;

constexpr std::string_view kSchemes[] = {"ws", "wss"};
constexpr std::string_view kAudioBackends[] = {"pulseaudio", "alsa", "file"};

// The maximum message size allows 4,096 to 64 << 20 = 67,108,864 bytes, with 1,048,576 as the
// fallback. kMouseSerialNumber has no rule here and is not read through these functions.
constexpr ns::setting::Rule kRules[] = {
    {.key = kSpeechAddressBaseURL, .kind = Kind::address},
    {.key = kSpeechWebSocketScheme, .kind = Kind::choice, .fallback = "ws", .choices = kSchemes},
    {.key = kTranslationBaseURL, .kind = Kind::address},
    {.key = kIpLocationBaseURL, .kind = Kind::address},
    {.key = kServiceAppKey, .kind = Kind::credential},
    {.key = kServiceSigningSecret, .kind = Kind::credential},
    {.key = kSpeechMessageId,
     .kind = Kind::number,
     .fallback = "1008",
     .minimum = 1,
     .maximum = 2147483647,
     .whole = true},
    {.key = kSpeechMaximumMessageSize,
     .kind = Kind::number,
     .fallback = "1048576",
     .minimum = 4096,
     .maximum = 64 << 20,
     .whole = true},
    {.key = kAudioBackend, .kind = Kind::choice, .fallback = "pulseaudio", .choices = kAudioBackends},
    {.key = kAudioFile, .kind = Kind::file, .maximum = audio::kMaxFileSourceSize},
    {.key = kWriteDirectRecording, .kind = Kind::flag, .fallback = "NO"},
};

}  // namespace

std::span<const ns::setting::Rule> rules() { return kRules; }

std::string value(const char* key) { return ns::setting::text(kRules, key); }

// The path is appended unchanged to the base address the rule yields.
std::string endpoint(const char* baseKey, const std::string& path) {
  return ns::setting::baseAddress(kRules, baseKey) + path;
}

std::string appKey() { return value(kServiceAppKey); }
std::string signingSecret() { return value(kServiceSigningSecret); }

std::string webSocketScheme() { return value(kSpeechWebSocketScheme); }

std::string audioBackend() { return value(kAudioBackend); }

bool writeDirectRecording() { return ns::setting::flag(kRules, kWriteDirectRecording); }

// The cast stays in range while the value keeps to the rule's minimum of 4096.
std::uint64_t speechMaximumMessageSize() {
  return static_cast<std::uint64_t>(ns::setting::number(kRules, kSpeechMaximumMessageSize));
}

// With the default 1,048,576 this gives 4,194,304 bytes, and at the 64 MiB ceiling 268,435,456
// bytes, well inside uint64_t.
std::uint64_t speechMaximumPendingWriteSize() { return 4 * speechMaximumMessageSize(); }

}  // namespace speech::settings
