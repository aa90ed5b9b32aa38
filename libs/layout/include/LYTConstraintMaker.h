#pragma once
// The owner of the chains written in one make, update or remake block: reading an attribute
// starts a view constraint for the maker's view, groups of attributes become composites, and
// `install` installs everything collected in the mode the entry point chose.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "LYTCompositeConstraint.h"
#include "LYTConstraint.h"
#include "LYTViewAttribute.h"
#include "layout/view.h"

class LYTConstraintMaker : public LYTConstraintDelegate, public std::enable_shared_from_this<LYTConstraintMaker> {
 public:
  using AttributesBlock = std::function<LYTConstraintRef(std::int64_t)>;
  using GroupBlock = std::function<LYTConstraintRef(const std::function<void()>&)>;

  explicit LYTConstraintMaker(const std::shared_ptr<layout::View>& view) : view_(view) {}
  static std::shared_ptr<LYTConstraintMaker> initWithView(const std::shared_ptr<layout::View>& view) {
    return std::make_shared<LYTConstraintMaker>(view);
  }

  // Installs the listed constraints and hands them back in the order written; the list is
  // empty afterwards.
  std::vector<LYTConstraintRef> install();

  // A constraint that is not listed leaves the list as it is.
  void constraintShouldBeReplacedWithConstraint(const LYTConstraintRef& constraint,
                                                const LYTConstraintRef& replacement) override;
  LYTConstraintRef constraintAddConstraintWithLayoutAttribute(const LYTConstraintRef& constraint,
                                                              layout::Attribute attribute) override;
  // One child per bit of the mask (bit 2^n for attribute code n), in attribute order.
  std::shared_ptr<LYTCompositeConstraint> addConstraintWithAttributes(std::int64_t mask);
  LYTConstraintRef addConstraintWithLayoutAttribute(layout::Attribute attribute);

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

  AttributesBlock attributes();
  LYTConstraintRef edges();   // left, right, top, bottom
  LYTConstraintRef size();    // width, height
  LYTConstraintRef center();  // centerX, centerY
  // The constraints written in the block, as one group for further steps; they stay listed
  // on their own and are installed from there.
  GroupBlock group();

  bool updateExisting() const { return updateExisting_; }
  void setUpdateExisting(bool value) { updateExisting_ = value; }
  bool removeExisting() const { return removeExisting_; }
  void setRemoveExisting(bool value) { removeExisting_ = value; }
  std::shared_ptr<layout::View> view() const { return view_.lock(); }
  void setView(const std::shared_ptr<layout::View>& view) { view_ = view; }
  const std::vector<LYTConstraintRef>& constraints() const { return constraints_; }
  void setConstraints(std::vector<LYTConstraintRef> constraints) { constraints_ = std::move(constraints); }

 private:
  bool updateExisting_ = false;
  bool removeExisting_ = false;
  std::weak_ptr<layout::View> view_;
  std::vector<LYTConstraintRef> constraints_;
};

using LYTMakerBlock = std::function<void(const std::shared_ptr<LYTConstraintMaker>&)>;

// Entry points: each switches off the view's translation of its frame into constraints, runs the
// block with a maker for the view and installs what it wrote (update: changing equal installed
// constraints; remake: after removing those installed before with this view as first item).
std::vector<LYTConstraintRef> lyt_makeConstraints(const std::shared_ptr<layout::View>& view,
                                                  const LYTMakerBlock& block);
std::vector<LYTConstraintRef> lyt_updateConstraints(const std::shared_ptr<layout::View>& view,
                                                    const LYTMakerBlock& block);
std::vector<LYTConstraintRef> lyt_remakeConstraints(const std::shared_ptr<layout::View>& view,
                                                    const LYTMakerBlock& block);

// The view's attributes, for the second side of a relation.
std::shared_ptr<LYTViewAttribute> lyt_left(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_top(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_right(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_bottom(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_leading(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_trailing(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_width(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_height(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_centerX(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_centerY(const std::shared_ptr<layout::View>& view);
std::shared_ptr<LYTViewAttribute> lyt_baseline(const std::shared_ptr<layout::View>& view);
std::function<std::shared_ptr<LYTViewAttribute>(layout::Attribute)> lyt_attribute(
    const std::shared_ptr<layout::View>& view);
