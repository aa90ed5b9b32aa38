/*
 * Draws and drives a push button whose look is picked from a four-entry array indexed by the
 * button state. Pointer events, key clicks and setters change buttonState_ through setButtonState,
 * which calls updateButtonApperaceWithState. That method copies the chosen Look into the layer
 * fields, the shown image and the title colour, and paintEvent draws only from those copied
 * fields. A release over the button, or a key click, flips selection when canSelected_ is set and
 * queues the action on the main queue, so the action runs after the event has returned.
 * commonInitialize fills unset widths and colours before any look is applied.
 */
#include "HLMainCustomButton.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <mutex>

#include "HLKeyboardFocus.h"
#include "appkit/workspace.h"
#include "dispatch/main_queue.h"

namespace {

// Fully transparent: paintEvent skips any fill, stroke or title whose colour has alpha 0, so this
// colour hides that part.
QColor clearColor() { return QColor::fromRgbF(0, 0, 0, 0); }

// Space between the image and the title.
constexpr int kImageTitleGap = 4;

}  // namespace

// Only the normal title colour depends on the origin. It is set before commonInitialize so that
// call keeps it instead of turning the still-invalid colour clear.
HLMainCustomButton::HLMainCustomButton(QWidget* parent, Origin origin) : QPushButton(parent) {
  if (origin == Origin::interfaceFile) looks_[normal].titleColor = QColor::fromRgbF(0, 0, 0);
  commonInitialize();
  // A button placed in a view shows the look of its state, as when it moves into a superview.
  if (parent) updateButtonApperaceWithState(buttonState_);
}

void HLMainCustomButton::registerViewClass() {
  static std::once_flag once;
  // call_once registers the factory at most once, however often or from however many threads this
  // is called; buttons it creates get the interface-file origin.
  std::call_once(once, [] {
    appkit::registerViewClass("HLMainCustomButton", [](QWidget* parent) -> QWidget* {
      return new HLMainCustomButton(parent, Origin::interfaceFile);
    });
  });
}

void HLMainCustomButton::commonInitialize() {
  // Unset widths become 1, the selected state's 2; unset colours become clear.
  for (Look& look : looks_) {
    // The pointer comparison finds the selected entry. Example: a zero-width selected look gets 2
    // and a zero-width normal look gets 1, while an explicit width such as 3 is kept.
    if (look.borderWidth == 0) look.borderWidth = &look == &looks_[selectedState] ? 2.0 : 1.0;
    for (QColor* color : {&look.borderColor, &look.titleColor, &look.backgroundColor}) {
      // A default-constructed QColor is invalid and becomes clear here, so paintEvent's alpha
      // checks see a real colour.
      if (!color->isValid()) *color = clearColor();
    }
  }
  // The header default is false, so every constructed button starts as a toggle.
  canSelected_ = true;
  initializeUI();
}

void HLMainCustomButton::initializeUI() {
  // A momentary push-in button with a textured square bezel and no border: only the image, the
  // title and the layer are drawn. Tab reaches it (a click leaves the focus where it was); Space
  // and Enter press it.
  setFlat(true);
  // Space and Enter go to keyClick rather than to QPushButton's click, so the same state rules as
  // a pointer release apply.
  keyboard_focus::clickWithKeys(this, [this] { keyClick(); });
  // Does nothing while the title is still empty (see setFontColor); setTitle colours the title
  // once it exists.
  setFontColor(looks_[normal].titleColor);
}

// ---- State ---------------------------------------------------------------------------------------

void HLMainCustomButton::setButtonState(unsigned long state) {
  // An unchanged state returns early and reapplies nothing; after editing a Look, call
  // updateButtonApperaceWithState to refresh.
  if (state == buttonState_) return;
  buttonState_ = state;
  // selected_ follows the state, so setting any state other than 3 from outside clears the
  // selection.
  selected_ = state == selectedState;
  updateButtonApperaceWithState(state);
}

void HLMainCustomButton::setCanSelected(bool on) {
  canSelected_ = on;
  updateButtonApperaceWithState(buttonState_);
}

void HLMainCustomButton::setHasBorder(bool on) {
  hasBorder_ = on;
  updateButtonApperaceWithState(buttonState_);
}

void HLMainCustomButton::updateButtonApperaceWithState(unsigned long state) {
  static const Look kNoLook;  // no such state: no radius, no width, no colours, no image
  // A state outside 0 to 3 uses the empty look instead of reading past the array.
  const Look& look = state < looks_.size() ? looks_[state] : kNoLook;
  // A state's own image replaces defaultImage_, so a state without an image keeps showing the last
  // one; this also replaces any image set through setImage or setImageName.
  if (!look.image.isNull()) defaultImage_ = look.image;
  if (!defaultImage_.isNull()) setImage(defaultImage_);
  setFontColor(look.titleColor);
  // Without hasBorder_ the layer is square and unbordered whatever the look says; the background
  // colour still follows the look.
  if (hasBorder_) {
    layerCornerRadius_ = look.cornerRadius;
    layerBorderWidth_ = look.borderWidth;
    layerBorderColor_ = look.borderColor;
  } else {
    layerCornerRadius_ = 0;
    layerBorderWidth_ = 0;
    layerBorderColor_ = clearColor();
  }
  layerBackgroundColor_ = look.backgroundColor;
  update();
}

// ---- Title ----------------------------------------------------------------------------------------

void HLMainCustomButton::setTitle(const QString& title) {
  setText(title);
  // Uses the normal colour even when another state is shown; the next state change applies that
  // state's colour.
  setFontColor(looks_[normal].titleColor);
}

void HLMainCustomButton::setFontColor(const QColor& color) {
  // With an empty title fontColor_ stays as it was, so a colour passed before any title exists is
  // dropped.
  if (text().isEmpty()) return;
  // fontColor() reports black while fontColor_ is invalid, so asking for black first leaves
  // fontColor_ invalid and skips the repaint.
  if (fontColor() == color) return;
  fontColor_ = color;
  update();
}

// ---- Images ---------------------------------------------------------------------------------------

void HLMainCustomButton::setImage(const QPixmap& image) {
  // image_ is what paintEvent draws; defaultImage_ is left unchanged.
  image_ = image;
  update();
}

void HLMainCustomButton::setImageName(const QString& name) {
  imageName_ = name;
  // An empty name clears the image rather than looking up an image with no name.
  setImage(name.isEmpty() ? QPixmap() : appkit::imageNamed(name.toStdString()));
}

void HLMainCustomButton::setImagePosition(int position) {
  imagePosition_ = position;
  update();
}

void HLMainCustomButton::setImageScaling(int scaling) {
  imageScaling_ = scaling;
  update();
}

// ---- Action ---------------------------------------------------------------------------------------

void HLMainCustomButton::setActionHandler(std::function<void(QWidget*)> handler) {
  // Adapts the QWidget-typed handler to the same slot setAction uses, so either setter replaces
  // the other's action.
  action_ = [handler = std::move(handler)](HLMainCustomButton* sender) { handler(sender); };
}

void HLMainCustomButton::sendActionLater() {
  // With no action nothing is queued.
  if (!action_) return;
  // The QPointer turns null if the button is destroyed before the queued block runs, and the block
  // then does nothing.
  QPointer<HLMainCustomButton> self(this);
  dispatch::mainQueue().async([self] {
    // action_ is checked again because it may have been cleared between the click and this turn of
    // the queue.
    if (self && self->action_) {
      auto action = self->action_;  // the action may replace itself
      action(self.data());
    }
  });
}

// ---- Pointer --------------------------------------------------------------------------------------

void HLMainCustomButton::mouseEntered() {
  hover_ = true;
  // A selected button keeps its selected look while the pointer moves over it and away.
  if (!selected_) setButtonState(hoverState);
}

void HLMainCustomButton::mouseExited() {
  hover_ = false;
  if (!selected_) setButtonState(normal);
}

void HLMainCustomButton::enterEvent(QEnterEvent*) { mouseEntered(); }

void HLMainCustomButton::leaveEvent(QEvent*) { mouseExited(); }

void HLMainCustomButton::mousePressEvent(QMouseEvent* event) {
  // Only the primary button presses; the others pass to the view below.
  if (event->button() != Qt::LeftButton) {
    // Ignoring lets the press propagate to the parent widget.
    event->ignore();
    return;
  }
  // The platform's own press handling (tracking, its highlight, clicked signals) is not run.
  event->accept();
  mouseUp_ = false;
  // Press feedback appears only on an enabled, unselected button.
  if (isEnabled() && !selected_) setButtonState(highlight);
}

// Moves are accepted and nothing else is done, so QPushButton's own drag handling does not run.
void HLMainCustomButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void HLMainCustomButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  event->accept();
  mouseUp_ = true;
  // A disabled button records the release but changes no state and sends no action.
  if (!isEnabled()) return;
  // Example: a non-toggling button released over itself shows normal (0), not hover, until the
  // pointer enters again; a selected one stays selected.
  if (!canSelected_) {
    if (!selected_) setButtonState(normal);
  } else if (hover_) {
    // Released over a toggling button, normal becomes selected (3) and selected becomes normal
    // (0); released elsewhere, only an unselected button returns to normal.
    selected_ = !selected_;
    setButtonState(selected_ ? selectedState : normal);
  } else {
    if (!selected_) setButtonState(normal);
  }
  // The action is queued only when the release happens over the button, whether or not it toggles.
  if (hover_ && isEnabled()) sendActionLater();
}

// ---- Keys -----------------------------------------------------------------------------------------

void HLMainCustomButton::keyClick() {
  // A press with the pointer over the button, released there: the same state and the same action.
  if (canSelected_) {
    selected_ = !selected_;
    // Example: a selected button under the pointer becomes hoverState (1), and away from it
    // becomes normal (0); a non-toggling button keeps its state, but the action is still queued.
    setButtonState(selected_ ? selectedState : (hover_ ? hoverState : normal));
  }
  sendActionLater();
}

bool HLMainCustomButton::event(QEvent* event) {
  // The base class runs first so parentWidget() already names the new parent; a button taken out
  // of every parent keeps its look.
  const bool handled = QPushButton::event(event);
  // The look is applied again when the button moves into another view.
  if (event->type() == QEvent::ParentChange && parentWidget()) updateButtonApperaceWithState(buttonState_);
  return handled;
}

// ---- Drawing --------------------------------------------------------------------------------------

void HLMainCustomButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds = rect();

  // The layer: background, then border, both following the corner radius.
  const double inset = layerBorderWidth_ / 2;
  QPainterPath shape;
  shape.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), layerCornerRadius_, layerCornerRadius_);
  if (layerBackgroundColor_.alpha() > 0) p.fillPath(shape, layerBackgroundColor_);
  if (layerBorderWidth_ > 0 && layerBorderColor_.alpha() > 0) {
    p.strokePath(shape, QPen(layerBorderColor_, layerBorderWidth_));
  }

  // The image and the title, laid out by the image position.
  const bool showImage = !image_.isNull() && imagePosition_ != noImage;
  const bool showTitle = !text().isEmpty() && imagePosition_ != imageOnly;
  const QFontMetrics metrics(font());
  // Width is the title's advance and height the font's line height.
  const QSize titleSize = showTitle ? QSize(metrics.horizontalAdvance(text()), metrics.height()) : QSize();
  QSizeF imageSize = showImage ? QSizeF(image_.deviceIndependentSize()) : QSizeF();
  if (showImage) {
    QSizeF room = bounds.size();
    // The image's room loses the title and the gap along the stacking axis, floored at 0. Example:
    // 100-high bounds, a 17-high title, image above: 100 − 17 − 4 = 79.
    if (showTitle && (imagePosition_ == imageAbove || imagePosition_ == imageBelow)) {
      room.setHeight(std::max(0.0, room.height() - titleSize.height() - kImageTitleGap));
    } else if (showTitle && (imagePosition_ == imageLeft || imagePosition_ == imageRight)) {
      room.setWidth(std::max(0.0, room.width() - titleSize.width() - kImageTitleGap));
    }
    // axesIndependently stretches to the room, scaleNone keeps the natural size, and
    // proportionallyUpOrDown fits keeping aspect. Any other value only shrinks: a 40×20 image in a
    // 30×30 room becomes 30×15, while a 20×10 image stays.
    switch (imageScaling_) {
      case axesIndependently: imageSize = room; break;
      case scaleNone: break;
      case proportionallyUpOrDown: imageSize = imageSize.scaled(room, Qt::KeepAspectRatio); break;
      default:
        if (imageSize.width() > room.width() || imageSize.height() > room.height()) {
          imageSize = imageSize.scaled(room, Qt::KeepAspectRatio);
        }
        break;
    }
  }
  QRectF imageRect{QPointF(), imageSize};
  QRectF titleRect{QPointF(), QSizeF(titleSize)};
  const QPointF centre = bounds.center();
  auto centreOn = [](QRectF& r, QPointF c) { r.moveCenter(c); };
  // When stacked, image, gap and title are centred as one block; with overlap, or only one of them
  // shown, each is centred on the widget by itself.
  if (showImage && showTitle && imagePosition_ != imageOverlaps) {
    const double gap = kImageTitleGap;
    if (imagePosition_ == imageAbove || imagePosition_ == imageBelow) {
      // Example: a 32-high image, gap 4 and a 16-high title total 52; on a 100-high button top is
      // 50 − 26 = 24, so an image above sits at 24 and the title at 24 + 32 + 4 = 60.
      const double total = imageSize.height() + gap + titleSize.height();
      const double top = centre.y() - total / 2;
      const bool imageFirst = imagePosition_ == imageAbove;
      imageRect.moveTopLeft(QPointF(centre.x() - imageSize.width() / 2,
                                    imageFirst ? top : top + titleSize.height() + gap));
      titleRect.moveTopLeft(QPointF(centre.x() - titleSize.width() / 2,
                                    imageFirst ? top + imageSize.height() + gap : top));
    } else {
      const double total = imageSize.width() + gap + titleSize.width();
      const double left = centre.x() - total / 2;
      // imageLeft and any position number not handled above lay out with the image first.
      const bool imageFirst = imagePosition_ != imageRight;
      imageRect.moveTopLeft(QPointF(imageFirst ? left : left + titleSize.width() + gap,
                                    centre.y() - imageSize.height() / 2));
      titleRect.moveTopLeft(QPointF(imageFirst ? left + imageSize.width() + gap : left,
                                    centre.y() - titleSize.height() / 2));
    }
  } else {
    centreOn(imageRect, centre);
    centreOn(titleRect, centre);
  }
  // The whole pixmap is scaled into imageRect.
  if (showImage) p.drawPixmap(imageRect, image_, QRectF(image_.rect()));
  if (showTitle && fontColor().alpha() > 0) {
    p.setPen(fontColor());
    p.setFont(font());
    p.drawText(titleRect, Qt::AlignCenter | Qt::TextSingleLine, text());
  }
  // The focus ring follows the corner radius, with at least 4.
  if (hasFocus()) keyboard_focus::drawRing(p, bounds, std::max(layerCornerRadius_, 4.0));
}
