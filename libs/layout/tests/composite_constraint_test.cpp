/*
 * Exercises the chain API of the base constraint and of the composite group through two test
 * doubles. Probe is a single constraint that stores each value the chain hands it and logs every
 * other call. Owner plays the maker's part as delegate: it keeps a list of top-level constraints
 * and turns a chain of attributes into a group. The tests check that base operations throw until
 * overridden, that convenience steps reach the right primitive, and that groups forward steps,
 * number their children's keys and take in further attributes.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LYTCompositeConstraint.h"
#include "LYTConstraint.h"
#include "foundation/object.h"

namespace {

using layout::Attribute;
using layout::Relation;

// A single constraint that records what the chain did to it.
class Probe : public LYTConstraint {
 public:
  explicit Probe(Attribute a = Attribute::Left) : attribute(a) {}

  Attribute attribute;
  double multiplier = 1.0;
  // Starts at 1000, so a priority step shows as a change.
  layout::Priority priorityValue = 1000;
  Relation relation = Relation::Equal;
  // The object last passed to an equalTo-style step.
  LYTObject second;
  std::string keyText;
  // Calls that store no value, in order, with numbers in std::to_string's six-decimal form.
  std::vector<std::string> calls;
  // The update flag as it stood at the moment of install.
  bool installedWithUpdate = false;

  // The probe must already be owned by a shared_ptr. Every block captures this pointer, so a
  // returned block keeps its probe alive.
  std::shared_ptr<Probe> ref() { return std::static_pointer_cast<Probe>(shared_from_this()); }

  DoubleBlock multipliedBy() override {
    auto p = ref();
    return [p](double m) -> LYTConstraintRef {
      p->multiplier = m;
      return p;
    };
  }
  DoubleBlock dividedBy() override {
    auto p = ref();
    return [p](double d) -> LYTConstraintRef {
      // A divisor of 4 stores multiplier 0.25.
      p->multiplier = 1.0 / d;
      return p;
    };
  }
  PriorityBlock priority() override {
    auto p = ref();
    return [p](layout::Priority v) -> LYTConstraintRef {
      p->priorityValue = v;
      return p;
    };
  }
  // An array becomes a group of copies that takes this constraint's place with its owner.
  RelationBlock equalToWithRelation() override {
    auto p = ref();
    return [p](const LYTObject& object, Relation r) -> LYTConstraintRef {
      if (object.kind() == LYTObject::Kind::Array) {
        std::vector<LYTConstraintRef> copies;
        for (const auto& element : object.array()) {
          auto copy = std::make_shared<Probe>(p->attribute);
          copy->relation = r;
          copy->second = element;
          copies.push_back(copy);
        }
        auto group = LYTCompositeConstraint::initWithChildren(copies);
        group->setDelegate(p->delegate());
        // This path calls through the probe's delegate, so the probe must have one. The owner then
        // swaps the probe for the group in its own list.
        p->delegate()->constraintShouldBeReplacedWithConstraint(p, group);
        return group;
      }
      p->relation = r;
      p->second = object;
      return p;
    };
  }
  ObjectBlock key() override {
    auto p = ref();
    return [p](const LYTObject& k) -> LYTConstraintRef {
      p->keyText = k.description();
      return p;
    };
  }
  LYTConstraintRef addConstraintWithLayoutAttribute(Attribute a) override {
    // Growth is left to the delegate, as with the maker.
    return delegate()->constraintAddConstraintWithLayoutAttribute(ref(), a);
  }
  void setInsets(layout::EdgeInsets i) override {
    // Only top and right are logged, so EdgeInsets{1, 2, 3, 4} logs "insets 1.000000,4.000000".
    record("insets " + std::to_string(i.top) + "," + std::to_string(i.right));
  }
  void setInset(double v) override { record("inset " + std::to_string(v)); }
  void setSizeOffset(layout::Size s) override { record("size " + std::to_string(s.width)); }
  void setCenterOffset(layout::Point c) override { record("center " + std::to_string(c.y)); }
  void setOffset(double v) override { record("offset " + std::to_string(v)); }
  LYTConstraintRef animator() override {
    record("animator");
    return ref();
  }
  void activate() override { record("activate"); }
  void deactivate() override { record("deactivate"); }
  void install() override {
    record("install");
    // Records the flag the group or caller set before installing.
    installedWithUpdate = updateExisting();
  }
  void uninstall() override { record("uninstall"); }

 private:
  void record(std::string call) { calls.push_back(std::move(call)); }
};

// Null for anything that is not a Probe, such as a group.
std::shared_ptr<Probe> probe(const LYTConstraintRef& c) { return std::dynamic_pointer_cast<Probe>(c); }

// An owner that grows chains the way the maker does: a second attribute on a single constraint
// makes a group in its place; a further attribute on a group joins the group.
class Owner : public LYTConstraintDelegate, public std::enable_shared_from_this<Owner> {
 public:
  std::vector<LYTConstraintRef> list;

  // A null current constraint marks the start of a new chain.
  LYTConstraintRef start(Attribute a) { return constraintAddConstraintWithLayoutAttribute(nullptr, a); }

  void constraintShouldBeReplacedWithConstraint(const LYTConstraintRef& old,
                                                const LYTConstraintRef& replacement) override {
    for (auto& c : list) {
      // Swaps by pointer identity, in place, keeping the list order.
      if (c == old) c = replacement;
    }
  }
  LYTConstraintRef constraintAddConstraintWithLayoutAttribute(const LYTConstraintRef& c, Attribute a) override {
    auto made = std::make_shared<Probe>(a);
    // A single probe followed by another attribute becomes a two-child group, which takes the
    // probe's place in the list.
    if (probe(c)) {
      auto group = LYTCompositeConstraint::initWithChildren({c, made});
      group->setDelegate(shared_from_this());
      constraintShouldBeReplacedWithConstraint(c, group);
      return group;
    }
    // Only a chain's first constraint is registered. An attribute added after a group is returned
    // to that group, which takes it in, as the chain-growth test shows.
    if (!c) {
      made->setDelegate(shared_from_this());
      list.push_back(made);
    }
    return made;
  }
};

std::shared_ptr<LYTCompositeConstraint> group(const LYTConstraintRef& c) {
  return std::dynamic_pointer_cast<LYTCompositeConstraint>(c);
}

// Each step reaches one abstract operation, and the case name is the selector the exception reason
// must quote. For example, priorityHigh reaches priority, greaterThanOrEqualTo reaches
// equalToWithRelation, baseline reaches addConstraintWithLayoutAttribute, and valueOffset with a
// number reaches setOffset.
TEST(LYTConstraintBase, AbstractOperationsRaise) {
  auto base = std::make_shared<LYTConstraint>();
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"multipliedBy", [&] { base->multipliedBy(); }},
      {"dividedBy", [&] { base->dividedBy(); }},
      {"priority", [&] { base->priorityHigh()(); }},
      {"equalToWithRelation", [&] { base->greaterThanOrEqualTo()(LYTObject(3)); }},
      {"key", [&] { base->key(); }},
      {"addConstraintWithLayoutAttribute:", [&] { base->baseline(); }},
      {"setOffset:", [&] { base->valueOffset()(LYTObject(4.0)); }},
      {"setCenterOffset:",
       [&] {
         base->centerOffset()(layout::Point{1, 2});
       }},
      {"setInsets:", [&] { base->insets()(layout::EdgeInsets{}); }},
      {"animator", [&] { base->animator(); }},
      {"install", [&] { base->install(); }},
      {"deactivate", [&] { base->deactivate(); }},
  };
  for (const auto& [selector, call] : cases) {
    try {
      call();
      // Reached only if the call returned normally.
      ADD_FAILURE() << selector << " did not raise";
    } catch (const ns::Exception& e) {
      EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
      EXPECT_EQ(e.reason(), "You must override " + selector + " in a subclass.");
    }
  }
}

TEST(LYTConstraintBase, ChainStepsReturnTheConstraint) {
  auto p = std::make_shared<Probe>();
  // with and and_ are pure chaining steps that return the constraint unchanged.
  EXPECT_EQ(p->with()->and_(), p);
  EXPECT_EQ(p->equalTo()(LYTObject(5)), p);
  EXPECT_EQ(p->offset()(2), p);
  EXPECT_EQ(p->inset()(1), p);
  EXPECT_FALSE(p->lyt_offset());

  struct Case {
    std::function<LYTConstraintRef()> step;
    layout::Priority priority;
  };
  // Each shortcut stores its fixed priority through priority(): low 250, medium 501, high 750.
  for (const Case& c : {Case{p->priorityLow(), 250}, Case{p->priorityMedium(), 501}, Case{p->priorityHigh(), 750}}) {
    EXPECT_EQ(c.step(), p);
    EXPECT_FLOAT_EQ(p->priorityValue, c.priority);
  }
  struct RelationCase {
    LYTConstraint::ObjectBlock step;
    Relation relation;
  };
  for (const RelationCase& c : {RelationCase{p->lyt_lessThanOrEqualTo(), Relation::LessThanOrEqual},
                                RelationCase{p->lyt_greaterThanOrEqualTo(), Relation::GreaterThanOrEqual},
                                RelationCase{p->lyt_equalTo(), Relation::Equal}}) {
    // The lyt_ forms share equalToWithRelation and differ only in the relation they pass.
    c.step(LYTObject("x"));
    EXPECT_EQ(p->relation, c.relation);
  }
}

TEST(LYTConstraintBase, ConstantValuesGoByTheirKind) {
  auto view = std::make_shared<layout::View>();
  struct Case {
    LYTObject value;
    std::vector<std::string> calls;
  };
  // valueOffset dispatches on the object's kind: a number goes to setOffset, a point to
  // setCenterOffset, a size to setSizeOffset and insets to setInsets. A rect, a string, a view or
  // an empty object makes no call.
  const std::vector<Case> cases = {
      {LYTObject(12.5), {"offset 12.500000"}},
      {LYTObject(layout::Point{3, 4}), {"center 4.000000"}},
      {LYTObject(layout::Size{7, 8}), {"size 7.000000"}},
      {LYTObject(layout::EdgeInsets{1, 2, 3, 4}), {"insets 1.000000,4.000000"}},
      {LYTObject(layout::Rect{{1, 2}, {3, 4}}), {}},
      {LYTObject("12"), {}},
      {LYTObject(view), {}},
      {LYTObject(), {}},
  };
  for (const Case& c : cases) {
    auto p = std::make_shared<Probe>();
    p->valueOffset()(c.value);
    EXPECT_EQ(p->calls, c.calls) << c.value.description();
  }
}

TEST(LYTCompositeConstraint, PassesEveryStepToEachChild) {
  auto a = std::make_shared<Probe>(Attribute::Width), b = std::make_shared<Probe>(Attribute::Height);
  auto g = LYTCompositeConstraint::initWithChildren({a, b});
  // Building a group makes it each child's delegate.
  EXPECT_EQ(a->delegate(), g);
  // Every step on the group returns the group, so a chain stays on it, while each child receives
  // the same step.
  EXPECT_EQ(g->multipliedBy()(2), g);
  EXPECT_EQ(g->priorityMedium()(), g);
  EXPECT_EQ(g->valueOffset()(LYTObject(6)), g);
  EXPECT_EQ(g->animator(), g);
  g->insets()(layout::EdgeInsets{1, 2, 3, 4});
  g->activate();
  g->deactivate();
  g->uninstall();
  for (const auto& p : {a, b}) {
    EXPECT_DOUBLE_EQ(p->multiplier, 2);
    EXPECT_FLOAT_EQ(p->priorityValue, 501);
    // Calls reach the children in the order they were made on the group.
    EXPECT_EQ(p->calls, (std::vector<std::string>{"offset 6.000000", "animator", "insets 1.000000,4.000000", "activate",
                                                  "deactivate", "uninstall"}));
  }
  g->dividedBy()(4);
  // dividedBy stores the reciprocal on each child.
  EXPECT_DOUBLE_EQ(b->multiplier, 0.25);

  // Installing hands the group's update flag to every child, whatever the child's own flag.
  a->setUpdateExisting(false);
  b->setUpdateExisting(true);
  g->setUpdateExisting(true);
  g->install();
  EXPECT_TRUE(a->installedWithUpdate && b->installedWithUpdate);
  g->setUpdateExisting(false);
  g->install();
  EXPECT_FALSE(a->installedWithUpdate || b->installedWithUpdate);

  // Replacing a constraint that is not a child changes nothing.
  g->constraintShouldBeReplacedWithConstraint(std::make_shared<Probe>(), a);
  EXPECT_EQ(g->childConstraints(), (std::vector<LYTConstraintRef>{a, b}));
}

// A group passes its key to child i as "key[i]", recursively. A nested group at index 1 takes
// "edges[1]" and its second child "edges[1][1]"; two-digit indexes print in full.
TEST(LYTCompositeConstraint, KeysNumberChildrenFromZero) {
  std::vector<LYTConstraintRef> children;
  for (int i = 0; i < 11; ++i) children.push_back(std::make_shared<Probe>());
  auto inner = LYTCompositeConstraint::initWithChildren({std::make_shared<Probe>(), std::make_shared<Probe>()});
  children[1] = inner;
  auto g = LYTCompositeConstraint::initWithChildren(children);
  EXPECT_EQ(g->key()(LYTObject("edges")), g);
  EXPECT_EQ(*g->lyt_key().text(), "edges");
  EXPECT_EQ(probe(children[0])->keyText, "edges[0]");
  EXPECT_EQ(probe(children[10])->keyText, "edges[10]");
  EXPECT_EQ(*inner->lyt_key().text(), "edges[1]");
  EXPECT_EQ(probe(inner->childConstraints()[1])->keyText, "edges[1][1]");
  // A non-text key uses its description, so the number 7 gives "7[2]".
  g->key()(LYTObject(7));
  EXPECT_EQ(probe(children[2])->keyText, "7[2]");
}

TEST(LYTCompositeConstraint, ChainsGrowIntoGroups) {
  // Owner must live in a shared_ptr, because it hands shared_from_this to new constraints as their
  // delegate.
  auto owner = std::make_shared<Owner>();
  // left, then right: one group in the owner's list, children in that order.
  LYTConstraintRef chain = owner->start(Attribute::Left)->right();
  auto g = group(chain);
  ASSERT_TRUE(g);
  ASSERT_EQ(owner->list, (std::vector<LYTConstraintRef>{g}));
  // A further attribute joins the group and the chain stays on the group.
  EXPECT_EQ(chain->top()->width(), g);
  std::vector<Attribute> attributes;
  for (const auto& c : g->childConstraints()) attributes.push_back(probe(c)->attribute);
  EXPECT_EQ(attributes, (std::vector<Attribute>{Attribute::Left, Attribute::Right, Attribute::Top, Attribute::Width}));
  // Children of a group report the group as their delegate, not the owner.
  for (const auto& c : g->childConstraints()) EXPECT_EQ(c->delegate(), g);

  // An array on the group: each child becomes a group of copies in its place; the outer group
  // returns itself and every copy sees the relation.
  auto v1 = std::make_shared<layout::View>(), v2 = std::make_shared<layout::View>();
  // The group forwards the relation step to each child. Each probe sees an array and replaces
  // itself inside the group with a group of two copies, one per view.
  EXPECT_EQ(g->lessThanOrEqualTo()(LYTObject(std::vector<LYTObject>{v1, v2})), g);
  ASSERT_EQ(g->childConstraints().size(), 4U);
  for (const auto& c : g->childConstraints()) {
    auto nested = group(c);
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->childConstraints().size(), 2U);
    EXPECT_EQ(probe(nested->childConstraints()[1])->second.view(), v2);
    EXPECT_EQ(probe(nested->childConstraints()[0])->relation, Relation::LessThanOrEqual);
  }
  // The outer group kept its place, so the owner's list still holds one entry.
  EXPECT_EQ(owner->list.size(), 1U);
}

}  // namespace
