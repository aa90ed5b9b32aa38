/*
 * Drives a pop-up's self-close. Pointer events from the shared tracking monitor stop or start one
 * close timer. An event hook on the window drops the monitor and the timer on close and installs
 * the monitor again on a later show. The destructor undoes all three, so no callback that captures
 * this outlives the controller.
 */
#include "HLTimedPopupWindowController.h"

#include <QEvent>

#include "dispatch/main_queue.h"

HLTimedPopupWindowController::HLTimedPopupWindowController(std::string nibName)
    : appkit::WindowController(std::move(nibName)) {}

HLTimedPopupWindowController::~HLTimedPopupWindowController() {
  timer.invalidate();
  monitor_.remove();
  if (watcher_ && root()) root()->removeEventFilter(watcher_.get());
}

void HLTimedPopupWindowController::installMouseMonitors() {
  monitor_ = HLPopupTrackingMonitor::addMonitor([this](bool entered) {
    if (entered) {
      mouseEntered();
    } else {
      mouseExited();
    }
  });
  // The hook is made only once; when its Show branch calls back in, only the monitor token is
  // replaced.
  if (!watcher_) {
    // Ends the watch of the pointer and the pending close when the window closes, and takes the
    // watch up again should the window be shown once more.
    watcher_ = std::make_unique<appkit::EventHook>(window(), [this](QObject*, QEvent* event) {
      if (event->type() == QEvent::Close) {
        monitor_.remove();
        timer.invalidate();
      } else if (event->type() == QEvent::Show && !monitor_.isActive()) {
        installMouseMonitors();
      }
      return false;
    });
  }
}

void HLTimedPopupWindowController::closeWindowWithTimer() {
  // Assigning over the member replaces the pending timer, which is how a second call restarts the
  // full 5 seconds.
  timer = dispatch::Timer(kCloseDelay, false, dispatch::mainQueue(), [this] { closeWindows(); });
}

void HLTimedPopupWindowController::closeWindows() { close(); }

void HLTimedPopupWindowController::mouseEntered() {
  if (timer.isValid()) timer.invalidate();
}

void HLTimedPopupWindowController::mouseExited() {
  if (!timer.isValid()) closeWindowWithTimer();
}
