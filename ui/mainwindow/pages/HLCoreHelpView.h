// The main window's help page. For now the page shows its heading; the maker's product page
// comes with the page's own work.
#pragma once

#include <QLabel>

#include "appkit/nib.h"

class HLCoreHelpView : public appkit::ViewController {
 public:
  HLCoreHelpView();

  QLabel* viewTitleTF = nullptr;

 protected:
  void viewDidLoad() override;
};
