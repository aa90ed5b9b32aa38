/*
 * Keeps a tree of views, in which each view owns its subviews and links weakly to its superview,
 * together with layout constraints that relate one attribute of a view to another. A constraint
 * checks its attributes when it is set up. When activated, it is stored by the closest common
 * ancestor of its items. Removing a view from its superview strips every constraint touching its
 * subtree from all of its ancestors. The layout pass gathers the whole tree from its root and
 * gives each view four solver variables. It pins the root, and each view whose translatesMask_ is
 * set, to its current frame. It then adds every held constraint, measured from the holder's
 * origin, and writes the solved frames back relative to each superview.
 */
#include "layout/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <unordered_map>

namespace layout {

namespace {

// Groups attributes so that only compatible pairs can be related, and so the layout pass knows
// which origin coordinate to subtract from a location.
enum class AttributeKind { None, Horizontal, Vertical, Size };

AttributeKind kindOf(Attribute a) {
  switch (a) {
    case Attribute::Left:
    case Attribute::Right:
    case Attribute::Leading:
    case Attribute::Trailing:
    case Attribute::CenterX: return AttributeKind::Horizontal;
    case Attribute::Top:
    case Attribute::Bottom:
    case Attribute::CenterY:
    case Attribute::Baseline: return AttributeKind::Vertical;
    case Attribute::Width:
    case Attribute::Height: return AttributeKind::Size;
    case Attribute::NotAnAttribute: break;
  }
  return AttributeKind::None;
}

}  // namespace

// ---- constraints -----------------------------------------------------------------------------

LayoutConstraint::~LayoutConstraint() = default;

// Every check runs before any member is assigned, so a thrown InvalidConstraint leaves the
// constraint as it was.
void LayoutConstraint::init(const std::shared_ptr<View>& firstItem, Attribute firstAttribute, Relation relation,
                            const std::shared_ptr<View>& secondItem, Attribute secondAttribute, double multiplier,
                            double constant) {
  if (!firstItem) throw InvalidConstraint("a layout constraint needs a first item");
  if (!std::isfinite(multiplier)) throw InvalidConstraint("a layout constraint's multiplier must be finite");
  if (!std::isfinite(constant)) throw InvalidConstraint("a layout constraint's constant must be finite");
  if (relation != Relation::LessThanOrEqual && relation != Relation::Equal &&
      relation != Relation::GreaterThanOrEqual) {
    throw InvalidConstraint("unknown layout relation");
  }
  AttributeKind first = kindOf(firstAttribute);
  AttributeKind second = kindOf(secondAttribute);
  if (first == AttributeKind::None) throw InvalidConstraint("a layout constraint needs a first attribute");
  if (secondItem) {
    if (second == AttributeKind::None) throw InvalidConstraint("a second item needs a second attribute");
    // Sizes relate to sizes; locations only to locations along the same axis.
    if ((first == AttributeKind::Size) != (second == AttributeKind::Size) ||
        (first != AttributeKind::Size && first != second)) {
      throw InvalidConstraint("the two attributes of a layout constraint cannot be related");
    }
    if (first != AttributeKind::Size && multiplier == 0.0) {
      throw InvalidConstraint("a location cannot be related to another with a multiplier of 0");
    }
  } else if (secondAttribute != Attribute::NotAnAttribute) {
    throw InvalidConstraint("a second attribute needs a second item");
  }
  firstItem_ = firstItem;
  secondItem_ = secondItem;
  // Recorded apart from the item, so a second item that secondItem() no longer returns can be told
  // from one that was never given.
  hasSecondItem_ = secondItem != nullptr;
  firstAttribute_ = firstAttribute;
  secondAttribute_ = secondAttribute;
  relation_ = relation;
  multiplier_ = multiplier;
  constant_ = constant;
}

void LayoutConstraint::setPriority(Priority p) {
  // Written as a negated range test, so a NaN priority, which fails both comparisons, is refused
  // as well.
  if (!(p >= 0.0F && p <= priority::required)) throw InvalidConstraint("a layout priority lies from 0 to 1000");
  priority_ = p;
}

void LayoutConstraint::setConstant(double c) {
  if (!std::isfinite(c)) throw InvalidConstraint("a layout constraint's constant must be finite");
  constant_ = c;
}

// Counts as active only while the holding view still exists and its list contains this very
// object, compared by address.
bool LayoutConstraint::isActive() const {
  auto view = container_.lock();
  if (!view) return false;
  const auto& held = view->constraints();
  return std::any_of(held.begin(), held.end(), [this](const auto& c) { return c.get() == this; });
}

void LayoutConstraint::setActive(bool active) {
  // Repeated calls are no-ops. When deactivating, isActive() was true, so the container still
  // locks to a live view.
  if (active == isActive()) return;
  if (!active) {
    container_.lock()->removeConstraint(shared_from_this());
    return;
  }
  auto first = firstItem();
  if (!first) throw InvalidConstraint("the first item of the layout constraint is gone");
  std::shared_ptr<View> holder = first;
  if (hasSecondItem_) {
    auto second = secondItem();
    if (!second) throw InvalidConstraint("the second item of the layout constraint is gone");
    // The nearest common ancestor is the lowest view that addConstraint accepts, because both
    // items must lie at or below the holder.
    holder = first->closestCommonAncestor(second);
    if (!holder) throw InvalidConstraint("the items of the layout constraint have no common ancestor");
  }
  holder->addConstraint(shared_from_this());
}

// ---- views -----------------------------------------------------------------------------------

View::View(Rect frame) : frame_(frame) {}
View::~View() = default;

bool View::isDescendantOf(const View& other) const {
  // Starts from this view itself, so a view counts as its own descendant.
  for (const View* v = this; v; v = v->superview_.lock().get()) {
    if (v == &other) return true;
  }
  return false;
}

// For each ancestor of other, starting with other itself, every ancestor of this is scanned, so
// the first match is the nearest. For siblings A and B under P: B matches nothing above A, and
// then P matches P.
std::shared_ptr<View> View::closestCommonAncestor(const std::shared_ptr<View>& other) {
  if (!other) return nullptr;
  for (auto outer = other; outer; outer = outer->superview()) {
    for (auto inner = shared_from_this(); inner; inner = inner->superview()) {
      if (inner == outer) return inner;
    }
  }
  return nullptr;
}

void View::addSubview(const std::shared_ptr<View>& view) {
  // A null view, or this view itself, is ignored without an error.
  if (!view || view.get() == this) return;
  // If this view lies under the new subview, adding it would make a cycle.
  if (isDescendantOf(*view)) throw std::invalid_argument("a view cannot become a subview of its own descendant");
  if (view->superview().get() == this) {
    // Re-adding moves it to the front, as the platform does.
    subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
    subviews_.push_back(view);
    return;
  }
  // Detaching first also drops constraints that tie the subtree to its old ancestors.
  view->removeFromSuperview();
  view->superview_ = weak_from_this();
  subviews_.push_back(view);
}

void View::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  auto self = shared_from_this();
  // A constraint touches the subtree when either of its items is this view or lies below it.
  auto involvesThisTree = [this](const std::shared_ptr<LayoutConstraint>& c) {
    auto first = c->firstItem();
    auto second = c->secondItem();
    return (first && first->isDescendantOf(*this)) || (second && second->isDescendantOf(*this));
  };
  // Only ancestors are swept. Constraints held inside the subtree name only views within it, so
  // they stay valid.
  for (auto ancestor = parent; ancestor; ancestor = ancestor->superview()) {
    // The list is copied because removeConstraint erases from constraints_ during the loop.
    auto held = ancestor->constraints_;
    for (const auto& c : held) {
      if (involvesThisTree(c)) ancestor->removeConstraint(c);
    }
  }
  parent->subviews_.erase(std::find(parent->subviews_.begin(), parent->subviews_.end(), self));
  superview_.reset();
}

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
  if (!constraint) return;
  auto first = constraint->firstItem();
  auto second = constraint->secondItem();
  // Both items must be this view or views below it.
  if (!first || !first->isDescendantOf(*this) ||
      (constraint->hasSecondItem_ && (!second || !second->isDescendantOf(*this)))) {
    throw InvalidConstraint("a view can only hold constraints on itself and the views below it");
  }
  // A constraint sits in at most one view's list, so moving it takes it out of its old holder
  // first.
  if (auto holder = constraint->container(); holder && holder.get() != this) holder->removeConstraint(constraint);
  // A constraint already held here is not added twice.
  if (std::find(constraints_.begin(), constraints_.end(), constraint) != constraints_.end()) return;
  constraints_.push_back(constraint);
  constraint->container_ = weak_from_this();
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
  auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
  if (it == constraints_.end()) return;
  auto keep = *it;  // the argument may be a reference into the vector
  constraints_.erase(it);
  keep->container_.reset();
}

// The hash is based on identity, matching the pointer keys used elsewhere.
std::size_t View::hash() const { return std::hash<const View*>{}(this); }

// ---- layout pass -----------------------------------------------------------------------------

namespace {

// Only these four values are solved for, and every other attribute is an expression over them. A
// view at left 10 with width 40 has a CenterX of 30. Baseline is treated the same as Bottom.
struct Frame {
  Variable left{"left"}, top{"top"}, width{"width"}, height{"height"};

  Expression of(Attribute a) const {
    switch (a) {
      case Attribute::Left:
      case Attribute::Leading: return left;
      case Attribute::Right:
      case Attribute::Trailing: return left + width;
      case Attribute::Top: return top;
      case Attribute::Bottom:
      case Attribute::Baseline: return top + height;
      case Attribute::Width: return width;
      case Attribute::Height: return height;
      case Attribute::CenterX: return left + width * 0.5;
      case Attribute::CenterY: return top + height * 0.5;
      case Attribute::NotAnAttribute: break;
    }
    // NotAnAttribute yields an empty expression.
    return Expression();
  }
};

// Collects views in preorder, each view before its subviews.
void collect(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out) {
  out.push_back(view);
  for (const auto& sub : view->subviews()) collect(sub, out);
}

}  // namespace

void View::layoutSubtreeIfNeeded() {
  // Whichever view calls this, the whole tree from its topmost view is solved again.
  auto root = shared_from_this();
  while (auto up = root->superview()) root = up;
  std::vector<std::shared_ptr<View>> tree;
  collect(root, tree);

  std::unordered_map<const View*, Frame> frames;
  // Creates a Frame for every view up front, so later lookups find existing entries and the
  // references held to them stay valid.
  for (const auto& v : tree) frames[v.get()];

  Solver solver;
  // Pins a frame with four equalities: position from the given expressions, and size from the
  // given size.
  auto fix = [&solver](const Frame& f, Expression left, Expression top, const Size& size) {
    solver.addConstraint(f.left == left);
    solver.addConstraint(f.top == top);
    solver.addConstraint(f.width == size.width);
    solver.addConstraint(f.height == size.height);
  };
  // Positions are solved in the root's superview coordinates.
  fix(frames[root.get()], root->frame_.origin.x, root->frame_.origin.y, root->frame_.size);
  for (const auto& v : tree) {
    // Views without translatesMask_ get their frames only from constraints.
    if (v == root || !v->translatesMask_) continue;
    const Frame& parent = frames[v->superview().get()];
    // Absolute position is the parent's solved position plus the view's own origin.
    fix(frames[v.get()], parent.left + v->frame_.origin.x, parent.top + v->frame_.origin.y, v->frame_.size);
  }
  for (const auto& v : tree) {
    // A constraint reads its locations in the bounds of the view that holds it: with a
    // multiplier other than 1 the origin they are measured from matters.
    const Frame& holder = frames[v.get()];
    // Suppose the holder's left is 100 and A.Left == 0.5 × B.Left with B at 300. Measured in the
    // holder, A − 100 = 0.5 × 200, so A is at 200, not 150. Sizes are not shifted.
    auto inHolder = [&holder](const Frame& f, Attribute a) {
      Expression e = f.of(a);
      switch (kindOf(a)) {
        case AttributeKind::Horizontal: e -= holder.left; break;
        case AttributeKind::Vertical: e -= holder.top; break;
        default: break;
      }
      return e;
    };
    for (const auto& c : v->constraints_) {
      auto first = c->firstItem();
      auto second = c->secondItem();
      // Skips constraints whose items have since gone.
      if (!first || (c->hasSecondItem_ && !second)) continue;
      Expression lhs = inHolder(frames[first.get()], c->firstAttribute());
      Expression rhs(c->constant());
      // The solver gets first − (multiplier × second + constant) related to 0, which is the
      // constraint's own relation.
      if (second) rhs += inHolder(frames[second.get()], c->secondAttribute()) * c->multiplier();
      // The solver takes back whatever a constraint it cannot add did: the pass goes on
      // without that one.
      try {
        solver.addConstraint(Constraint(lhs - rhs, c->relation(), c->priority()));
      } catch (const UnsatisfiableConstraint&) {
        std::fprintf(stderr,
                     "layout: unable to satisfy a required constraint (attribute %lld of a view); "
                     "it is left out of this layout\n",
                     static_cast<long long>(c->firstAttribute()));
      } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "layout: the solver failed on a constraint (attribute %lld of a view: %s); "
                     "it is left out of this layout\n",
                     static_cast<long long>(c->firstAttribute()), e.what());
      }
    }
  }
  // Copies the solved values into the variables before they are read.
  solver.updateVariables();
  for (const auto& v : tree) {
    // The root keeps its frame, which it was pinned to anyway.
    if (v == root) continue;
    const Frame& f = frames[v.get()];
    const Frame& parent = frames[v->superview().get()];
    // Converts absolute positions back into superview coordinates.
    v->frame_ = Rect{{f.left.value() - parent.left.value(), f.top.value() - parent.top.value()},
                     {f.width.value(), f.height.value()}};
  }
}

}  // namespace layout
