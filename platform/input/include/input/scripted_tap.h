// Scripted event tap: key events come from the test or the demo instead of a device. The filter
// runs on the thread that pushes the event, and its verdict is handed back.
#pragma once

#include "input/event_tap.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace input {

class ScriptedEventTap final : public EventTap {
 public:
  explicit ScriptedEventTap(bool trusted = true) : trusted_(trusted) {}

  bool start(KeyCallback callback) override;
  void stop() override;
  bool isRunning() const override;
  bool isTrusted() const override;

  // How often start() actually installed the tap (a second start() on a running tap does not).
  int installCount() const;

  // Runs one event through the filter; nothing when the tap is not running.
  std::optional<FilterResult> push(const KeyEvent& event);
  // Runs each event in turn; events pushed while the tap is stopped yield nothing and are dropped.
  std::vector<FilterResult> play(const std::vector<KeyEvent>& events);

  // Convenience for scripts: a press and its release of one virtual key code.
  static KeyEvent keyDown(std::uint16_t keyCode, bool isRepeat = false);
  static KeyEvent keyUp(std::uint16_t keyCode);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<KeyCallback> callback_;
  const bool trusted_;
  int installs_ = 0;
};

}  // namespace input
