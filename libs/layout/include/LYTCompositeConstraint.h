#pragma once
// A group of constraints that passes every step on to each of its children, so that one chain
// sets up several attributes at once. Children are replaced in place and new ones appended;
// installing the group installs each child.

#include <vector>

#include "LYTConstraint.h"

class LYTCompositeConstraint : public LYTConstraint, public LYTConstraintDelegate {
 public:
  // Takes a copy of the list and becomes the delegate of every child.
  static std::shared_ptr<LYTCompositeConstraint> initWithChildren(std::vector<LYTConstraintRef> children);

  // A constraint that is not a child leaves the list as it is.
  void constraintShouldBeReplacedWithConstraint(const LYTConstraintRef& constraint,
                                                const LYTConstraintRef& replacement) override;
  // Asks the group's own delegate for the new constraint (nothing without a delegate), adopts
  // it and appends it to the children.
  LYTConstraintRef constraintAddConstraintWithLayoutAttribute(const LYTConstraintRef& constraint,
                                                              layout::Attribute attribute) override;

  DoubleBlock multipliedBy() override;
  DoubleBlock dividedBy() override;
  PriorityBlock priority() override;
  RelationBlock equalToWithRelation() override;
  LYTConstraintRef addConstraintWithLayoutAttribute(layout::Attribute attribute) override;
  LYTConstraintRef animator() override;
  // Keys the group and numbers its children: key[0], key[1], ...
  ObjectBlock key() override;

  void setInsets(layout::EdgeInsets insets) override;
  void setInset(double inset) override;
  void setOffset(double offset) override;
  void setSizeOffset(layout::Size sizeOffset) override;
  void setCenterOffset(layout::Point centerOffset) override;

  void activate() override;
  void deactivate() override;
  // Each child is installed with the group's `updateExisting`.
  void install() override;
  void uninstall() override;

  const LYTObject& lyt_key() const { return key_; }
  void setLyt_key(LYTObject key) { key_ = std::move(key); }
  const std::vector<LYTConstraintRef>& childConstraints() const { return children_; }
  void setChildConstraints(std::vector<LYTConstraintRef> children) { children_ = std::move(children); }

 private:
  std::shared_ptr<LYTCompositeConstraint> me() {
    return std::static_pointer_cast<LYTCompositeConstraint>(shared_from_this());
  }
  template <class F>
  void forEachChild(F&& f) {
    for (const auto& child : std::vector<LYTConstraintRef>(children_)) f(child);
  }

  std::vector<LYTConstraintRef> children_;
  LYTObject key_;
};
