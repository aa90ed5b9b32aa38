/*
 * Fills each repaint region with a tile stretched from the image title_bg_icon by
 * stretchableImageWithLeftCapWidth; the tile is rebuilt on every paint at the width of the region
 * being redrawn.
 */
#include "HLTitleView.h"

#include <QPaintEvent>
#include <QPainter>
#include <mutex>

#include "HLColor.h"
#include "appkit/nib.h"
#include "appkit/workspace.h"

HLTitleView::HLTitleView(QWidget* parent) : QWidget(parent) {}

void HLTitleView::registerViewClass() {
  static std::once_flag once;
  std::call_once(once, [] { appkit::registerViewClass<HLTitleView>("HLTitleView"); });
}

QImage HLTitleView::patternImageForWidth(int width) {
  const QImage source = appkit::imageNamed("title_bg_icon").toImage();
  return stretchableImageWithLeftCapWidth(source, 300, static_cast<float>(width), 25);
}

void HLTitleView::paintEvent(QPaintEvent* event) {
  const QRect dirty = event->rect();
  const QImage pattern = patternImageForWidth(dirty.width());
  // If the image cannot be loaded, the region is left unpainted.
  if (pattern.isNull()) return;
  // The pattern starts at the view's origin (the brush's default origin) and repeats from there.
  QPainter p(this);
  p.fillRect(dirty, QBrush(pattern));
}
