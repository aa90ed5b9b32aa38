// The gradient background of the session pop-ups: a horizontal gradient from 0x56C1C1 at the
// left edge to 0x52A6FE at the right edge, over the size of its window, with corners of radius 2
// on a light grey face of radius 8. It is a tracking rectangle (HLPopupTrackingView).
#pragma once

#include "HLPopupTrackingMonitor.h"

class HLCoreAlterBgView : public HLPopupTrackingView {
  Q_OBJECT

 public:
  explicit HLCoreAlterBgView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
