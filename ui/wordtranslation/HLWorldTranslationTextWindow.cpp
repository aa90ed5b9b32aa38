#include "HLWorldTranslationTextWindow.h"

#include <QApplication>

#include "WordTranslationNames.h"
#include "appkit/nib.h"
#include "foundation/user_defaults.h"

HLWorldTranslationTextWindow::HLWorldTranslationTextWindow(const QRect& contentRect) : QWidget(nullptr) {
  // Titled and closable. The platform's transparent title bar over full-size content has no
  // counterpart here: the window manager draws its own title bar with the close button.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(contentRect.size());
  myWindowController();
  createUI();
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  defaults.setBool(true, wordtranslation::kWindowMadeKey);
  defaults.synchronize();
}

HLWorldTranslationTextWindow::~HLWorldTranslationTextWindow() {
  // The view's widget is a child of this window and goes with it.
  view_.reset();
}

appkit::WindowController* HLWorldTranslationTextWindow::myWindowController() {
  return appkit::plainWindowController(myWindowController_, this);
}

void HLWorldTranslationTextWindow::createUI() {
  view_ = std::make_unique<HLCoreWorldTranslationView>(this);
  wordtranslation::fillWindow(this, view_->view());
}

void HLWorldTranslationTextWindow::setFrameOrigin(QPoint bottomLeft) {
  frameOrigin_ = bottomLeft;
  move(appkit::toQtRect(QRect(bottomLeft, frameGeometry().size())).topLeft());
}

QRect HLWorldTranslationTextWindow::frame() const { return appkit::fromQtRect(frameGeometry()); }

void HLWorldTranslationTextWindow::setLevel(int level) {
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, level > appkit::kNormalWindowLevel);
  if (visible) show();  // changing the flags hides a window
}

void HLWorldTranslationTextWindow::orderFront() {
  show();
  raise();
  // The window manager's frame is known once the window is shown: the origin is that frame's.
  if (frameOrigin_) move(appkit::toQtRect(QRect(*frameOrigin_, frameGeometry().size())).topLeft());
}

std::vector<HLWorldTranslationTextWindow*> HLWorldTranslationTextWindow::windows() {
  std::vector<HLWorldTranslationTextWindow*> found;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<HLWorldTranslationTextWindow*>(w)) found.push_back(window);
  }
  return found;
}

void HLWorldTranslationTextWindow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (view_) view_->mouseEntered();
}

void HLWorldTranslationTextWindow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (view_) view_->mouseExited();
}
