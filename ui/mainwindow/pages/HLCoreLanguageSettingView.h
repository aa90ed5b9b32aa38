// The main window's language page (its start page). For now the page shows its title and
// subtitle; the language choices and switches come with the page's own work.
#pragma once

#include <QLabel>

#include "HLPopoverPresenter.h"

class HLCoreLanguageSettingView : public appkit::ViewController {
 public:
  HLCoreLanguageSettingView();

  QLabel* viewTitleTF = nullptr;
  QLabel* viewDetailTF = nullptr;

  // Presents the page's pickers; held weakly (the presenter outlives its pages).
  HLPopoverPresenter* target() const { return target_; }
  void setTarget(HLPopoverPresenter* target) { target_ = target; }

  // Rebuilds the page from the current settings and texts.
  void reloadData();
  // Shows the default language pairs again (nothing to show yet).
  void reloadDefault() {}

 protected:
  void viewDidLoad() override { reloadData(); }

 private:
  HLPopoverPresenter* target_ = nullptr;
};
