// The buttons of the word-translation text view: send their action at once on a press inside.
#pragma once

#include "HLViewButton.h"

class HLWorldTranslationButton : public HLViewButton {
 public:
  using HLViewButton::HLViewButton;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void logHover(bool entered, bool cursorSet) override;
};
