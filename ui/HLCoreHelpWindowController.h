// The help window and the permission-help window: each shows the maker's web page it stands for in
// a web view. Where web views cannot be shown (the web engine's module is not installed), the
// window says so, shows the page's address and hands it to the browser.
#pragma once

#include <QLabel>
#include <QPointer>
#include <optional>
#include <string>

#include "appkit/nib.h"
#include "appkit/web_view.h"

// The product page for the interface language on the site at `baseURL`: "/product.html" for
// "zh-Hans", "/product_tw.html" for "zh-HK", "/product_eng.html" for every other language.
std::string productPageURL(const std::string& baseURL, const std::optional<std::string>& language);

// Shows `url` in `webView`, made on first use inside `container` over its whole bounds (and kept
// there as the container is resized) with a clear background, and reused afterwards; the three labels
// are hidden under it. A page that does not load is left to the web view. Where web views cannot be
// shown here, nothing is made: `unavailableTF` says so, `pageTF` shows the address and the browser
// gets it. Without a page (no site set) `unavailableTF` says which setting, `siteKey`, sets the site.
void showWebPage(QWidget* container, QPointer<appkit::WebView>& webView, const std::string& url, const char* siteKey,
                 QLabel* titleTF, QLabel* unavailableTF, QLabel* pageTF);

class HLCoreHelpWindowController : public appkit::WindowController {
 public:
  HLCoreHelpWindowController();

  // The page of the maker's web site for the interface language; empty without a site.
  static std::string pageURL();

  // The page; none until the window loads, and none where web views cannot be shown.
  QPointer<appkit::WebView> webView;

  // Shown where there is no web view: the title, that the page opens in the browser, its address.
  QLabel* titleTF = nullptr;
  QLabel* unavailableTF = nullptr;
  QLabel* pageTF = nullptr;

 protected:
  void windowDidLoad() override;
};
