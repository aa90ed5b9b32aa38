/*
 * Drives the message window from its nib: the constructor binds three outlets and the confirm
 * button's action, windowDidLoad styles the panel and the button, reloadWithText fills the label,
 * and closemsgwindow arms a 3-second main-queue timer that closes the window unless sureBtnClick
 * invalidates it first.
 */
#include "HLAppAdaptWindowController.h"

#include <chrono>

#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"

HLAppAdaptWindowController::HLAppAdaptWindowController() : appkit::WindowController("HLAppAdaptWindowController") {
  outlet("detailLabelTF", &detailLabelTF);
  outlet("bgView", &bgView);
  outlet("closeBtn", &closeBtn);
  // The action goes through sureBtnClick, which stops any pending self-close before closing.
  action("sureBtnClick:", [this](QWidget* sender) { sureBtnClick(sender); });
}

HLAppAdaptWindowController::~HLAppAdaptWindowController() { ns::systemLog("HLAppAdaptWindowController"); }

void HLAppAdaptWindowController::windowDidLoad() {
  // The platform's key monitors of this window only handed key events back to the normal
  // responder chain; Qt delivers them there anyway, so none are installed.
  QWidget* w = window();
  // The translucent window background lets bgView's rounded corners show, and WA_StyledBackground
  // makes the style sheet's background paint on a plain QWidget.
  w->setAttribute(Qt::WA_TranslucentBackground);
  bgView->setAttribute(Qt::WA_StyledBackground);
  bgView->setStyleSheet("#bgView { background-color: white; border-radius: 8px; }");

  closeBtn->setText(QString::fromStdString(HLChangeLanguage::localizedString("other_app_version_sure")));
  const QColor accent = colorWithRGB(0xFB9761);
  closeBtn->setStyleSheet(
      QString("QPushButton { background-color: %1; border: none; border-radius: 20px; color: white; }")
          .arg(accent.name()));
  closeBtn->setEnabled(true);
  detailLabelTF->setTextFormat(Qt::PlainText);
  // Drops any timer left over from an earlier load.
  checkmsgtimer.reset();
}

void HLAppAdaptWindowController::reloadWithText(const std::string& text) {
  // The label is an outlet pointer that stays null until it is bound, so the window is asked for
  // before the label is used.
  window();
  detailLabelTF->setText(QString::fromStdString(text));
}

void HLAppAdaptWindowController::closemsgwindow() {
  // A later call replaces the held timer. The callback captures this, so sureBtnClick stops the
  // timer before the window closes.
  checkmsgtimer = std::make_unique<dispatch::Timer>(std::chrono::seconds(3), false, dispatch::mainQueue(),
                                                    [this] { closeWindows(); });
}

void HLAppAdaptWindowController::closeWindows() { close(); }

void HLAppAdaptWindowController::sureBtnClick(QWidget*) {
  ns::systemLog("close");
  if (checkmsgtimer) checkmsgtimer->invalidate();
  close();
}
