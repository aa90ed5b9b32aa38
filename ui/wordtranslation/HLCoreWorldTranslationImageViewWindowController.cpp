#include "HLCoreWorldTranslationImageViewWindowController.h"

#include <QEvent>
#include <QLabel>

#include "HLCoreWorldTranslationWindowController.h"
#include "HLWorldTranslationView.h"
#include "dispatch/main_queue.h"

namespace {

// Lets a window controller that nobody keeps go with its window: when the user closes the
// window, the controller (and with it the window) is deleted one main-queue turn later.
class DeleteControllerOnClose : public QObject {
 public:
  DeleteControllerOnClose(QWidget* window, appkit::WindowController* controller)
      : QObject(window), controller_(controller) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close && !scheduled_) {
      scheduled_ = true;
      dispatch::mainQueue().async([controller = controller_] { delete controller; });
    }
    return false;
  }

 private:
  appkit::WindowController* controller_;
  bool scheduled_ = false;
};

}  // namespace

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
  new DeleteControllerOnClose(w, controller);  // a child of the window
  controller->setLevel(appkit::kModalPanelWindowLevel);
  controller->orderFront();
}
