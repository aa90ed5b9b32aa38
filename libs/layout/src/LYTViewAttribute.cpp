/*
 * Pairs a view with one layout attribute, plus a separate item that the platform constraint names.
 * Equality and hashing look only at the view and the attribute. Two attributes for the same view
 * and edge therefore compare equal even when their items differ.
 */
#include "LYTViewAttribute.h"

#include <cstdint>

LYTViewAttribute::LYTViewAttribute(const std::shared_ptr<layout::View>& view, layout::Attribute layoutAttribute)
    : LYTViewAttribute(view, view, layoutAttribute) {}

LYTViewAttribute::LYTViewAttribute(const std::shared_ptr<layout::View>& view, const std::shared_ptr<layout::View>& item,
                                   layout::Attribute layoutAttribute)
    : view_(view), item_(item), attribute_(layoutAttribute) {}

bool LYTViewAttribute::isSizeAttribute() const {
  return attribute_ == layout::Attribute::Width || attribute_ == layout::Attribute::Height;
}

bool LYTViewAttribute::isEqual(const LYTViewAttribute& other) const {
  if (this == &other) return true;
  return view() == other.view() && attribute_ == other.attribute_;
}

std::size_t LYTViewAttribute::hash() const {
  auto v = view();
  const std::uint64_t h = v ? static_cast<std::uint64_t>(v->hash()) : 0;
  // The two 32-bit halves of the view's hash are swapped before the attribute value is XORed in; a
  // missing view hashes as 0.
  const std::uint64_t rotated = (h << 32) | (h >> 32);
  return static_cast<std::size_t>(rotated ^ static_cast<std::uint64_t>(attribute_));
}
