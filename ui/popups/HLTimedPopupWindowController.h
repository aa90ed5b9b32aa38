// The pop-ups that close themselves: 5 seconds after `closeWindowWithTimer`, unless the pointer
// rests on a pop-up. The pointer entering any pop-up's background (every pop-up sees the enter
// and exit events of all of them) stops the pending close; leaving one starts a fresh 5-second
// close when none is pending. Each pop-up has one close timer: a further `closeWindowWithTimer`
// starts it again from the full 5 seconds. When the window closes, its timer stops and it stops
// watching the pointer.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "HLPopupTrackingMonitor.h"
#include "appkit/event_hook.h"
#include "appkit/nib.h"
#include "dispatch/delayed.h"

class HLTimedPopupWindowController : public appkit::WindowController {
 public:
  static constexpr std::chrono::seconds kCloseDelay{5};

  ~HLTimedPopupWindowController() override;

  // Closes the window 5 seconds from now (replacing a pending close).
  void closeWindowWithTimer();
  // Closes the window.
  void closeWindows();
  // The pointer entered a tracking rectangle: a pending close is stopped.
  void mouseEntered();
  // The pointer left a tracking rectangle: a close is started when none is pending.
  void mouseExited();

  // A close is pending.
  bool hasPendingClose() const { return timer.isValid(); }
  // The pop-up watches the pointer (from loading until its window closes).
  bool isMonitoring() const { return monitor_.isActive(); }

  // The pending close, invalid when none.
  dispatch::Timer timer;

 protected:
  explicit HLTimedPopupWindowController(std::string nibName);
  // First step of every pop-up's windowDidLoad.
  void installMouseMonitors();

 private:
  HLPopupTrackingMonitor::Token monitor_;
  std::unique_ptr<appkit::EventHook> watcher_;
};
