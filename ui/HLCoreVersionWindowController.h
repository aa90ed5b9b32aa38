// The new-version window. Its content comes with the window's own work; for now it is the window of its
// interface file.
#pragma once

#include "appkit/nib.h"

class HLCoreVersionWindowController : public appkit::WindowController {
 public:
  HLCoreVersionWindowController() : appkit::WindowController("HLCoreVersionWindowController") {}
};
