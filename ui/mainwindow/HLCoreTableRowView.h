// The row view of the interface-language list: it holds the row's cell view and draws the row's
// background (light grey for the row of the chosen item, white for the others) and, while the
// row is selected, a grey rounded selection inset 5.5 points.
#pragma once

#include <QPainter>
#include <QWidget>

class HLCoreTableRowView : public QWidget {
 public:
  explicit HLCoreTableRowView(QWidget* parent = nullptr);

  // The row stands for the chosen item. Plain: nothing is redrawn.
  bool isSel() const { return isSel_; }
  void setIsSel(bool on) { isSel_ = on; }
  // The row is selected in its table.
  bool isSelected() const { return selected_; }
  void setSelected(bool on);

  // Places `cellView` in the row, filling it; the row then owns it.
  void setCellView(QWidget* cellView);

  void drawBackgroundInRect(QPainter& painter, const QRect& rect) const;
  void drawSelectionInRect(QPainter& painter) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool isSel_ = false;
  bool selected_ = false;
};
