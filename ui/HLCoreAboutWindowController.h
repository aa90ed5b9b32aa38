// The about window: the product title and the running version over the main window's background.
#pragma once

#include <QLabel>
#include <string>

#include "appkit/nib.h"

class HLCoreAboutWindowController : public appkit::WindowController {
 public:
  HLCoreAboutWindowController();

  // The background image the about window shows: the main window's chosen background
  // ("bgImage-<n>"), or "bgImage-1" when none (or no such name) is set.
  static std::string backgroundImageName();

  QLabel* bgImageView = nullptr;
  QLabel* versionLabelTF = nullptr;
  QLabel* aboutTitleTF = nullptr;

 protected:
  void windowDidLoad() override;
};
