// The main window's help page: names the maker's product page for the interface language and
// opens it in the browser each time the page is shown (the application has no embedded web view).
#pragma once

#include <QLabel>
#include <memory>
#include <string>

#include "appkit/nib.h"

class HLCoreHelpView : public appkit::ViewController {
 public:
  HLCoreHelpView();
  ~HLCoreHelpView() override;

  // The product page of the maker's product site for the interface language; empty without a site.
  static std::string pageURL();
  // Shows the page's address and hands the page to the browser.
  void loadPage();

  QLabel* viewTitleTF = nullptr;
  QLabel* pageTF = nullptr;

 protected:
  void viewDidLoad() override;

 private:
  // Shows that reach the view after the controller is gone find this expired.
  std::shared_ptr<HLCoreHelpView*> alive_;
};
