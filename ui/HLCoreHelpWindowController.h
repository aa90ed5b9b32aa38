// The help window and the permission-help window: each names the maker's web page it stands for
// and opens that page in the browser when it loads (the application has no embedded web view).
#pragma once

#include <QLabel>
#include <optional>
#include <string>

#include "appkit/nib.h"

// The product page for the interface language on the site at `baseURL`: "/product.html" for
// "zh-Hans", "/product_tw.html" for "zh-HK", "/product_eng.html" for every other language.
std::string productPageURL(const std::string& baseURL, const std::optional<std::string>& language);
// The base URL kept under the settings key `key`, without trailing "/"; empty when none is set.
std::string webSiteBaseURL(const char* key);

class HLCoreHelpWindowController : public appkit::WindowController {
 public:
  HLCoreHelpWindowController();

  // The page of the maker's web site for the interface language; empty without a site.
  static std::string pageURL();

  QLabel* titleTF = nullptr;
  QLabel* pageTF = nullptr;

 protected:
  void windowDidLoad() override;
};
