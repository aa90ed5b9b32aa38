/*
 * A single builder constraint between a first view attribute and an optional second one, carrying
 * a relation, multiplier, constant, priority and key. Chained calls only record values until
 * install. install creates a platform constraint and adds it to the closest view able to hold it,
 * or in update mode reuses a matching one; the constraint is then recorded in its first view's
 * installed set. Later constant changes go straight to the platform constraint. Given an array
 * target, the constraint copies itself once per element and hands its delegate a composite of the
 * copies.
 */
#include "LYTViewConstraint.h"

#include "LYTCompositeConstraint.h"
#include "View+LYTConstraints.h"

using layout::Attribute;

LYTViewConstraint::LYTViewConstraint(std::shared_ptr<LYTViewAttribute> firstViewAttribute)
    : first_(std::move(firstViewAttribute)) {}

// The copy shares the first attribute object and the delegate. It takes none of the second
// attribute, key, animator flag or platform constraint; equalToWithRelation sets each copy's
// target afterwards.
LYTViewConstraintRef LYTViewConstraint::copy() const {
  auto made = std::make_shared<LYTViewConstraint>(first_);
  made->constant_ = constant_;
  made->setLayoutRelation(relation_);
  made->priority_ = priority_;
  made->multiplier_ = multiplier_;
  made->setDelegate(delegate());
  return made;
}

std::vector<LYTViewConstraintRef> LYTViewConstraint::installedConstraintsForView(
    const std::shared_ptr<layout::View>& view) {
  auto set = lyt_installedConstraints(view);
  return {set.begin(), set.end()};
}

// A value sets the constant and leaves the second item unset. A view becomes the same attribute on
// that view, so equalTo(other) on left means other's left. A view attribute is used as it is.
// Anything else changes nothing.
void LYTViewConstraint::setSecondViewAttribute(const LYTObject& second) {
  if (second.isValue()) {
    setLayoutConstantWithValue(second);
  } else if (auto view = second.view()) {
    second_ = std::make_shared<LYTViewAttribute>(view, first_->layoutAttribute());
  } else if (auto attribute = second.viewAttribute()) {
    second_ = attribute;
  }
}

void LYTViewConstraint::setLayoutRelation(layout::Relation relation) {
  relation_ = relation;
  hasLayoutRelation_ = true;
}

// Before install only the stored constant changes. Afterwards the platform constraint is updated
// too, through its animator once animator() has been called.
void LYTViewConstraint::setLayoutConstant(double constant) {
  constant_ = constant;
  if (auto platform = layoutConstraint()) {
    if (useAnimator_) platform->animator().setConstant(constant);
    else platform->setConstant(constant);
  }
}

// Every platform constraint here has an active flag.
bool LYTViewConstraint::supportsActiveProperty() const { return layoutConstraint() != nullptr; }

// A constraint without a platform constraint counts as active.
bool LYTViewConstraint::isActive() const {
  auto platform = layoutConstraint();
  return platform ? platform->isActive() : true;
}

// Installed means a platform constraint exists and is active; a deactivated one counts as not
// installed.
bool LYTViewConstraint::hasBeenInstalled() const { return layoutConstraint() != nullptr && isActive(); }

LYTConstraint::DoubleBlock LYTViewConstraint::multipliedBy() {
  auto c = me();
  return [c](double m) -> LYTConstraintRef {
    c->multiplier_ = m;
    return c;
  };
}

LYTConstraint::DoubleBlock LYTViewConstraint::dividedBy() {
  auto c = me();
  return [c](double d) -> LYTConstraintRef {
    // A divisor of 0 gives an infinite multiplier, which the platform factory refuses at install.
    c->multiplier_ = 1.0 / d;
    return c;
  };
}

LYTConstraint::PriorityBlock LYTViewConstraint::priority() {
  auto c = me();
  return [c](layout::Priority p) -> LYTConstraintRef {
    c->priority_ = p;
    return c;
  };
}

LYTConstraint::RelationBlock LYTViewConstraint::equalToWithRelation() {
  auto c = me();
  return [c](const LYTObject& object, layout::Relation relation) -> LYTConstraintRef {
    if (object.kind() != LYTObject::Kind::Array) {
      c->setLayoutRelation(relation);
      c->setSecondViewAttribute(object);
      return c;
    }
    // For example, equalTo of an array of two views on left yields two copies, left == a.left and
    // left == b.left, grouped together. The delegate swaps the group in for this constraint, which
    // leaves the maker's list and is not installed itself.
    std::vector<LYTConstraintRef> copies;
    for (const auto& element : object.array()) {
      auto each = c->copy();
      each->setLayoutRelation(relation);
      each->setSecondViewAttribute(element);
      copies.push_back(each);
    }
    auto group = LYTCompositeConstraint::initWithChildren(std::move(copies));
    auto owner = c->delegate();
    group->setDelegate(owner);
    if (owner) owner->constraintShouldBeReplacedWithConstraint(c, group);
    return group;
  };
}

LYTConstraintRef LYTViewConstraint::addConstraintWithLayoutAttribute(Attribute attribute) {
  auto owner = delegate();
  return owner ? owner->constraintAddConstraintWithLayoutAttribute(me(), attribute) : nullptr;
}

LYTConstraintRef LYTViewConstraint::animator() {
  useAnimator_ = true;
  return me();
}

LYTConstraint::ObjectBlock LYTViewConstraint::key() {
  auto c = me();
  return [c](const LYTObject& key) -> LYTConstraintRef {
    c->key_ = key;
    return c;
  };
}

// Right, trailing and bottom take the negated inset, since the view's edge lies inside the
// other's: insets of 10 all round give left +10 and right -10. Size and centre attributes ignore
// insets.
void LYTViewConstraint::setInsets(layout::EdgeInsets insets) {
  switch (first_->layoutAttribute()) {
    case Attribute::Left:
    case Attribute::Leading: setLayoutConstant(insets.left); break;
    case Attribute::Top: setLayoutConstant(insets.top); break;
    case Attribute::Right:
    case Attribute::Trailing: setLayoutConstant(-insets.right); break;
    case Attribute::Bottom: setLayoutConstant(-insets.bottom); break;
    default: break;
  }
}

void LYTViewConstraint::setInset(double inset) { setInsets({inset, inset, inset, inset}); }

void LYTViewConstraint::setOffset(double offset) { setLayoutConstant(offset); }

void LYTViewConstraint::setSizeOffset(layout::Size sizeOffset) {
  if (first_->layoutAttribute() == Attribute::Width) setLayoutConstant(sizeOffset.width);
  else if (first_->layoutAttribute() == Attribute::Height) setLayoutConstant(sizeOffset.height);
}

void LYTViewConstraint::setCenterOffset(layout::Point centerOffset) {
  if (first_->layoutAttribute() == Attribute::CenterX) setLayoutConstant(centerOffset.x);
  else if (first_->layoutAttribute() == Attribute::CenterY) setLayoutConstant(centerOffset.y);
}

void LYTViewConstraint::activate() { install(); }
void LYTViewConstraint::deactivate() { uninstall(); }

void LYTViewConstraint::install() {
  // An active, already installed constraint needs nothing. One that exists but was deactivated is
  // reactivated with its old values and recorded again.
  if (hasBeenInstalled()) return;
  const auto firstView = first_->view();
  if (auto platform = layoutConstraint(); platform && supportsActiveProperty()) {
    platform->setActive(true);
    lyt_addInstalledConstraint(firstView, me());
    return;
  }

  // The platform constraint names the items, while the holder lookup and the installed set use the
  // views.
  std::shared_ptr<layout::View> firstItem = first_->item();
  const Attribute firstAttribute = first_->layoutAttribute();
  std::shared_ptr<layout::View> secondItem = second_ ? second_->item() : nullptr;
  Attribute secondAttribute = second_ ? second_->layoutAttribute() : Attribute::NotAnAttribute;

  // An edge or centre given only a constant is taken relative to the superview.
  if (!first_->isSizeAttribute() && !second_) {
    secondItem = firstView ? firstView->superview() : nullptr;
    secondAttribute = firstAttribute;
  }

  // The factory refuses impossible combinations and numbers that are not finite; nothing here
  // has changed yet when it does.
  auto platform =
      layout::LayoutConstraint::create<LYTLayoutConstraint>(firstItem, firstAttribute, relation_, secondItem,
                                                            secondAttribute, multiplier_, constant_);
  platform->setPriority(priority_);
  platform->setLyt_key(key_);

  // The holder is the closest common superview when there is a second view, the view itself for a
  // bare size, and the superview otherwise.
  std::shared_ptr<layout::View> holder;
  if (second_ && second_->view()) holder = lyt_closestCommonSuperview(firstView, second_->view());
  else if (first_->isSizeAttribute()) holder = firstView;
  else holder = firstView ? firstView->superview() : nullptr;

  // In update mode, a matching platform constraint already on the holder takes the new constant
  // and becomes this constraint's own. The new platform constraint is dropped, and the method
  // returns before recording anything else.
  if (updateExisting() && holder) {
    installedView_ = holder;
    if (auto existing = layoutConstraintSimilarTo(*platform)) {
      existing->setConstant(platform->constant());
      layoutConstraint_ = existing;
      return;
    }
  }

  // Without a holder, the platform constraint is kept but added to no view.
  if (holder) holder->addConstraint(platform);
  layoutConstraint_ = platform;
  installedView_ = holder;
  lyt_addInstalledConstraint(firstView, me());
}

// Searches the holder's constraints newest first and compares everything except the constant, so
// the most recently added equivalent wins. For example, left == superview.left + 10 matches an
// existing left == superview.left + 0 at the same priority.
std::shared_ptr<LYTLayoutConstraint> LYTViewConstraint::layoutConstraintSimilarTo(
    const LYTLayoutConstraint& candidate) const {
  auto holder = installedView();
  if (!holder) return nullptr;
  const auto& held = holder->constraints();
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    auto existing = std::dynamic_pointer_cast<LYTLayoutConstraint>(*it);
    if (!existing) continue;
    if (existing->firstItem() != candidate.firstItem()) continue;
    if (existing->secondItem() != candidate.secondItem()) continue;
    if (existing->firstAttribute() != candidate.firstAttribute()) continue;
    if (existing->secondAttribute() != candidate.secondAttribute()) continue;
    if (existing->relation() != candidate.relation()) continue;
    if (existing->multiplier() != candidate.multiplier()) continue;
    if (existing->priority() != candidate.priority()) continue;
    return existing;
  }
  return nullptr;
}

void LYTViewConstraint::uninstall() {
  auto keep = me();  // the installed set may hold the last reference
  // A platform constraint is only deactivated and kept, so a later install can reactivate it.
  // Without one, nothing is attached to a view, and the fields are simply cleared.
  if (supportsActiveProperty()) {
    layoutConstraint()->setActive(false);
  } else {
    if (auto holder = installedView()) {
      if (auto platform = layoutConstraint()) holder->removeConstraint(platform);
    }
    layoutConstraint_.reset();
    installedView_.reset();
  }
  lyt_removeInstalledConstraint(first_->view(), this);
}
