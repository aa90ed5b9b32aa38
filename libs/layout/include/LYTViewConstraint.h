#pragma once
// A single constraint: the first view attribute related to a second view attribute, to the
// first view's superview or to a constant. Installing it creates one platform constraint and
// adds it to the view that must hold it (or, when updating, changes the constant of an equal
// one already there). The constraint is then kept in its first view's installed set until it is
// uninstalled.

#include <memory>
#include <unordered_set>
#include <vector>

#include "LYTConstraint.h"
#include "LYTLayoutConstraint.h"
#include "LYTViewAttribute.h"

class LYTViewConstraint;
using LYTViewConstraintRef = std::shared_ptr<LYTViewConstraint>;

class LYTViewConstraint : public LYTConstraint {
 public:
  explicit LYTViewConstraint(std::shared_ptr<LYTViewAttribute> firstViewAttribute);
  static LYTViewConstraintRef initWithFirstViewAttribute(std::shared_ptr<LYTViewAttribute> firstViewAttribute) {
    return std::make_shared<LYTViewConstraint>(std::move(firstViewAttribute));
  }
  // Same first attribute (shared), constant, relation, priority, multiplier and delegate; not
  // the second attribute, key, animator flag, update flag or installation.
  LYTViewConstraintRef copy() const;

  // The constraints installed with `view` as first item, in no defined order.
  static std::vector<LYTViewConstraintRef> installedConstraintsForView(const std::shared_ptr<layout::View>& view);

  const std::shared_ptr<LYTViewAttribute>& firstViewAttribute() const { return first_; }
  const std::shared_ptr<LYTViewAttribute>& secondViewAttribute() const { return second_; }
  // A value sets the constant, a view relates to its attribute of the same code, a view
  // attribute is kept as it is; anything else is ignored.
  void setSecondViewAttribute(const LYTObject& second);

  layout::Relation layoutRelation() const { return relation_; }
  void setLayoutRelation(layout::Relation relation);
  bool hasLayoutRelation() const { return hasLayoutRelation_; }
  void setHasLayoutRelation(bool value) { hasLayoutRelation_ = value; }
  layout::Priority layoutPriority() const { return priority_; }
  void setLayoutPriority(layout::Priority p) { priority_ = p; }
  double layoutMultiplier() const { return multiplier_; }
  void setLayoutMultiplier(double m) { multiplier_ = m; }
  double layoutConstant() const { return constant_; }
  // Also moves the installed platform constraint at once.
  void setLayoutConstant(double constant);
  bool useAnimator() const { return useAnimator_; }
  void setUseAnimator(bool value) { useAnimator_ = value; }
  const LYTObject& lyt_key() const { return key_; }
  void setLyt_key(LYTObject key) { key_ = std::move(key); }

  // Both held weakly: the view that holds the platform constraint owns it.
  std::shared_ptr<layout::View> installedView() const { return installedView_.lock(); }
  void setInstalledView(const std::shared_ptr<layout::View>& view) { installedView_ = view; }
  std::shared_ptr<LYTLayoutConstraint> layoutConstraint() const { return layoutConstraint_.lock(); }
  void setLayoutConstraint(const std::shared_ptr<LYTLayoutConstraint>& constraint) { layoutConstraint_ = constraint; }

  bool supportsActiveProperty() const;
  bool isActive() const;
  bool hasBeenInstalled() const;

  DoubleBlock multipliedBy() override;
  DoubleBlock dividedBy() override;
  PriorityBlock priority() override;
  RelationBlock equalToWithRelation() override;
  LYTConstraintRef addConstraintWithLayoutAttribute(layout::Attribute attribute) override;
  LYTConstraintRef animator() override;
  ObjectBlock key() override;

  void setInsets(layout::EdgeInsets insets) override;
  void setInset(double inset) override;
  void setOffset(double offset) override;
  void setSizeOffset(layout::Size sizeOffset) override;
  void setCenterOffset(layout::Point centerOffset) override;

  void activate() override;
  void deactivate() override;
  void install() override;
  void uninstall() override;

  // The last-added builder constraint on the installed view equal to `candidate` in items,
  // attributes, relation, multiplier and priority (the constant is not compared).
  std::shared_ptr<LYTLayoutConstraint> layoutConstraintSimilarTo(const LYTLayoutConstraint& candidate) const;

 private:
  LYTViewConstraintRef me() { return std::static_pointer_cast<LYTViewConstraint>(shared_from_this()); }

  std::shared_ptr<LYTViewAttribute> first_;
  std::shared_ptr<LYTViewAttribute> second_;
  layout::Relation relation_ = layout::Relation::Equal;
  bool hasLayoutRelation_ = false;
  layout::Priority priority_ = layout::priority::required;
  double multiplier_ = 1.0;
  double constant_ = 0.0;
  bool useAnimator_ = false;
  LYTObject key_;
  std::weak_ptr<layout::View> installedView_;
  std::weak_ptr<LYTLayoutConstraint> layoutConstraint_;
};
