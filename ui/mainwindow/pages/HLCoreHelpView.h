// The main window's help page: the maker's product page for the interface language in a web view,
// loaded each time the page is shown (one web view, made the first time). Where web views cannot
// be shown, the page says so, shows the address and hands it to the browser each time it is shown.
#pragma once

#include <QLabel>
#include <QPointer>
#include <memory>
#include <string>

#include "appkit/nib.h"
#include "appkit/web_view.h"

class HLCoreHelpView : public appkit::ViewController {
 public:
  HLCoreHelpView();
  ~HLCoreHelpView() override;

  // The product page of the maker's product site for the interface language; empty without a site.
  static std::string pageURL();
  // Shows the page: in the web view, or its address, handed to the browser.
  void loadPage();

  // The page over the whole view; none before the view is first shown, and none where web views
  // cannot be shown.
  QPointer<appkit::WebView> webView;

  // Shown where there is no web view.
  QLabel* viewTitleTF = nullptr;
  QLabel* unavailableTF = nullptr;
  QLabel* pageTF = nullptr;

 protected:
  void viewDidLoad() override;

 private:
  // Shows that reach the view after the controller is gone find this expired.
  std::shared_ptr<HLCoreHelpView*> alive_;
};
