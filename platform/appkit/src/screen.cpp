/*
 * Turns Qt's screens into Screen values holding each screen's full and available geometry; main
 * gives a default Screen when there is no primary screen.
 */
#include "appkit/screen.h"

#include <QGuiApplication>
#include <QScreen>

#include "appkit/nib.h"

namespace appkit {

namespace {
Screen fromQt(const QScreen* s) { return Screen{fromQtRect(s->geometry()), fromQtRect(s->availableGeometry())}; }
}  // namespace

Screen Screen::main() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? fromQt(s) : Screen{};
}

std::vector<Screen> Screen::screens() {
  std::vector<Screen> out;
  for (const QScreen* s : QGuiApplication::screens()) out.push_back(fromQt(s));
  return out;
}

}  // namespace appkit
