/*
 * Groups several builder constraints so that one chained call reaches them all. Creating a group
 * makes it the delegate of each child. A child that turns into a group of its own, or that asks
 * for a further attribute, reports back through the delegate calls. The group then either swaps
 * the result into its child list or forwards the request to its own delegate and adopts what comes
 * back. Every modifier and setter fans out to the children through forEachChild and hands back the
 * group, so a chain keeps acting on the whole set.
 */
#include "LYTCompositeConstraint.h"

#include <algorithm>
#include <string>

std::shared_ptr<LYTCompositeConstraint> LYTCompositeConstraint::initWithChildren(
    std::vector<LYTConstraintRef> children) {
  auto group = std::make_shared<LYTCompositeConstraint>();
  group->children_ = std::move(children);
  // Each child's delegate becomes the group, so its replacement and add requests come here rather
  // than going to whoever made it.
  for (const auto& child : group->children_) child->setDelegate(group);
  return group;
}

void LYTCompositeConstraint::constraintShouldBeReplacedWithConstraint(const LYTConstraintRef& constraint,
                                                                      const LYTConstraintRef& replacement) {
  // Only the first matching pointer is swapped; a constraint that is not a child is ignored.
  auto it = std::find(children_.begin(), children_.end(), constraint);
  if (it != children_.end()) *it = replacement;
}

// The asking child is ignored. The group's own delegate creates the new attribute on behalf of the
// group, and the group adopts it as a further child. Without a delegate, or when the delegate
// returns nothing, the group stays as it was and null is returned.
LYTConstraintRef LYTCompositeConstraint::constraintAddConstraintWithLayoutAttribute(const LYTConstraintRef&,
                                                                                    layout::Attribute attribute) {
  auto owner = delegate();
  if (!owner) return nullptr;
  LYTConstraintRef added = owner->constraintAddConstraintWithLayoutAttribute(me(), attribute);
  if (!added) return nullptr;
  // A maker delegate asked by a group returns the new constraint without recording it, so the
  // group takes ownership here: it becomes the delegate and the child is appended.
  added->setDelegate(me());
  children_.push_back(added);
  return added;
}

LYTConstraint::DoubleBlock LYTCompositeConstraint::multipliedBy() {
  auto group = me();
  return [group](double m) -> LYTConstraintRef {
    group->forEachChild([m](const LYTConstraintRef& c) { c->multipliedBy()(m); });
    return group;
  };
}

LYTConstraint::DoubleBlock LYTCompositeConstraint::dividedBy() {
  auto group = me();
  return [group](double d) -> LYTConstraintRef {
    group->forEachChild([d](const LYTConstraintRef& c) { c->dividedBy()(d); });
    return group;
  };
}

LYTConstraint::PriorityBlock LYTCompositeConstraint::priority() {
  auto group = me();
  return [group](layout::Priority p) -> LYTConstraintRef {
    group->forEachChild([p](const LYTConstraintRef& c) { c->priority()(p); });
    return group;
  };
}

LYTConstraint::RelationBlock LYTCompositeConstraint::equalToWithRelation() {
  auto group = me();
  return [group](const LYTObject& object, layout::Relation relation) -> LYTConstraintRef {
    // Children given an array replace themselves with groups meanwhile: walk a snapshot.
    group->forEachChild([&](const LYTConstraintRef& c) { c->equalToWithRelation()(object, relation); });
    return group;
  };
}

// Returns the group rather than the new child, so further attribute calls in the chain keep
// extending the same group.
LYTConstraintRef LYTCompositeConstraint::addConstraintWithLayoutAttribute(layout::Attribute attribute) {
  constraintAddConstraintWithLayoutAttribute(me(), attribute);
  return me();
}

LYTConstraintRef LYTCompositeConstraint::animator() {
  forEachChild([](const LYTConstraintRef& c) { c->animator(); });
  return me();
}

LYTConstraint::ObjectBlock LYTCompositeConstraint::key() {
  auto group = me();
  return [group](const LYTObject& key) -> LYTConstraintRef {
    group->key_ = key;
    const std::string base = key.description();
    std::size_t i = 0;
    group->forEachChild([&](const LYTConstraintRef& c) {
      // Children get indexed keys in child order, e.g. the key "box" on a two-child group gives
      // "box[0]" and "box[1]".
      c->key()(LYTObject(base + "[" + std::to_string(i++) + "]"));
    });
    return group;
  };
}

void LYTCompositeConstraint::setInsets(layout::EdgeInsets insets) {
  forEachChild([&](const LYTConstraintRef& c) { c->setInsets(insets); });
}
void LYTCompositeConstraint::setInset(double inset) {
  forEachChild([&](const LYTConstraintRef& c) { c->setInset(inset); });
}
void LYTCompositeConstraint::setOffset(double offset) {
  forEachChild([&](const LYTConstraintRef& c) { c->setOffset(offset); });
}
void LYTCompositeConstraint::setSizeOffset(layout::Size sizeOffset) {
  forEachChild([&](const LYTConstraintRef& c) { c->setSizeOffset(sizeOffset); });
}
void LYTCompositeConstraint::setCenterOffset(layout::Point centerOffset) {
  forEachChild([&](const LYTConstraintRef& c) { c->setCenterOffset(centerOffset); });
}

void LYTCompositeConstraint::activate() {
  forEachChild([](const LYTConstraintRef& c) { c->activate(); });
}
void LYTCompositeConstraint::deactivate() {
  forEachChild([](const LYTConstraintRef& c) { c->deactivate(); });
}
void LYTCompositeConstraint::install() {
  // Each child is given the group's update mode just before it installs, since only the group was
  // told that mode.
  forEachChild([this](const LYTConstraintRef& c) {
    c->setUpdateExisting(updateExisting());
    c->install();
  });
}
void LYTCompositeConstraint::uninstall() {
  forEachChild([](const LYTConstraintRef& c) { c->uninstall(); });
}
