#include "input/scripted_tap.h"

namespace input {

ScriptedEventTap::~ScriptedEventTap() {
  stop();
  queue_.reset();
}

bool ScriptedEventTap::start(KeyCallback callback) {
  std::lock_guard lock(mutex_);
  if (callback_) return trusted_;  // installed once
  callback_ = std::make_shared<KeyCallback>(std::move(callback));
  ++installs_;
  if (!script_.empty()) {
    if (!from_ && !queue_) queue_ = std::make_unique<dispatch::SerialQueue>("Scripted Keys Queue");
    dispatch::Executor& from = from_ ? *from_ : *queue_;
    for (const auto& key : script_) {
      played_.push_back(dispatch::asyncAfter(from, key.at, [this, event = key.event] { push(event); }));
    }
  }
  return trusted_;
}

void ScriptedEventTap::stop() {
  dispatch::SerialQueue* queue = nullptr;
  {
    std::lock_guard lock(mutex_);
    callback_.reset();
    for (auto& work : played_) work.cancel();
    played_.clear();
    queue = queue_.get();  // made once, kept until destruction
  }
  // An event being pushed right now finishes before stop() returns (inline on the queue itself).
  if (queue) dispatch::sync(*queue, [] {});
}

void ScriptedEventTap::setScript(std::vector<ScriptedKey> script, dispatch::Executor* from) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
  from_ = from;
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
