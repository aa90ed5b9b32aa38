#include "HLViewButton.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTextLayout>
#include <cmath>

namespace {

// Line spacing of the title's paragraph style, in points.
constexpr double kLineSpacing = 1.0;

// The system font of `size` points: one point a logical pixel, as everywhere in the interface.
QFont systemFont(double size) {
  QFont f;
  f.setPixelSize(static_cast<int>(size));
  return f;
}

template <class T>
bool sameValue(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if constexpr (std::is_same_v<T, QPixmap>) {
    return a->cacheKey() == b->cacheKey();
  } else {
    return *a == *b;
  }
}

// Lays the title out at `origin` for `width`, word-wrapped, with the line spacing; returns its
// size (widest line, total height) and, when `painter` is given, draws it.
QSizeF layoutTitle(const QString& title, const QFont& font, double width, QPainter* painter, QPointF origin) {
  QTextLayout layout(title, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0, widest = 0;
  int lines = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines > 0) y += kLineSpacing;
    line.setPosition(QPointF(0, y));
    y += line.height();
    widest = std::max(widest, line.naturalTextWidth());
    ++lines;
  }
  layout.endLayout();
  if (painter) layout.draw(painter, origin);
  return QSizeF(widest, y);
}

}  // namespace

HLViewButton::HLViewButton(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
}

void HLViewButton::setNeedsDisplay() {
  if (parentWidget()) update();
}

void HLViewButton::setMouseDown(bool down) {
  if (mouseDown_ == down) return;
  mouseDown_ = down;
  changed();
}
void HLViewButton::setRadius(double radius) {
  if (radius_ == radius) return;
  radius_ = radius;
  changed();
}
void HLViewButton::setRectCorners(long corners) {
  if (rectCorners_ == corners) return;
  rectCorners_ = corners;
  changed();
}
void HLViewButton::setDefaultTitle(const QString& title) {
  if (defaultTitle_ == title && defaultTitle_.isNull() == title.isNull()) return;  // "" is a title, unlike none
  defaultTitle_ = title;
  changed();
}
void HLViewButton::setSelectedTitle(const QString& title) {
  if (selectedTitle_ == title && selectedTitle_.isNull() == title.isNull()) return;  // "" is a title, unlike none
  selectedTitle_ = title;
  changed();
}
void HLViewButton::setTextAlignment(long alignment) {
  if (textAlignment_ == alignment) return;
  textAlignment_ = alignment;
  changed();
}
void HLViewButton::setTextUnderLineStyle(long style) {
  if (textUnderLineStyle_ == style) return;
  textUnderLineStyle_ = style;
  changed();
}

#define HL_OPTIONAL_SETTER(Name, member, Type)         \
  void HLViewButton::Name(std::optional<Type> value) { \
    if (sameValue(member, value)) return;              \
    member = std::move(value);                         \
    changed();                                         \
  }
HL_OPTIONAL_SETTER(setDefaultTitleColor, defaultTitleColor_, QColor)
HL_OPTIONAL_SETTER(setSelectedTitleColor, selectedTitleColor_, QColor)
HL_OPTIONAL_SETTER(setDefaultFont, defaultFont_, QFont)
HL_OPTIONAL_SETTER(setSelectedFont, selectedFont_, QFont)
HL_OPTIONAL_SETTER(setDefaultBackgroundImage, defaultBackgroundImage_, QPixmap)
HL_OPTIONAL_SETTER(setSelectedBackgroundImage, selectedBackgroundImage_, QPixmap)
HL_OPTIONAL_SETTER(setDefaultBackgroundColor, defaultBackgroundColor_, QColor)
HL_OPTIONAL_SETTER(setSelectedBackgroundColor, selectedBackgroundColor_, QColor)
#undef HL_OPTIONAL_SETTER

HLViewButton::Look HLViewButton::currentLook() const {
  auto pick = [this](const auto& selected, const auto& normal) { return mouseDown_ && selected ? selected : normal; };
  Look look;
  QString title = mouseDown_ && !selectedTitle_.isNull() ? selectedTitle_ : defaultTitle_;
  look.title = title.isNull() ? QStringLiteral("按钮") : title;
  auto font = pick(selectedFont_, defaultFont_);
  look.font = font ? *font : systemFont(17);
  auto color = pick(selectedTitleColor_, defaultTitleColor_);
  look.titleColor = color ? *color : QColor(Qt::black);
  look.backgroundColor = pick(selectedBackgroundColor_, defaultBackgroundColor_);
  look.backgroundImage = pick(selectedBackgroundImage_, defaultBackgroundImage_);
  return look;
}

QSizeF HLViewButton::titleSize(const Look& look) const {
  return layoutTitle(look.title, look.font, width(), nullptr, {});
}

QRectF HLViewButton::titleRect() const {
  const Look look = currentLook();
  const QSizeF size = titleSize(look);
  const double W = width(), H = height();
  double x = textAlignment_ == 0 ? 0 : textAlignment_ == 1 ? (W - size.width()) * 0.5 : W - size.width();
  return QRectF(x, (H - size.height()) * 0.5, size.width(), size.height());
}

QPainterPath HLViewButton::backgroundPath(const QRectF& r) const {
  QPainterPath path;
  if (rectCorners_ == 0) {
    path.addRect(r);
    return path;
  }
  if (rectCorners_ == allCorners) {
    path.addRoundedRect(r, radius_, radius_);
    return path;
  }
  auto radiusOf = [this](long bit) { return (rectCorners_ & bit) ? radius_ : 0.0; };
  const double rTL = radiusOf(topLeft), rTR = radiusOf(topRight), rBL = radiusOf(bottomLeft),
               rBR = radiusOf(bottomRight);
  // Qt's y grows downwards: the visual top is r.top(). Arcs go round as on the platform:
  // top-right, top-left, bottom-left, bottom-right, joined by straight lines.
  path.moveTo(r.right(), r.top() + rTR);
  path.arcTo(QRectF(r.right() - 2 * rTR, r.top(), 2 * rTR, 2 * rTR), 0, 90);
  path.lineTo(r.left() + rTL, r.top());
  path.arcTo(QRectF(r.left(), r.top(), 2 * rTL, 2 * rTL), 90, 90);
  path.lineTo(r.left(), r.bottom() - rBL);
  path.arcTo(QRectF(r.left(), r.bottom() - 2 * rBL, 2 * rBL, 2 * rBL), 180, 90);
  path.lineTo(r.right() - rBR, r.bottom());
  path.arcTo(QRectF(r.right() - 2 * rBR, r.bottom() - 2 * rBR, 2 * rBR, 2 * rBR), 270, 90);
  path.closeSubpath();
  return path;
}

void HLViewButton::paintEvent(QPaintEvent* event) {
  const Look look = currentLook();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The button draws into a layer of its own on the platform, so a fill that replaces what is
  // below only replaces the button's own clear layer, which then lies over the parent. Widgets
  // share the window's surface here: the fill goes over the parent, and without a background
  // nothing is filled at all (the parent shows through).
  std::optional<QBrush> fill;
  if (look.backgroundImage) {
    fill = QBrush(*look.backgroundImage);
  } else if (look.backgroundColor) {
    fill = QBrush(*look.backgroundColor);
  }
  const QRectF r = event->rect();
  if (fill) {
    if (rectCorners_ == 0) {
      painter.fillRect(r, *fill);
    } else {
      painter.fillPath(backgroundPath(r), *fill);
    }
  }

  QFont font = look.font;
  const QRectF place = titleRect();
  const bool underline = textUnderLineStyle_ == 1 || textUnderLineStyle_ == 2;
  const bool strike = textUnderLineStyle_ == 3 || textUnderLineStyle_ == 4;
  font.setUnderline(underline);
  font.setStrikeOut(strike);
  painter.setPen(look.titleColor);
  layoutTitle(look.title, font, width(), &painter, place.topLeft());
  if (textUnderLineStyle_ == 2 || textUnderLineStyle_ == 4) {
    // The double form: a second line beside the first one.
    QFontMetricsF metrics(font);
    const double offset =
        textUnderLineStyle_ == 2 ? metrics.underlinePos() + 2 : -metrics.strikeOutPos() + metrics.ascent() + 2;
    painter.setPen(QPen(look.titleColor, metrics.lineWidth()));
    QTextLayout probe(look.title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    probe.setTextOption(option);
    probe.beginLayout();
    double y = 0;
    for (int n = 0;; ++n) {
      QTextLine line = probe.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width());
      if (n > 0) y += kLineSpacing;
      const double baseline = place.top() + y + line.ascent();
      const double lineY = textUnderLineStyle_ == 2 ? baseline + offset : place.top() + y + offset;
      painter.drawLine(QPointF(place.left() + line.x(), lineY),
                       QPointF(place.left() + line.x() + line.naturalTextWidth(), lineY));
      y += line.height();
    }
    probe.endLayout();
  }
}

void HLViewButton::enterEvent(QEnterEvent*) {
  if (isHandCursor_) setCursor(Qt::PointingHandCursor);
  logHover(true, isHandCursor_);
}

void HLViewButton::leaveEvent(QEvent*) {
  if (isHandCursor_) setCursor(Qt::ArrowCursor);
  logHover(false, isHandCursor_);
}

bool HLViewButton::primaryButton(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) return true;
  event->ignore();
  return false;
}

void HLViewButton::sendAction() {
  if (target_ && action_) action_(this);
}

void HLViewButton::setActionHandler(std::function<void(QWidget*)> handler) {
  // Connected from an interface file: the file's owner is the target.
  target_ = window();
  action_ = [handler](HLViewButton* sender) { handler(sender); };
}
