// The main window's AI-adapted-applications page. For now the page shows its title and
// subtitle; the list of applications comes with the page's own work.
#pragma once

#include <QLabel>

#include "HLPopoverPresenter.h"

class HLAIAdaptView : public appkit::ViewController {
 public:
  HLAIAdaptView();

  QLabel* viewTitleTF = nullptr;
  QLabel* viewDetailTitleTF = nullptr;

  // Presents the page's pickers; held weakly (the presenter outlives its pages).
  HLPopoverPresenter* target() const { return target_; }
  void setTarget(HLPopoverPresenter* target) { target_ = target; }

 protected:
  void viewDidLoad() override;

 private:
  HLPopoverPresenter* target_ = nullptr;
};
