// The application class: gives the application's own windows the standard editing shortcuts.
// On Linux the Command key of the original is Control.
#pragma once

#include "appkit/application.h"

class PBApplication : public appkit::Application {
 public:
  using appkit::Application::Application;

  bool sendEvent(QObject* receiver, QEvent* event) override;
  // Both do nothing: with no responder before the application, Ctrl+Z and Ctrl+Shift+Z are
  // consumed here.
  void undo() {}
  void redo() {}
};
