// The white background of a pop-up: white with corners of radius 8. It is a tracking rectangle
// (HLPopupTrackingView).
#pragma once

#include "HLPopupTrackingMonitor.h"

class HLCoreAlterWhiteBgView : public HLPopupTrackingView {
  Q_OBJECT

 public:
  explicit HLCoreAlterWhiteBgView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
