// Popovers: a view controller's view in a Qt::Popup window next to an anchor. A transient popover
// closes when the user clicks outside it (the popup window's own behaviour).
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>

#include "appkit/nib.h"

namespace appkit {

// The edge of the anchor the popover prefers to open on, in the platform's numbering:
// 0 min-X, 1 min-Y (below the anchor), 2 max-X, 3 max-Y (above the anchor).
enum class RectEdge { minX = 0, minY = 1, maxX = 2, maxY = 3 };

enum class PopoverBehavior { applicationDefined = 0, transient = 1, semitransient = 2 };

class Popover {
 public:
  Popover();
  ~Popover();
  Popover(const Popover&) = delete;
  Popover& operator=(const Popover&) = delete;

  void setBehavior(PopoverBehavior behavior) { behavior_ = behavior; }
  PopoverBehavior behavior() const { return behavior_; }
  // The controller must outlive the popover's use of it; its view moves into the popover.
  void setContentViewController(ViewController* controller);
  ViewController* contentViewController() const { return content_; }

  // Opens the popover at `anchor` (a rectangle in Qt screen coordinates), the size its content
  // view has when it is first shown. When the preferred edge has no room on the screen, the
  // opposite one is used; an empty anchor (no status area) places the popover at the top-right of
  // the main screen. With `within` (the window the popover opens from, in screen coordinates), the
  // popover keeps inside that rectangle wherever it fits in it.
  void showRelativeToRect(const QRect& anchor, RectEdge preferredEdge, const QRect& within = QRect());
  void close();
  bool isShown() const;
  // The popup window (for tests and screenshots).
  QWidget* window() const { return window_.data(); }

  // Where a popover of `size` opens for `anchor` on a screen of `screen` (Qt coordinates).
  static QRect placement(const QRect& anchor, const QSize& size, RectEdge preferredEdge, const QRect& screen);

 private:
  PopoverBehavior behavior_ = PopoverBehavior::applicationDefined;
  ViewController* content_ = nullptr;
  QPointer<QWidget> window_;
};

}  // namespace appkit
