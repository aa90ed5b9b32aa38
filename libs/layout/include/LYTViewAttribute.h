#pragma once
// One layout attribute of one view: the second side of a relation, or the first side of a view
// constraint. Refers to its view without keeping it alive.

#include <cstddef>
#include <memory>

#include "layout/view.h"

class LYTViewAttribute {
 public:
  // The item is the view itself.
  LYTViewAttribute(const std::shared_ptr<layout::View>& view, layout::Attribute layoutAttribute);
  LYTViewAttribute(const std::shared_ptr<layout::View>& view, const std::shared_ptr<layout::View>& item,
                   layout::Attribute layoutAttribute);

  static std::shared_ptr<LYTViewAttribute> initWithView(const std::shared_ptr<layout::View>& view,
                                                        layout::Attribute layoutAttribute) {
    return std::make_shared<LYTViewAttribute>(view, layoutAttribute);
  }

  std::shared_ptr<layout::View> view() const { return view_.lock(); }
  std::shared_ptr<layout::View> item() const { return item_.lock(); }
  layout::Attribute layoutAttribute() const { return attribute_; }

  // Width and height only.
  bool isSizeAttribute() const;
  // The identical view and the same attribute.
  bool isEqual(const LYTViewAttribute& other) const;
  std::size_t hash() const;

 private:
  std::weak_ptr<layout::View> view_;
  std::weak_ptr<layout::View> item_;
  layout::Attribute attribute_;
};
