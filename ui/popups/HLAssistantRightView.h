// The spoken text's chat bubble: filled and outlined in 0x2A99FF, its pointer on the right edge.
#pragma once

#include <QPainterPath>
#include <QWidget>

class HLAssistantRightView : public QWidget {
  Q_OBJECT

 public:
  explicit HLAssistantRightView(QWidget* parent = nullptr) : QWidget(parent) {}

  // The bubble for a view of `size` (the pointer 5 points deep and 6 points high, centred).
  static QPainterPath bubblePath(const QSizeF& size);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
