/*
 * Checks the text LYTDebugAdditions gives for constraints. Keyed constraints and views show their
 * keys, and unkeyed ones show their addresses. A multiplier of 1 and a constant of 0 are left out,
 * and a negative constant is written as a subtraction. A priority appears as a name, as a number,
 * or not at all for 1000. The same texts are expected under a comma-decimal locale, so numbers
 * must not follow the thread's locale.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LYTLayoutConstraint.h"
#include "LayoutConstraint+LYTDebugAdditions.h"
#include "View+LYTConstraints.h"
#include "testsupport/thread_locale.h"

namespace {

using layout::Attribute;
using layout::LayoutConstraint;
using layout::Relation;
using layout::View;

// Formats a pointer with %p, the form the descriptions are expected to use for objects without a
// key.
std::string address(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// b is the superview of a and plain. Only a and b get keys, so plain is shown by its address.
struct Views {
  std::shared_ptr<View> b = std::make_shared<View>();
  std::shared_ptr<View> a = std::make_shared<View>();
  std::shared_ptr<View> plain = std::make_shared<View>();
  Views() {
    b->addSubview(a);
    b->addSubview(plain);
    setLyt_key(a, "a");
    setLyt_key(b, "b");
  }
};

// Builds a constraint from a, to b unless the second attribute is NotAnAttribute, then sets its
// priority and key. The default key x is the one most expected texts show.
std::shared_ptr<LYTLayoutConstraint> keyed(const Views& v, Attribute first, Relation relation, Attribute second,
                                           double multiplier, double constant, layout::Priority priority,
                                           LYTObject key = "x") {
  auto c = LayoutConstraint::create<LYTLayoutConstraint>(v.a, first, relation,
                                                         second == Attribute::NotAnAttribute ? nullptr : v.b, second,
                                                         multiplier, constant);
  c->setPriority(priority);
  c->setLyt_key(std::move(key));
  return c;
}

TEST(ConstraintDescription, PiecesFollowTheConstraint) {
  Views v;
  const auto none = Attribute::NotAnAttribute;
  struct Case {
    std::shared_ptr<LayoutConstraint> constraint;
    std::string text;
  };
  // Priorities seen here: 1000 prints nothing; 250, 501 and 750 print low, medium and high; 50,
  // 490, 500 and 510 print their names; 300 and 749.5 print as numbers.
  const std::vector<Case> cases = {
      {keyed(v, Attribute::Left, Relation::Equal, Attribute::Left, 1, 10, 250),
       "<LYTLayoutConstraint:x NSView:a.left == NSView:b.left + 10 ^low>"},
      {keyed(v, Attribute::Width, Relation::Equal, none, 1, 0, 1000), "<LYTLayoutConstraint:x NSView:a.width == 0>"},
      {keyed(v, Attribute::Height, Relation::GreaterThanOrEqual, none, 1, -7.5, 501),
       "<LYTLayoutConstraint:x NSView:a.height >= -7.5 ^medium>"},
      {keyed(v, Attribute::Right, Relation::LessThanOrEqual, Attribute::Right, 1, -12, 300),
       "<LYTLayoutConstraint:x NSView:a.right <= NSView:b.right - 12 ^300>"},
      {keyed(v, Attribute::Top, Relation::Equal, Attribute::Bottom, 1, 0, 1000),
       "<LYTLayoutConstraint:x NSView:a.top == NSView:b.bottom>"},
      {keyed(v, Attribute::Width, Relation::Equal, Attribute::Height, 0.5, 4, 50, 7),
       "<LYTLayoutConstraint:7 NSView:a.width == NSView:b.height * 0.5 + 4 ^fitting size>"},
      {keyed(v, Attribute::CenterX, Relation::Equal, Attribute::CenterX, 1, 0, 749.5F),
       "<LYTLayoutConstraint:x NSView:a.centerX == NSView:b.centerX ^749.5>"},
      {keyed(v, Attribute::Baseline, Relation::Equal, Attribute::CenterY, 1, 1, 490, LYTObject()),
       "<LYTLayoutConstraint:{self} NSView:a.baseline == NSView:b.centerY + 1 ^drag cannot resize window>"},
      {keyed(v, Attribute::Leading, Relation::Equal, Attribute::Leading, 1, 0.25, 510),
       "<LYTLayoutConstraint:x NSView:a.leading == NSView:b.leading + 0.25 ^drag can resize window>"},
      {keyed(v, Attribute::Trailing, Relation::Equal, Attribute::Trailing, 1, 1e-7, 500),
       "<LYTLayoutConstraint:x NSView:a.trailing == NSView:b.trailing + 1e-07 ^window size stay put>"},
      {keyed(v, Attribute::Width, Relation::Equal, none, 1, 0, 750),
       "<LYTLayoutConstraint:x NSView:a.width == 0 ^high>"},
  };
  // The same texts under a locale whose decimal separator is a comma.
  for (const char* name : {"C", "de_DE.UTF-8"}) {
    testsupport::ThreadLocale locale(name);
    for (const auto& tc : cases) {
      // A constraint without a key is named by its address.
      std::string expected = tc.text;
      // 6 is the length of {self}, which is replaced by the constraint's own address.
      if (auto at = expected.find("{self}"); at != std::string::npos) {
        expected.replace(at, 6, address(tc.constraint.get()));
      }
      // name is streamed so that a failure shows which locale it came from.
      EXPECT_EQ(LYTDebugAdditions::description(*tc.constraint), expected) << name;
    }
  }
}

TEST(ConstraintDescription, ConstraintsAndViewsWithoutKeysShowAddresses) {
  Views v;
  // A constraint the builder did not make has no key to show.
  auto plain =
      LayoutConstraint::create(v.plain, Attribute::Width, Relation::Equal, nullptr, Attribute::NotAnAttribute, 1, 100);
  // A constraint made by LayoutConstraint::create rather than as LYTLayoutConstraint shows as
  // NSLayoutConstraint, named by its address, and its unkeyed view is shown by address too.
  EXPECT_EQ(LYTDebugAdditions::description(*plain),
            "<NSLayoutConstraint:" + address(plain.get()) + " NSView:" + address(v.plain.get()) + ".width == 100>");
  // A null view is written as (null).
  EXPECT_EQ(LYTDebugAdditions::descriptionForObject(static_cast<const View*>(nullptr)), "(null)");
  auto betweenPlainAndKeyed =
      LayoutConstraint::create<LYTLayoutConstraint>(v.plain, Attribute::Leading, Relation::Equal, v.a,
                                                    Attribute::Trailing, 2, 3);
  betweenPlainAndKeyed->setLyt_key("gap");
  // Each item is shown on its own terms: the unkeyed first view by address and the keyed second
  // view by key. A multiplier of 2 prints as * 2.
  EXPECT_EQ(LYTDebugAdditions::description(*betweenPlainAndKeyed),
            "<LYTLayoutConstraint:gap NSView:" + address(v.plain.get()) + ".leading == NSView:a.trailing * 2 + 3>");
}

}  // namespace
