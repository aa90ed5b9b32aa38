#pragma once
// The base of every constraint the builder hands out, and the protocol by which a constraint asks
// its owner to add an attribute or to put a group in its place.
//
// Chain steps return callables that perform the step and return a constraint, so a whole chain
// is one expression:
//     maker->left()->equalTo()(other)->offset()(8)->priorityHigh()();
// Operations a subclass must provide raise NSInternalInconsistencyException on the base class.
// (`and` is a reserved word in C++; the reading word is spelled `and_`.)

#include <functional>
#include <memory>

#include "LYTObject.h"
#include "layout/view.h"

class LYTConstraint;
using LYTConstraintRef = std::shared_ptr<LYTConstraint>;

class LYTConstraintDelegate {
 public:
  virtual ~LYTConstraintDelegate() = default;
  // The owner puts `replacement` where `constraint` was.
  virtual void constraintShouldBeReplacedWithConstraint(const LYTConstraintRef& constraint,
                                                        const LYTConstraintRef& replacement) = 0;
  // The owner creates a constraint for its view and `attribute`; `constraint` may be empty.
  virtual LYTConstraintRef constraintAddConstraintWithLayoutAttribute(const LYTConstraintRef& constraint,
                                                                      layout::Attribute attribute) = 0;
};

class LYTConstraint : public std::enable_shared_from_this<LYTConstraint> {
 public:
  using ObjectBlock = std::function<LYTConstraintRef(const LYTObject&)>;
  using RelationBlock = std::function<LYTConstraintRef(const LYTObject&, layout::Relation)>;
  using DoubleBlock = std::function<LYTConstraintRef(double)>;
  using PriorityBlock = std::function<LYTConstraintRef(layout::Priority)>;
  using VoidBlock = std::function<LYTConstraintRef()>;
  using InsetsBlock = std::function<LYTConstraintRef(layout::EdgeInsets)>;
  using SizeBlock = std::function<LYTConstraintRef(layout::Size)>;
  using PointBlock = std::function<LYTConstraintRef(layout::Point)>;

  LYTConstraint() = default;
  virtual ~LYTConstraint();
  LYTConstraint(const LYTConstraint&) = delete;
  LYTConstraint& operator=(const LYTConstraint&) = delete;

  // Relations: each calls `equalToWithRelation` and returns what it returns.
  ObjectBlock equalTo();
  ObjectBlock lyt_equalTo();
  ObjectBlock greaterThanOrEqualTo();
  ObjectBlock lyt_greaterThanOrEqualTo();
  ObjectBlock lessThanOrEqualTo();
  ObjectBlock lyt_lessThanOrEqualTo();

  VoidBlock priorityLow();     // 250
  VoidBlock priorityMedium();  // 501
  VoidBlock priorityHigh();    // 750

  InsetsBlock insets();
  DoubleBlock inset();
  SizeBlock sizeOffset();
  PointBlock centerOffset();
  DoubleBlock offset();
  ObjectBlock valueOffset();
  DoubleBlock lyt_offset();  // always empty

  // A number sets the offset; a boxed point, size or edge insets the centre offset, size offset
  // or insets; anything else is ignored.
  void setLayoutConstantWithValue(const LYTObject& value);

  LYTConstraintRef with();
  LYTConstraintRef and_();

  virtual LYTConstraintRef addConstraintWithLayoutAttribute(layout::Attribute attribute);
  LYTConstraintRef left();
  LYTConstraintRef top();
  LYTConstraintRef right();
  LYTConstraintRef bottom();
  LYTConstraintRef leading();
  LYTConstraintRef trailing();
  LYTConstraintRef width();
  LYTConstraintRef height();
  LYTConstraintRef centerX();
  LYTConstraintRef centerY();
  LYTConstraintRef baseline();

  virtual DoubleBlock multipliedBy();
  virtual DoubleBlock dividedBy();
  virtual PriorityBlock priority();
  virtual RelationBlock equalToWithRelation();
  virtual ObjectBlock key();

  virtual void setInsets(layout::EdgeInsets insets);
  virtual void setInset(double inset);
  virtual void setSizeOffset(layout::Size sizeOffset);
  virtual void setCenterOffset(layout::Point centerOffset);
  virtual void setOffset(double offset);

  virtual LYTConstraintRef animator();

  virtual void activate();
  virtual void deactivate();
  virtual void install();
  virtual void uninstall();

  bool updateExisting() const { return updateExisting_; }
  void setUpdateExisting(bool value) { updateExisting_ = value; }
  std::shared_ptr<LYTConstraintDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<LYTConstraintDelegate>& delegate) { delegate_ = delegate; }

 protected:
  LYTConstraintRef self() { return shared_from_this(); }
  // Raises NSInternalInconsistencyException: "You must override <selector> in a subclass."
  [[noreturn]] static void mustOverride(const char* selector);

 private:
  ObjectBlock relationBlock(layout::Relation relation);

  bool updateExisting_ = false;
  std::weak_ptr<LYTConstraintDelegate> delegate_;  // not owned
};
