#include "HLCoreAlterBgView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "HLColor.h"

HLCoreAlterBgView::HLCoreAlterBgView(QWidget* parent)
    : HLPopupTrackingView(parent, "-------HLCoreAlterBgView----------") {}

void HLCoreAlterBgView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The face: the platform's light grey, corner radius 8.
  p.setBrush(QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3));
  p.drawRoundedRect(QRectF(rect()), 8.0, 8.0);
  // The gradient over the size of the window's content, start colour at the right edge.
  const QSizeF content = window()->size();
  QLinearGradient gradient(QPointF(content.width(), 0), QPointF(0, 0));
  gradient.setColorAt(0.0, colorWithRGB(0x52A6FE));
  gradient.setColorAt(1.0, colorWithRGB(0x56C1C1));
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), content), 2.0, 2.0);
  p.fillPath(path, gradient);
}
