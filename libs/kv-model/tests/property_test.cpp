/*
 * Exercises the key-value model layer. Type codes become cached type descriptors with id, number,
 * bool and KVC-disabled flags. Foundation classes are told apart from model classes. String key
 * paths are parsed into dictionary and array keys, and those keys are looked up in containers.
 * Property descriptors built from the test class `Gadget` read and write its fields and record
 * origin keys and element classes per class.
 */
#include <gtest/gtest.h>

#include "foundation/model_classes.h"
#include "kvmodel/QXProperty.h"
#include "testsupport/thread_locale.h"

namespace {

using qx::QXFoundation;
using qx::QXProperty;
using qx::QXPropertyKey;
using qx::QXPropertyType;

// Test model with a string property declared with the copy option and an integer property,
// registered under "KVTestGadget".
class Gadget : public ns::Object {
  NS_OBJECT_DECL(Gadget)
 public:
  ns::Ref<ns::String> title;
  long long count = 0;
};

const ns::Class& Gadget::classObject() {
  // A function-local static, so the class is built once and every call returns the same reference.
  static const ns::Class& cls = ns::ClassBuilder<Gadget>("KVTestGadget", &ns::Object::classObject())
                                    .property("title", &Gadget::title, {.copy = true})
                                    .property("count", &Gadget::count)
                                    .build();
  return cls;
}

// Adds nothing to its base; the foundation test expects it to count as a model even though
// `ns::ManagedObject` itself counts as foundation.
class Record : public ns::ManagedObject {
  NS_OBJECT_DECL(Record)
};
const ns::Class& Record::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Record>("KVTestRecord", &ns::ManagedObject::classObject()).build();
  return cls;
}

using testsupport::ThreadLocale;

// One row: a type code, its expected flags and the class its quoted name should resolve to.
struct TypeCase {
  std::string code;
  bool id, number, boolean, kvcDisabled;
  std::string classNamed;  // the class the code names, if any
};

TEST(QXPropertyTypeTest, CodesTable) {
  // Registered before the lookups, since the table expects the quoted names to resolve to classes.
  ns::registerFoundationClasses();
  // Codes are read the same under any locale (Turkish lowers "I" to a dotless i).
  ThreadLocale turkish("tr_TR.ISO-8859-9");
  // The "c", "C" and "B" codes count as both number and bool. A quoted name with angle-bracket
  // suffixes resolves to no class. ":", the two pointer codes and the empty code are KVC-disabled.
  const TypeCase cases[] = {
      {"@", true, false, false, false, ""},
      {"@\"NSMutableArray\"", false, false, false, false, "NSMutableArray"},
      {"@\"NSDecimalNumber\"", false, true, false, false, "NSDecimalNumber"},
      {"@\"NSNumber\"", false, true, false, false, "NSNumber"},
      {"@\"NSArray<Optional><Item>\"", false, false, false, false, ""},
      {"Q", false, true, false, false, ""},
      {"I", false, true, false, false, ""},
      {"i", false, true, false, false, ""},
      {"q", false, true, false, false, ""},
      {"c", false, true, true, false, ""},
      {"C", false, true, true, false, ""},
      {"B", false, true, true, false, ""},
      {"d", false, true, false, false, ""},
      {"*", false, false, false, false, ""},
      {"@?", false, false, false, false, ""},
      {"#", false, false, false, false, ""},
      {":", false, false, false, true, ""},
      {"^{objc_ivar=}", false, false, false, true, ""},
      {"^{objc_method=}", false, false, false, true, ""},
      {"", false, false, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto t = QXPropertyType::cachedTypeWithCode(c.code);
    // Asking twice for the same code must return the identical cached pointer.
    EXPECT_EQ(t, QXPropertyType::cachedTypeWithCode(c.code));
    EXPECT_EQ(t->isIdType(), c.id);
    EXPECT_EQ(t->isNumberType(), c.number);
    EXPECT_EQ(t->isBoolType(), c.boolean);
    EXPECT_EQ(t->isKVCDisabled(), c.kvcDisabled);
    if (c.classNamed.empty()) {
      EXPECT_EQ(t->typeClass(), nullptr);
    } else {
      ASSERT_NE(t->typeClass(), nullptr);
      EXPECT_EQ(t->typeClass()->name(), c.classNamed);
      // For a class code the stored code is the bare name, so "@\"NSNumber\"" gives "NSNumber".
      EXPECT_EQ(t->code(), c.classNamed);
      EXPECT_TRUE(t->isFromFoundation());
    }
  }
}

TEST(QXFoundationTest, SeparatesPlatformClassesFromModels) {
  ns::registerFoundationClasses();
  struct {
    const ns::Class* cls;
    bool foundation;
  } cases[] = {
      {&ns::MutableString::classObject(), true},
      {&ns::Number::classObject(), true},
      {&ns::ManagedObject::classObject(), true},
      {&ns::Object::classObject(), true},
      {&ns::URL::classObject(), true},
      {&ns::AttributedString::classObject(), true},
      {&ns::MutableDictionary::classObject(), true},
      {&Record::classObject(), false},
      {&ns::Null::classObject(), false},
      {&Gadget::classObject(), false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls ? c.cls->name() : "none");
    EXPECT_EQ(QXFoundation::isClassFromFoundation(c.cls), c.foundation);
  }
  // "description" and "hash" count as NSObject protocol names; "title" and the empty name do not.
  EXPECT_TRUE(QXFoundation::isFromNSObjectProtocolProperty("description"));
  EXPECT_TRUE(QXFoundation::isFromNSObjectProtocolProperty("hash"));
  EXPECT_FALSE(QXFoundation::isFromNSObjectProtocolProperty("title"));
  EXPECT_FALSE(QXFoundation::isFromNSObjectProtocolProperty(""));
}

// Joins key names with spaces and marks keys whose type is 1 with "#"; in the cases below these
// are exactly the bracketed indices. No path renders as "none".
std::string render(const std::optional<qx::QXKeyPath>& path) {
  if (!path) return "none";
  std::string out;
  for (const auto& k : *path) out += (out.empty() ? "" : " ") + k->name() + (k->type() == 1 ? "#" : "");
  return out;
}

TEST(QXPropertyTest, ParsesKeyPaths) {
  // The empty key yields no path, while "[0]" yields a path with no keys. "data.items[1].id"
  // splits into data, items, 1# and id.
  const std::pair<std::string, std::string> cases[] = {
      {"", "none"},
      {"[0]", ""},
      {"a.b", "a b"},
      {"list[0][2]", "list 0# 2#"},
      {"data.items[1].id", "data items 1# id"},
      {"name", "name"},
  };
  for (const auto& [key, expected] : cases)
    EXPECT_EQ(render(QXProperty::propertyKeysWithStringKey(key)), expected) << key;
}

TEST(QXPropertyKeyTest, SelectsElementsOfTheMatchingContainerOnly) {
  auto dict = ns::Dictionary::create({{"a", ns::num(1)}, {"0", ns::num(2)}});
  auto array = ns::Array::create({ns::str("x"), ns::str("y")});
  // 4294967296 is 2^32, so truncating it to 32 bits would give index 0 ("x") and truncating 2^32+1
  // would give 1 ("y"). Both are expected to find nothing.
  QXPropertyKey byName("a", QXPropertyKey::Dictionary), zeroIndex("0", QXPropertyKey::Array),
      oneIndex("1", QXPropertyKey::Array), pastEnd("2", QXPropertyKey::Array), negative("-1", QXPropertyKey::Array),
      beyondInt("4294967296", QXPropertyKey::Array), beyondIntBy1("4294967297", QXPropertyKey::Array);
  EXPECT_TRUE(ns::isEqual(byName.valueInObject(dict), ns::num(1)));
  // A key finds a value only in its own kind of container, so the array key "0" finds nothing in a
  // dictionary that has a "0" entry.
  EXPECT_EQ(zeroIndex.valueInObject(dict), nullptr);
  EXPECT_EQ(byName.valueInObject(array), nullptr);
  EXPECT_TRUE(ns::isEqual(oneIndex.valueInObject(array), ns::str("y")));
  EXPECT_EQ(pastEnd.valueInObject(array), nullptr);
  EXPECT_EQ(negative.valueInObject(array), nullptr);
  EXPECT_EQ(beyondInt.valueInObject(array), nullptr);
  EXPECT_EQ(beyondIntBy1.valueInObject(array), nullptr);
  EXPECT_EQ(byName.valueInObject(nullptr), nullptr);
}

TEST(QXPropertyTest, DescriptorsReadWriteAndRecordKeysPerClass) {
  const ns::Class& cls = Gadget::classObject();
  const ns::Property* title = cls.ownProperty("title");
  // Descriptors are cached per `ns::Property` pointer.
  auto p = QXProperty::cachedPropertyWithProperty(title);
  EXPECT_EQ(p, QXProperty::cachedPropertyWithProperty(title));
  EXPECT_EQ(p->name(), "title");
  // The `ns::Ref<ns::String>` field is expected to carry the type code "NSString".
  EXPECT_EQ(p->type()->code(), "NSString");
  EXPECT_EQ(p->srcClass(), nullptr);

  auto count = QXProperty::cachedPropertyWithProperty(cls.ownProperty("count"));
  EXPECT_TRUE(count->type()->isNumberType());

  auto g = std::make_shared<Gadget>();
  // Both writes return nullptr; after writing nullptr, "hi" is still what reads back.
  EXPECT_EQ(p->setValueForObject(ns::str("hi"), *g), nullptr);
  EXPECT_EQ(p->setValueForObject(nullptr, *g), nullptr);
  EXPECT_TRUE(ns::isEqual(p->valueForObject(*g), ns::str("hi")));
  // The boxed number 4 is written into the `long long` field.
  count->setValueForObject(ns::num(4), *g);
  EXPECT_EQ(g->count, 4);

  // A code without a following attribute is everything after the "T".
  ns::Property bare;
  bare.name = "bare";
  // With no comma after the code, everything after "T" is the code, here "q".
  bare.attributes = "Tq";
  QXProperty b;
  b.setProperty(&bare);
  EXPECT_EQ(b.type()->code(), "q");

  const ns::Class& other = ns::Object::classObject();
  // Neither an empty array nor a non-array value records any key paths for the class.
  p->setOriginKey(ns::Array::create(), cls);
  p->setOriginKey(ns::num(3), cls);
  EXPECT_TRUE(p->propertyKeysForClass(cls).empty());
  // The empty string is dropped, leaving two paths; "info.title" parses to info then title.
  p->setOriginKey(ns::Array::create({ns::str("t"), ns::str(""), ns::str("info.title")}), cls);
  auto keys = p->propertyKeysForClass(cls);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(render(keys[1]), "info title");
  // Keys are stored per class, so another class sees none.
  EXPECT_TRUE(p->propertyKeysForClass(other).empty());

  // Passing nullptr leaves no element class; a class pointer is returned as given.
  p->setObjectClassInArray(nullptr, cls);
  EXPECT_EQ(p->objectClassInArrayForClass(cls), nullptr);
  p->setObjectClassInArray(&cls, cls);
  EXPECT_EQ(p->objectClassInArrayForClass(cls), &cls);

  // The same, keyed by class name, with the locks that guard it free again.
  auto keysByName = p->propertyKeysDict();
  ASSERT_EQ(keysByName->count(), 1u);
  // Each entry maps a class name to an array of paths, and each path is an array of
  // `QXPropertyKey`.
  auto paths = ns::cast<ns::Array>(keysByName->objectForKey(cls.name()));
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->count(), 2u);
  auto second = ns::cast<ns::Array>(paths->objectAtIndex(1));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->count(), 2u);
  EXPECT_EQ(ns::cast<QXPropertyKey>(second->objectAtIndex(1))->name(), "title");
  auto elements = p->objectClassInArrayDict();
  ASSERT_EQ(elements->count(), 1u);
  EXPECT_EQ(ns::cast<qx::QXClassValue>(elements->objectForKey(cls.name()))->classValue(), &cls);
  // Each lock is unlocked again after a successful try so the test leaves it as it found it.
  EXPECT_TRUE(p->propertyKeysLock().try_lock());
  p->propertyKeysLock().unlock();
  EXPECT_TRUE(p->objectClassInArrayLock().try_lock());
  p->objectClassInArrayLock().unlock();
}

}  // namespace
