#include "HLVerticallyCenteredTextFieldCell.h"

#include <QPainter>
#include <cmath>

HLVerticallyCenteredTextFieldCell::HLVerticallyCenteredTextFieldCell(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
}

QRectF HLVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF& frame,
                                                                              std::optional<double> fontHeight) {
  const float h = fontHeight ? static_cast<float>(*fontHeight) : 0.0f;
  const long d = static_cast<long>(std::floor((frame.height() - std::ceil(h)) * 0.5));
  return frame.adjusted(0, static_cast<double>(d), 0, -static_cast<double>(d));
}

QRectF HLVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF& frame) const {
  return adjustedFrameToVerticallyCenterText(frame, QFontMetricsF(font()).height());
}

void HLVerticallyCenteredTextFieldCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  p.setFont(font());
  const QRectF frame = adjustedFrameToVerticallyCenterText(QRectF(contentsRect()));
  const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
  // Drawn as plain text whatever the label's format.
  p.drawText(frame, static_cast<int>(horizontal | Qt::AlignTop | Qt::TextSingleLine),
             fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
}
