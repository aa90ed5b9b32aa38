// The permission-help window: the maker's page on the permissions the application needs.
#pragma once

#include <QLabel>
#include <string>

#include "appkit/nib.h"

class HLCorePrivatilyWindowController : public appkit::WindowController {
 public:
  HLCorePrivatilyWindowController();

  // "/mac_permission_addition.html" on the permission-help site; empty without a site.
  static std::string pageURL();

  QLabel* titleTF = nullptr;
  QLabel* pageTF = nullptr;

 protected:
  void windowDidLoad() override;
};
