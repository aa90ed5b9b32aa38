// X11 backend of the event tap: passive grabs of the three mouse keys (X keycodes 196, 197 and
// 198, that is F18, F19 and F20) with any modifiers on the root window, so the keys reach this
// process and no other client. Auto-repeat is made detectable, so a held key gives repeated key
// downs and one key up. Only the grabbed keys are seen; every other key goes its normal way.
#pragma once

#include "input/event_tap.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

typedef struct _XDisplay Display;

namespace input {

inline constexpr int kX11KeycodeOffset = 8;                  // X keycode = Linux key code + 8
inline constexpr int kX11MouseKeycodes[] = {196, 197, 198};  // F18, F19, F20

class X11EventTap final : public EventTap {
 public:
  explicit X11EventTap(std::string displayName = {});
  ~X11EventTap() override;

  // Connects, grabs and starts the tap's thread; the callback runs on that thread. A key the
  // filter lets pass is sent on to the window that has the input focus.
  bool start(KeyCallback callback) override;
  void stop() override;
  bool isRunning() const override;
  bool isTrusted() const override;
  // The keys whose grab failed with BadAccess: another client grabbed them first.
  std::vector<std::uint16_t> keysHeldElsewhere() const override;

  // Whether the server keeps auto-repeat detectable; without it a repeat arrives as a release
  // and a press with the same time, which the tap folds back into one repeated key down.
  bool detectableAutoRepeat() const { return detectable_.load(); }

 private:
  void loop(Display* display, const std::atomic<bool>& lost);

  std::string displayName_;
  KeyCallback callback_;
  mutable std::mutex mutex_;
  bool running_ = false;
  std::thread thread_;
  int wakeFd_ = -1;
  std::atomic<bool> trusted_{false};
  std::atomic<bool> detectable_{false};
  std::vector<std::uint16_t> heldElsewhere_;  // guarded by mutex_
};

}  // namespace input
