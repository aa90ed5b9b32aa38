// The screenshot hook, for a person looking at a headless run (README, "Test hooks"): with
// $NORVO_SCREENSHOT_DIR set, the main window, any no-network notice or version window on screen
// and the status icon's list (opened as a click on the icon opens it) are saved there as PNG files
// shortly after start-up; with $NORVO_EXIT_AFTER_SCREENSHOTS set as well, the application then
// quits. The session pop-ups are saved there each time one opens or closes.
#pragma once

#include "appkit/application.h"

class AppDelegate;

namespace screenshot_hook {

// Installs the hook on `app` for `delegate` (which outlives the run loop) when
// $NORVO_SCREENSHOT_DIR is set; does nothing otherwise.
void installIfAsked(appkit::Application& app, AppDelegate& delegate);

}  // namespace screenshot_hook
