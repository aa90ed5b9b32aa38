/*
 * Builds a titled, closable top-level window and fills it with the update view on a white
 * background. The window controller is made first, then the view is loaded and laid out edge to
 * edge, so the view's widget becomes a child of the window.
 */
#include "HLUpdateVersionWindow.h"

#include <QVBoxLayout>

#include "HLKeyboardFocus.h"

HLUpdateVersionWindow::HLUpdateVersionWindow(const QRect& contentRect) : QWidget(nullptr) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  resize(contentRect.size());
  myWindowController();
  createUI();
  // Escape closes the window, from whichever of its controls has the focus.
  keyboard_focus::cancelOnEscape(this, [this] { close(); });
}

HLUpdateVersionWindow::~HLUpdateVersionWindow() = default;

appkit::WindowController* HLUpdateVersionWindow::myWindowController() {
  return appkit::plainWindowController(myWindowController_, this);
}

void HLUpdateVersionWindow::createUI() {
  versionView_ = std::make_unique<HLUpdateVersionView>();
  QWidget* content = versionView_->view();
  // Without this attribute, a plain widget's style-sheet background is not painted.
  content->setAttribute(Qt::WA_StyledBackground);
  // Appended, so any rules the interface file gave the view are kept.
  content->setStyleSheet(content->styleSheet() + " #HLUpdateVersionView { background-color: white; }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);  // the window now owns the view's widget
}
