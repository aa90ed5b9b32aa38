// The main window's view controller. Its pages and per-press state machine come with the main
// window's own work; for now it is the view of its interface file.
#pragma once

#include "appkit/nib.h"

class HLCoreMainViewController : public appkit::ViewController {
 public:
  HLCoreMainViewController() : appkit::ViewController("HLCoreMainViewController") {}
};
