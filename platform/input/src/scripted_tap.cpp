#include "input/scripted_tap.h"

namespace input {

bool ScriptedEventTap::start(KeyCallback callback) {
  std::lock_guard lock(mutex_);
  if (callback_) return trusted_;  // installed once
  callback_ = std::make_shared<KeyCallback>(std::move(callback));
  ++installs_;
  return trusted_;
}

void ScriptedEventTap::stop() {
  std::lock_guard lock(mutex_);
  callback_.reset();
}

bool ScriptedEventTap::isRunning() const {
  std::lock_guard lock(mutex_);
  return callback_ != nullptr;
}

bool ScriptedEventTap::isTrusted() const {
  std::lock_guard lock(mutex_);
  return trusted_;
}

int ScriptedEventTap::installCount() const {
  std::lock_guard lock(mutex_);
  return installs_;
}

std::optional<FilterResult> ScriptedEventTap::push(const KeyEvent& event) {
  std::shared_ptr<KeyCallback> callback;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
  }
  if (!callback) return std::nullopt;
  // An untrusted tap sees nothing, as a real backend without its grab would.
  if (!trusted_) return FilterResult::pass;
  return *callback ? (*callback)(event) : FilterResult::pass;
}

std::vector<FilterResult> ScriptedEventTap::play(const std::vector<KeyEvent>& events) {
  std::vector<FilterResult> verdicts;
  for (const auto& e : events) {
    if (auto verdict = push(e)) verdicts.push_back(*verdict);
  }
  return verdicts;
}

KeyEvent ScriptedEventTap::keyDown(std::uint16_t keyCode, bool isRepeat) {
  return KeyEvent{KeyEventType::keyDown, keyCode, isRepeat, linuxKeyFromVirtual(keyCode)};
}

KeyEvent ScriptedEventTap::keyUp(std::uint16_t keyCode) {
  return KeyEvent{KeyEventType::keyUp, keyCode, false, linuxKeyFromVirtual(keyCode)};
}

}  // namespace input
