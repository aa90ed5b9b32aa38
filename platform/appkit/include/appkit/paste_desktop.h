// What pasting a text into another application asks of the desktop: which window has the keyboard
// focus, the clipboard written and read back, the paste key posted and its outcome watched, and
// whether a window of this application would take the key. The paste queue asks only this;
// `SystemPasteDesktop` answers for the desktop this process runs on, and tests hand in their own.
//
// Call from the main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "appkit/pasteboard.h"

namespace appkit {

class PasteDesktop {
 public:
  virtual ~PasteDesktop() = default;

  // The window a paste key would go to now, as the desktop names it (0 when no window has the
  // keyboard focus); nothing where it cannot be seen.
  virtual std::optional<std::uint64_t> focusedWindow() = 0;
  // Puts `text` on the clipboard.
  virtual void write(const std::string& text) = 0;
  // Calls `done` with whether the clipboard, read back from whoever keeps it for the desktop,
  // holds `text` (Pasteboard::confirmString).
  virtual void confirm(const std::string& text, std::function<void(bool holdsText)> done) = 0;
  // Whether a posted paste key would be taken by a key held down now instead of reaching the
  // focused application (one of the mouse's keys that the key capture takes).
  virtual bool keyHeld() = 0;
  // Posts the paste key to the focused application; whether it went out.
  virtual bool postPasteKey() = 0;
  // Watches the paste key that has just gone out (Pasteboard::watchPaste).
  virtual void watchPaste(std::function<void(const PasteReport&)> report) = 0;
  // Whether the clipboard still holds what `write` last put there (nobody copied or cut since).
  virtual bool holdsWritten() = 0;
  // Whether a window of this application would take a paste key posted now.
  virtual bool ownWindowTakesThePaste() = 0;
  // Whether the clipboard's content stays on the desktop after this process has ended (a
  // clipboard manager takes it over).
  virtual bool outlivesProcess() = 0;
};

// The clipboard and the windows of the desktop this process runs on, through the general
// pasteboard and Qt. The paste key is posted by whoever synthesizes keys: a subclass gives
// `keyHeld` and `postPasteKey`.
class SystemPasteDesktop : public PasteDesktop {
 public:
  // `mainWindow` is the application's main window, whose text fields are a place the user may
  // paste into (nullptr: there is none).
  explicit SystemPasteDesktop(QWidget* mainWindow) : mainWindow_(mainWindow) {}

  std::optional<std::uint64_t> focusedWindow() override;
  void write(const std::string& text) override;
  void confirm(const std::string& text, std::function<void(bool holdsText)> done) override;
  void watchPaste(std::function<void(const PasteReport&)> report) override;
  bool holdsWritten() override;
  // A window other than the main window has the keyboard focus, or a popup is open; or, where
  // the compositor focuses every window once it shows (Qt's Wayland platform), a window other
  // than the main window is on screen. The offscreen platform has no keyboard focus a key could
  // reach.
  bool ownWindowTakesThePaste() override;
  bool outlivesProcess() override;

 private:
  QPointer<QWidget> mainWindow_;
};

}  // namespace appkit
