#include "HLKeyboardFocus.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <algorithm>

namespace keyboard_focus {

QColor ringColor() { return QColor(0x2A, 0x99, 0xFF); }

void drawRing(QPainter& painter, const QRectF& bounds, double cornerRadius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipping(false);
  painter.setOpacity(1.0);
  const double half = kRingWidth / 2;
  const double radius = std::max(0.0, cornerRadius - half);
  painter.setPen(QPen(ringColor(), kRingWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), radius, radius);
  painter.restore();
}

void makeFocusable(QPushButton* button) {
  button->setFocusPolicy(Qt::TabFocus);
  // Enter presses the button as Space does (outside dialogs only a default button takes Enter).
  button->setAutoDefault(true);
  const QString rule =
      QString("QPushButton:focus { border: %1px solid %2; }").arg(static_cast<int>(kRingWidth)).arg(ringColor().name());
  const QString sheet = button->styleSheet();
  if (!sheet.contains(rule)) button->setStyleSheet(sheet.isEmpty() ? rule : sheet + "\n" + rule);
}

}  // namespace keyboard_focus
