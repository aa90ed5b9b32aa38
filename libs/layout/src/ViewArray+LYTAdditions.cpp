/*
 * Extends the single-view maker entry points to arrays of views, and lays views out evenly along
 * an axis. The array forms run the block on each non-null view in turn and concatenate what each
 * call returns. The two distributions drop null views and need at least two of the rest. They pin
 * the ends to the views' common superview and choose width/left/right or height/top/bottom through
 * an Axis of member pointers.
 */
#include "ViewArray+LYTAdditions.h"

#include "View+LYTConstraints.h"

using layout::View;

namespace {

using EntryPoint = std::vector<LYTConstraintRef> (*)(const std::shared_ptr<View>&, const LYTMakerBlock&);

std::vector<LYTConstraintRef> eachView(const LYTViewArray& views, const LYTMakerBlock& block, EntryPoint entry) {
  std::vector<LYTConstraintRef> all;
  for (const auto& view : views) {
    // Null entries are skipped and contribute nothing to the result.
    if (!view) continue;
    auto made = entry(view, block);
    all.insert(all.end(), made.begin(), made.end());
  }
  return all;
}

LYTViewArray viewsOf(const LYTViewArray& views) {
  LYTViewArray out;
  for (const auto& view : views) {
    if (view) out.push_back(view);
  }
  return out;
}

// The attributes a distribution uses along one axis.
struct Axis {
  LYTConstraintRef (LYTConstraintMaker::*length)();
  LYTConstraintRef (LYTConstraintMaker::*lead)();
  LYTConstraintRef (LYTConstraintMaker::*tail)();
  // Gives a view's trailing edge as a target, so the next view's lead can be spaced from it.
  std::shared_ptr<LYTViewAttribute> (*tailOf)(const std::shared_ptr<View>&);
};

Axis axisFor(LYTAxisType axisType) {
  // Any value other than horizontal falls through to the vertical axis.
  if (axisType == LYTAxisTypeHorizontal) {
    return {&LYTConstraintMaker::width, &LYTConstraintMaker::left, &LYTConstraintMaker::right, &lyt_right};
  }
  return {&LYTConstraintMaker::height, &LYTConstraintMaker::top, &LYTConstraintMaker::bottom, &lyt_bottom};
}

}  // namespace

std::vector<LYTConstraintRef> lyt_makeConstraints(const LYTViewArray& views, const LYTMakerBlock& block) {
  // The EntryPoint parameter type selects the single-view overload of the same name, so this is
  // not a recursive call.
  return eachView(views, block, &lyt_makeConstraints);
}

std::vector<LYTConstraintRef> lyt_updateConstraints(const LYTViewArray& views, const LYTMakerBlock& block) {
  return eachView(views, block, &lyt_updateConstraints);
}

std::vector<LYTConstraintRef> lyt_remakeConstraints(const LYTViewArray& views, const LYTMakerBlock& block) {
  return eachView(views, block, &lyt_remakeConstraints);
}

// Worked example: a 300-wide superview, three views, spacing 10, lead and tail 5. Chaining equal
// widths gives 5 + 3w + 20 + 5 = 300, so w = 90.
void lyt_distributeViewsAlongAxisWithFixedSpacing(const LYTViewArray& array, LYTAxisType axisType, double fixedSpacing,
                                                  double leadSpacing, double tailSpacing) {
  const LYTViewArray views = viewsOf(array);
  if (views.size() < 2) return;
  const auto superview = lyt_commonSuperviewOfViews(views);
  const Axis axis = axisFor(axisType);
  // Read by reference inside the block, so it must be updated only after the block has run for the
  // current view.
  std::shared_ptr<View> previous;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const bool last = i + 1 == views.size();
    lyt_makeConstraints(views[i], [&](const std::shared_ptr<LYTConstraintMaker>& make) {
      if (!previous) {
        ((*make).*axis.lead)()->equalTo()(superview)->offset()(leadSpacing);
        return;
      }
      ((*make).*axis.length)()->equalTo()(previous);
      ((*make).*axis.lead)()->equalTo()(axis.tailOf(previous))->offset()(fixedSpacing);
      if (last) ((*make).*axis.tail)()->equalTo()(superview)->offset()(-tailSpacing);
    });
    previous = views[i];
  }
}

void lyt_distributeViewsAlongAxisWithFixedItemLength(const LYTViewArray& array, LYTAxisType axisType,
                                                     double fixedItemLength, double leadSpacing, double tailSpacing) {
  const LYTViewArray views = viewsOf(array);
  if (views.size() < 2) return;
  const auto superview = lyt_commonSuperviewOfViews(views);
  const Axis axis = axisFor(axisType);
  const double gaps = static_cast<double>(views.size() - 1);
  for (std::size_t index = 0; index < views.size(); ++index) {
    const double i = static_cast<double>(index);
    lyt_makeConstraints(views[index], [&](const std::shared_ptr<LYTConstraintMaker>& make) {
      ((*make).*axis.length)()->equalTo()(fixedItemLength);
      // Worked example: three views, length 40, lead 10, tail 20. The middle view gets i/gaps =
      // 0.5 and offset 0.5 × 50 − 20 / 2 = 15, which puts its tail edge halfway between 50 and the
      // superview's end minus 20.
      if (index == 0) {
        ((*make).*axis.lead)()->equalTo()(superview)->offset()(leadSpacing);
      } else if (index + 1 == views.size()) {
        ((*make).*axis.tail)()->equalTo()(superview)->offset()(-tailSpacing);
      } else {
        // The tail edges run linearly from lead + length to the superview's end - tail.
        const double offset = (1 - i / gaps) * (fixedItemLength + leadSpacing) - i * tailSpacing / gaps;
        ((*make).*axis.tail)()->equalTo()(superview)->multipliedBy()(i / gaps)->offset()(offset);
      }
    });
  }
}

std::shared_ptr<View> lyt_commonSuperviewOfViews(const LYTViewArray& views) {
  // Folds the views pairwise into their closest common superview. Empty or all-null input gives
  // null, and once two views share no ancestor, the result stays null.
  std::shared_ptr<View> common;
  bool first = true;
  for (const auto& view : views) {
    if (!view) continue;
    common = first ? view : lyt_closestCommonSuperview(view, common);
    first = false;
  }
  return common;
}
