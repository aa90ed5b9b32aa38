/*
 * Tests the layout library's views and constraints: the factory's checks on constraint values, the
 * view tree and its common-ancestor search, which view holds a constraint once it is active, the
 * weak hold constraints keep on their views, and a layout pass. Each test builds its views with
 * makeView and its constraints with make, then checks the results through the views' and
 * constraints' own accessors.
 */
#include "layout/view.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using layout::Attribute;
using layout::InvalidConstraint;
using layout::LayoutConstraint;
using layout::Rect;
using layout::Relation;
using layout::View;

std::shared_ptr<View> makeView(Rect frame = {}) { return std::make_shared<View>(frame); }

// Forwards to LayoutConstraint::create with multiplier 1 and constant 0 by default, so a plain
// "equal to" constraint needs only the items, attributes and relation.
std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& a, Attribute fa, Relation r,
                                       const std::shared_ptr<View>& b, Attribute fb, double m = 1.0, double c = 0.0) {
  return LayoutConstraint::create(a, fa, r, b, fb, m, c);
}

// A derived constraint, used to check that create<Tagged> builds the subclass and still fills the
// base fields.
struct Tagged : LayoutConstraint {
  std::string tag;
};

TEST(LayoutConstraintFactory, RefusesMeaninglessConstraints) {
  auto a = makeView(), b = makeView();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::shared_ptr<View> first;
    Attribute fa;
    std::shared_ptr<View> second;
    Attribute sa;
    double multiplier, constant;
  };
  // Each case breaks exactly one rule: a NaN or infinite number, a missing first item or
  // attribute, a second item without its attribute or the reverse, a horizontal location against a
  // vertical one, a location against a size, or a location scaled by zero.
  const std::vector<Case> bad = {
      {"NaN multiplier", a, Attribute::Left, b, Attribute::Left, nan, 0},
      {"infinite constant", a, Attribute::Width, nullptr, Attribute::NotAnAttribute, 1, inf},
      {"infinite multiplier", a, Attribute::Width, b, Attribute::Height, -inf, 0},
      {"no first item", nullptr, Attribute::Width, nullptr, Attribute::NotAnAttribute, 1, 0},
      {"no first attribute", a, Attribute::NotAnAttribute, nullptr, Attribute::NotAnAttribute, 1, 0},
      {"second item without attribute", a, Attribute::Left, b, Attribute::NotAnAttribute, 1, 0},
      {"second attribute without item", a, Attribute::Width, nullptr, Attribute::Height, 1, 0},
      {"left against top", a, Attribute::Left, b, Attribute::Top, 1, 0},
      {"location against size", a, Attribute::CenterX, b, Attribute::Width, 1, 0},
      {"location times zero", a, Attribute::Right, b, Attribute::Right, 0, 0},
  };
  for (const Case& c : bad) {
    EXPECT_THROW(make(c.first, c.fa, Relation::Equal, c.second, c.sa, c.multiplier, c.constant), InvalidConstraint)
        << c.what;
  }
  // Width against height, and a size times 0, mean something.
  EXPECT_NO_THROW(make(a, Attribute::Width, Relation::Equal, b, Attribute::Height, 0.5, 3));
  // A size times zero leaves just the constant, so it is accepted, unlike the location case above.
  EXPECT_NO_THROW(make(a, Attribute::Width, Relation::Equal, b, Attribute::Width, 0, 3));

  auto c = make(a, Attribute::Width, Relation::GreaterThanOrEqual, nullptr, Attribute::NotAnAttribute, 1, 10);
  // Rejected setters leave the constraint unchanged: the constant stays 10 and the priority stays
  // 1000, the highest the factory allows.
  EXPECT_THROW(c->setConstant(nan), InvalidConstraint);
  EXPECT_THROW(c->animator().setConstant(inf), InvalidConstraint);
  EXPECT_THROW(c->setPriority(1001), InvalidConstraint);
  EXPECT_DOUBLE_EQ(c->constant(), 10);
  EXPECT_FLOAT_EQ(c->priority(), 1000);

  std::shared_ptr<Tagged> tagged =
      LayoutConstraint::create<Tagged>(a, Attribute::Top, Relation::Equal, b, Attribute::Bottom, 1, 8);
  EXPECT_EQ(tagged->firstItem(), a);
  EXPECT_EQ(tagged->secondAttribute(), Attribute::Bottom);
  EXPECT_DOUBLE_EQ(tagged->constant(), 8);
}

TEST(LayoutViews, TreeAndCommonAncestors) {
  auto root = makeView(), left = makeView(), right = makeView(), leaf = makeView(), other = makeView();
  root->addSubview(left);
  root->addSubview(right);
  left->addSubview(leaf);
  EXPECT_EQ(leaf->superview(), left);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>>{left, right}));

  struct Case {
    std::shared_ptr<View> a, b, expected;
  };
  // Cases cover a sibling's parent, one view containing the other (in both orders), a view with
  // itself, an unrelated view and a null view; the last two give nullptr.
  for (const Case& c : {Case{leaf, right, root}, Case{leaf, left, left}, Case{left, leaf, left}, Case{leaf, leaf, leaf},
                        Case{leaf, other, nullptr}, Case{leaf, nullptr, nullptr}}) {
    EXPECT_EQ(c.a->closestCommonAncestor(c.b), c.expected);
  }
  // Adding an ancestor below its own descendant would make a cycle, so it throws.
  EXPECT_THROW(leaf->addSubview(root), std::invalid_argument);
  right->addSubview(leaf);  // moves it
  EXPECT_TRUE(left->subviews().empty());
  EXPECT_EQ(leaf->superview(), right);
}

TEST(LayoutViews, ConstraintsAreHeldInOrderAndActivateWhereTheyBelong) {
  auto root = makeView(), a = makeView(), b = makeView(), stranger = makeView();
  root->addSubview(a);
  root->addSubview(b);
  auto width = make(a, Attribute::Width, Relation::Equal, nullptr, Attribute::NotAnAttribute, 1, 40);
  auto gap = make(b, Attribute::Left, Relation::Equal, a, Attribute::Right, 1, 8);
  auto tall = make(a, Attribute::Height, Relation::Equal, b, Attribute::Height);

  // Activation places the constraint on the closest common ancestor of its items: gap on root, and
  // width, which has no second item, on a itself.
  gap->setActive(true);
  width->setActive(true);
  EXPECT_EQ(gap->container(), root);
  EXPECT_EQ(width->container(), a);
  root->addConstraint(tall);
  root->addConstraint(tall);  // once only
  // Root lists its constraints in the order they were added; width is absent because a holds it.
  EXPECT_EQ(root->constraints(), (std::vector<std::shared_ptr<LayoutConstraint>>{gap, tall}));
  EXPECT_TRUE(tall->isActive());

  gap->setActive(false);
  EXPECT_FALSE(gap->isActive());
  EXPECT_EQ(root->constraints(), (std::vector<std::shared_ptr<LayoutConstraint>>{tall}));
  // A view may hold a constraint only if it is an ancestor of both items.
  EXPECT_THROW(a->addConstraint(gap), InvalidConstraint);  // b is not below a
  auto apart = make(a, Attribute::Left, Relation::Equal, stranger, Attribute::Left);
  // a and stranger share no ancestor, so there is nowhere to activate the constraint.
  EXPECT_THROW(apart->setActive(true), InvalidConstraint);

  // Taking a out of the tree takes away what tied it there, and nothing else.
  auto bWidth = make(b, Attribute::Width, Relation::Equal, nullptr, Attribute::NotAnAttribute, 1, 10);
  root->addConstraint(bWidth);
  // Removing a drops tall from root because it names a, but keeps bWidth; width stays active
  // because a itself holds it.
  a->removeFromSuperview();
  EXPECT_EQ(root->constraints(), (std::vector<std::shared_ptr<LayoutConstraint>>{bWidth}));
  EXPECT_TRUE(width->isActive());
}

// Constraints and containers refer to views weakly: once the scope's owners go, the views die, the
// constraint's items and container read null, and it can no longer be activated.
TEST(LayoutViews, ConstraintsDoNotKeepViewsAlive) {
  std::weak_ptr<View> gone;
  std::shared_ptr<LayoutConstraint> kept;
  {
    auto root = makeView(), a = makeView();
    root->addSubview(a);
    kept = make(a, Attribute::Left, Relation::Equal, root, Attribute::Left, 1, 4);
    kept->setActive(true);
    gone = a;
  }
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(kept->firstItem(), nullptr);
  EXPECT_EQ(kept->container(), nullptr);
  EXPECT_FALSE(kept->isActive());
  EXPECT_THROW(kept->setActive(true), InvalidConstraint);
}

// Worked numbers: each width is (300 − 5 − 5 − 2·10) / 3 = 90, so x is 5, 105 and 205. Height 30
// at priority 750 beats 60 at 250. Centering in a 100-tall root gives y = 50 − 15 = 35, so frames
// are relative to the superview and not offset by root's origin (5, 5).
TEST(LayoutViews, LayoutPassSolvesFramesByPriority) {
  auto root = makeView({{5, 5}, {300, 100}});
  auto fixed = makeView({{1, 2}, {3, 4}});
  root->addSubview(fixed);
  std::vector<std::shared_ptr<View>> row;
  for (int i = 0; i < 3; ++i) {
    row.push_back(makeView());
    // Only views that opt out here are placed by constraints; fixed keeps its frame.
    row.back()->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(row.back());
  }
  auto add = [](const std::shared_ptr<LayoutConstraint>& c, float priority = 1000) {
    c->setPriority(priority);
    c->setActive(true);
    return c;
  };
  // Even row: lead 5, spacing 10, tail 5, equal widths; heights wanted 30, preferred 60 weaker.
  add(make(row[0], Attribute::Left, Relation::Equal, root, Attribute::Left, 1, 5));
  for (int i = 1; i < 3; ++i) {
    add(make(row[i], Attribute::Width, Relation::Equal, row[i - 1], Attribute::Width));
    add(make(row[i], Attribute::Leading, Relation::Equal, row[i - 1], Attribute::Trailing, 1, 10));
  }
  add(make(row[2], Attribute::Right, Relation::Equal, root, Attribute::Right, 1, -5));
  for (const auto& v : row) {
    add(make(v, Attribute::CenterY, Relation::Equal, root, Attribute::CenterY));
    add(make(v, Attribute::Height, Relation::Equal, nullptr, Attribute::NotAnAttribute, 1, 30), 750);
    add(make(v, Attribute::Height, Relation::Equal, nullptr, Attribute::NotAnAttribute, 1, 60), 250);
  }
  // A required contradiction is left out of the pass.
  add(make(row[1], Attribute::Width, Relation::Equal, nullptr, Attribute::NotAnAttribute, 1, 7));

  root->layoutSubtreeIfNeeded();
  const double width = (300 - 5 - 5 - 20) / 3.0;
  for (int i = 0; i < 3; ++i) {
    Rect f = row[i]->frame();
    EXPECT_NEAR(f.origin.x, 5 + i * (width + 10), 1e-9) << i;
    EXPECT_NEAR(f.size.width, width, 1e-9) << i;
    EXPECT_NEAR(f.origin.y, 35, 1e-9) << i;
    EXPECT_NEAR(f.size.height, 30, 1e-9) << i;
  }
  EXPECT_EQ(fixed->frame(), (Rect{{1, 2}, {3, 4}}));
  EXPECT_EQ(root->frame(), (Rect{{5, 5}, {300, 100}}));

  // Moving a live constant takes effect at the next pass.
  root->constraints().front()->animator().setConstant(20);
  root->layoutSubtreeIfNeeded();
  EXPECT_NEAR(row[0]->frame().origin.x, 20, 1e-9);
  EXPECT_NEAR(row[0]->frame().size.width, (300 - 20 - 5 - 20) / 3.0, 1e-9);
}

}  // namespace
