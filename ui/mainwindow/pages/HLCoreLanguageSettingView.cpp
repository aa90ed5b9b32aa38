#include "HLCoreLanguageSettingView.h"

#include "HLChangeLanguage.h"

HLCoreLanguageSettingView::HLCoreLanguageSettingView() : appkit::ViewController("HLCoreLanguageSettingView") {
  outlet("viewTitleTF", &viewTitleTF);
  outlet("viewDetailTF", &viewDetailTF);
}

void HLCoreLanguageSettingView::reloadData() {
  view();  // loaded first
  viewTitleTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_languageSetting_btnTitle")));
  viewDetailTF->setText(
      QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_languageSetting_btnDetailTitle")));
}
