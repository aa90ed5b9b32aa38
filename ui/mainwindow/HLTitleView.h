// The title bar of the main window: it fills itself with a pattern made from the image
// "title_bg_icon", stretched in three parts (left cap 300 points, a middle as wide as the strip
// being redrawn, right cap 25 points) and repeated in both directions.
#pragma once

#include <QImage>
#include <QWidget>

class HLTitleView : public QWidget {
  Q_OBJECT

 public:
  explicit HLTitleView(QWidget* parent = nullptr);
  // Lets interface files name the class. Idempotent.
  static void registerViewClass();

  // The pattern tile for a redraw `width` points wide (built afresh at every call).
  static QImage patternImageForWidth(int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
