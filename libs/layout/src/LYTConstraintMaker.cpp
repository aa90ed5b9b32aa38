/*
 * Collects the constraints a caller describes for one view and installs them together. The
 * lyt_make, update and remake entry points create a maker, set its update and remove flags, run
 * the caller's block on it, and then call install. Attribute calls on the maker create view
 * constraints whose delegate is the maker. When a chain adds a second attribute to a view
 * constraint, the maker wraps both in a composite and puts it in the list in place of the first.
 * install first clears the view's earlier constraints when remaking, then installs each pending
 * one and empties the list.
 */
#include "LYTConstraintMaker.h"

#include <algorithm>

#include "LYTViewConstraint.h"
#include "View+LYTConstraints.h"

using layout::Attribute;

// For remake, every view constraint recorded for this view is uninstalled before anything new goes
// in, so old and new constraints never coexist.
std::vector<LYTConstraintRef> LYTConstraintMaker::install() {
  if (removeExisting_) {
    for (const auto& installed : LYTViewConstraint::installedConstraintsForView(view())) installed->uninstall();
  }
  // The list is cleared below but must still be returned, so keep a copy. After this call the
  // maker holds nothing, and a second install adds nothing new.
  std::vector<LYTConstraintRef> written = constraints_;
  for (const auto& constraint : written) {
    constraint->setUpdateExisting(updateExisting_);
    constraint->install();
  }
  constraints_.clear();
  return written;
}

void LYTConstraintMaker::constraintShouldBeReplacedWithConstraint(const LYTConstraintRef& constraint,
                                                                  const LYTConstraintRef& replacement) {
  auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
  if (it != constraints_.end()) *it = replacement;
}

// There are three cases. Asked by a view constraint, as in make.left().right(), the new constraint
// and the asker become a composite; the composite replaces the asker in the list and is returned.
// Asked with null, from the maker's own attribute calls, the new constraint is recorded and
// returned. Asked by anything else, such as a composite, it is returned unrecorded, and the caller
// adopts it.
LYTConstraintRef LYTConstraintMaker::constraintAddConstraintWithLayoutAttribute(const LYTConstraintRef& constraint,
                                                                                Attribute attribute) {
  // The new constraint always targets the maker's view, whatever view the asker constrains.
  auto added = LYTViewConstraint::initWithFirstViewAttribute(std::make_shared<LYTViewAttribute>(view(), attribute));
  if (std::dynamic_pointer_cast<LYTViewConstraint>(constraint)) {
    // Creating the group makes it the delegate of both children; the group itself then reports to
    // the maker.
    auto group = LYTCompositeConstraint::initWithChildren({constraint, added});
    group->setDelegate(shared_from_this());
    constraintShouldBeReplacedWithConstraint(constraint, group);
    return group;
  }
  if (!constraint) {
    added->setDelegate(shared_from_this());
    constraints_.push_back(added);
  }
  return added;
}

// One child is built for each attribute whose bit, 1 shifted left by the attribute's enum value,
// is set in the mask. Attributes are visited in the fixed order below, so children follow that
// order whatever the enum values are. The resulting group is recorded like a single constraint.
std::shared_ptr<LYTCompositeConstraint> LYTConstraintMaker::addConstraintWithAttributes(std::int64_t mask) {
  static constexpr Attribute order[] = {Attribute::Left,    Attribute::Right,    Attribute::Top,     Attribute::Bottom,
                                        Attribute::Leading, Attribute::Trailing, Attribute::Width,   Attribute::Height,
                                        Attribute::CenterX, Attribute::CenterY,  Attribute::Baseline};
  const auto v = view();
  std::vector<LYTConstraintRef> children;
  for (Attribute a : order) {
    if (mask & (std::int64_t{1} << static_cast<int>(a))) {
      children.push_back(LYTViewConstraint::initWithFirstViewAttribute(lyt_attribute(v)(a)));
    }
  }
  auto group = LYTCompositeConstraint::initWithChildren(std::move(children));
  group->setDelegate(shared_from_this());
  constraints_.push_back(group);
  return group;
}

LYTConstraintRef LYTConstraintMaker::addConstraintWithLayoutAttribute(Attribute attribute) {
  return constraintAddConstraintWithLayoutAttribute(nullptr, attribute);
}

LYTConstraintRef LYTConstraintMaker::left() { return addConstraintWithLayoutAttribute(Attribute::Left); }
LYTConstraintRef LYTConstraintMaker::top() { return addConstraintWithLayoutAttribute(Attribute::Top); }
LYTConstraintRef LYTConstraintMaker::right() { return addConstraintWithLayoutAttribute(Attribute::Right); }
LYTConstraintRef LYTConstraintMaker::bottom() { return addConstraintWithLayoutAttribute(Attribute::Bottom); }
LYTConstraintRef LYTConstraintMaker::leading() { return addConstraintWithLayoutAttribute(Attribute::Leading); }
LYTConstraintRef LYTConstraintMaker::trailing() { return addConstraintWithLayoutAttribute(Attribute::Trailing); }
LYTConstraintRef LYTConstraintMaker::width() { return addConstraintWithLayoutAttribute(Attribute::Width); }
LYTConstraintRef LYTConstraintMaker::height() { return addConstraintWithLayoutAttribute(Attribute::Height); }
LYTConstraintRef LYTConstraintMaker::centerX() { return addConstraintWithLayoutAttribute(Attribute::CenterX); }
LYTConstraintRef LYTConstraintMaker::centerY() { return addConstraintWithLayoutAttribute(Attribute::CenterY); }
LYTConstraintRef LYTConstraintMaker::baseline() { return addConstraintWithLayoutAttribute(Attribute::Baseline); }

LYTConstraintMaker::AttributesBlock LYTConstraintMaker::attributes() {
  auto maker = shared_from_this();
  return [maker](std::int64_t mask) -> LYTConstraintRef { return maker->addConstraintWithAttributes(mask); };
}

// Preset attribute masks, each building one composite through addConstraintWithAttributes.
LYTConstraintRef LYTConstraintMaker::edges() { return addConstraintWithAttributes(30); }
LYTConstraintRef LYTConstraintMaker::size() { return addConstraintWithAttributes(384); }
LYTConstraintRef LYTConstraintMaker::center() { return addConstraintWithAttributes(1536); }

// Returns a block that runs the caller's block and gathers whatever it appended to the maker into
// one composite. The gathered constraints also stay in the maker's list, so install handles them
// once; the composite itself is not recorded. For example, with 2 constraints already pending and
// the block adding 3, the group holds list entries 2 to 4.
LYTConstraintMaker::GroupBlock LYTConstraintMaker::group() {
  auto maker = shared_from_this();
  return [maker](const std::function<void()>& block) -> LYTConstraintRef {
    const std::size_t start = maker->constraints_.size();
    if (block) block();
    std::vector<LYTConstraintRef> written(maker->constraints_.begin() + static_cast<std::ptrdiff_t>(start),
                                          maker->constraints_.end());
    auto group = LYTCompositeConstraint::initWithChildren(std::move(written));
    group->setDelegate(maker);
    return group;
  };
}

namespace {

// Shared by the three entry points. The update flag makes installs reuse a matching platform
// constraint, and the remake flag makes install remove the view's existing constraints first. The
// view stops translating its autoresizing mask before any constraint is made. With a missing block
// nothing new is installed, yet remake still removes the old constraints.
std::vector<LYTConstraintRef> runMaker(const std::shared_ptr<layout::View>& view, const LYTMakerBlock& block,
                                       bool update, bool remake) {
  if (!view) return {};  // no view, no constraints
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto maker = LYTConstraintMaker::initWithView(view);
  maker->setUpdateExisting(update);
  maker->setRemoveExisting(remake);
  if (block) block(maker);
  return maker->install();
}

}  // namespace

std::vector<LYTConstraintRef> lyt_makeConstraints(const std::shared_ptr<layout::View>& view,
                                                  const LYTMakerBlock& block) {
  return runMaker(view, block, false, false);
}
std::vector<LYTConstraintRef> lyt_updateConstraints(const std::shared_ptr<layout::View>& view,
                                                    const LYTMakerBlock& block) {
  return runMaker(view, block, true, false);
}
std::vector<LYTConstraintRef> lyt_remakeConstraints(const std::shared_ptr<layout::View>& view,
                                                    const LYTMakerBlock& block) {
  return runMaker(view, block, false, true);
}

std::shared_ptr<LYTViewAttribute> lyt_left(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::Left);
}
std::shared_ptr<LYTViewAttribute> lyt_top(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::Top);
}
std::shared_ptr<LYTViewAttribute> lyt_right(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::Right);
}
std::shared_ptr<LYTViewAttribute> lyt_bottom(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::Bottom);
}
std::shared_ptr<LYTViewAttribute> lyt_leading(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::Leading);
}
std::shared_ptr<LYTViewAttribute> lyt_trailing(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::Trailing);
}
std::shared_ptr<LYTViewAttribute> lyt_width(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::Width);
}
std::shared_ptr<LYTViewAttribute> lyt_height(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::Height);
}
std::shared_ptr<LYTViewAttribute> lyt_centerX(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::CenterX);
}
std::shared_ptr<LYTViewAttribute> lyt_centerY(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::CenterY);
}
std::shared_ptr<LYTViewAttribute> lyt_baseline(const std::shared_ptr<layout::View>& v) {
  return LYTViewAttribute::initWithView(v, Attribute::Baseline);
}

// Holds the view weakly. If the view is gone by the time the block runs, the attribute is built
// with an empty view.
std::function<std::shared_ptr<LYTViewAttribute>(Attribute)> lyt_attribute(const std::shared_ptr<layout::View>& view) {
  std::weak_ptr<layout::View> weak = view;
  return [weak](Attribute a) { return LYTViewAttribute::initWithView(weak.lock(), a); };
}
