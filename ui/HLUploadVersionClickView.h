// A click area of the update view: a blue panel that reports a press inside it to its callback.
#pragma once

#include <QMouseEvent>
#include <QWidget>
#include <functional>

class HLUploadVersionClickView : public QWidget {
 public:
  explicit HLUploadVersionClickView(QWidget* parent = nullptr);

  // Called with a press inside the view; without one, a press goes on to the parent.
  std::function<void(QMouseEvent* event)> mouseDownInsideBlock;

  // Lets interface files name the class. Idempotent.
  static void registerViewClass();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};
