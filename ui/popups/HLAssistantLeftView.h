// The answer's chat bubble: an outline in 0x2A99FF with its pointer on the left edge.
#pragma once

#include <QPainterPath>
#include <QWidget>

class HLAssistantLeftView : public QWidget {
  Q_OBJECT

 public:
  explicit HLAssistantLeftView(QWidget* parent = nullptr) : QWidget(parent) {}

  // The bubble for a view of `size` (the pointer 5 points deep and 6 points high, centred).
  static QPainterPath bubblePath(const QSizeF& size);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
