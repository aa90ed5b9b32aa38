/*
 * Converts packed integers and hexadecimal texts to QColor through float components in the range 0
 * to 1. It builds resized images by drawing slices of the source, with smooth scaling, into a
 * transparent premultiplied canvas. The cap variant uses three horizontal slices and the inset
 * variant uses nine slices bounded by the insets.
 */
#include "HLColor.h"

#include <QPainter>
#include <array>
#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/ascii.h"

namespace {

// A component: the 8-bit field divided by 255 in double precision, then taken to single
// precision.
float component(std::uint32_t value, int shift) {
  // For 0xFB9761 at shift 16, the field is 0xFB, which is 251, and 251/255 gives about 0.984.
  return static_cast<float>(static_cast<double>((value >> shift) & 0xFF) / 255.0);
}

// The scanner's reading of a hexadecimal pair: blanks skipped, then as many hexadecimal digits
// as there are; 0 when the pair does not begin with one.
unsigned scanHexPair(std::string_view pair) {
  std::size_t i = 0;
  while (i < pair.size() && ns::ascii::isSpace(pair[i])) ++i;
  unsigned value = 0;
  for (; i < pair.size() && ns::ascii::isXDigit(pair[i]); ++i) {
    char c = pair[i];
    // Clearing bit 0x20 upper-cases a letter digit, so 'b' and 'B' both give 11. A pair " 7" gives
    // 7, "G1" gives 0 and "1G" gives 1.
    value = value * 16 + static_cast<unsigned>(ns::ascii::isDigit(c) ? c - '0' : (c & ~0x20) - 'A' + 10);
  }
  return value;
}

}  // namespace

QColor colorWithRGB(std::uint32_t rgb) { return colorWithRGB(rgb, 1.0); }

QColor colorWithRGB(std::uint32_t rgb, double alpha) {
  return QColor::fromRgbF(component(rgb, 16), component(rgb, 8), component(rgb, 0), static_cast<float>(alpha));
}

QColor colorWithRGBA(std::uint32_t rgba) {
  return QColor::fromRgbF(component(rgba, 16), component(rgba, 8), component(rgba, 0), component(rgba, 24));
}

QColor HLColor::colorWithHexString(std::string_view text, double alpha) {
  auto isBlank = [](char c) { return ns::ascii::isSpace(c); };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  std::string s = ns::ascii::uppered(text);
  const QColor clear(0, 0, 0, 0);
  // Five characters or fewer cannot hold six digits, with or without a prefix. The length is
  // checked again once the prefixes are removed.
  if (s.size() <= 5) return clear;
  // Both prefixes may be stripped, in this order, so "0X#FB9761" also reads as FB9761.
  if (s.rfind("0X", 0) == 0) s.erase(0, 2);
  if (s.rfind("#", 0) == 0) s.erase(0, 1);
  if (s.size() != 6) return clear;
  auto part = [&](int index) {
    // Each pair is scanned on its own, so a non-hex character inside the six lowers that component
    // instead of rejecting the text: "FBZZ61" gives a green of 0.
    return static_cast<float>(scanHexPair(std::string_view(s).substr(index * 2, 2))) / 255.0f;
  };
  return QColor::fromRgbF(part(0), part(1), part(2), static_cast<float>(alpha));
}

namespace {

QImage blank(int width, int height) {
  // Negative sizes are clamped to 0, which yields a null or zero-width image that the callers test
  // for.
  QImage out(std::max(width, 0), std::max(height, 0), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  return out;
}

int points(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

QImage stretchableImageWithLeftCapWidth(const QImage& image, float L, float M, float R) {
  const float h = static_cast<float>(image.height());
  const float W = static_cast<float>(image.width());
  const float total = L + M + R;
  // The result is L+M+R wide and as tall as the source. With a 20-wide source and L=5, M=30, R=5,
  // it is 40 wide, and the source's middle 10 columns are stretched to 30.
  QImage result = blank(points(total), points(h));
  if (result.width() <= 0) return result;
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Left cap, middle (the whole middle of the source into M points), right cap.
  if (L > 0) painter.drawImage(QRectF(0, 0, L, h), image, QRectF(0, 0, L, h));
  // The middle is skipped when the two caps cover the whole source width or more.
  if (M > 0 && W - R - L > 0) painter.drawImage(QRectF(L, 0, M, h), image, QRectF(L, 0, W - R - L, h));
  if (R > 0) painter.drawImage(QRectF(L + M, 0, R, h), image, QRectF(W - R, 0, R, h));
  return result;
}

QImage stretchableImageWithSize(const QImage& image, QSizeF size, HLEdgeInsets in) {
  // The nine parts of a rect, in the order top row, middle row, bottom row (top-left origin).
  auto parts = [&](QRectF r) {
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    return std::array<QRectF, 9>{
        QRectF(x, y, in.left, in.top),
        QRectF(x + in.left, y, w - in.left - in.right, in.top),
        QRectF(x + w - in.right, y, in.right, in.top),
        QRectF(x, y + in.top, in.left, h - in.top - in.bottom),
        QRectF(x + in.left, y + in.top, w - in.left - in.right, h - in.top - in.bottom),
        QRectF(x + w - in.right, y + in.top, in.right, h - in.top - in.bottom),
        QRectF(x, y + h - in.bottom, in.left, in.bottom),
        QRectF(x + in.left, y + h - in.bottom, w - in.left - in.right, in.bottom),
        QRectF(x + w - in.right, y + h - in.bottom, in.right, in.bottom),
    };
  };
  const auto source = parts(QRectF(QPointF(0, 0), QSizeF(image.size())));
  const auto target = parts(QRectF(QPointF(0, 0), size));
  // Corners are drawn at their inset size, so a target smaller than the insets gives middle slices
  // with non-positive size, and those are skipped below.
  QImage result = blank(points(size.width()), points(size.height()));
  if (result.isNull()) return result;
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (std::size_t i = 0; i < 9; ++i) {
    // A zero inset empties its row or column in both source and target, so those three slices are
    // not drawn.
    if (source[i].width() <= 0 || source[i].height() <= 0 || target[i].width() <= 0 || target[i].height() <= 0)
      continue;
    painter.drawImage(target[i], image, source[i]);
  }
  return result;
}
