// A window whose content is the update view (interface file "HLUpdateVersionView") on white.
// Nothing in the application opens it. It owns its view; there is no separate window controller.
#pragma once

#include <QRect>
#include <QWidget>
#include <memory>

#include "HLUpdateVersionView.h"

class HLUpdateVersionWindow : public QWidget {
 public:
  // A window of the size of `contentRect`, hidden until shown.
  explicit HLUpdateVersionWindow(const QRect& contentRect);
  ~HLUpdateVersionWindow() override;

  // Loads the view and places it as the content on white.
  void createUI();
  HLUpdateVersionView* versionView() const { return versionView_.get(); }

 private:
  std::unique_ptr<HLUpdateVersionView> versionView_;
};
