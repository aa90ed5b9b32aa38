/*
 * Base of all builder constraints. It turns the chainable vocabulary into calls on a small set of
 * primitives that subclasses supply: relation blocks, priority shorthands, offset and inset
 * setters, and attribute shortcuts. Each block captures a strong reference to the constraint and
 * returns it, so calls can be chained one after another. Every primitive left unimplemented here
 * goes through mustOverride and throws. A subclass that lacks one therefore fails at its first use
 * rather than doing nothing.
 */
#include "LYTConstraint.h"

#include <string>

#include "foundation/object.h"

LYTConstraint::~LYTConstraint() = default;

// Always throws, naming the selector the subclass did not supply; none of the primitives below
// reach their end.
void LYTConstraint::mustOverride(const char* selector) {
  throw ns::Exception("NSInternalInconsistencyException",
                      std::string("You must override ") + selector + " in a subclass.");
}

// Fixes the relation now and takes the target later: equalTo()(view) becomes
// equalToWithRelation()(view, Equal). The lyt_ variants build the very same blocks.
LYTConstraint::ObjectBlock LYTConstraint::relationBlock(layout::Relation relation) {
  auto me = self();
  return [me, relation](const LYTObject& object) { return me->equalToWithRelation()(object, relation); };
}

LYTConstraint::ObjectBlock LYTConstraint::equalTo() { return relationBlock(layout::Relation::Equal); }
LYTConstraint::ObjectBlock LYTConstraint::lyt_equalTo() { return relationBlock(layout::Relation::Equal); }
LYTConstraint::ObjectBlock LYTConstraint::greaterThanOrEqualTo() {
  return relationBlock(layout::Relation::GreaterThanOrEqual);
}
LYTConstraint::ObjectBlock LYTConstraint::lyt_greaterThanOrEqualTo() {
  return relationBlock(layout::Relation::GreaterThanOrEqual);
}
LYTConstraint::ObjectBlock LYTConstraint::lessThanOrEqualTo() {
  return relationBlock(layout::Relation::LessThanOrEqual);
}
LYTConstraint::ObjectBlock LYTConstraint::lyt_lessThanOrEqualTo() {
  return relationBlock(layout::Relation::LessThanOrEqual);
}

// Each shorthand passes a fixed priority value through the subclass's priority block and returns
// whatever that block returns.
LYTConstraint::VoidBlock LYTConstraint::priorityLow() {
  auto me = self();
  return [me] { return me->priority()(250); };
}
LYTConstraint::VoidBlock LYTConstraint::priorityMedium() {
  auto me = self();
  return [me] { return me->priority()(501); };
}
LYTConstraint::VoidBlock LYTConstraint::priorityHigh() {
  auto me = self();
  return [me] { return me->priority()(750); };
}

// These blocks wrap the plain setters so they can sit in a chain; each returns the same constraint
// it was called on.
LYTConstraint::InsetsBlock LYTConstraint::insets() {
  auto me = self();
  return [me](layout::EdgeInsets v) {
    me->setInsets(v);
    return me;
  };
}
LYTConstraint::DoubleBlock LYTConstraint::inset() {
  auto me = self();
  return [me](double v) {
    me->setInset(v);
    return me;
  };
}
LYTConstraint::SizeBlock LYTConstraint::sizeOffset() {
  auto me = self();
  return [me](layout::Size v) {
    me->setSizeOffset(v);
    return me;
  };
}
LYTConstraint::PointBlock LYTConstraint::centerOffset() {
  auto me = self();
  return [me](layout::Point v) {
    me->setCenterOffset(v);
    return me;
  };
}
LYTConstraint::DoubleBlock LYTConstraint::offset() {
  auto me = self();
  return [me](double v) {
    me->setOffset(v);
    return me;
  };
}
// Takes any value object and lets setLayoutConstantWithValue choose which setter applies.
LYTConstraint::ObjectBlock LYTConstraint::valueOffset() {
  auto me = self();
  return [me](const LYTObject& v) {
    me->setLayoutConstantWithValue(v);
    return me;
  };
}
LYTConstraint::DoubleBlock LYTConstraint::lyt_offset() { return {}; }

// Chooses the setter by the value's kind. A number becomes the offset. Otherwise the type encoding
// string selects the centre offset for a point, the size offset for a size, or the insets for edge
// insets. Any other kind, such as a rect or a view, is ignored.
void LYTConstraint::setLayoutConstantWithValue(const LYTObject& value) {
  if (value.kind() == LYTObject::Kind::Number) {
    setOffset(value.doubleValue());
    return;
  }
  const std::string type = value.objCType();
  if (type == "{CGPoint=dd}") setCenterOffset(value.pointValue());
  else if (type == "{CGSize=dd}") setSizeOffset(value.sizeValue());
  else if (type == "{NSEdgeInsets=dddd}") setInsets(value.edgeInsetsValue());
}

// Pure connecting words: both return the same constraint so a chain reads naturally.
LYTConstraintRef LYTConstraint::with() { return self(); }
LYTConstraintRef LYTConstraint::and_() { return self(); }

// Every attribute shortcut below routes through this one primitive. A subclass that overrides it
// therefore gets left() through baseline() without further work.
LYTConstraintRef LYTConstraint::addConstraintWithLayoutAttribute(layout::Attribute) {
  mustOverride("addConstraintWithLayoutAttribute:");
}
LYTConstraintRef LYTConstraint::left() { return addConstraintWithLayoutAttribute(layout::Attribute::Left); }
LYTConstraintRef LYTConstraint::top() { return addConstraintWithLayoutAttribute(layout::Attribute::Top); }
LYTConstraintRef LYTConstraint::right() { return addConstraintWithLayoutAttribute(layout::Attribute::Right); }
LYTConstraintRef LYTConstraint::bottom() { return addConstraintWithLayoutAttribute(layout::Attribute::Bottom); }
LYTConstraintRef LYTConstraint::leading() { return addConstraintWithLayoutAttribute(layout::Attribute::Leading); }
LYTConstraintRef LYTConstraint::trailing() { return addConstraintWithLayoutAttribute(layout::Attribute::Trailing); }
LYTConstraintRef LYTConstraint::width() { return addConstraintWithLayoutAttribute(layout::Attribute::Width); }
LYTConstraintRef LYTConstraint::height() { return addConstraintWithLayoutAttribute(layout::Attribute::Height); }
LYTConstraintRef LYTConstraint::centerX() { return addConstraintWithLayoutAttribute(layout::Attribute::CenterX); }
LYTConstraintRef LYTConstraint::centerY() { return addConstraintWithLayoutAttribute(layout::Attribute::CenterY); }
LYTConstraintRef LYTConstraint::baseline() { return addConstraintWithLayoutAttribute(layout::Attribute::Baseline); }

// The remaining primitives carry the actual state and behaviour and must all come from the
// subclass.
LYTConstraint::DoubleBlock LYTConstraint::multipliedBy() { mustOverride("multipliedBy"); }
LYTConstraint::DoubleBlock LYTConstraint::dividedBy() { mustOverride("dividedBy"); }
LYTConstraint::PriorityBlock LYTConstraint::priority() { mustOverride("priority"); }
LYTConstraint::RelationBlock LYTConstraint::equalToWithRelation() { mustOverride("equalToWithRelation"); }
LYTConstraint::ObjectBlock LYTConstraint::key() { mustOverride("key"); }

void LYTConstraint::setInsets(layout::EdgeInsets) { mustOverride("setInsets:"); }
void LYTConstraint::setInset(double) { mustOverride("setInset:"); }
void LYTConstraint::setSizeOffset(layout::Size) { mustOverride("setSizeOffset:"); }
void LYTConstraint::setCenterOffset(layout::Point) { mustOverride("setCenterOffset:"); }
void LYTConstraint::setOffset(double) { mustOverride("setOffset:"); }

LYTConstraintRef LYTConstraint::animator() { mustOverride("animator"); }

void LYTConstraint::activate() { mustOverride("activate"); }
void LYTConstraint::deactivate() { mustOverride("deactivate"); }
void LYTConstraint::install() { mustOverride("install"); }
void LYTConstraint::uninstall() { mustOverride("uninstall"); }
