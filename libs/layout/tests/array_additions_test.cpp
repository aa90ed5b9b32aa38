/*
 * Checks the array entry points and both distributions on a three-view row by reading back every
 * constraint in the tree as text. Views are keyed so that descriptions show stable names. The
 * helper strips each constraint's own prefix and appends the key of the view holding it, so each
 * expected result is a plain ordered list of strings.
 */
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LYTViewConstraint.h"
#include "LayoutConstraint+LYTDebugAdditions.h"
#include "View+LYTConstraints.h"
#include "ViewArray+LYTAdditions.h"

namespace {

using layout::Attribute;
using layout::View;

// A 300 x 100 superview keyed S holding three keyed subviews a, b and c.
struct Row {
  std::shared_ptr<View> root = std::make_shared<View>(layout::Rect{{0, 0}, {300, 100}});
  LYTViewArray views;
  Row() {
    setLyt_key(root, "S");
    for (const char* key : {"a", "b", "c"}) {
      auto v = std::make_shared<View>();
      // Keys make descriptions print names instead of addresses.
      setLyt_key(v, key);
      root->addSubview(v);
      views.push_back(v);
    }
  }
};

// Every constraint held by the views of the tree, in the order each view holds them, as its
// description (without the constraint's own address) and the key of the view that holds it.
std::vector<std::string> table(const std::shared_ptr<View>& root) {
  // The constraints themselves carry no key, so their descriptions begin with class and address;
  // this pattern removes that part.
  static const std::regex ownName("^<LYTLayoutConstraint:0x[0-9a-f]+ ");
  std::vector<std::string> rows;
  std::vector<std::shared_ptr<View>> pending{root};
  // Breadth-first from the root, so the superview's constraints are listed before those of a, b
  // and c.
  while (!pending.empty()) {
    auto v = pending.front();
    pending.erase(pending.begin());
    for (const auto& c : v->constraints()) {
      rows.push_back(std::regex_replace(LYTDebugAdditions::description(*c), ownName, "<") + " on " +
                     lyt_key(v).description());
    }
    pending.insert(pending.end(), v->subviews().begin(), v->subviews().end());
  }
  return rows;
}

// Each case runs on a fresh Row. A constraint between two views lands on S, their common
// superview, while a length set to a plain number lands on the view itself.
TEST(ViewArray, DistributionsInstallTheirConstraints) {
  struct Case {
    const char* name;
    void (*distribute)(const LYTViewArray&);
    std::vector<std::string> rows;
  };
  // The second case passes 7 as the axis type, which is read as vertical. Its zero lead leaves no
  // constant on the first row, because a zero constant against a second attribute is not printed.
  const std::vector<Case> cases = {
      {"fixed spacing 10, lead 5, tail 5",
       [](const LYTViewArray& v) { lyt_distributeViewsAlongAxisWithFixedSpacing(v, LYTAxisTypeHorizontal, 10, 5, 5); },
       {"<NSView:a.left == NSView:S.left + 5> on S", "<NSView:b.width == NSView:a.width> on S",
        "<NSView:b.left == NSView:a.right + 10> on S", "<NSView:c.width == NSView:b.width> on S",
        "<NSView:c.left == NSView:b.right + 10> on S", "<NSView:c.right == NSView:S.right - 5> on S"}},
      {"vertical fixed spacing 4, no lead, tail 2",
       [](const LYTViewArray& v) { lyt_distributeViewsAlongAxisWithFixedSpacing(v, 7, 4, 0, 2); },
       {"<NSView:a.top == NSView:S.top> on S", "<NSView:b.height == NSView:a.height> on S",
        "<NSView:b.top == NSView:a.bottom + 4> on S", "<NSView:c.height == NSView:b.height> on S",
        "<NSView:c.top == NSView:b.bottom + 4> on S", "<NSView:c.bottom == NSView:S.bottom - 2> on S"}},
      {"fixed item length 40, lead 10, tail 20",
       [](const LYTViewArray& v) {
         // The middle view gets multiplier 0.5 and constant 15, as traced in the distribution.
         lyt_distributeViewsAlongAxisWithFixedItemLength(v, LYTAxisTypeHorizontal, 40, 10, 20);
       },
       {"<NSView:a.left == NSView:S.left + 10> on S", "<NSView:b.right == NSView:S.right * 0.5 + 15> on S",
        "<NSView:c.right == NSView:S.right - 20> on S", "<NSView:a.width == 40> on a", "<NSView:b.width == 40> on b",
        "<NSView:c.width == 40> on c"}},
      {"vertical fixed item length 20, lead 0, tail 0",
       [](const LYTViewArray& v) { lyt_distributeViewsAlongAxisWithFixedItemLength(v, LYTAxisTypeVertical, 20, 0, 0); },
       {"<NSView:a.top == NSView:S.top> on S", "<NSView:b.bottom == NSView:S.bottom * 0.5 + 10> on S",
        "<NSView:c.bottom == NSView:S.bottom> on S", "<NSView:a.height == 20> on a", "<NSView:b.height == 20> on b",
        "<NSView:c.height == 20> on c"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Row r;
    tc.distribute(r.views);
    EXPECT_EQ(table(r.root), tc.rows);
    // Views that were given constraints stop translating their autoresizing masks.
    for (const auto& v : r.views) EXPECT_FALSE(v->translatesAutoresizingMaskIntoConstraints());
  }
}

TEST(ViewArray, FewerThanTwoViewsAreLeftUntouched) {
  Row r;
  // onlyEmpty holds a single non-null view, so it counts as one.
  const LYTViewArray one{r.views[0]}, none, onlyEmpty{nullptr, r.views[1]};
  for (const auto* views : {&one, &none, &onlyEmpty}) {
    lyt_distributeViewsAlongAxisWithFixedSpacing(*views, LYTAxisTypeHorizontal, 10, 5, 5);
    lyt_distributeViewsAlongAxisWithFixedItemLength(*views, LYTAxisTypeVertical, 10, 5, 5);
  }
  EXPECT_TRUE(table(r.root).empty());
  // The flag staying true shows that no view was touched.
  for (const auto& v : r.views) EXPECT_TRUE(v->translatesAutoresizingMaskIntoConstraints());
}

TEST(ViewArray, EntryPointsRunOnEveryViewAndConcatenate) {
  Row r;
  auto made = lyt_makeConstraints(r.views, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
    make->top()->equalTo()(r.root);
    make->height()->equalTo()(20);
  });
  // Two constraints per view, in block order, so entry i belongs to view i / 2 and is top for even
  // i and height for odd i.
  ASSERT_EQ(made.size(), 6U);
  for (std::size_t i = 0; i < made.size(); ++i) {
    auto c = std::static_pointer_cast<LYTViewConstraint>(made[i]);
    EXPECT_EQ(c->firstViewAttribute()->view(), r.views[i / 2]);
    EXPECT_EQ(c->firstViewAttribute()->layoutAttribute(), i % 2 ? Attribute::Height : Attribute::Top);
  }
  // Update: constants change, nothing is added; remake: the old ones are replaced.
  auto updated = lyt_updateConstraints(r.views, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
    make->top()->equalTo()(r.root)->offset()(3);
  });
  // One per view: the block only matches the existing top constraints and changes their constant
  // to 3. The heights are untouched.
  EXPECT_EQ(updated.size(), 3U);
  EXPECT_EQ(table(r.root), (std::vector<std::string>{
                               "<NSView:a.top == NSView:S.top + 3> on S", "<NSView:b.top == NSView:S.top + 3> on S",
                               "<NSView:c.top == NSView:S.top + 3> on S", "<NSView:a.height == 20> on a",
                               "<NSView:b.height == 20> on b", "<NSView:c.height == 20> on c"}));
  auto remade = lyt_remakeConstraints(LYTViewArray{r.views[0], nullptr, r.views[2]},
                                      [&](const std::shared_ptr<LYTConstraintMaker>& make) {
                                        make->width()->equalTo()(r.root)->multipliedBy()(0.25);
                                      });
  // The null entry is skipped, so only a and c are remade. Their top and height go and a width
  // takes their place, while b keeps both.
  EXPECT_EQ(remade.size(), 2U);
  // The zero constant against S.width is omitted, and the multiplier shows as " * 0.25".
  EXPECT_EQ(table(r.root), (std::vector<std::string>{"<NSView:b.top == NSView:S.top + 3> on S",
                                                     "<NSView:a.width == NSView:S.width * 0.25> on S",
                                                     "<NSView:c.width == NSView:S.width * 0.25> on S",
                                                     "<NSView:b.height == 20> on b"}));
}

TEST(ViewArray, CommonSuperview) {
  Row r;
  auto inner = std::make_shared<View>();
  r.views[0]->addSubview(inner);
  auto stranger = std::make_shared<View>();
  EXPECT_EQ(lyt_commonSuperviewOfViews({}), nullptr);
  EXPECT_EQ(lyt_commonSuperviewOfViews({nullptr}), nullptr);
  // A single view is its own common superview.
  EXPECT_EQ(lyt_commonSuperviewOfViews({inner}), inner);
  // inner lies inside views[0], so views[0] itself is the answer.
  EXPECT_EQ(lyt_commonSuperviewOfViews({nullptr, inner, r.views[0]}), r.views[0]);
  EXPECT_EQ(lyt_commonSuperviewOfViews({inner, r.views[2]}), r.root);
  // stranger has no superview, so no ancestor is shared, and the result is null from then on.
  EXPECT_EQ(lyt_commonSuperviewOfViews({r.views[1], stranger, r.views[2]}), nullptr);
}

}  // namespace
