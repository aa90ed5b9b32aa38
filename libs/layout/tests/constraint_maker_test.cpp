/*
 * Drives LYTConstraintMaker and the lyt_ view helpers against a small view tree. Chained attribute
 * calls on a maker build composite constraints that the maker lists. The make, update and remake
 * entry points install constraints, which are counted on the views that hold them. A group block
 * shares its offset and key among its children, and a layout pass turns made constraints into
 * frames. Each test builds its own Tree, so counts start from no constraints.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "LYTCompositeConstraint.h"
#include "LYTConstraintMaker.h"
#include "LYTViewConstraint.h"
#include "View+LYTConstraints.h"

namespace {

using layout::Attribute;
using layout::View;

// A 200 by 100 root with two subviews. The sibling starts at 5, 5 and is 10 by 10, while view has
// the default frame, so any frame it gets after layout comes from constraints.
struct Tree {
  std::shared_ptr<View> root = std::make_shared<View>(layout::Rect{{0, 0}, {200, 100}});
  std::shared_ptr<View> view = std::make_shared<View>();
  std::shared_ptr<View> sibling = std::make_shared<View>(layout::Rect{{5, 5}, {10, 10}});
  Tree() {
    root->addSubview(view);
    root->addSubview(sibling);
  }
};

// Lists the first-view attribute of each child of a composite constraint, in child order, or
// nothing when the constraint is not a composite. The static cast relies on each child being a
// LYTViewConstraint.
std::vector<Attribute> attributesOf(const LYTConstraintRef& c) {
  std::vector<Attribute> out;
  auto group = std::dynamic_pointer_cast<LYTCompositeConstraint>(c);
  if (!group) return out;
  for (const auto& child : group->childConstraints()) {
    out.push_back(std::static_pointer_cast<LYTViewConstraint>(child)->firstViewAttribute()->layoutAttribute());
  }
  return out;
}

TEST(ConstraintMaker, ChainsBecomeListedConstraintsAndGroups) {
  Tree t;
  auto maker = LYTConstraintMaker::initWithView(t.view);
  // right() on the constraint that left() returned extends that same group instead of listing a
  // new one. That is why pair is the first of only three listed constraints.
  auto pair = maker->left()->right();
  auto edges = maker->attributes()(30 | 1 | 4096);  // bits of no attribute are ignored
  auto size = maker->size();
  // Three entries: the left-right pair, the masked group and size.
  ASSERT_EQ(maker->constraints().size(), 3U);
  EXPECT_EQ(maker->constraints()[0], pair);
  EXPECT_EQ(attributesOf(pair), (std::vector<Attribute>{Attribute::Left, Attribute::Right}));
  // top() on the pair returns a group with Left, Right and Top, in the order they were asked for.
  EXPECT_EQ(attributesOf(pair->top()), (std::vector<Attribute>{Attribute::Left, Attribute::Right, Attribute::Top}));
  EXPECT_EQ(attributesOf(edges),
            (std::vector<Attribute>{Attribute::Left, Attribute::Right, Attribute::Top, Attribute::Bottom}));
  EXPECT_EQ(attributesOf(size), (std::vector<Attribute>{Attribute::Width, Attribute::Height}));

  // Replacing a constraint that is not listed leaves the list as it is.
  auto stray = maker->center();
  // Taken after center(), so the snapshot already holds stray. The empty composite passed next was
  // never listed, so nothing in the list matches it.
  const auto before = maker->constraints();
  maker->constraintShouldBeReplacedWithConstraint(LYTCompositeConstraint::initWithChildren({}), stray);
  EXPECT_EQ(maker->constraints(), before);
}

TEST(ConstraintMaker, MakeUpdateAndRemakeCounts) {
  Tree t;
  auto chains = [&](double inset) {
    // inset is captured by value because chains returns this closure after its own parameter goes
    // out of scope; t outlives every call.
    return [&t, inset](const std::shared_ptr<LYTConstraintMaker>& make) {
      make->edges()->equalTo()(t.root)->inset()(inset);
      make->width()->equalTo()(t.sibling)->multipliedBy()(2);
    };
  };
  // A constraint with the view as second item, from the sibling's own make: remake keeps it.
  lyt_makeConstraints(t.sibling,
                      [&](const std::shared_ptr<LYTConstraintMaker>& make) { make->height()->equalTo()(t.view); });
  // The sibling's height constraint is held by root as the closest common superview, and it stays
  // through every remake of view below.
  const std::size_t others = 1;

  auto made = lyt_makeConstraints(t.view, chains(10));
  EXPECT_FALSE(t.view->translatesAutoresizingMaskIntoConstraints());
  ASSERT_EQ(made.size(), 2U);
  // Four edges to root plus the width to the sibling, all held by root.
  EXPECT_EQ(t.root->constraints().size(), others + 5);
  EXPECT_EQ(lyt_installedConstraints(t.view).size(), 5U);

  lyt_makeConstraints(t.view, chains(10));
  // A second make adds five more beside the first five rather than matching them.
  EXPECT_EQ(t.root->constraints().size(), others + 10);

  lyt_remakeConstraints(t.view, chains(10));
  EXPECT_EQ(t.root->constraints().size(), others + 5);
  EXPECT_EQ(lyt_installedConstraints(t.view).size(), 5U);

  // The same chains with inset 20 keep the count at five, so matching constraints are changed in
  // place and left's constant becomes 20.
  auto updated = lyt_updateConstraints(t.view, chains(20));
  EXPECT_EQ(t.root->constraints().size(), others + 5);
  auto left = std::static_pointer_cast<LYTViewConstraint>(
      std::static_pointer_cast<LYTCompositeConstraint>(updated[0])->childConstraints()[0]);
  EXPECT_EQ(left->layoutConstraint()->constant(), 20);

  lyt_remakeConstraints(t.view, [&](const std::shared_ptr<LYTConstraintMaker>& make) { make->width()->equalTo()(50); });
  EXPECT_EQ(t.root->constraints().size(), others);
  // A width equal to a number has no second item, so view itself holds it.
  EXPECT_EQ(t.view->constraints().size(), 1U);
  EXPECT_EQ(lyt_installedConstraints(t.view).size(), 1U);

  auto other = std::make_shared<View>();
  t.root->addSubview(other);
  EXPECT_TRUE(lyt_makeConstraints(other, nullptr).empty());
  // A null block makes nothing but still turns off autoresizing-mask translation for the view.
  EXPECT_FALSE(other->translatesAutoresizingMaskIntoConstraints());

  // No view: no constraints, whichever entry point.
  const std::shared_ptr<View> nil;
  EXPECT_TRUE(lyt_makeConstraints(nil, chains(10)).empty());
  EXPECT_TRUE(lyt_updateConstraints(nil, chains(10)).empty());
  EXPECT_TRUE(lyt_remakeConstraints(nil, chains(10)).empty());
  EXPECT_EQ(t.root->constraints().size(), others);
}

TEST(ConstraintMaker, GroupedConstraintsAreInstalledOnce) {
  Tree t;
  lyt_makeConstraints(t.view, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
    make->group()([&] {
          make->top()->equalTo()(t.root);
          make->height()->equalTo()(20);
        })
        ->offset()(7)
        ->key()("g");
  });
  ASSERT_EQ(t.root->constraints().size(), 1U);
  ASSERT_EQ(t.view->constraints().size(), 1U);
  // offset(7) after the group sets the constant of both children, replacing the 20 given to
  // height.
  EXPECT_EQ(t.root->constraints()[0]->constant(), 7);
  EXPECT_EQ(t.view->constraints()[0]->constant(), 7);
  auto keyed = std::dynamic_pointer_cast<LYTLayoutConstraint>(t.view->constraints()[0]);
  ASSERT_TRUE(keyed);
  // The key carries the child's index in the group: height was made second, so it shows as g[1].
  EXPECT_EQ(keyed->lyt_key().description(), "g[1]");
}

TEST(ConstraintMaker, FramesAfterLayout) {
  Tree t;
  lyt_makeConstraints(t.view, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
    make->edges()->equalTo()(t.root)->insets()({10, 20, 30, 40});
  });
  lyt_makeConstraints(t.sibling, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
    make->size()->equalTo()(layout::Size{30, 15});
    make->left()->equalTo()(lyt_right(t.view))->offset()(5);
    make->centerY()->equalTo()(t.view);
  });
  t.root->layoutSubtreeIfNeeded();
  // Insets run top, left, bottom, right: x = 20, y = 10, width 200 - 20 - 40 = 140, height 100 -
  // 10 - 30 = 60.
  EXPECT_EQ(t.view->frame(), (layout::Rect{{20, 10}, {140, 60}}));
  // left is view's right of 160 plus 5 = 165. centerY equals view's 10 + 30 = 40, so y = 40 - 15 /
  // 2 = 32.5.
  EXPECT_EQ(t.sibling->frame(), (layout::Rect{{165, 32.5}, {30, 15}}));
}

TEST(ConstraintMaker, ViewKeyAndAttributes) {
  Tree t;
  EXPECT_TRUE(lyt_key(t.view).isNothing());
  setLyt_key(t.view, "content");
  EXPECT_EQ(lyt_key(t.view).description(), "content");
  EXPECT_TRUE(lyt_key(t.sibling).isNothing());
  auto a = lyt_attribute(t.view)(Attribute::Baseline);
  EXPECT_TRUE(a->isEqual(*lyt_baseline(t.view)));
  EXPECT_EQ(lyt_trailing(t.view)->layoutAttribute(), Attribute::Trailing);

  // A maker given another view writes its constraints for that one.
  auto maker = LYTConstraintMaker::initWithView(t.view);
  maker->setView(t.sibling);
  EXPECT_EQ(maker->view(), t.sibling);
  auto width = std::static_pointer_cast<LYTViewConstraint>(maker->width());
  EXPECT_EQ(width->firstViewAttribute()->view(), t.sibling);
}

}  // namespace
