// Widgets placed by layout views: a container widget stands for the root of a view tree, and each
// bound widget takes the frame its view is given when the tree's constraints are solved. Every
// resize of the container (a window being resized) solves again with the new size.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>
#include <vector>

#include "layout/view.h"

namespace appkit {

class LayoutBinding : public QObject {
 public:
  // `root` must be the root of its tree; its frame is the container's rectangle at every layout.
  // The binding is a child of the container and goes with it.
  LayoutBinding(QWidget* container, std::shared_ptr<layout::View> root);
  ~LayoutBinding() override;

  const std::shared_ptr<layout::View>& root() const { return root_; }
  QWidget* container() const { return container_.data(); }

  // `widget` (inside the container) follows `view` (in the root's tree) from the next layout on;
  // binding a widget again moves it to the new view.
  void bind(QWidget* widget, const std::shared_ptr<layout::View>& view);
  void unbind(QWidget* widget);

  // Gives the root the container's size, solves the tree and sets the geometry of every bound
  // widget, in its parent widget's coordinates. Frames are rounded edge by edge, so neighbours
  // that touch in the solution touch on the screen.
  void layout();

  // The solved frame of `view` in the container's coordinates, rounded as widgets are placed.
  QRect containerRect(const std::shared_ptr<layout::View>& view) const;

 private:
  struct Bound {
    QPointer<QWidget> widget;
    std::weak_ptr<layout::View> view;
  };
  QPointer<QWidget> container_;
  std::shared_ptr<layout::View> root_;
  std::vector<Bound> bound_;
};

}  // namespace appkit
