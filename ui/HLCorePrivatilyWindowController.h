// The permission-help window: the maker's page on the permissions the application needs, in a web
// view (or, where web views cannot be shown, its address, handed to the browser).
#pragma once

#include <QLabel>
#include <QPointer>
#include <string>

#include "appkit/nib.h"
#include "appkit/web_view.h"

class HLCorePrivatilyWindowController : public appkit::WindowController {
 public:
  HLCorePrivatilyWindowController();

  // "/mac_permission_addition.html" on the permission-help site; empty without a site.
  static std::string pageURL();

  // The page; none until the window loads, and none where web views cannot be shown.
  QPointer<appkit::WebView> webView;

  // Shown where there is no web view.
  QLabel* titleTF = nullptr;
  QLabel* unavailableTF = nullptr;
  QLabel* pageTF = nullptr;

 protected:
  void windowDidLoad() override;
};
