// Colours from packed integers and hexadecimal texts, and resized copies of images whose end
// pieces keep their size.
#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <cstdint>
#include <string_view>

// NSColor(HLColor): colours from packed integers.
// 0xRRGGBB, opaque; the top byte is ignored.
QColor colorWithRGB(std::uint32_t rgb);
// 0xRRGGBB with the given alpha (0.0-1.0).
QColor colorWithRGB(std::uint32_t rgb, double alpha);
// 0xAARRGGBB.
QColor colorWithRGBA(std::uint32_t rgba);

class HLColor {
 public:
  // "#fb9761", "0xFB9761", "fb9761" (blanks around allowed); the clear colour for anything that
  // is not six hexadecimal digits after the prefixes.
  static QColor colorWithHexString(std::string_view text, double alpha);
  static QColor colorWithHexString(std::string_view text) { return colorWithHexString(text, 1.0); }
};

struct HLEdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
};

// NSImage(Extension).
// Left cap, a middle squeezed or stretched to `middleWidth`, right cap; the receiver's height.
QImage stretchableImageWithLeftCapWidth(const QImage& image, float leftCapWidth, float middleWidth,
                                        float rightCapWidth);
// Nine parts: corners keep their size, edges and centre are scaled to fill `size`.
QImage stretchableImageWithSize(const QImage& image, QSizeF size, HLEdgeInsets insets);
