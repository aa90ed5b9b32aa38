// A window that shows the application's log file. Nothing in the application opens it; it is
// there for whoever wants to look at a run's diagnostics.
#pragma once

#include <QPlainTextEdit>
#include <string>

#include "appkit/nib.h"

class HLLogWindowController : public appkit::WindowController {
 public:
  HLLogWindowController() : appkit::WindowController("HLLogWindowController") { outlet("logtextView", &logtextView); }

  // Ignores its argument: when the log holds text, the view shows the whole log as plain text;
  // otherwise the view stays as it is.
  void reloadWithText(const std::string& text);

  QPlainTextEdit* logtextView = nullptr;
};
