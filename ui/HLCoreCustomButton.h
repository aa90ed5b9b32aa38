// The copy button of the result windows: sends its action on a release inside after a press
// inside.
#pragma once

#include "HLViewButton.h"

class HLCoreCustomButton : public HLViewButton {
 public:
  using HLViewButton::HLViewButton;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};
