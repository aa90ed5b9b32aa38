#pragma once
// What the builder adds to a view: the set of view constraints installed with it as first item,
// the closest common superview, the make / update / remake entry points, its attributes as view
// attribute objects and a debugging key.

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "LYTConstraint.h"
#include "LYTObject.h"
#include "LYTViewAttribute.h"
#include "layout/view.h"

class LYTViewConstraint;
class LYTConstraintMaker;

// A snapshot of the view constraints installed with `view` as first item.
std::unordered_set<std::shared_ptr<LYTViewConstraint>> lyt_installedConstraints(
    const std::shared_ptr<layout::View>& view);
void lyt_addInstalledConstraint(const std::shared_ptr<layout::View>& view,
                                std::shared_ptr<LYTViewConstraint> constraint);
void lyt_removeInstalledConstraint(const std::shared_ptr<layout::View>& view, const LYTViewConstraint* constraint);

// The first view on `other`'s superview chain that is also on `view`'s; none for an empty
// argument or two trees.
std::shared_ptr<layout::View> lyt_closestCommonSuperview(const std::shared_ptr<layout::View>& view,
                                                         const std::shared_ptr<layout::View>& other);

// The view's debugging key; nothing until set.
LYTObject lyt_key(const std::shared_ptr<layout::View>& view);
void setLyt_key(const std::shared_ptr<layout::View>& view, LYTObject key);
