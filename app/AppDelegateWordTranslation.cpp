// Word translation from a selection: the global mouse monitors of the application delegate, the
// drag test, and the trigger window at the pointer with its timed close.
//
// The selected text is taken from the PRIMARY selection, where the desktop already keeps it:
// the trigger synthesizes no copy key (Ctrl+C would interrupt a terminal; `sendPost`, which
// posts it, has no caller) and the user's clipboard is neither cleared nor written. The text is
// read once per trigger and handed to the trigger window, which hands it to the translation
// window.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "AppDelegate.h"
#include "HLWorldTranslationWindow.h"
#include "SettingsKeys.h"
#include "WordTranslationClients.h"
#include "appkit/pasteboard.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

void AppDelegate::addEvent() {
  // The platform asked for accessibility trust here (and installed the monitors either way); an
  // X11 client may watch the display's input without it, so there is nothing to ask.
  // The monitors are installed once: the platform added a new set at every activation, whose
  // mouse-up handler then found the drag already forgotten and did nothing.
  if (mouseMonitor_ || !platform_.makeMouseMonitor) return;
  mouseMonitor_ = platform_.makeMouseMonitor();
  if (!mouseMonitor_) return;
  if (!mouseMonitor_->isAvailable()) {
    ns::systemLog("word translation: no global mouse events (" + mouseMonitor_->unavailableReason() + ")");
    return;
  }
  std::weak_ptr<AppDelegate*> weak = alive_;
  mouseMonitor_->addGlobalMonitorForEventsMatchingMask(appkit::eventMaskFor(appkit::EventType::leftMouseDown),
                                                       [weak](const appkit::Event& event) {
                                                         if (auto self = weak.lock()) (*self)->downEvent_ = event;
                                                       });
  mouseMonitor_->addGlobalMonitorForEventsMatchingMask(appkit::eventMaskFor(appkit::EventType::leftMouseUp),
                                                       [weak](const appkit::Event& event) {
                                                         if (auto self = weak.lock()) (*self)->handleMouseUp(event);
                                                       });
  mouseMonitor_->addGlobalMonitorForEventsMatchingMask(appkit::eventMaskFor(appkit::EventType::leftMouseDragged),
                                                       [weak](const appkit::Event& event) {
                                                         if (auto self = weak.lock()) (*self)->dragEvent_ = event;
                                                       });
}

void AppDelegate::handleMouseUp(const appkit::Event& event) {
  if (!ns::UserDefaults::standardUserDefaults().boolForKey(settings::kTransformWordSwitchOn)) return;
  const QPointF drag = dragEvent_ ? dragEvent_->locationInWindow : QPointF(0, 0);
  const QPointF up = event.locationInWindow;
  // Released exactly where the last drag was reported.
  if (up.x() == drag.x() && up.y() == drag.y()) {
    const QPointF down = downEvent_ ? downEvent_->locationInWindow : QPointF(0, 0);
    const float dx = static_cast<float>(down.x() - drag.x());
    const float dy = static_cast<float>(down.y() - drag.y());
    if (std::fabs(dx) >= 10 || std::fabs(dy) >= 10) {
      std::weak_ptr<AppDelegate*> weak = alive_;
      dispatch::mainQueue().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        (*self)->showTranslationWindows();
        (*self)->downEvent_.reset();
      });
    }
  }
  dragEvent_.reset();
}

void AppDelegate::sendPost() {
  if (keySynthesizer_ && !keySynthesizer_->post(input::kCopyChord)) ns::systemLog("the copy key could not be posted");
}

void AppDelegate::showTranslationWindows() {
  std::weak_ptr<AppDelegate*> weak = alive_;
  dispatch::mainQueue().async([weak] {
    if (auto self = weak.lock()) (*self)->closeWorldTranslationWindows();
  });
  ns::systemLog("取词？翻译窗口-----");
  // The time the application with the selection is given to publish it.
  dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(200), [weak] {
    auto self = weak.lock();
    if (!self) return;
    AppDelegate& d = **self;
    auto selection = d.platform_.selectionPasteboard ? d.platform_.selectionPasteboard() : nullptr;
    if (!selection) return;
    const auto types = selection->types();
    const auto text = selection->stringForType(appkit::kPasteboardTypeString);  // the one read
    ns::debugLog("--------复制---" + text.value_or("(null)"));
    if (std::find(types.begin(), types.end(), appkit::kPasteboardTypeString) == types.end()) return;
    ns::debugLog("翻译窗口--" + text.value_or("(null)") + "---");
    if (!text || text->empty()) return;
    // The top-left corner at the pointer.
    const QPoint pointer = appkit::Event::mouseLocation().toPoint();
    auto* trigger = new HLWorldTranslationWindow(QRect(pointer.x(), pointer.y() - 40, 40, 40), *text);
    trigger->translators = wordtranslation::clientTranslators();
    trigger->setLevel(appkit::kModalPanelWindowLevel);
    trigger->orderFront();
    d.closeWindowsWithTime(5);
  });
}

void AppDelegate::closeWorldTranslationWindows() {
  for (auto* w : HLWorldTranslationWindow::windows()) w->close();
}

void AppDelegate::closewordwindowsub() {
  for (auto* w : HLWorldTranslationWindow::windows()) w->orderOut();
}

void AppDelegate::closeWindowsWithTime(int seconds) {
  std::weak_ptr<AppDelegate*> weak = alive_;
  if (wordWindowTimer_) wordWindowTimer_->invalidate();
  wordWindowTimer_ =
      std::make_unique<dispatch::Timer>(std::chrono::seconds(seconds), false, dispatch::mainQueue(), [weak] {
        if (auto self = weak.lock()) (*self)->closeWorldTranslationWindows();
      });
}
