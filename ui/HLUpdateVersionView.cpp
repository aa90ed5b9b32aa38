/*
 * Loads the update view from its interface file, binding the file's labels, buttons and click
 * areas by name. Once loaded, it checks the click areas' class and makes the labels plain text;
 * updateWindowWithDic then fills the title and version.
 */
#include "HLUpdateVersionView.h"

#include "HLChangeLanguage.h"

HLUpdateVersionView::HLUpdateVersionView() : appkit::ViewController("HLUpdateVersionView") {
  // Registered before the view loads, so the interface file can name the click areas' class.
  HLUploadVersionClickView::registerViewClass();
  outlet("titleText", &titleText);
  outlet("versionText", &versionText);
  outlet("versionNameTF", &versionNameTF);
  outlet("versionTF", &versionTF);
  outlet("sureBtn", &sureBtn);
  outlet("afterBtn", &afterBtn);
  outlet("updateBtn", &updateBtn);
  outlet("sureView", &sureView_);
  outlet("cancelView", &cancelView_);
}

void HLUpdateVersionView::viewDidLoad() {
  // The click areas carry no meta-object of their own: their class is checked here.
  sureView = dynamic_cast<HLUploadVersionClickView*>(sureView_);
  cancelView = dynamic_cast<HLUploadVersionClickView*>(cancelView_);
  if (!sureView || !cancelView) {
    throw appkit::NibLoadError(
        "interface file HLUpdateVersionView.ui: the click areas are not HLUploadVersionClickView");
  }
  // Plain text, so a version string from the dictionary is never read as markup.
  for (QLabel* label : {titleText, versionText, versionNameTF, versionTF}) label->setTextFormat(Qt::PlainText);
}

void HLUpdateVersionView::updateWindowWithDic(const ns::Ref<ns::Dictionary>& dic) {
  // Loads the view first, so the outlets are bound before the labels are set.
  view();
  versionDic = dic;
  titleText->setText(QString::fromStdString(HLChangeLanguage::localizedString("other_app_versionUpdate")));
  // A null dictionary, or a "ver" that is not a string, leaves the version label empty.
  auto ver = dic ? ns::cast<ns::String>(dic->objectForKey("ver")) : nullptr;
  versionText->setText(ver ? QString::fromStdString(ver->utf8()) : QString());
}
