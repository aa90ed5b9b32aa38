#include "XFCoreOtherSetting.h"

#include "HLChangeLanguage.h"

XFCoreOtherSetting::XFCoreOtherSetting() : appkit::ViewController("XFCoreOtherSetting") {
  outlet("viewTitltTF", &viewTitltTF);
  outlet("viewDetailTF", &viewDetailTF);
}

void XFCoreOtherSetting::viewDidLoad() {
  viewTitltTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_otherSetting_btnTitle")));
  viewDetailTF->setText(
      QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_otherSetting_btnDetailTitle")));
}
