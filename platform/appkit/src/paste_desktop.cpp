#include "appkit/paste_desktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>

namespace appkit {

std::optional<std::uint64_t> SystemPasteDesktop::focusedWindow() { return Pasteboard::general()->pasteTarget(); }

void SystemPasteDesktop::write(const std::string& text) {
  Pasteboard::general()->setString(text, kPasteboardTypeString);
}

void SystemPasteDesktop::confirm(const std::string& text, std::function<void(bool holdsText)> done) {
  Pasteboard::general()->confirmString(text, std::move(done));
}

void SystemPasteDesktop::watchPaste(std::function<void(const PasteReport&)> report) {
  Pasteboard::general()->watchPaste(std::move(report));
}

bool SystemPasteDesktop::holdsWritten() { return Pasteboard::general()->holdsOwnText(); }

bool SystemPasteDesktop::ownWindowTakesThePaste() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return false;
  if (QApplication::activePopupWidget()) return true;
  const QWidget* mainWindow = mainWindow_.data();
  const QWindow* main = mainWindow ? mainWindow->windowHandle() : nullptr;
  if (const QWindow* focus = QGuiApplication::focusWindow(); focus && focus != main) return true;
  if (platform == "xcb") return false;
  const auto windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(),
                     [mainWindow](const QWidget* w) { return w != mainWindow && w->isVisible(); });
}

bool SystemPasteDesktop::outlivesProcess() { return Pasteboard::general()->outlivesProcess(); }

}  // namespace appkit
