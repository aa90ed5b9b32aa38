#include "HLTimedPopupWindowController.h"

#include <QEvent>

#include "dispatch/main_queue.h"

// Ends the watch of the pointer and the pending close when the window closes, and takes the
// watch up again should the window be shown once more.
class HLTimedPopupWindowController::WindowWatcher : public QObject {
 public:
  explicit WindowWatcher(HLTimedPopupWindowController* owner) : owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      owner_->monitor_.remove();
      owner_->timer.invalidate();
    } else if (event->type() == QEvent::Show && !owner_->monitor_.isActive()) {
      owner_->installMouseMonitors();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  HLTimedPopupWindowController* owner_;
};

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
  if (!watcher_) {
    watcher_ = std::make_unique<WindowWatcher>(this);
    window()->installEventFilter(watcher_.get());
  }
}

void HLTimedPopupWindowController::closeWindowWithTimer() {
  timer = dispatch::Timer(kCloseDelay, false, dispatch::mainQueue(), [this] { closeWindows(); });
}

void HLTimedPopupWindowController::closeWindows() { close(); }

void HLTimedPopupWindowController::mouseEntered() {
  if (timer.isValid()) timer.invalidate();
}

void HLTimedPopupWindowController::mouseExited() {
  if (!timer.isValid()) closeWindowWithTimer();
}
