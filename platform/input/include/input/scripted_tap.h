// Scripted event tap: key events come from the test or the demo instead of a device. The filter
// runs on the thread that pushes the event, and its verdict is handed back. A key script given
// before start() is played by the tap itself, each event at its time after start().
#pragma once

#include "dispatch/delayed.h"
#include "dispatch/queues.h"
#include "input/event_tap.h"
#include "input/key_script.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace input {

class ScriptedEventTap final : public EventTap {
 public:
  explicit ScriptedEventTap(bool trusted = true) : trusted_(trusted) {}
  // Untrusted because another program holds `held` (kVK_F18 ...), as a desktop would report it.
  explicit ScriptedEventTap(std::vector<std::uint16_t> held) : trusted_(held.empty()), held_(std::move(held)) {}
  ~ScriptedEventTap() override;

  bool start(KeyCallback callback) override;
  void stop() override;
  bool isRunning() const override;
  bool isTrusted() const override;
  std::vector<std::uint16_t> keysHeldElsewhere() const override { return held_; }

  // How often start() actually installed the tap (a second start() on a running tap does not).
  int installCount() const;

  // Runs one event through the filter; nothing when the tap is not running.
  std::optional<FilterResult> push(const KeyEvent& event);
  // Runs each event in turn; events pushed while the tap is stopped yield nothing and are dropped.
  std::vector<FilterResult> play(const std::vector<KeyEvent>& events);

  // Convenience for scripts: a press and its release of one virtual key code.
  static KeyEvent keyDown(std::uint16_t keyCode, bool isRepeat = false);
  static KeyEvent keyUp(std::uint16_t keyCode);

  // Events to play from each start() that installs the tap: every event is pushed once its time
  // has passed on the process clock, in time order (events of the same time in script order),
  // from `from` (must outlive the tap), or from the tap's own queue when none is given. stop()
  // drops the events not played yet.
  void setScript(std::vector<ScriptedKey> script, dispatch::Executor* from = nullptr);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<KeyCallback> callback_;
  const bool trusted_;
  const std::vector<std::uint16_t> held_;
  int installs_ = 0;
  std::vector<ScriptedKey> script_;            // guarded by mutex_
  dispatch::Executor* from_ = nullptr;         // guarded by mutex_
  std::vector<dispatch::DelayedWork> played_;  // guarded by mutex_
  // Last, so it goes first: events already handed to it are pushed while the rest still exists.
  std::unique_ptr<dispatch::SerialQueue> queue_;
};

}  // namespace input
