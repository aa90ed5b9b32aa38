/*
 * A blue panel that hands a press inside its bounds to its callback. Its class is registered once
 * under its own name for interface files.
 */
#include "HLUploadVersionClickView.h"

#include <QPainter>
#include <mutex>

#include "HLColor.h"
#include "appkit/nib.h"

HLUploadVersionClickView::HLUploadVersionClickView(QWidget* parent) : QWidget(parent) {}

void HLUploadVersionClickView::registerViewClass() {
  // Repeated or concurrent calls register the class only once.
  static std::once_flag once;
  std::call_once(once, [] { appkit::registerViewClass<HLUploadVersionClickView>("HLUploadVersionClickView"); });
}

void HLUploadVersionClickView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.fillRect(rect(), colorWithRGB(0x5497F3));
}

void HLUploadVersionClickView::mousePressEvent(QMouseEvent* event) {
  // With no callback set, the press is handled as a plain widget would handle it.
  if (!mouseDownInsideBlock) {
    QWidget::mousePressEvent(event);
    return;
  }
  // A press outside the bounds calls nothing.
  if (rect().contains(event->position().toPoint())) mouseDownInsideBlock(event);
}
