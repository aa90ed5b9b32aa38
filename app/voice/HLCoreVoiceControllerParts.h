// What the voice controller's source files share: the settings they read, the titles of the
// modes, and the controller's guards for delayed work and for work bound to one session.
#pragma once

#include <cstdlib>
#include <string>

#include "HLCoreVoiceController.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/user_defaults.h"

namespace voicecore {

inline ns::UserDefaults& defaults() { return ns::UserDefaults::standardUserDefaults(); }

inline std::string setting(const char* key) {
  auto v = defaults().stringForKey(key);
  return v ? v->utf8() : std::string();
}

// The platform's integer value of a text: leading blanks, a sign, digits; 0 otherwise.
inline long long integerValue(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

inline std::string titleForMode(voice::VoiceMode mode) {
  switch (mode) {
    case voice::VoiceMode::translation: return "recording_translation_TitleString";
    case voice::VoiceMode::assistant: return "recording_assistant_TitleString";
    case voice::VoiceMode::dictation: break;
  }
  return "recording_dictation_TitleString";
}

inline std::string contentText(const ns::Ref<ns::String>& s) { return s ? s->utf8() : std::string(); }

}  // namespace voicecore

template <class F>
void HLCoreVoiceController::onMainQueue(F&& work, std::chrono::milliseconds delay) {
  std::weak_ptr<HLCoreVoiceController*> weak = alive_;
  dispatch::asyncAfter(dispatch::mainQueue(), delay, [weak, work = std::forward<F>(work)]() mutable {
    if (auto self = weak.lock()) work(**self);
  });
}

template <class F>
auto HLCoreVoiceController::forThisSession(F&& work) {
  std::weak_ptr<HLCoreVoiceController*> weak = alive_;
  return [weak, session = session_, work = std::forward<F>(work)](auto&&... args) mutable {
    auto self = weak.lock();
    if (!self || (*self)->session_ != session) return;
    work(**self, std::forward<decltype(args)>(args)...);
  };
}
