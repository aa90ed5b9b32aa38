#include "appkit/layout_binding.h"

#include <QEvent>
#include <algorithm>
#include <cmath>

#include "appkit/event_hook.h"

namespace appkit {

LayoutBinding::LayoutBinding(QWidget* container, std::shared_ptr<layout::View> root)
    : QObject(container), container_(container), root_(std::move(root)) {
  if (!container_) return;
  new EventHook(
      container_,
      [this](QObject*, QEvent* event) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) layout();
        return false;
      },
      this);
}

LayoutBinding::~LayoutBinding() = default;

void LayoutBinding::bind(QWidget* widget, const std::shared_ptr<layout::View>& view) {
  if (!widget || !view) return;
  unbind(widget);
  bound_.push_back({widget, view});
}

void LayoutBinding::unbind(QWidget* widget) {
  bound_.erase(std::remove_if(bound_.begin(), bound_.end(),
                              [widget](const Bound& b) { return !b.widget || b.widget.data() == widget; }),
               bound_.end());
}

QRect LayoutBinding::containerRect(const std::shared_ptr<layout::View>& view) const {
  // Frames are relative to superviews; the root's own origin is the container's.
  double x = 0.0, y = 0.0;
  for (auto v = view; v && v != root_; v = v->superview()) {
    x += v->frame().origin.x;
    y += v->frame().origin.y;
  }
  const layout::Size size = view ? view->frame().size : layout::Size{};
  const long left = std::lround(x), top = std::lround(y);
  const long right = std::lround(x + size.width), bottom = std::lround(y + size.height);
  return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
               static_cast<int>(bottom - top));
}

void LayoutBinding::layout() {
  if (!container_ || !root_) return;
  root_->setFrame(layout::Rect{{0, 0},
                               {static_cast<double>(container_->width()), static_cast<double>(container_->height())}});
  root_->layoutSubtreeIfNeeded();
  // Outer widgets first, so that an inner one is placed within its parent's new geometry.
  std::vector<Bound> order(bound_);
  auto depth = [](const QWidget* w) {
    int d = 0;
    for (; w; w = w->parentWidget()) ++d;
    return d;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&depth](const Bound& a, const Bound& b) { return depth(a.widget) < depth(b.widget); });
  for (const auto& b : order) {
    auto view = b.view.lock();
    if (!b.widget || !view) continue;
    // Only views of this tree are placed; one removed from it keeps its widget where it was.
    if (!view->isDescendantOf(*root_)) continue;
    QRect r = containerRect(view);
    QWidget* parent = b.widget->parentWidget();
    if (parent && parent != container_.data() && container_->isAncestorOf(parent)) {
      r.translate(-parent->mapTo(container_.data(), QPoint(0, 0)));
    }
    b.widget->setGeometry(r);
  }
}

}  // namespace appkit
