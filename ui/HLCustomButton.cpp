#include "HLCustomButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <chrono>
#include <cmath>
#include <mutex>

#include "HLKeyboardFocus.h"
#include "dispatch/main_queue.h"

namespace {

const char* const kBorderColor = "borderColor";
const char* const kBackgroundColor = "backgroundColor";
const char* const kForegroundColor = "foregroundColor";

// Where one of the two items (image and title) starts along a side of length `side` when it stands
// before (`first`) or after the other: centred together with it, `s` apart, when `hug`, otherwise
// `s` from its own edge.
double placeBeside(double side, double own, double other, bool first, bool hug, double s) {
  if (first) return hug ? (side - own - other) / 2 - s : s;
  return hug ? (side - own + other) / 2 + s : side - own - s;
}

// The top-left corner of an item of size `own` (the image when `image`, otherwise the title) in a
// button of size `box`, beside the other item of size `other`.
QPointF itemOrigin(int position, bool image, QSizeF box, QSizeF own, QSizeF other, bool hug, double s) {
  const double cx = (box.width() - own.width()) / 2, cy = (box.height() - own.height()) / 2;
  switch (position) {
    case HLCustomButton::NoImage:
    case HLCustomButton::ImageOnly:
    case HLCustomButton::ImageOverlaps: return {cx, cy};
    case HLCustomButton::ImageLeft:
    case HLCustomButton::ImageLeading: return {placeBeside(box.width(), own.width(), other.width(), image, hug, s), cy};
    case HLCustomButton::ImageRight:
    case HLCustomButton::ImageTrailing:
      return {placeBeside(box.width(), own.width(), other.width(), !image, hug, s), cy};
    case HLCustomButton::ImageAbove:
      return {cx, placeBeside(box.height(), own.height(), other.height(), image, hug, s)};
    case HLCustomButton::ImageBelow:
      return {cx, placeBeside(box.height(), own.height(), other.height(), !image, hug, s)};
    default: return {0, 0};
  }
}

bool sameColor(const QColor& a, const QColor& b) {
  if (a.isValid() != b.isValid()) return false;
  return !a.isValid() || a.rgba64() == b.rgba64();
}

// The end points of an in-between animation: "none" fades from or to the other colour's clear form.
QColor endPoint(const QColor& color, const QColor& other) {
  if (color.isValid()) return color;
  QColor clear = other.isValid() ? other : QColor(Qt::transparent);
  clear.setAlphaF(0);
  return clear;
}

}  // namespace

HLCustomButton::HLCustomButton(QWidget* parent) : QAbstractButton(parent) {
  setup();
  setupImageLayer();
  setupTitleLayer();
}

HLCustomButton::~HLCustomButton() = default;

void HLCustomButton::setup() {
  // Tab reaches the button (a click leaves the focus where it was); Space and Enter press it.
  keyboard_focus::clickWithKeys(this, [this] { keyClick(); });
  // The layers' starting values: a black border (of width 0), a red background that shows until
  // the first colour change, white text.
  layer_.values[kBorderColor] = QColor(Qt::black);
  layer_.values[kBackgroundColor] = QColor(255, 0, 0);
  titleLayer_.values[kForegroundColor] = QColor(Qt::white);
  // Decided once, here.
  alpha_ = isEnabled() ? 1.0 : 0.5;
  setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
}

void HLCustomButton::awakeFromNib() { trackingArea_ = true; }

void HLCustomButton::registerViewClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    appkit::registerViewClass("HLCustomButton", [](QWidget* parent) -> QWidget* {
      auto* button = new HLCustomButton(parent);
      button->awakeFromNib();
      return button;
    });
  });
}

// ---- Properties -------------------------------------------------------------------------------

void HLCustomButton::setMomentary(bool momentary) {
  momentary_ = momentary;
  animateColorWithState(state_);
}

void HLCustomButton::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  update();
}

void HLCustomButton::setBorderWidth(double width) {
  borderWidth_ = width;
  update();
}

void HLCustomButton::setSpacing(double spacing) {
  spacing_ = spacing;
  setupImageLayer();
  setupTitleLayer();
}

void HLCustomButton::setColor(QColor& member, const QColor& color) {
  member = color;
  animateColorWithState(state_);
}

void HLCustomButton::setFrame(const QRect& frame) {
  setGeometry(frame);
  setupTitleLayer();
}

void HLCustomButton::setTitle(const QString& title) {
  setText(title);
  setupTitleLayer();
}

void HLCustomButton::setImage(const QPixmap& image) {
  image_ = image;
  setupImageLayer();
}

void HLCustomButton::setImagePosition(int position) {
  imagePosition_ = position;
  setupImageLayer();
  setupTitleLayer();
}

void HLCustomButton::setState(int state) {
  state_ = state;
  animateColorWithState(state);
}

void HLCustomButton::toggleState() { setState(state_ == 1 ? 0 : 1); }

// ---- Colours ----------------------------------------------------------------------------------

void HLCustomButton::removeAllAnimations() {
  ticker_.reset();
  layer_.animations.clear();
  imageLayer_.animations.clear();
  titleLayer_.animations.clear();
  update();
}

void HLCustomButton::animateColorWithState(int state) {
  removeAllAnimations();
  const bool on = state == 1;
  const double duration = on ? onAnimateDuration_ : offAnimateDuration_;
  animateLayer(layer_, on ? borderHighlightColor_ : borderNormalColor_, kBorderColor, duration);
  animateLayer(layer_, on ? backgroundHighlightColor_ : backgroundNormalColor_, kBackgroundColor, duration);
  animateLayer(imageLayer_, on ? imageHighlightColor_ : imageNormalColor_, kBackgroundColor, duration);
  animateLayer(titleLayer_, on ? titleHighlightColor_ : titleNormalColor_, kForegroundColor, duration);
}

void HLCustomButton::animateLayer(LayerModel& layer, const QColor& color, const std::string& keyPath, double duration) {
  const QColor present = layer.values.count(keyPath) ? layer.values[keyPath] : QColor();
  if (sameColor(present, color)) return;
  layer.animations[keyPath] = Animation{present, color, duration, dispatch::now()};
  if (duration > 0 && (!ticker_ || !ticker_->isValid())) {
    ticker_ = std::make_unique<dispatch::Timer>(std::chrono::milliseconds(16), true, dispatch::mainQueue(), [this] {
      update();
      if (!animating()) ticker_->invalidate();
    });
  }
  layer.values[keyPath] = color;
  update();
}

QColor HLCustomButton::presentColor(const LayerModel& layer, const std::string& keyPath) const {
  auto value = layer.values.find(keyPath);
  const QColor model = value == layer.values.end() ? QColor() : value->second;
  auto it = layer.animations.find(keyPath);
  if (it == layer.animations.end() || it->second.duration <= 0) return model;
  const Animation& a = it->second;
  const double t = std::chrono::duration<double>(dispatch::now() - a.start).count() / a.duration;
  if (t >= 1) return model;
  const QColor from = endPoint(a.from, a.to), to = endPoint(a.to, a.from);
  const double u = std::max(0.0, t);
  auto mix = [u](float x, float y) { return x + (y - x) * static_cast<float>(u); };
  return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                          mix(from.alphaF(), to.alphaF()));
}

bool HLCustomButton::animating() const {
  const auto now = dispatch::now();
  for (const LayerModel* layer : {&layer_, &imageLayer_, &titleLayer_}) {
    for (const auto& [key, a] : layer->animations) {
      if (a.duration > 0 && std::chrono::duration<double>(now - a.start).count() < a.duration) return true;
    }
  }
  return false;
}

// ---- Image and title --------------------------------------------------------------------------

QSizeF HLCustomButton::titleSize() const {
  if (text().isEmpty()) return {0, 0};
  const QFontMetricsF metrics(font());
  return {metrics.horizontalAdvance(text()), metrics.height()};
}

QSizeF HLCustomButton::imageSize() const {
  if (image_.isNull()) return {0, 0};
  return image_.deviceIndependentSize();
}

void HLCustomButton::setupImageLayer() {
  if (image_.isNull() || imagePosition_ == NoImage) {
    imageLayer_.attached = false;
    update();
    return;
  }
  const QSizeF is = imageSize();
  const QPointF at = itemOrigin(imagePosition_, true, size(), is, titleSize(), imageHugsTitle_, spacing_);
  imageLayer_.frame = QRectF(0, 0, width(), height());
  imageMask_ = QRectF(std::round(at.x()), std::round(at.y()), is.width(), is.height());
  imageLayer_.attached = true;
  update();
}

void HLCustomButton::setupTitleLayer() {
  if (text().isEmpty() || imagePosition_ == ImageOnly) {
    titleLayer_.attached = false;
    update();
    return;
  }
  const QSizeF ts = titleSize();
  const QPointF at = itemOrigin(imagePosition_, false, size(), ts, imageSize(), imageHugsTitle_, spacing_);
  titleLayer_.frame = QRectF(std::round(at.x()), std::round(at.y()), std::ceil(ts.width()), std::ceil(ts.height()));
  titleLayer_.string = text();
  titleLayer_.font = font();
  titleLayer_.attached = true;
  update();
}

QSize HLCustomButton::sizeHint() const {
  const QSizeF t = titleSize(), i = imageSize();
  return QSize(static_cast<int>(std::ceil(std::max(t.width(), i.width()))) + 24,
               static_cast<int>(std::ceil(std::max(t.height(), i.height()))) + 12);
}

// ---- Drawing ----------------------------------------------------------------------------------

void HLCustomButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(alpha_);
  const QRectF bounds(rect());
  QPainterPath shape;
  shape.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
  p.setClipPath(shape);  // the layer masks to its bounds

  if (QColor bg = presentColor(layer_, kBackgroundColor); bg.isValid()) p.fillPath(shape, bg);

  if (imageLayer_.attached && !image_.isNull()) {
    if (QColor c = presentColor(imageLayer_, kBackgroundColor); c.isValid()) {
      // The image colour shows through the image's opaque parts only.
      const qreal dpr = devicePixelRatioF();
      QImage silhouette(image_.toImage()
                            .scaled((imageMask_.size() * dpr).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied));
      silhouette.setDevicePixelRatio(dpr);
      QPainter tint(&silhouette);
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(QRectF(QPointF(0, 0), imageMask_.size()), c);
      tint.end();
      p.drawImage(imageMask_.topLeft(), silhouette);
    }
  }

  if (titleLayer_.attached) {
    if (QColor c = presentColor(titleLayer_, kForegroundColor); c.isValid()) {
      p.setFont(titleLayer_.font);
      p.setPen(c);
      // Drawn as plain text, never markup.
      p.drawText(titleLayer_.frame, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, titleLayer_.string);
    }
  }

  if (borderWidth_ > 0) {
    if (QColor c = presentColor(layer_, kBorderColor); c.isValid()) {
      p.setClipping(false);
      const double half = borderWidth_ / 2;
      const double r = std::max(0.0, cornerRadius_ - half);
      p.setPen(QPen(c, borderWidth_));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(bounds.adjusted(half, half, -half, -half), r, r);
    }
  }

  if (hasFocus()) keyboard_focus::drawRing(p, bounds, cornerRadius_);
}

void HLCustomButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  setupTitleLayer();  // a frame change lays out the title only
}

void HLCustomButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::FontChange) setupTitleLayer();
  // A disabled button is never hit: clicks go to what lies below.
  if (event->type() == QEvent::EnabledChange) setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
}

// ---- Mouse ------------------------------------------------------------------------------------

void HLCustomButton::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled() || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  event->accept();
  mouseDown_ = true;
  pointerInside_ = true;
  toggleState();
}

void HLCustomButton::mouseMoveEvent(QMouseEvent* event) {
  // While a press is held the pointer's moves come here; they stand in for the tracking area's
  // entered and exited events.
  event->accept();
  if (!trackingArea_) return;
  const bool inside = rect().contains(event->position().toPoint());
  if (inside && !pointerInside_) pointerEntered();
  if (!inside && pointerInside_) pointerExited();
}

void HLCustomButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  if (trackingArea_ && !pointerInside_) pointerEntered();
}

void HLCustomButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (trackingArea_ && pointerInside_) pointerExited();
}

void HLCustomButton::pointerExited() {
  pointerInside_ = false;
  if (!mouseDown_) return;
  mouseDown_ = false;  // the press is cancelled
  toggleState();
}

void HLCustomButton::pointerEntered() {
  pointerInside_ = true;
  if (mouseDown_) toggleState();
}

void HLCustomButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!mouseDown_) return;
  mouseDown_ = false;
  if (momentary_) toggleState();
  // The action may close and drop the window holding this button: nothing of the button is
  // touched after it.
  auto action = action_;
  if (action) action(this);
}

// ---- Keys -------------------------------------------------------------------------------------

void HLCustomButton::keyClick() {
  // A click: the press toggles the state, the release (of a momentary button) toggles it back,
  // then the action runs. Nothing of the button is touched after the action.
  toggleState();
  if (momentary_) toggleState();
  auto action = action_;
  if (action) action(this);
}
