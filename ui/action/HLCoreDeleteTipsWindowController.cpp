/*
 * Builds the notice window from its interface description. The constructor binds the label and the
 * two buttons by name, along with the two click actions. windowDidLoad titles and styles the
 * buttons once they exist. OK only runs deleteSureBlock, while Cancel and Escape both go through
 * cancelBtnClick, which closes the window before it calls cancelBlock.
 */
#include "HLCoreDeleteTipsWindowController.h"

#include "HLActionPageStyle.h"
#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLKeyboardFocus.h"

HLCoreDeleteTipsWindowController::HLCoreDeleteTipsWindowController()
    : appkit::WindowController("HLCoreDeleteTipsWindowController") {
  registerActionPageViewClasses();
  outlet("tipsTitleTF", &tipsTitleTF);
  outlet("sureBtn", &sureBtn);
  outlet("cancelBtn", &cancelBtn);
  action("sureBtnClick:", [this](QWidget* sender) { sureBtnClick(sender); });
  action("cancelBtnClick:", [this](QWidget* sender) { cancelBtnClick(sender); });
}

void HLCoreDeleteTipsWindowController::windowDidLoad() {
  tipsTitleTF->setTextFormat(Qt::PlainText);
  sureBtn->setTitle(QString::fromStdString(HLChangeLanguage::localizedString("other_app_version_sure")));
  cancelBtn->setTitle(QString::fromStdString(
      HLChangeLanguage::localizedString("foundation_app_actionSetting_someActionListDeleteCancel")));
  for (HLCustomButton* button : {sureBtn, cancelBtn}) {
    button->setCornerRadius(20);
    button->setBackgroundNormalColor(colorWithRGB(0xFB9761));
  }
  keyboard_focus::cancelOnEscape(root(), [this] { cancelBtnClick(cancelBtn); });
}

void HLCoreDeleteTipsWindowController::reloadWithText(const std::string& text) {
  // Called for its effect: it loads the window, so tipsTitleTF is bound before the text is set.
  window();
  action_page_style::setText(tipsTitleTF, text);
}

void HLCoreDeleteTipsWindowController::sureBtnClick(QWidget* sender) {
  // Running a local copy keeps the callable alive even if it replaces deleteSureBlock while it
  // runs.
  auto block = deleteSureBlock;  // the block may replace itself
  if (block) block(sender);
}

void HLCoreDeleteTipsWindowController::cancelBtnClick(QWidget*) {
  close();
  auto block = cancelBlock;
  if (block) block();
}
