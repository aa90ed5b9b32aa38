#include "HLCoreWorldTranslationImageViewWindowController.h"

#include <QEvent>
#include <QLabel>

#include "HLCoreWorldTranslationWindowController.h"
#include "HLWorldTranslationView.h"
#include "appkit/event_hook.h"
#include "dispatch/main_queue.h"

HLCoreWorldTranslationImageViewWindowController::HLCoreWorldTranslationImageViewWindowController(std::string nibName)
    : appkit::WindowController(std::move(nibName)) {}

HLCoreWorldTranslationImageViewWindowController::~HLCoreWorldTranslationImageViewWindowController() {
  appkit::LocalEventMonitor::removeMonitor(monitor_);
}

void HLCoreWorldTranslationImageViewWindowController::windowDidLoad() {
  QWidget* w = window();
  w->setFixedSize(w->size());  // the size of the interface file
  // A trigger: borderless, above the others, not taking the keyboard focus when shown.
  appkit::makeNonActivatingPanel(w);
  if (auto* image = w->findChild<QLabel*>("bgImg")) image->setPixmap(HLWorldTranslationView::icon());

  monitor_ = appkit::LocalEventMonitor::addLocalMonitorForEventsMatchingMask(
      appkit::eventMaskFor(appkit::EventType::leftMouseDown),
      [this](const appkit::Event& event) { leftMouseWithEvent(event); });
}

void HLCoreWorldTranslationImageViewWindowController::leftMouseWithEvent(const appkit::Event&) {
  // One click only: the monitor goes before anything else can see a second one.
  appkit::LocalEventMonitor::removeMonitor(monitor_);
  monitor_ = 0;
  showTranslationWindows();
  close();
}

void HLCoreWorldTranslationImageViewWindowController::showTranslationWindows() {
  auto* controller = new HLCoreWorldTranslationWindowController();
  QWidget* w = controller->window();
  // Nobody keeps the controller: when the user closes the window, the controller (and with it the
  // window) is deleted one main-queue turn later. The hook is a child of the window.
  new appkit::EventHook(
      w,
      [controller, scheduled = false](QObject*, QEvent* event) mutable {
        if (event->type() == QEvent::Close && !scheduled) {
          scheduled = true;
          dispatch::mainQueue().async([controller] { delete controller; });
        }
        return false;
      },
      w);
  controller->setLevel(appkit::kModalPanelWindowLevel);
  controller->orderFront();
}
