/*
 * Turns constraints and the views they join into one-line text for debugging. Lookup tables name
 * relations, attributes and selected priorities. Helper functions name each object by its builder
 * key when it has one, and by class and address otherwise. description puts these pieces in a
 * fixed order between angle brackets. Numbers are formatted with std::to_chars, so the output does
 * not depend on the process locale.
 */
#include "LayoutConstraint+LYTDebugAdditions.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "LYTLayoutConstraint.h"
#include "View+LYTConstraints.h"

using layout::Attribute;
using layout::Relation;

namespace LYTDebugAdditions {

// Only these three relations are listed. description reads this table with at(), which throws
// std::out_of_range for any other relation value.
const std::map<Relation, std::string>& layoutRelationDescriptionsByValue() {
  static const std::map<Relation, std::string> table = {
      {Relation::Equal, "=="},
      {Relation::GreaterThanOrEqual, ">="},
      {Relation::LessThanOrEqual, "<="},
  };
  return table;
}

const std::map<Attribute, std::string>& layoutAttributeDescriptionsByValue() {
  static const std::map<Attribute, std::string> table = {
      {Attribute::Top, "top"},         {Attribute::Left, "left"},         {Attribute::Bottom, "bottom"},
      {Attribute::Right, "right"},     {Attribute::Leading, "leading"},   {Attribute::Trailing, "trailing"},
      {Attribute::Width, "width"},     {Attribute::Height, "height"},     {Attribute::CenterX, "centerX"},
      {Attribute::CenterY, "centerY"}, {Attribute::Baseline, "baseline"},
  };
  return table;
}

// Lookup is by exact value, so only these priorities get a name. description prints any other
// priority, such as 749, as a number, and skips the required priority altogether.
const std::map<layout::Priority, std::string>& layoutPriorityDescriptionsByValue() {
  static const std::map<layout::Priority, std::string> table = {
      {750, "high"},
      {510, "drag can resize window"},
      {501, "medium"},
      {500, "window size stay put"},
      {490, "drag cannot resize window"},
      {250, "low"},
      {50, "fitting size"},
      {1000, "required"},
  };
  return table;
}

namespace {

// An object shows as "Class:key" when its key holds something. Otherwise it shows as "Class:"
// followed by the address as %p prints it.
std::string withKeyOrAddress(const char* className, const LYTObject& key, const void* address) {
  if (!key.isNothing()) return std::string(className) + ":" + key.description();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", address);
  return std::string(className) + ":" + buf;
}

// A number as "%g" prints it in the C locale, whatever the process's locale (whose decimal
// separator may be a comma).
std::string shortNumber(double value) {
  char buf[64];
  // General format with precision 6 matches %g: 0.25 gives "0.25" and 1234567 gives "1.23457e+06".
  // A failed conversion gives an empty string.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// A number as the platform describes it: the shortest text that reads back as the same value.
std::string numberDescription(double value) {
  char buf[64];
  // With no format given, to_chars picks the shortest form that reads back as the same value, so
  // 0.1 gives "0.1" rather than a long expansion.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string attributeText(Attribute attribute) {
  const auto& table = layoutAttributeDescriptionsByValue();
  auto it = table.find(attribute);
  // Codes the table does not name are shown by number.
  return it != table.end() ? it->second : std::to_string(static_cast<std::int64_t>(attribute));
}

}  // namespace

std::string descriptionForObject(const layout::View* view) {
  if (!view) return "(null)";
  // Every view answers the builder's key, through the shared pointer it lives in.
  auto owned = std::const_pointer_cast<layout::View>(view->weak_from_this().lock());
  // A view not owned by a shared pointer locks to null and falls back to its address. Looking up
  // the key also creates the view's entry in the builder's table.
  return withKeyOrAddress(view->className(), owned ? lyt_key(owned) : LYTObject(), view);
}

std::string descriptionForObject(const layout::LayoutConstraint* constraint) {
  if (!constraint) return "(null)";
  // Only constraints of this subclass carry a key; any other subclass is shown by address.
  const auto* keyed = dynamic_cast<const LYTLayoutConstraint*>(constraint);
  return withKeyOrAddress(constraint->className(), keyed ? keyed->lyt_key() : LYTObject(), constraint);
}

// Each piece is appended only when it carries information. For example, multiplier 0.5 and
// constant 15 against a second item's right edge end in "== Class:S.right * 0.5 + 15", while
// multiplier 1 and required priority add nothing.
std::string description(const layout::LayoutConstraint& constraint) {
  std::string out = "<";
  out += descriptionForObject(&constraint);
  out += " " + descriptionForObject(constraint.firstItem().get());
  if (constraint.firstAttribute() != Attribute::NotAnAttribute) out += "." + attributeText(constraint.firstAttribute());
  out += " " + layoutRelationDescriptionsByValue().at(constraint.relation());
  if (auto second = constraint.secondItem()) out += " " + descriptionForObject(second.get());
  if (constraint.secondAttribute() != Attribute::NotAnAttribute) {
    out += "." + attributeText(constraint.secondAttribute());
  }
  if (constraint.multiplier() != 1.0) out += " * " + shortNumber(constraint.multiplier());
  const double constant = constraint.constant();
  // With no second attribute, the constant is the whole right-hand side, so it is printed even
  // when zero, as in "a.width == 40". Otherwise a zero constant is omitted and the sign becomes an
  // operator, so -5 reads " - 5".
  if (constraint.secondAttribute() == Attribute::NotAnAttribute) {
    out += " " + shortNumber(constant);
  } else if (constant != 0.0) {
    out += constant < 0 ? " - " : " + ";
    out += shortNumber(std::fabs(constant));
  }
  if (constraint.priority() != layout::priority::required) {
    const auto& table = layoutPriorityDescriptionsByValue();
    auto it = table.find(constraint.priority());
    out += " ^" + (it != table.end() ? it->second : numberDescription(constraint.priority()));
  }
  return out + ">";
}

}  // namespace LYTDebugAdditions
