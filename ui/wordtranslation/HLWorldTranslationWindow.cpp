/*
 * The trigger window is a borderless, non-activating panel of fixed size, placed from platform
 * coordinates, holding the selected text and an HLWorldTranslationView as its content. Left
 * presses go to the view, which opens the translation window and then closes this one. Because of
 * WA_DeleteOnClose, that close deletes the trigger once control returns to the event loop.
 * windows() finds triggers among the top-level widgets.
 */
#include "HLWorldTranslationWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include "WordTranslationNames.h"
#include "appkit/nib.h"
#include "foundation/notification_center.h"

HLWorldTranslationWindow::HLWorldTranslationWindow(const QRect& contentRect, std::string text)
    : QWidget(nullptr), text_(std::move(text)) {
  // Borderless: the platform's full-size content with a transparent title bar and no buttons.
  appkit::makeNonActivatingPanel(this);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(contentRect.size());
  move(appkit::toQtRect(contentRect).topLeft());
  myWindowController();
  createUI();
}

// The view controller is destroyed in the body, while this window and the content widget it
// parents still exist.
HLWorldTranslationWindow::~HLWorldTranslationWindow() { view_.reset(); }

appkit::WindowController* HLWorldTranslationWindow::myWindowController() {
  return appkit::plainWindowController(myWindowController_, this);
}

void HLWorldTranslationWindow::createUI() {
  view_ = std::make_unique<HLWorldTranslationView>(this);
  wordtranslation::fillWindow(this, view_->view());
  // The handler may run after the window is gone; the QPointer then reads null, and only the
  // notification is posted.
  QPointer<HLWorldTranslationWindow> window = this;
  view_->mouseLeftClick = [window] {
    if (window) window->orderOut();
    ns::NotificationCenter::defaultCenter().postNotificationName(wordtranslation::kWindowCloseNotification);
  };
}

QRect HLWorldTranslationWindow::frame() const { return appkit::fromQtRect(frameGeometry()); }

// Changing window flags hides a visible window, so it is shown again. Every level above normal
// maps to stays-on-top.
void HLWorldTranslationWindow::setLevel(int level) {
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, level > appkit::kNormalWindowLevel);
  if (visible) show();
}

void HLWorldTranslationWindow::orderFront() {
  show();
  raise();
}

std::vector<HLWorldTranslationWindow*> HLWorldTranslationWindow::windows() {
  std::vector<HLWorldTranslationWindow*> found;
  // Hidden triggers are included. A closed trigger also still appears here until its deferred
  // deletion has run.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<HLWorldTranslationWindow*>(w)) found.push_back(window);
  }
  return found;
}

void HLWorldTranslationWindow::mousePressEvent(QMouseEvent* event) {
  // A left press is consumed by the view and not passed on; other buttons, or a press with no
  // view, get QWidget's default handling.
  if (event->button() == Qt::LeftButton && view_) {
    view_->leftMouseWithEvent(event);
    return;
  }
  QWidget::mousePressEvent(event);
}
