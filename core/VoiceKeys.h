// The mouse's keys between the key capture and the voice functions. The key notification
// ("KeyNSNotificationCenter") carries them as texts, "type" ("10" key down, "11" key up) and
// "keycode" (the decimal key code); inside the code they are these names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace voice {

// A key notification's "type".
enum class KeyPress : std::uint32_t { down = 10, up = 11 };

// What a held key does.
enum class VoiceMode : int { dictation = 0, translation = 1, assistant = 2 };

// Key codes: the mouse's F19, F18 and F20, and the main keyboard's 1, 2 and 3, taken as the same.
inline constexpr std::uint16_t kDictationKey = 80;    // F19
inline constexpr std::uint16_t kTranslationKey = 79;  // F18
inline constexpr std::uint16_t kAssistantKey = 90;    // F20
inline constexpr std::uint16_t kDictationKeyAlias = 18;
inline constexpr std::uint16_t kTranslationKeyAlias = 19;
inline constexpr std::uint16_t kAssistantKeyAlias = 20;

// The user info's keys.
inline constexpr const char* kTypeKey = "type";
inline constexpr const char* kKeyCodeKey = "keycode";

inline std::string text(KeyPress press) { return std::to_string(static_cast<std::uint32_t>(press)); }

// The press a "type" text names: exactly "10" or "11".
inline std::optional<KeyPress> keyPressOf(const std::optional<std::string>& type) {
  if (type == "10") return KeyPress::down;
  if (type == "11") return KeyPress::up;
  return std::nullopt;
}

// The mode of a key code; none for a key outside the table.
inline std::optional<VoiceMode> modeForKeyCode(long long code) {
  switch (code) {
    case kDictationKey:
    case kDictationKeyAlias: return VoiceMode::dictation;
    case kTranslationKey:
    case kTranslationKeyAlias: return VoiceMode::translation;
    case kAssistantKey:
    case kAssistantKeyAlias: return VoiceMode::assistant;
    default: return std::nullopt;
  }
}

inline bool isMouseKey(std::uint16_t code) {
  return code == kDictationKey || code == kTranslationKey || code == kAssistantKey;
}

}  // namespace voice
