/*
 * Tests the foundation model classes. After registration NSValue resolves by name, with Number and
 * DecimalNumber beneath it. The NSObject protocol lists its property names, and attributed strings
 * compare by their text. A ManagedObjectContext creates records only for classes derived from
 * ManagedObject.
 */
#include <gtest/gtest.h>

#include "foundation/model_classes.h"
#include "foundation/values.h"

namespace {

TEST(ModelClasses, NumbersAreValuesAndTheClassesResolveByName) {
  // Registration must come before NSValue can be looked up by name.
  ns::registerFoundationClasses();
  const ns::Class* value = ns::Class::named("NSValue");
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(ns::Number::classObject().isSubclassOf(*value));
  EXPECT_TRUE(ns::DecimalNumber::classObject().isSubclassOf(*value));
  EXPECT_FALSE(ns::String::classObject().isSubclassOf(*value));
  // NSValue is abstract here: it resolves by name, but no instance of it can be made.
  EXPECT_FALSE(value->canInstantiate());

  EXPECT_EQ(ns::AttributedString::classObject().name(), "NSAttributedString");
  EXPECT_EQ(ns::ManagedObject::classObject().name(), "NSManagedObject");
  EXPECT_EQ(ns::Class::named("NSManagedObject"), &ns::ManagedObject::classObject());
}

TEST(ModelClasses, ObjectProtocolListsItsPropertyNames) {
  const ns::Protocol& p = ns::objectProtocol();
  EXPECT_EQ(p.name, "NSObject");
  EXPECT_EQ(p.propertyNames, (std::vector<std::string>{"hash", "superclass", "description", "debugDescription"}));
  EXPECT_EQ(ns::protocolNamed("NSObject"), &p);
}

TEST(ModelClasses, AttributedStringsCompareByText) {
  ns::AttributedString a("hi"), b("hi"), c("ho");
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_FALSE(a.isEqual(c));
}

class Entry : public ns::ManagedObject {
  NS_OBJECT_DECL(Entry)
};
// The class is registered only when this is first called.
const ns::Class& Entry::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Entry>("ModelClassesEntry", &ns::ManagedObject::classObject()).build();
  return cls;
}

TEST(ModelClasses, ContextInsertsRecordsOfManagedClassesOnly) {
  // Forces registration, so that "ModelClassesEntry" resolves by name below.
  Entry::classObject();
  ns::ManagedObjectContext context;
  auto entry = context.insertNewObjectForEntityForName("ModelClassesEntry");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->isMemberOfClass(Entry::classObject()));
  // NSString resolves but is not a managed class, so it gives nil and nothing is inserted; only
  // the one record ends up in insertedObjects.
  EXPECT_EQ(context.insertNewObjectForEntityForName("NSString"), nullptr);
  EXPECT_EQ(context.insertNewObjectForEntityForName("NoSuchEntity"), nullptr);
  ASSERT_EQ(context.insertedObjects().size(), 1u);
  EXPECT_EQ(context.insertedObjects()[0], entry);
}

}  // namespace
