/*
 * Loads the header row from its interface file; reload gives its background a panel with 14px
 * corners and sets the three column titles as plain text in the current interface language.
 */
#include "HLCoreActionHeaderCell.h"

#include "HLActionPageStyle.h"
#include "HLChangeLanguage.h"

HLCoreActionHeaderCell::HLCoreActionHeaderCell() : appkit::ViewController("HLCoreActionHeaderCell") {
  registerActionPageViewClasses();
  outlet("headerBg", &headerBg);
  outlet("nameTF", &nameTF);
  outlet("typeTF", &typeTF);
  outlet("detailTF", &detailTF);
}

// reload can be called again later to refresh the titles after a language change.
void HLCoreActionHeaderCell::viewDidLoad() { reload(); }

void HLCoreActionHeaderCell::reload() {
  // Called for its effect of making sure the view and its outlets exist before reload uses them.
  view();
  action_page_style::setPanel(headerBg, 14);
  action_page_style::setText(nameTF, HLChangeLanguage::localizedString("foundation_app_actionSetting_actionName"));
  action_page_style::setText(typeTF, HLChangeLanguage::localizedString("foundation_app_actionSetting_actionListType"));
  action_page_style::setText(detailTF,
                             HLChangeLanguage::localizedString("foundation_app_actionSetting_actionListName"));
}
