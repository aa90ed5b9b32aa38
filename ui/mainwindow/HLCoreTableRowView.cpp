/*
 * Draws one list row in two passes: first a background, white or light grey depending on the
 * chosen-item flag set through setIsSel, then, only while setSelected(true) holds, a rounded grey
 * selection box on top. The cell view passed to setCellView sits in a margin-free vertical layout
 * that fills the row.
 */
#include "HLCoreTableRowView.h"

#include <QPaintEvent>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
// The platform's light grey (white 2/3).
QColor lightGrayColor() { return QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3); }
}  // namespace

HLCoreTableRowView::HLCoreTableRowView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Clicks reach the table, which decides about the row.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HLCoreTableRowView::setSelected(bool on) {
  // Returns early so an unchanged state causes no repaint; setIsSel never calls update(), so its
  // change shows only on the next paint.
  if (selected_ == on) return;
  selected_ = on;
  update();
}

void HLCoreTableRowView::setCellView(QWidget* cellView) { layout()->addWidget(cellView); }

void HLCoreTableRowView::drawBackgroundInRect(QPainter& painter, const QRect& rect) const {
  painter.fillRect(rect, isSel_ ? lightGrayColor() : QColor(Qt::white));
}

void HLCoreTableRowView::drawSelectionInRect(QPainter& painter) const {
  // The 5.5 inset centres the 1-point stroke on pixels: for a 200x30 row the box spans 5.5 to
  // 194.5 across and 5.5 to 24.5 down.
  const QRectF box = QRectF(rect()).adjusted(5.5, 5.5, -5.5, -5.5);
  QPainterPath path;
  path.addRoundedRect(box, 10, 10);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path, QColor::fromRgbF(0.82f, 0.82f, 0.82f));
  painter.strokePath(path, QPen(QColor::fromRgbF(0.72f, 0.72f, 0.72f), 1.0));
}

void HLCoreTableRowView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  drawBackgroundInRect(painter, event->rect());
  if (selected_) drawSelectionInRect(painter);
}
