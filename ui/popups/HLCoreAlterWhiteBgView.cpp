/*
 * Paints the pop-up background as a white rounded rectangle of radius 8 over the whole widget,
 * antialiased and without an outline.
 */
#include "HLCoreAlterWhiteBgView.h"

#include <QPainter>

HLCoreAlterWhiteBgView::HLCoreAlterWhiteBgView(QWidget* parent)
    : HLPopupTrackingView(parent, "--------HLCoreAlterWhiteBgView---------") {}

void HLCoreAlterWhiteBgView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()), 8.0, 8.0);
}
