#include "HLAIAdaptView.h"

#include "HLChangeLanguage.h"

HLAIAdaptView::HLAIAdaptView() : appkit::ViewController("HLAIAdaptView") {
  outlet("viewTitleTF", &viewTitleTF);
  outlet("viewDetailTitleTF", &viewDetailTitleTF);
}

void HLAIAdaptView::viewDidLoad() {
  const QString title = QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_adapt_btnTitle"));
  viewTitleTF->setText(title);
  viewDetailTitleTF->setText(title);
}
