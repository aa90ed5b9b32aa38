// The main window's other-settings page. For now the page shows its title and subtitle; the
// settings rows come with the page's own work.
#pragma once

#include <QLabel>

#include "HLPopoverPresenter.h"

class XFCoreOtherSetting : public appkit::ViewController {
 public:
  XFCoreOtherSetting();

  QLabel* viewTitltTF = nullptr;
  QLabel* viewDetailTF = nullptr;

  // Presents the page's pickers; held weakly (the presenter outlives its pages).
  HLPopoverPresenter* target() const { return target_; }
  void setTarget(HLPopoverPresenter* target) { target_ = target; }

  // Shows the current settings again (no rows yet).
  void reloadTableView() {}

 protected:
  void viewDidLoad() override;

 private:
  HLPopoverPresenter* target_ = nullptr;
};
