// A text label whose text is drawn in a frame centred vertically on the height of its font.
#pragma once

#include <QLabel>
#include <QRectF>
#include <optional>

class HLVerticallyCenteredTextFieldCell : public QLabel {
  Q_OBJECT
 public:
  explicit HLVerticallyCenteredTextFieldCell(QWidget* parent = nullptr);

  // The frame `frame` inset vertically by d = floor((height − ceil(h)) × 0.5) on each side, h
  // being the font's bounding height taken in single precision (0 without a font). A negative d
  // makes the frame taller.
  static QRectF adjustedFrameToVerticallyCenterText(const QRectF& frame, std::optional<double> fontHeight);
  QRectF adjustedFrameToVerticallyCenterText(const QRectF& frame) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
