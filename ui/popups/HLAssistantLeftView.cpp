#include "HLAssistantLeftView.h"

#include <QPainter>

#include "HLColor.h"

QPainterPath HLAssistantLeftView::bubblePath(const QSizeF& size) {
  // The shape is symmetric about the middle height, so it reads the same in top-left coordinates.
  const double W = size.width(), H = size.height();
  QPainterPath path(QPointF(5, 0));
  path.lineTo(5, H / 2 - 3);
  path.lineTo(0, H / 2);
  path.lineTo(5, H / 2 + 3);
  path.lineTo(5, H);
  path.lineTo(W, H);
  path.lineTo(W, 0);
  path.lineTo(5, 0);
  return path;
}

void HLAssistantLeftView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colorWithRGB(0x2A99FF), 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawPath(bubblePath(size()));
}
