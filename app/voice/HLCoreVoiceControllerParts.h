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

// The controller holds the only lasting reference to its session: callbacks hold it weakly, and a
// newer session's start (or the controller's end) leaves them nothing to run.
struct HLCoreVoiceController::Session {
  explicit Session(HLCoreVoiceController& owner) : controller(owner) {}
  HLCoreVoiceController& controller;
  // The speech session's end came (its first final result, "completed" or a failure): whatever
  // its connection sends afterwards is not the user's any more.
  bool ended = false;
};

template <class F>
auto HLCoreVoiceController::forThisSession(F&& work) {
  return [session = std::weak_ptr<Session>(session_), work = std::forward<F>(work)](auto&&... args) mutable {
    const auto current = session.lock();
    if (!current) return;
    work(current->controller, std::forward<decltype(args)>(args)...);
  };
}

template <class F>
void HLCoreVoiceController::onMainQueueInThisSession(F&& work) {
  dispatch::mainQueue().async(forThisSession(std::forward<F>(work)));
}
