/*
 * Tests the per-class configuration of the key-value model. Test classes declare properties and
 * class-method hooks through ns::ClassBuilder. The tests check how the qx_ functions merge those
 * hooks with setup slots along the superclass chain, cache the results, and empty the caches on a
 * setup. Caches and slots are process-wide, so settings made in one test stay visible to the tests
 * after it unless they are reset. The last tests cover hooks that call back into the same
 * functions while a list is being built, and many threads reading lists while one thread empties a
 * cache.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "kvmodel/QXClass.h"

namespace {

using namespace qx;

// Every element must be a string; the cast result is used without a check.
std::vector<std::string> names(const ns::Ref<ns::Array>& a) {
  std::vector<std::string> out;
  for (const auto& v : *a) out.push_back(ns::cast<ns::String>(v)->utf8());
  return out;
}

ns::Ref<ns::Array> strs(std::initializer_list<const char*> list) {
  std::vector<ns::Id> items;
  for (const char* s : list) items.push_back(ns::str(s));
  return ns::Array::create(items);
}

// Prints keys through description so that a null key compares as "none".
std::string keyText(const ns::Id& key) { return key ? key->description() : "none"; }

// Has no hooks, so its results show the defaults.
class Plain : public ns::Object {
  NS_OBJECT_DECL(Plain)
 public:
  ns::Ref<ns::String> a;
  long long b = 0;
};
const ns::Class& Plain::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Plain>("KVPlain", &ns::Object::classObject())
                                    .property("a", &Plain::a)
                                    .property("b", &Plain::b)
                                    .build();
  return cls;
}

// Its hooks ignore "secret", map ident to the key id, and return each name unchanged from the
// per-name key hook; subclasses see them through the superclass chain.
class Base : public ns::Object {
  NS_OBJECT_DECL(Base)
 public:
  long long ident = 0;
  ns::Ref<ns::Array> tags;
  ns::Ref<ns::String> desc;
};
const ns::Class& Base::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<Base>("KVBase", &ns::Object::classObject())
          .property("ident", &Base::ident)
          .property("tags", &Base::tags)
          .property("description", &Base::desc)
          .classMethod("qx_ignoredPropertyNames", [](const ns::Class&, auto) -> ns::Id { return strs({"secret"}); })
          // Answering the name itself counts as no replacement.
          .classMethod("qx_replacedKeyFromPropertyName121:", [](const ns::Class&, auto args) { return args[0]; })
          .classMethod("qx_replacedKeyFromPropertyName",
                       [](const ns::Class&, auto) -> ns::Id {
                         return ns::Dictionary::create({{"ident", ns::str("id")}});
                       })
          .build();
  return cls;
}

// Adds only title; ident, tags and description come from Base.
class Sub : public Base {
  NS_OBJECT_DECL(Sub)
 public:
  ns::Ref<ns::String> title;
};
const ns::Class& Sub::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<Sub>("KVSub", &Base::classObject()).property("title", &Sub::title).build();
  return cls;
}

// Defines both array-class hooks: the qx_ one names KVSub for items and other, and the older one
// maps items to Plain, so the test can tell which source wins.
class Both : public ns::Object {
  NS_OBJECT_DECL(Both)
 public:
  ns::Ref<ns::Array> items, other, ghost;
};
const ns::Class& Both::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<Both>("KVBoth", &ns::Object::classObject())
          .property("items", &Both::items)
          .property("other", &Both::other)
          .property("ghost", &Both::ghost)
          .classMethod("qx_objectClassInArray",
                       [](const ns::Class&, auto) -> ns::Id {
                         return ns::Dictionary::create({{"items", ns::str("KVSub")}, {"other", ns::str("KVSub")}});
                       })
          .classMethod("objectClassInArray",
                       [](const ns::Class&, auto) -> ns::Id {
                         return ns::Dictionary::create({{"items", QXClassValue::with(Plain::classObject())}});
                       })
          .build();
  return cls;
}

TEST(QXClassTest, ClassWithoutConfigurationGetsDefaults) {
  const ns::Class& cls = Plain::classObject();
  // A class with no hooks or setups has empty allowed lists, keys equal to property names, no
  // element class, unchanged values, the output flag on and no error.
  EXPECT_TRUE(qx_totalAllowedPropertyNames(cls)->items().empty());
  EXPECT_TRUE(qx_totalIgnoredCodingPropertyNames(cls)->items().empty());
  EXPECT_EQ(keyText(qx_propertyKey(cls, "a")), "a");
  EXPECT_EQ(qx_propertyObjectClassInArray(cls, "a"), nullptr);
  auto obj = std::make_shared<Plain>();
  ns::Id old = ns::str("old");
  EXPECT_EQ(qx_getNewValueFromObject(cls, *obj, old, nullptr), old);
  EXPECT_TRUE(qx_isReferenceReplacedKeyWhenCreatingKeyValues(cls));
  EXPECT_EQ(qx_error(cls), nullptr);

  std::vector<std::string> visited;
  // Properties are enumerated in declaration order, a then b.
  qx_enumerateProperties(cls, [&](const auto& p, bool&) { visited.push_back(p->name()); });
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
}

TEST(QXClassTest, PropertyListsAndReplacedKeysAlongTheChain) {
  const ns::Class& sub = Sub::classObject();
  const ns::Class& base = Base::classObject();
  // Sub's setup maps tags to a four-key path and title to its own name; ident still gets id from
  // Base's dictionary hook.
  qx_setupReplacedKeyFromPropertyName(sub, [] {
    return ns::Dictionary::create({{"tags", ns::str("data.items[1].tags")}, {"title", ns::str("title")}});
  });
  std::vector<std::string> order;
  for (const auto& p : *qx_properties(sub)) order.push_back(p->name());
  // Own properties first; the NSObject protocol's "description" is left out.
  EXPECT_EQ(order, (std::vector<std::string>{"title", "ident", "tags"}));

  const std::pair<std::string, std::string> keys[] = {
      {"ident", "id"}, {"tags", "data.items[1].tags"}, {"title", "title"}};
  for (const auto& [name, key] : keys) EXPECT_EQ(keyText(qx_propertyKey(sub, name)), key) << name;
  // Base keeps the plain key, since the setup was made on Sub only.
  EXPECT_EQ(keyText(qx_propertyKey(base, "tags")), "tags");

  // One descriptor serves both classes, each with its own key paths.
  qx_properties(base);
  // Index 2 is tags in the order title, ident, tags; the same descriptor holds separate key paths
  // for Sub and Base, and its srcClass is Base, which declares tags.
  auto tags = (*qx_properties(sub))[2];
  ASSERT_EQ(tags->propertyKeysForClass(sub).size(), 1u);
  // The four keys are data, items, 1 and tags.
  EXPECT_EQ(tags->propertyKeysForClass(sub)[0].size(), 4u);
  EXPECT_EQ(tags->propertyKeysForClass(base)[0].size(), 1u);
  EXPECT_EQ(tags->srcClass(), &base);

  // A subclass slot and a superclass hook both count.
  qx_setupIgnoredPropertyNames(sub, [] { return strs({"title"}); });
  // Sub's total puts Base's hook name secret before its own slot's title; Base's total does not
  // change.
  EXPECT_EQ(names(qx_totalIgnoredPropertyNames(sub)), (std::vector<std::string>{"secret", "title"}));
  EXPECT_EQ(names(qx_totalIgnoredPropertyNames(base)), (std::vector<std::string>{"secret"}));

  // The caches, keyed by class name.
  auto ignored = qx_classDictForKey(QXNameList::Ignored);
  // The cache maps class names to the arrays built so far.
  ASSERT_TRUE(ns::cast<ns::Array>(ignored->objectForKey("KVSub")));
  EXPECT_EQ(names(ns::cast<ns::Array>(ignored->objectForKey("KVSub"))), (std::vector<std::string>{"secret", "title"}));
  auto lists = qx_propertyDictForKey();
  auto subList = ns::cast<ns::Array>(lists->objectForKey("KVSub"));
  ASSERT_TRUE(subList);
  // Three properties, since description is left out.
  ASSERT_EQ(subList->count(), 3u);
  EXPECT_EQ(ns::cast<QXProperty>(subList->objectAtIndex(0))->name(), "title");
  // A setup of array element classes empties the property lists of every class.
  qx_setupObjectClassInArray(sub, nullptr);
  EXPECT_FALSE(qx_propertyDictForKey()->objectForKey("KVSub"));
}

TEST(QXClassTest, ArrayElementClassesPreferTheOlderHookThenSlots) {
  const ns::Class& cls = Both::classObject();
  // items keeps Plain from the older hook; other takes Base from this slot over the qx_ hook's
  // KVSub; ghost names no known class and resolves to nothing.
  qx_setupObjectClassInArray(cls, [] {
    return ns::Dictionary::create({{"other", QXClassValue::with(Base::classObject())},
                                   {"ghost", ns::str("NoSuchClass")}});
  });
  EXPECT_EQ(qx_propertyObjectClassInArray(cls, "items"), &Plain::classObject());
  EXPECT_EQ(qx_propertyObjectClassInArray(cls, "other"), &Base::classObject());
  EXPECT_EQ(qx_propertyObjectClassInArray(cls, "ghost"), nullptr);
  // The first call builds the list and the second returns it, with each element class stored on
  // its descriptor for this class.
  qx_properties(cls);
  auto items = (*qx_properties(cls))[0];
  EXPECT_EQ(items->objectClassInArrayForClass(cls), &Plain::classObject());
  auto other = (*qx_properties(cls))[1];
  EXPECT_EQ(other->objectClassInArrayForClass(cls), &Base::classObject());
  // Emptying the table takes its class away again: the rebuilt list has none for "other".
  qx_setupObjectClassInArray(cls, nullptr);
  qx_properties(cls);
  EXPECT_EQ(qx_propertyObjectClassInArray(cls, "other"), nullptr);
  // The same descriptor object loses its entry for other, while items keeps Plain from the hook.
  EXPECT_EQ(other->objectClassInArrayForClass(cls), nullptr);
  EXPECT_EQ(items->objectClassInArrayForClass(cls), &Plain::classObject());
}

// The hooks read this at call time, so a new answer shows only after the cached total is rebuilt.
std::atomic<int> gHookAnswer{1};

class Counted : public ns::Object {
  NS_OBJECT_DECL(Counted)
};
const ns::Class& Counted::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Counted>("KVCounted", &ns::Object::classObject())
                                    .classMethod("qx_ignoredPropertyNames",
                                                 [](const ns::Class&, auto) -> ns::Id {
                                                   return ns::Array::create({ns::num(gHookAnswer.load())});
                                                 })
                                    .classMethod("qx_allowedPropertyNames",
                                                 [](const ns::Class&, auto) -> ns::Id {
                                                   return ns::Array::create({ns::num(gHookAnswer.load())});
                                                 })
                                    .build();
  return cls;
}

TEST(QXClassTest, SetupEmptiesOnlyItsOwnListKind) {
  const ns::Class& cls = Counted::classObject();
  EXPECT_TRUE(ns::isEqual(qx_totalIgnoredPropertyNames(cls)->objectAtIndex(0), ns::num(1)));
  EXPECT_TRUE(ns::isEqual(qx_totalAllowedPropertyNames(cls)->objectAtIndex(0), ns::num(1)));
  // Changing the answer to 2 does not reach the cached ignored total.
  gHookAnswer = 2;
  EXPECT_TRUE(ns::isEqual(qx_totalIgnoredPropertyNames(cls)->objectAtIndex(0), ns::num(1)));
  // A setup on any class, here Plain, empties the ignored totals of every class, so Counted's hook
  // runs again and answers 2; the allowed total is not emptied and still holds 1.
  qx_setupIgnoredPropertyNames(Plain::classObject(), nullptr);
  EXPECT_TRUE(ns::isEqual(qx_totalIgnoredPropertyNames(cls)->objectAtIndex(0), ns::num(2)));
  EXPECT_TRUE(ns::isEqual(qx_totalAllowedPropertyNames(cls)->objectAtIndex(0), ns::num(1)));
}

class Hooked : public ns::Object {
  NS_OBJECT_DECL(Hooked)
 public:
  ns::Ref<ns::String> a, b;
};
const ns::Class& Hooked::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Hooked>("KVHooked", &ns::Object::classObject())
                                    .property("a", &Hooked::a)
                                    .property("b", &Hooked::b)
                                    .method("qx_newValueFromOldValue:property:",
                                            [](Hooked&, auto args) -> ns::Id {
                                              // args[1] is the property; the hook ignores the old
                                              // value and returns a new string naming the
                                              // property.
                                              auto p = ns::cast<QXProperty>(args[1]);
                                              return ns::str("hooked " + p->name());
                                            })
                                    .build();
  return cls;
}

TEST(QXClassTest, NewValueComesFromTheObjectThenTheNearestSlot) {
  auto hooked = std::make_shared<Hooked>();
  auto a = (*qx_properties(Hooked::classObject()))[0];
  // The object's own method is used before any setup function.
  EXPECT_EQ(keyText(qx_getNewValueFromObject(Hooked::classObject(), *hooked, ns::str("x"), a)), "hooked a");

  const ns::Class& sub = Sub::classObject();
  // Base's function also answers null for Sub objects, since Sub has no function of its own yet.
  qx_setupNewValueFromOldValue(Base::classObject(), [](ns::Object&, const ns::Id&, const auto&) { return nullptr; });
  auto s = std::make_shared<Sub>();
  // The nearest function's answer is final, even when empty.
  EXPECT_EQ(qx_getNewValueFromObject(sub, *s, ns::str("x"), nullptr), nullptr);
  // Sub's own function is nearer than Base's, so "x" becomes "x!".
  qx_setupNewValueFromOldValue(sub,
                               [](ns::Object&, const ns::Id& old, const auto&) { return ns::str(keyText(old) + "!"); });
  EXPECT_EQ(keyText(qx_getNewValueFromObject(sub, *s, ns::str("x"), nullptr)), "x!");
  qx_setupNewValueFromOldValue(sub, nullptr);
  qx_setupNewValueFromOldValue(Base::classObject(), nullptr);
  ns::Id old = ns::str("x");
  // With both functions cleared, the old value comes back unchanged.
  EXPECT_EQ(qx_getNewValueFromObject(sub, *s, old, nullptr), old);
}

TEST(QXClassTest, OutputFlagFollowsTheNearestClassThatSetsIt) {
  EXPECT_TRUE(qx_isReferenceReplacedKeyWhenCreatingKeyValues(Sub::classObject()));
  // Turning the flag off on Base reaches Sub, which has not set it.
  qx_referenceReplacedKeyWhenCreatingKeyValues(Base::classObject(), false);
  EXPECT_FALSE(qx_isReferenceReplacedKeyWhenCreatingKeyValues(Sub::classObject()));
  // Sub's own setting wins over Base's, and Base stays off.
  qx_referenceReplacedKeyWhenCreatingKeyValues(Sub::classObject(), true);
  EXPECT_TRUE(qx_isReferenceReplacedKeyWhenCreatingKeyValues(Sub::classObject()));
  EXPECT_FALSE(qx_isReferenceReplacedKeyWhenCreatingKeyValues(Base::classObject()));
  // Restores Base's setting so later tests see the flag on.
  qx_referenceReplacedKeyWhenCreatingKeyValues(Base::classObject(), true);
}

// Hooks that ask for totals and property lists while a list of theirs is being built.
class Reentrant : public ns::Object {
  NS_OBJECT_DECL(Reentrant)
 public:
  ns::Ref<ns::String> a;
};
const ns::Class& Reentrant::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<Reentrant>("KVReentrant", &ns::Object::classObject())
          .property("a", &Reentrant::a)
          .classMethod("qx_allowedPropertyNames",
                       [](const ns::Class& c, auto) -> ns::Id {
                         // Asks for the ignored total of the class whose allowed list is being
                         // built, and builds Plain's property list meanwhile.
                         auto ignored = qx_totalIgnoredPropertyNames(c);
                         qx_properties(Plain::classObject());
                         return ignored;
                       })
          .classMethod("qx_ignoredPropertyNames", [](const ns::Class&, auto) -> ns::Id { return strs({"z"}); })
          .classMethod("qx_replacedKeyFromPropertyName121:",
                       [](const ns::Class& c, auto) -> ns::Id {
                         // From inside the per-property key hook, asks for this class's allowed
                         // total and builds Base's property list.
                         qx_totalAllowedPropertyNames(c);
                         qx_properties(Base::classObject());
                         return ns::str("data.a");
                       })
          .build();
  return cls;
}

TEST(QXClassTest, HooksMayAskForTotalsAndPropertyListsWithoutDeadlock) {
  const ns::Class& cls = Reentrant::classObject();
  // Building the list runs the hooks above; a deadlock would hang here instead of failing.
  ASSERT_EQ(qx_properties(cls)->size(), 1u);
  EXPECT_EQ(keyText(qx_propertyKey(cls, "a")), "data.a");
  // The allowed total is whatever the allowed hook returned, which is the ignored total z.
  EXPECT_EQ(names(qx_totalAllowedPropertyNames(cls)), (std::vector<std::string>{"z"}));
}

// Hooks that convert an object of their own class, or ask for their own class's totals.
class SelfAsking : public ns::Object {
  NS_OBJECT_DECL(SelfAsking)
 public:
  ns::Ref<ns::String> a;
};
const ns::Class& SelfAsking::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<SelfAsking>("KVSelfAsking", &ns::Object::classObject())
                                    .property("a", &SelfAsking::a)
                                    .classMethod("qx_allowedPropertyNames",
                                                 [](const ns::Class& c, auto) -> ns::Id {
                                                   // Asked about its own class from inside its own
                                                   // allowed hook, the class gets an empty total
                                                   // instead of recursing.
                                                   EXPECT_TRUE(qx_totalAllowedPropertyNames(c)->items().empty());
                                                   return strs({"a"});
                                                 })
                                    .classMethod("qx_replacedKeyFromPropertyName121:",
                                                 [](const ns::Class& c, auto) -> ns::Id {
                                                   // While its list is built, the class's own list is empty.
                                                   EXPECT_TRUE(qx_properties(c)->empty());
                                                   return ns::str("x.a");
                                                 })
                                    .build();
  return cls;
}

TEST(QXClassTest, HooksAskingForTheirOwnClassDoNotRecurse) {
  const ns::Class& cls = SelfAsking::classObject();
  // The outer call still returns the hook's answer, a.
  EXPECT_EQ(names(qx_totalAllowedPropertyNames(cls)), (std::vector<std::string>{"a"}));
  ASSERT_EQ(qx_properties(cls)->size(), 1u);
  // x.a parses to two keys.
  EXPECT_EQ((*qx_properties(cls))[0]->propertyKeysForClass(cls)[0].size(), 2u);
}

TEST(QXClassTest, ListsFromManyThreadsAgree) {
  const ns::Class* classes[] = {&Sub::classObject(), &Both::classObject(), &Reentrant::classObject(),
                                &Plain::classObject()};
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  // Eight threads each run 50 iterations over the four classes in turn, each thread starting at a
  // different offset.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const ns::Class& cls = *classes[(t + i) % 4];
        // Two calls in a row must return the same list object, compared by reference.
        if (qx_properties(cls) != qx_properties(cls)) ++mismatches;
        qx_totalIgnoredPropertyNames(cls);
        // Thread 0 empties the allowed-coding totals five times, at i = 0, 10, 20, 30 and 40,
        // while the other threads read them.
        if (t == 0 && i % 10 == 0) qx_setupAllowedCodingPropertyNames(Plain::classObject(), nullptr);
        qx_totalAllowedCodingPropertyNames(cls);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Only list identity is asserted; the other calls just have to finish.
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
