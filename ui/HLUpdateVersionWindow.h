// A window whose content is the update view (interface file "HLUpdateVersionView") on white.
// Nothing in the application opens it. It owns its view and its plain window controller; Escape
// closes it.
#pragma once

#include <QRect>
#include <QWidget>
#include <memory>

#include "HLUpdateVersionView.h"
#include "appkit/nib.h"

class HLUpdateVersionWindow : public QWidget {
 public:
  // A window of the size of `contentRect`, hidden until shown.
  explicit HLUpdateVersionWindow(const QRect& contentRect);
  ~HLUpdateVersionWindow() override;

  // The plain window controller of this window, made on first access (when the window is made).
  // The window holds it; it refers to the window without owning it.
  appkit::WindowController* myWindowController();
  // Loads the view and places it as the content on white.
  void createUI();
  HLUpdateVersionView* versionView() const { return versionView_.get(); }

 private:
  std::unique_ptr<appkit::WindowController> myWindowController_;
  std::unique_ptr<HLUpdateVersionView> versionView_;
};
