#include "HLCoreActionCell.h"

#include <QUrl>

#include "HLActionPageStyle.h"
#include "HLChangeLanguage.h"
#include "appkit/workspace.h"

std::string actionTypeTitle(long long type) {
  switch (type) {
    case HLActionModel::TypeURL:
      return HLChangeLanguage::localizedString("foundation_app_actionSetting_actionSettingUrlType");
    case HLActionModel::TypeApplication:
      return HLChangeLanguage::localizedString("foundation_app_actionSetting_actionSettingAppType");
    default: return HLChangeLanguage::localizedString("foundation_app_actionSetting_actionSettingFileType");
  }
}

HLCoreActionCell::HLCoreActionCell() : appkit::ViewController("HLCoreActionCell") {
  registerActionPageViewClasses();
  outlet("selectStateImg", &selectStateImg);
  outlet("actionNameTF", &actionNameTF);
  outlet("actionType", &actionType);
  outlet("actionStringTF", &actionStringTF);
  outlet("actionTextView", &actionTextView);
  outlet("actionScrTextView", &actionScrTextView);
}

void HLCoreActionCell::viewDidLoad() {
  // The look of the text view and its frame, set once when the cell is made.
  QFont font = actionTextView->font();
  font.setPixelSize(14);
  actionTextView->setFont(font);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);  // long addresses break anywhere
  actionTextView->document()->setDefaultTextOption(option);
  actionTextView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  actionTextView->setFrameShape(QFrame::NoFrame);
  actionTextView->setStyleSheet("QPlainTextEdit { background: transparent; color: white; }");
  actionTextView->viewport()->setAutoFillBackground(false);
  actionScrTextView->setObjectName("actionScrTextView");
  actionScrTextView->setStyleSheet("#actionScrTextView { background: transparent; border: none; border-radius: 5px; }");
  for (QLabel* label : {actionNameTF, actionType, actionStringTF}) label->setTextFormat(Qt::PlainText);
}

void HLCoreActionCell::showAction(const HLActionModel& action, const std::optional<std::string>& targetName) {
  view();
  action_page_style::setText(actionType, actionTypeTitle(action.type));
  action_page_style::setText(actionNameTF, action.name ? action.name->utf8() : std::string());
  const QString url = action.url ? QString::fromStdString(action.url->utf8()) : QString();
  const QString shown = targetName ? QString::fromStdString(*targetName) : QUrl::fromPercentEncoding(url.toUtf8());
  if (actionTextView->toPlainText() != shown) actionTextView->setPlainText(shown);
  selectStateImg->setPixmap(appkit::imageNamed(action.selected ? "action_select" : "action_nor"));
  selectStateImg->setProperty("imageName", action.selected ? "action_select" : "action_nor");
}
