// The row look of the action list: a selected row is drawn as a blue box (0x0075E3, filled and
// outlined) inset by one point, unless the table shows no selection at all, in which case
// nothing is drawn for the selection.
#pragma once

#include <QStyledItemDelegate>

class HLCustomTableRowView : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The selection of a row with bounds `bounds` (nothing when the table's selection mode is none).
  static void drawSelectionInRect(QPainter* painter, const QRect& bounds, const QAbstractItemView* table);
};
