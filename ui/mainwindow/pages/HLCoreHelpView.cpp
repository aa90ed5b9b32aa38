#include "HLCoreHelpView.h"

#include "HLChangeLanguage.h"

HLCoreHelpView::HLCoreHelpView() : appkit::ViewController("HLCoreHelpView") { outlet("viewTitleTF", &viewTitleTF); }

void HLCoreHelpView::viewDidLoad() {
  // The help entry of the status-bar list names the page.
  viewTitleTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_list_Title4")));
}
