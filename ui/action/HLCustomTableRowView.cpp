/*
 * Lets the stock delegate paint each row with its selected state cleared, then draws the selection
 * box itself over the same rect when the row is selected. drawSelectionInRect is static and takes
 * the view, or null, only to read its selection mode. A null view still gets the box.
 */
#include "HLCustomTableRowView.h"

#include <QAbstractItemView>
#include <QPainter>

void HLCustomTableRowView::drawSelectionInRect(QPainter* painter, const QRect& bounds, const QAbstractItemView* table) {
  if (table && table->selectionMode() == QAbstractItemView::NoSelection) return;
  const QColor blue(0, 117, 227);
  painter->save();
  painter->setPen(blue);
  painter->setBrush(blue);
  // The one-point inset: for bounds 0,0,40,20 the box starts at 1,1 and spans 38 by 18, leaving
  // the outer pixels as the stock delegate painted them.
  painter->drawRect(QRectF(bounds).adjusted(1, 1, -1, -1));
  painter->restore();
}

void HLCustomTableRowView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem plain(option);
  plain.state &= ~QStyle::State_Selected;  // the platform's own selection look is replaced
  QStyledItemDelegate::paint(painter, plain, index);
  if (option.state & QStyle::State_Selected)
    drawSelectionInRect(painter, option.rect, qobject_cast<const QAbstractItemView*>(option.widget));
}
