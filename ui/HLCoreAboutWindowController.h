// The about window. Its content comes with the window's own work; for now it is the window of its
// interface file.
#pragma once

#include "appkit/nib.h"

class HLCoreAboutWindowController : public appkit::WindowController {
 public:
  HLCoreAboutWindowController() : appkit::WindowController("HLCoreAboutWindowController") {}
};
