#include "HLAssistantRightView.h"

#include <QPainter>

#include "HLColor.h"

QPainterPath HLAssistantRightView::bubblePath(const QSizeF& size) {
  // The shape is symmetric about the middle height, so it reads the same in top-left coordinates.
  const double W = size.width(), H = size.height();
  QPainterPath path(QPointF(0, 0));
  path.lineTo(0, H);
  path.lineTo(W - 5, H);
  path.lineTo(W - 5, H / 2 + 3);
  path.lineTo(W, H / 2);
  path.lineTo(W - 5, H / 2 - 3);
  path.lineTo(W - 5, 0);
  path.lineTo(0, 0);
  return path;
}

void HLAssistantRightView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor blue = colorWithRGB(0x2A99FF);
  p.setPen(QPen(blue, 1.0));
  p.setBrush(blue);
  p.drawPath(bubblePath(size()));
}
