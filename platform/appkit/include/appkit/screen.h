// Screens, with frames in the platform's coordinates (origin at the bottom-left of the main
// screen, y growing upwards).
#pragma once

#include <QRect>
#include <vector>

namespace appkit {

struct Screen {
  QRect frame;
  QRect visibleFrame;  // without panels and docks

  // The screen of the primary display; an empty frame when there is none.
  static Screen main();
  static std::vector<Screen> screens();
};

}  // namespace appkit
