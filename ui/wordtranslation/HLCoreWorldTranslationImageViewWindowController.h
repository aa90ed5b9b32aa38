// A word-translation trigger window controller: while its window is loaded, the next left click
// in any window of the application (not only on the trigger) opens a word-translation window
// controller above other windows and closes the trigger.
//
// The click monitor is removed at that click (and when the controller goes): a later click opens
// nothing more.
#pragma once

#include <string>

#include "appkit/local_event_monitor.h"
#include "appkit/event_monitor.h"
#include "appkit/nib.h"

class HLCoreWorldTranslationImageViewWindowController : public appkit::WindowController {
 public:
  // The window comes from the interface file `nibName`; the default is the trigger's own look,
  // a white square with the translation icon.
  explicit HLCoreWorldTranslationImageViewWindowController(std::string nibName = "HLWorldTranslationView");
  ~HLCoreWorldTranslationImageViewWindowController() override;

  // The monitored click: removes the monitor, opens the word-translation window, closes the
  // trigger.
  void leftMouseWithEvent(const appkit::Event& event);
  // Opens a new HLCoreWorldTranslationWindowController at level 8. It is not kept here: it lives
  // as long as its window, which goes when the user closes it.
  void showTranslationWindows();

  // True while the click monitor is installed.
  bool isMonitoring() const { return monitor_ != 0; }

 protected:
  void windowDidLoad() override;

 private:
  appkit::LocalEventMonitor::MonitorId monitor_ = 0;
};
