// A plain push button that paints a fixed face over the platform's drawing: blue 0x149CE2 with
// corners of radius 10 and the white title "添加" in Verdana 18, whatever its own title is.
#pragma once

#include <QPushButton>

class HLButton : public QPushButton {
  Q_OBJECT

 public:
  explicit HLButton(QWidget* parent = nullptr) : QPushButton(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};
