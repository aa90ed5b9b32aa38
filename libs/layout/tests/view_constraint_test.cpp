/*
 * Exercises LYTViewConstraint one constraint at a time rather than through a maker. Install
 * chooses the platform constraint's second item and the view that holds it, and constant helpers
 * act according to the first attribute. A constant set later moves the live constraint, and
 * update-existing reuses a match only when just the constant differs. Uninstall, reinstall, and
 * constraints that cannot be held or are not finite leave the view's installed set consistent.
 * LYTViewAttribute equality and lyt_closestCommonSuperview are checked at the end.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LYTCompositeConstraint.h"
#include "LYTViewConstraint.h"
#include "View+LYTConstraints.h"

namespace {

using layout::Attribute;
using layout::Relation;
using layout::View;

// Same shape as the maker tests' tree, but with sibling at the default frame. on() makes a fresh,
// unrelated constraint on one attribute of view.
struct Tree {
  std::shared_ptr<View> root = std::make_shared<View>(layout::Rect{{0, 0}, {200, 100}});
  std::shared_ptr<View> view = std::make_shared<View>();
  std::shared_ptr<View> sibling = std::make_shared<View>();
  Tree() {
    root->addSubview(view);
    root->addSubview(sibling);
  }
  LYTViewConstraintRef on(Attribute a) const {
    return LYTViewConstraint::initWithFirstViewAttribute(std::make_shared<LYTViewAttribute>(view, a));
  }
};

// One install scenario: chain builds and returns the constraint, the next six fields describe the
// platform constraint expected from install, and holder names the view expected to hold it.
struct InstallCase {
  const char* name;
  std::function<LYTViewConstraintRef(const Tree&)> chain;
  Attribute firstAttribute;
  Relation relation;
  std::function<std::shared_ptr<View>(const Tree&)> secondItem;
  Attribute secondAttribute;
  double multiplier;
  double constant;
  std::function<std::shared_ptr<View>(const Tree&)> holder;
};

TEST(ViewConstraint, InstallBuildsThePlatformConstraintOnTheRightView) {
  // The second-item and holder choices are lambdas because each case builds its own Tree.
  auto none = [](const Tree&) { return std::shared_ptr<View>(); };
  auto self = [](const Tree& t) { return t.view; };
  auto root = [](const Tree& t) { return t.root; };
  auto sibling = [](const Tree& t) { return t.sibling; };
  const std::vector<InstallCase> cases = {
      {"width to a number stays on the view",
       [](const Tree& t) {
         auto c = t.on(Attribute::Width);
         // With no second item, view holds the constraint itself.
         c->equalTo()(100);
         return c;
       },
       Attribute::Width, Relation::Equal, none, Attribute::NotAnAttribute, 1.0, 100, self},
      {"left to a number is relative to the superview",
       [](const Tree& t) {
         auto c = t.on(Attribute::Left);
         // A location set to a number becomes an offset from the superview's same attribute, so
         // root is both the second item and the holder.
         c->equalTo()(10);
         return c;
       },
       Attribute::Left, Relation::Equal, root, Attribute::Left, 1.0, 10, root},
      {"right to a sibling view uses its right",
       [](const Tree& t) {
         auto c = t.on(Attribute::Right);
         // When only a view is given, the second attribute is the first attribute, Right.
         c->equalTo()(t.sibling);
         return c;
       },
       Attribute::Right, Relation::Equal, sibling, Attribute::Right, 1.0, 0, root},
      {"top to a sibling attribute, multiplied and offset",
       [](const Tree& t) {
         auto c = t.on(Attribute::Top);
         // An explicit attribute is kept: Bottom, times 2, minus 4.
         c->greaterThanOrEqualTo()(std::make_shared<LYTViewAttribute>(t.sibling, Attribute::Bottom))
             ->multipliedBy()(2)
             ->offset()(-4);
         return c;
       },
       Attribute::Top, Relation::GreaterThanOrEqual, sibling, Attribute::Bottom, 2.0, -4, root},
      {"height divided, to the superview's height",
       [](const Tree& t) {
         auto c = t.on(Attribute::Height);
         // The closest common superview of view and root is root itself. Dividing by 4 gives a
         // multiplier of 0.25.
         c->lessThanOrEqualTo()(lyt_closestCommonSuperview(t.view, t.root))->dividedBy()(4);
         return c;
       },
       Attribute::Height, Relation::LessThanOrEqual, root, Attribute::Height, 0.25, 0, root},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Tree t;
    auto c = tc.chain(t);
    c->install();
    auto p = c->layoutConstraint();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->firstItem(), t.view);
    EXPECT_EQ(p->firstAttribute(), tc.firstAttribute);
    EXPECT_EQ(p->relation(), tc.relation);
    EXPECT_EQ(p->secondItem(), tc.secondItem(t));
    EXPECT_EQ(p->secondAttribute(), tc.secondAttribute);
    EXPECT_EQ(p->multiplier(), tc.multiplier);
    EXPECT_EQ(p->constant(), tc.constant);
    // The platform constraint's container and the view constraint's installedView are both the
    // holder.
    EXPECT_EQ(p->container(), tc.holder(t));
    EXPECT_EQ(c->installedView(), tc.holder(t));
    EXPECT_TRUE(c->hasBeenInstalled());
    // The constraint is recorded exactly once, in the set of its first view.
    EXPECT_EQ(lyt_installedConstraints(t.view).count(c), 1U);
    // Views other than the first item record nothing, whether they hold the constraint or not.
    EXPECT_TRUE(lyt_installedConstraints(tc.holder(t) == t.view ? t.root : t.sibling).empty());
  }
}

TEST(ViewConstraint, ConstantRulesFollowTheFirstAttribute) {
  struct Case {
    Attribute attribute;
    double insets, size, center;  // the constant after each step, starting from 5
  };
  // Insets run top, left, bottom, right. Leading edges take +left or +top, and trailing ones take
  // -right or -bottom. Width and height take the size pair, and centres take the center pair. Any
  // other attribute keeps the 5 set just before.
  const std::vector<Case> cases = {
      {Attribute::Left, 20, 5, 5},   {Attribute::Leading, 20, 5, 5},   {Attribute::Top, 10, 5, 5},
      {Attribute::Right, -40, 5, 5}, {Attribute::Trailing, -40, 5, 5}, {Attribute::Bottom, -30, 5, 5},
      {Attribute::Width, 5, 7, 5},   {Attribute::Height, 5, 8, 5},     {Attribute::CenterX, 5, 5, 3},
      {Attribute::CenterY, 5, 5, 4}, {Attribute::Baseline, 5, 5, 5},
  };
  Tree t;
  for (const auto& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.attribute));
    auto c = t.on(tc.attribute);
    // Each step starts with offset(5), so each value is read after a reset to 5.
    c->offset()(5)->insets()({10, 20, 30, 40});
    EXPECT_EQ(c->layoutConstant(), tc.insets);
    c->offset()(5)->sizeOffset()({7, 8});
    EXPECT_EQ(c->layoutConstant(), tc.size);
    c->offset()(5)->centerOffset()({3, 4});
    EXPECT_EQ(c->layoutConstant(), tc.center);
  }
}

TEST(ViewConstraint, AConstantSetAfterInstallMovesTheLiveConstraint) {
  Tree t;
  auto c = t.on(Attribute::Left);
  c->equalTo()(10);
  c->install();
  // Once installed, the constant goes straight to the platform constraint: 10 becomes 30.
  c->offset()(30);
  EXPECT_EQ(c->layoutConstraint()->constant(), 30);
  // After animator(), setLayoutConstant still lands on the live constraint.
  c->animator();
  c->setLayoutConstant(12);
  EXPECT_EQ(c->layoutConstraint()->constant(), 12);
}

TEST(ViewConstraint, ItsStateCanBeSetFromOutside) {
  Tree t;
  auto c = t.on(Attribute::Width);
  c->equalTo()(t.sibling);
  EXPECT_TRUE(c->hasLayoutRelation());
  // The flag can be cleared even though equalTo set it.
  c->setHasLayoutRelation(false);
  EXPECT_FALSE(c->hasLayoutRelation());

  // A platform constraint handed over is the one in effect: a constant moves it, and it is held
  // weakly like one made by install.
  auto platform = layout::LayoutConstraint::create<LYTLayoutConstraint>(t.view, Attribute::Width, Relation::Equal,
                                                                        t.sibling, Attribute::Width, 1.0, 0);
  // root is the closest common superview of view and sibling, so the handed-over constraint is
  // added there.
  t.root->addConstraint(platform);
  c->setLayoutConstraint(platform);
  c->setInstalledView(t.root);
  EXPECT_EQ(c->layoutConstraint(), platform);
  EXPECT_EQ(c->installedView(), t.root);
  EXPECT_TRUE(c->hasBeenInstalled());
  c->offset()(7);
  EXPECT_EQ(platform->constant(), 7);
  // Uninstall deactivates the handed-over constraint too.
  c->uninstall();
  EXPECT_FALSE(platform->isActive());
  c->setLayoutConstraint(nullptr);
  // With both cleared, the constraint reads as never installed.
  c->setInstalledView(nullptr);
  EXPECT_EQ(c->installedView(), nullptr);
  EXPECT_FALSE(c->hasBeenInstalled());
}

TEST(ViewConstraint, UpdateChangesAnEqualConstraintAndAddsBesideADifferentOne) {
  struct Case {
    const char* name;
    std::function<void(const Tree&, const LYTViewConstraintRef&)> second;
    // held is the number of platform constraints the two view constraints end up with on root.
    std::size_t held;
  };
  const std::vector<Case> cases = {
      {"constant only", [](const Tree& t, const LYTViewConstraintRef& c) { c->equalTo()(t.sibling)->offset()(9); }, 1},
      {"multiplier", [](const Tree& t, const LYTViewConstraintRef& c) { c->equalTo()(t.sibling)->multipliedBy()(2); },
       2},
      {"priority", [](const Tree& t, const LYTViewConstraintRef& c) { c->equalTo()(t.sibling)->priorityHigh()(); }, 2},
      {"relation", [](const Tree& t, const LYTViewConstraintRef& c) { c->greaterThanOrEqualTo()(t.sibling); }, 2},
      {"second item", [](const Tree& t, const LYTViewConstraintRef& c) { c->equalTo()(t.root); }, 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Tree t;
    // A constraint from elsewhere that matches in every respect is never taken.
    t.root->addConstraint(layout::LayoutConstraint::create(t.view, Attribute::Width, Relation::Equal, t.sibling,
                                                           Attribute::Width, 1.0, 0));
    auto first = t.on(Attribute::Width);
    first->equalTo()(t.sibling);
    first->install();
    auto second = t.on(Attribute::Width);
    tc.second(t, second);
    // Set before install, so install looks for an installed constraint it can change instead of
    // adding one.
    second->setUpdateExisting(true);
    second->install();
    // The + 1 is the constraint from elsewhere, which is counted in every case.
    EXPECT_EQ(t.root->constraints().size(), tc.held + 1);
    if (tc.held == 1) {
      // Differing only in constant, second takes first's platform constraint and writes 9 into it.
      EXPECT_EQ(second->layoutConstraint(), first->layoutConstraint());
      EXPECT_EQ(first->layoutConstraint()->constant(), 9);
      // A view constraint that reused another's platform constraint is not added to view's
      // installed set.
      EXPECT_EQ(lyt_installedConstraints(t.view).count(second), 0U);
    } else {
      // Any other difference (multiplier, priority, relation or second item) adds a second
      // platform constraint, and both view constraints are recorded.
      EXPECT_NE(second->layoutConstraint(), first->layoutConstraint());
      EXPECT_EQ(lyt_installedConstraints(t.view).size(), 2U);
    }
  }
}

TEST(ViewConstraint, UninstallAndInstallAgain) {
  Tree t;
  auto c = t.on(Attribute::Left);
  c->equalTo()(t.sibling);
  c->install();
  // Kept to show that a later install reuses this object.
  auto platform = c->layoutConstraint();
  c->install();  // already installed: nothing
  EXPECT_EQ(t.root->constraints().size(), 1U);
  c->uninstall();
  EXPECT_TRUE(t.root->constraints().empty());
  EXPECT_FALSE(c->hasBeenInstalled());
  EXPECT_TRUE(lyt_installedConstraints(t.view).empty());
  c->install();
  EXPECT_TRUE(c->hasBeenInstalled());
  EXPECT_EQ(t.root->constraints().size(), 1U);
  // Installing again reuses the platform constraint from the first install instead of building a
  // new one.
  EXPECT_EQ(c->layoutConstraint(), platform);
  EXPECT_EQ(lyt_installedConstraints(t.view).count(c), 1U);
}

TEST(ViewConstraint, AConstraintThatNoViewHoldsLapses) {
  // Two views in different trees share no view that could hold their constraint: the platform
  // constraint is held by nothing and lapses, the view constraint stays in its view's set and
  // can be removed again.
  Tree t;
  auto stranger = std::make_shared<View>();
  auto c = t.on(Attribute::Left);
  c->equalTo()(stranger)->offset()(10);
  // With no common superview, no platform constraint is built, yet c still enters view's installed
  // set.
  c->install();
  EXPECT_EQ(c->layoutConstraint(), nullptr);
  EXPECT_EQ(c->installedView(), nullptr);
  EXPECT_FALSE(c->hasBeenInstalled());
  EXPECT_EQ(lyt_installedConstraints(t.view).count(c), 1U);
  c->offset()(20);  // nothing live to move
  EXPECT_EQ(c->layoutConstant(), 20);
  // Uninstall removes it from the set even though nothing was held.
  c->uninstall();
  EXPECT_TRUE(lyt_installedConstraints(t.view).empty());

  // Once the two share a superview, installing again builds a constraint that is held.
  t.root->addSubview(stranger);
  // Now root is the common superview, and the constant set while unheld, 20, goes into the new
  // constraint.
  c->install();
  ASSERT_TRUE(c->layoutConstraint());
  EXPECT_EQ(c->installedView(), t.root);
  EXPECT_EQ(c->layoutConstraint()->constant(), 20);

  // An edge of a view without a superview is a location equal to a constant, which the
  // platform refuses to make.
  auto lone = std::make_shared<View>();
  auto edge = LYTViewConstraint::initWithFirstViewAttribute(std::make_shared<LYTViewAttribute>(lone, Attribute::Top));
  edge->equalTo()(5);
  // When install throws, nothing is recorded for lone.
  EXPECT_THROW(edge->install(), layout::InvalidConstraint);
  EXPECT_TRUE(lyt_installedConstraints(lone).empty());
}

TEST(ViewConstraint, NumbersThatAreNotFiniteAreRefusedAtInstall) {
  const double bad[] = {std::numeric_limits<double>::infinity(), std::nan("")};
  for (double value : bad) {
    Tree t;
    auto divided = t.on(Attribute::Width);
    // Dividing by 0 gives a multiplier that is not finite, so this constraint is the same in both
    // rounds.
    divided->equalTo()(t.sibling)->dividedBy()(0);
    auto multiplied = t.on(Attribute::Width);
    multiplied->equalTo()(t.sibling)->multipliedBy()(value);
    auto constant = t.on(Attribute::Left);
    constant->equalTo()(value);
    for (const auto& c : {divided, multiplied, constant}) {
      // Each one is refused with InvalidConstraint, leaves no platform constraint, and adds
      // nothing to root or to view's set.
      EXPECT_THROW(c->install(), layout::InvalidConstraint);
      EXPECT_FALSE(c->layoutConstraint());
    }
    EXPECT_TRUE(t.root->constraints().empty());
    EXPECT_TRUE(lyt_installedConstraints(t.view).empty());
  }
}

TEST(ViewConstraint, AnArrayOfValuesBecomesAGroupOfCopies) {
  Tree t;
  auto c = t.on(Attribute::Left);
  // Priority and key are set before the array, so the copies can show which state they carry over.
  c->priority()(600)->key()("k");
  // One copy per element: a view becomes the second item at the first attribute, a number becomes
  // a constant, and the string gives a copy without a second item.
  auto result = c->equalTo()(std::vector<LYTObject>{t.sibling, 8, "ignored"});
  auto group = std::dynamic_pointer_cast<LYTCompositeConstraint>(result);
  ASSERT_TRUE(group);
  ASSERT_EQ(group->childConstraints().size(), 3U);
  auto a = std::static_pointer_cast<LYTViewConstraint>(group->childConstraints()[0]);
  auto b = std::static_pointer_cast<LYTViewConstraint>(group->childConstraints()[1]);
  auto ignored = std::static_pointer_cast<LYTViewConstraint>(group->childConstraints()[2]);
  EXPECT_EQ(a->secondViewAttribute()->view(), t.sibling);
  EXPECT_EQ(a->secondViewAttribute()->layoutAttribute(), Attribute::Left);
  EXPECT_EQ(b->secondViewAttribute(), nullptr);
  EXPECT_EQ(b->layoutConstant(), 8);
  EXPECT_EQ(ignored->secondViewAttribute(), nullptr);
  // The copies share c's first view attribute, its priority and its relation, but not its key.
  for (const auto* copy : {a.get(), b.get()}) {
    EXPECT_EQ(copy->firstViewAttribute(), c->firstViewAttribute());
    EXPECT_EQ(copy->layoutPriority(), 600);
    EXPECT_TRUE(copy->hasLayoutRelation());
    EXPECT_TRUE(copy->lyt_key().isNothing());
  }
}

TEST(ViewAttribute, EqualityAndHashFollowViewAndAttribute) {
  Tree t;
  LYTViewAttribute a(t.view, Attribute::Left), same(t.view, Attribute::Left);
  LYTViewAttribute other(t.view, Attribute::Right), elsewhere(t.sibling, Attribute::Left);
  // Equality and hash depend on view and attribute together; a different attribute or a different
  // view breaks equality.
  EXPECT_TRUE(a.isEqual(same));
  EXPECT_EQ(a.hash(), same.hash());
  EXPECT_FALSE(a.isEqual(other));
  EXPECT_FALSE(a.isEqual(elsewhere));
  EXPECT_EQ(a.item(), t.view);
  // Height counts as a size attribute; CenterX does not.
  EXPECT_TRUE(LYTViewAttribute(t.view, Attribute::Height).isSizeAttribute());
  EXPECT_FALSE(LYTViewAttribute(t.view, Attribute::CenterX).isSizeAttribute());
}

TEST(ViewAttribute, ClosestCommonSuperview) {
  Tree t;
  auto child = std::make_shared<View>();
  t.view->addSubview(child);
  auto stranger = std::make_shared<View>();
  // child's ancestors are view then root, and sibling's is root, so root is the first one they
  // share.
  EXPECT_EQ(lyt_closestCommonSuperview(child, t.sibling), t.root);
  // A view that is an ancestor of the other is itself the answer, as is a view paired with itself.
  EXPECT_EQ(lyt_closestCommonSuperview(t.view, child), t.view);
  EXPECT_EQ(lyt_closestCommonSuperview(t.view, t.view), t.view);
  // A view from another tree, or no view at all, gives nullptr.
  EXPECT_EQ(lyt_closestCommonSuperview(t.view, stranger), nullptr);
  EXPECT_EQ(lyt_closestCommonSuperview(t.view, nullptr), nullptr);
}

}  // namespace
