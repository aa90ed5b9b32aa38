#include "HLCoreActionCell.h"

#include <QUrl>

#include "HLActionPageStyle.h"
#include "HLChangeLanguage.h"
#include "HLKeyboardFocus.h"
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
  // The target is one field of the row: Tab leaves it rather than going into its text.
  actionTextView->setTabChangesFocus(true);
  // The row itself is a control of the keyboard (Space or Enter ticks it, see the action page);
  // a border in the focus colour marks it.
  QWidget* row = view();
  row->setFocusPolicy(Qt::TabFocus);
  row->setAttribute(Qt::WA_StyledBackground);
  row->setStyleSheet(row->styleSheet() + QString("\n#%1:focus { border: %2px solid %3; border-radius: 5px; }")
                                             .arg(row->objectName())
                                             .arg(static_cast<int>(keyboard_focus::kRingWidth))
                                             .arg(keyboard_focus::ringColor().name()));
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
  view()->setAccessibleName(actionNameTF->text());
  view()->setAccessibleDescription(QString::fromStdString(actionTypeTitle(action.type)));
}
