/*
 * Shows a view controller's view in a window placed beside an anchor rectangle. The window is
 * built on the first show after the controller is set, takes the view into its layout, and is
 * deleted when the controller changes or the popover goes away. Each show computes a size, chooses
 * the bounds to place in, and asks placement for the frame. placement picks a side from the
 * preferred edge and the room on each side, centres along the other axis, then pulls the frame
 * back onto the bounds.
 */
#include "appkit/popover.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace appkit {

Popover::Popover() = default;

// Deleting the window also deletes the content view, which the layout made its child.
Popover::~Popover() { delete window_.data(); }

void Popover::setContentViewController(ViewController* controller) {
  content_ = controller;
  if (window_) {
    // Nulled so the next show builds a window around the new controller's view.
    delete window_.data();
    window_ = nullptr;
  }
}

QRect Popover::placement(const QRect& anchor, const QSize& size, RectEdge edge, const QRect& screen) {
  if (anchor.isEmpty()) {
    // With no anchor the frame sits in the top-right corner: screen right 1919 and width 300 put
    // its left edge at 1620.
    return QRect(QPoint(screen.right() - size.width() + 1, screen.top()), size);
  }
  QRect r(QPoint(0, 0), size);
  auto centreX = [&] { r.moveLeft(anchor.center().x() - size.width() / 2); };
  auto centreY = [&] { r.moveTop(anchor.center().y() - size.height() / 2); };
  const bool roomAbove = anchor.top() - size.height() >= screen.top();
  const bool roomBelow = anchor.bottom() + size.height() <= screen.bottom();
  const bool roomLeft = anchor.left() - size.width() >= screen.left();
  const bool roomRight = anchor.right() + size.width() <= screen.right();
  switch (edge) {
    case RectEdge::maxY:  // above (y grows upwards on the platform)
    case RectEdge::minY:  // below
    {
      // maxY goes above unless there is room only below; minY goes above only when there is room
      // above and none below.
      bool above = edge == RectEdge::maxY ? (roomAbove || !roomBelow) : (!roomBelow && roomAbove);
      centreX();
      if (above) {
        r.moveBottom(anchor.top() - 1);
      } else {
        r.moveTop(anchor.bottom() + 1);
      }
      break;
    }
    case RectEdge::minX:
    case RectEdge::maxX: {
      // Same rule across: minX goes left unless there is room only right, maxX goes left only when
      // there is no room right but room left.
      bool left = edge == RectEdge::minX ? (roomLeft || !roomRight) : (!roomRight && roomLeft);
      centreY();
      if (left) {
        r.moveRight(anchor.left() - 1);
      } else {
        r.moveLeft(anchor.right() + 1);
      }
      break;
    }
  }
  // Keep the popover on the screen.
  if (r.right() > screen.right()) r.moveRight(screen.right());
  // Right is pulled in before left, so a frame wider than the screen keeps its left edge on it;
  // bottom and top work the same way.
  if (r.left() < screen.left()) r.moveLeft(screen.left());
  if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
  if (r.top() < screen.top()) r.moveTop(screen.top());
  return r;
}

void Popover::showRelativeToRect(const QRect& anchor, RectEdge preferredEdge, const QRect& within) {
  if (!content_) return;
  if (!window_) {
    auto* w = new QWidget(nullptr, behavior_ == PopoverBehavior::applicationDefined ? Qt::Tool | Qt::FramelessWindowHint
                                                                                    : Qt::Popup);
    // The window is the content view's size: its controller framed the view (a window left to
    // size itself from a view that can grow would add room beside it).
    const QSize size = content_->view()->size();
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_->view());  // the window now owns the view
    w->resize(size);
    window_ = w;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, a fixed 1024×768 area stands in for it.
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // Grown to the layout's minimum size hint, so the content is never placed smaller than it can
  // lay out.
  const QSize size = window_->size().expandedTo(window_->minimumSizeHint());
  const QRect bounds = within.intersected(available);
  // within is honoured only if the popover fits in its overlap with the available area; otherwise
  // the whole available area is used.
  const bool fitsWithin = bounds.width() >= size.width() && bounds.height() >= size.height();
  window_->setGeometry(placement(anchor, size, preferredEdge, fitsWithin ? bounds : available));
  window_->show();
  window_->raise();
}

void Popover::close() {
  if (window_) window_->close();
}

bool Popover::isShown() const { return window_ && window_->isVisible(); }

}  // namespace appkit
