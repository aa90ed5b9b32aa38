#pragma once
// What the builder adds to an array of views: the make / update / remake entry points applied to
// every view, the closest common superview of them all, and rows or columns laid out evenly,
// either with a fixed gap between the views or with a fixed length for each of them.
//
// An array holds views only; empty pointers are not views and are left out.

#include <cstdint>
#include <memory>
#include <vector>

#include "LYTConstraintMaker.h"
#include "layout/view.h"

using LYTViewArray = std::vector<std::shared_ptr<layout::View>>;

// 0 is horizontal (widths, left and right edges); any other value vertical (heights, top and
// bottom edges).
using LYTAxisType = std::uint64_t;
inline constexpr LYTAxisType LYTAxisTypeHorizontal = 0;
inline constexpr LYTAxisType LYTAxisTypeVertical = 1;

// The entry point of each view in order, with the same block; what they return, concatenated.
std::vector<LYTConstraintRef> lyt_makeConstraints(const LYTViewArray& views, const LYTMakerBlock& block);
std::vector<LYTConstraintRef> lyt_updateConstraints(const LYTViewArray& views, const LYTMakerBlock& block);
std::vector<LYTConstraintRef> lyt_remakeConstraints(const LYTViewArray& views, const LYTMakerBlock& block);

// The first view leads at `leadSpacing` from the common superview, each later one has the width
// of the one before and follows it at `fixedSpacing`, and the last ends `tailSpacing` before the
// superview's end: equal lengths fill the space. Fewer than two views are left untouched.
void lyt_distributeViewsAlongAxisWithFixedSpacing(const LYTViewArray& views, LYTAxisType axisType, double fixedSpacing,
                                                  double leadSpacing, double tailSpacing);
// Every view is `fixedItemLength` long; the first leads at `leadSpacing`, the last ends
// `tailSpacing` before the superview's end, and the ends of the views between are spread
// linearly, so the gaps are equal. Fewer than two views are left untouched.
void lyt_distributeViewsAlongAxisWithFixedItemLength(const LYTViewArray& views, LYTAxisType axisType,
                                                     double fixedItemLength, double leadSpacing, double tailSpacing);

// The closest superview the views share (a single view is its own); none for no views or views
// in different trees.
std::shared_ptr<layout::View> lyt_commonSuperviewOfViews(const LYTViewArray& views);
