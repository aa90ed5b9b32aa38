/*
 * Gives HLButton a fixed face drawn over the platform's own button drawing. When the button is
 * resized, its mask is set to the rounded shape from face(). When it paints, QPushButton draws
 * first, then the area to repaint is filled blue and a white title is drawn on top. The mask and
 * the clip come from the same shape, so their corners line up.
 */
#include "HLButton.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QRegion>
#include <QResizeEvent>

namespace {
QPainterPath face(const QRect& bounds) {
  QPainterPath path;
  path.addRoundedRect(QRectF(bounds), 10, 10);
  return path;
}
}  // namespace

void HLButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  // Everything the button shows, the platform's drawing included, stays inside the rounded face.
  setMask(QRegion(face(rect()).toFillPolygon().toPolygon()));
}

void HLButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Clipping to the same path as the mask keeps the fill and text inside the rounded corners.
  p.setClipPath(face(rect()));
  const QRect r = event->rect();
  p.fillRect(r, QColor(20, 156, 226));
  QFont font("Verdana");
  font.setPixelSize(18);  // one point a logical pixel
  p.setFont(font);
  p.setPen(Qt::white);
  const QRectF textRect(0, 5, r.width(), r.height());
  const QString title = QFontMetricsF(font).elidedText(QStringLiteral("添加"), Qt::ElideRight, textRect.width());
  p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, title);
}
