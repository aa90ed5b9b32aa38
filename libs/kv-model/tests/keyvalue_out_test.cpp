/*
 * Checks conversion from model objects to dictionaries, arrays and JSON. qx_keyValues walks a
 * model's registered properties, converting nested models and the models inside arrays, while
 * dictionary values are copied without being inspected. Key lists, ignored lists and replaced key
 * paths shape the output. Problems are recorded per class for qx_error instead of stopping the
 * conversion. Cycles, plain platform values and conversion from eight threads are covered too.
 */
#include <thread>

#include <gtest/gtest.h>

#include "foundation/json.h"
#include "kvmodel/QXKeyValue.h"

namespace {

using namespace qx;

ns::Id parsed(const std::string& json) { return ns::json::parse(json); }

class Pet : public ns::Object {
  NS_OBJECT_DECL(Pet)
 public:
  ns::Ref<ns::String> name;
  int legs = 4;
};
const ns::Class& Pet::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Pet>("KVOutPet", &ns::Object::classObject())
                                    .property("name", &Pet::name)
                                    .property("legs", &Pet::legs)
                                    .build();
  return cls;
}

ns::Ref<Pet> pet(const char* name, int legs) {
  auto p = std::make_shared<Pet>();
  p->name = ns::str(name);
  p->legs = legs;
  return p;
}

class Owner : public ns::Object {
  NS_OBJECT_DECL(Owner)
 public:
  ns::Ref<ns::String> name, nick;
  long long age = 0;
  ns::Ref<ns::URL> homepage;
  ns::Ref<Pet> pet;
  ns::Ref<ns::Array> pets;
  ns::Ref<ns::Dictionary> extra;
};
const ns::Class& Owner::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Owner>("KVOutOwner", &ns::Object::classObject())
                                    .property("name", &Owner::name)
                                    .property("nick", &Owner::nick)
                                    .property("age", &Owner::age)
                                    .property("homepage", &Owner::homepage)
                                    .property("pet", &Owner::pet)
                                    .property("pets", &Owner::pets)
                                    .property("extra", &Owner::extra)
                                    .build();
  return cls;
}

// Builds an owner holding every kind of value: nick stays null, pets mixes a model with a plain
// string, and extra holds a model inside a dictionary.
ns::Ref<Owner> owner() {
  auto o = std::make_shared<Owner>();
  o->name = ns::str("Ann");
  o->age = 41;
  o->homepage = ns::URL::withString("https://example.com/a%20b");
  o->pet = pet("Rex", 4);
  o->pets = ns::Array::create({pet("Tweety", 2), ns::str("not a model")});
  o->extra = ns::Dictionary::create({{"kept", pet("Inner", 3)}});
  return o;
}

// Strings and numbers are kept, the URL is written as its absolute string and the null nick is
// omitted. pet and the model in pets become dictionaries, while the plain string in pets stays as
// it is.
TEST(QXKeyValueOutTest, NestedModelsArraysUrlsAndEmptyValues) {
  auto o = owner();
  auto d = ns::cast<ns::Dictionary>(qx_keyValues(o));
  ASSERT_TRUE(d);
  EXPECT_TRUE(ns::isEqual(d->objectForKey("name"), ns::str("Ann")));
  EXPECT_TRUE(ns::isEqual(d->objectForKey("age"), ns::num(41)));
  EXPECT_TRUE(ns::isEqual(d->objectForKey("homepage"), ns::str(o->homepage->absoluteString())));
  EXPECT_EQ(d->objectForKey("nick"), nullptr);
  EXPECT_TRUE(ns::isEqual(d->objectForKey("pet"), parsed(R"({"name":"Rex","legs":4})")));
  EXPECT_TRUE(ns::isEqual(d->objectForKey("pets"), parsed(R"([{"name":"Tweety","legs":2},"not a model"])")));
  // Dictionary values are not searched for models.
  EXPECT_EQ(ns::cast<ns::Dictionary>(d->objectForKey("extra"))->objectForKey("kept"), o->extra->objectForKey("kept"));
  EXPECT_EQ(qx_error(Owner::classObject()), nullptr);
}

TEST(QXKeyValueOutTest, KeyAndIgnoredKeyListsTable) {
  auto o = owner();
  // keys limits the output to the listed names and ignored removes names. An empty keys array acts
  // like no list, so all six set properties appear, in registration order.
  struct Case {
    ns::Ref<ns::Array> keys, ignored;
    std::vector<std::string> present;
  } cases[] = {
      {ns::Array::create(), nullptr, {"name", "age", "homepage", "pet", "pets", "extra"}},
      {ns::Array::create({ns::str("age"), ns::str("pet")}), nullptr, {"age", "pet"}},
      {nullptr,
       ns::Array::create({ns::str("pet"), ns::str("pets"), ns::str("extra"), ns::str("homepage")}),
       {"name", "age"}},
  };
  for (const auto& c : cases) {
    auto d = ns::cast<ns::Dictionary>(qx_keyValuesWithKeys(o, c.keys, c.ignored));
    std::vector<std::string> present;
    for (const auto& key : d->allKeys()) present.push_back(key->description());
    EXPECT_EQ(present, c.present);
  }
  // Here age is both allowed and ignored, yet each output still holds age: in this form the key
  // list outweighs the ignored list.
  auto list =
      qx_keyValuesArrayWithObjectArray(Owner::classObject(), ns::Array::create({o, o}),
                                       ns::Array::create({ns::str("age")}), ns::Array::create({ns::str("age")}));
  ASSERT_EQ(list->count(), 2u);
  EXPECT_TRUE(ns::isEqual(list->objectAtIndex(1), parsed(R"({"age":41})")));
}

class Mapped : public ns::Object {
  NS_OBJECT_DECL(Mapped)
 public:
  ns::Ref<ns::String> ident, x, y, clash;
};
const ns::Class& Mapped::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Mapped>("KVOutMapped", &ns::Object::classObject())
                                    .property("ident", &Mapped::ident)
                                    .property("x", &Mapped::x)
                                    .property("y", &Mapped::y)
                                    .property("clash", &Mapped::clash)
                                    .build();
  return cls;
}

// ident is written only along its first alternative, data.items[1].id, which pads index 0 with
// null, and x and y share the info dictionary. clash needs info.x to be a dictionary, but it
// already holds the string "1", so clash is left out and the error gets kQXErrorCode.
TEST(QXKeyValueOutTest, WritesAlongReplacedKeyPaths) {
  const ns::Class& cls = Mapped::classObject();
  qx_setupReplacedKeyFromPropertyName(cls, [] {
    return ns::Dictionary::create({{"ident", ns::Array::create({ns::str("data.items[1].id"), ns::str("id")})},
                                   {"x", ns::str("info.x")},
                                   {"y", ns::str("info.y")},
                                   {"clash", ns::str("info.x.deeper")}});
  });
  auto m = std::make_shared<Mapped>();
  m->ident = ns::str("7");
  m->x = ns::str("1");
  m->y = ns::str("2");
  m->clash = ns::str("c");
  auto d = qx_keyValues(m);
  // Only the first alternative path is written; a path through a string fails that property alone.
  EXPECT_TRUE(ns::isEqual(d, parsed(R"({"data":{"items":[null,{"id":"7"}]},"info":{"x":"1","y":"2"}})")))
      << d->description();
  ASSERT_NE(qx_error(cls), nullptr);
  EXPECT_EQ(qx_error(cls)->code(), kQXErrorCode);

  // With replaced keys off, plain property names are written and the error clears; the flag is set
  // back to true afterwards, leaving the class configured as before.
  qx_referenceReplacedKeyWhenCreatingKeyValues(cls, false);
  EXPECT_TRUE(ns::isEqual(qx_keyValues(m), parsed(R"({"ident":"7","x":"1","y":"2","clash":"c"})")));
  EXPECT_EQ(qx_error(cls), nullptr);
  qx_referenceReplacedKeyWhenCreatingKeyValues(cls, true);
}

// A value that is not a model comes back as the same object and sets an error on its own class
// with the not-a-model domain. The array form returns null, with the array domain, when it is
// given a string.
TEST(QXKeyValueOutTest, PlatformValuesPassThroughWithAnError) {
  ns::Id s = ns::str("plain");
  EXPECT_EQ(qx_keyValues(s), s);
  ASSERT_NE(qx_error(ns::String::classObject()), nullptr);
  EXPECT_EQ(qx_error(ns::String::classObject())->domain(), "不是自定义的模型类");
  ns::Id a = ns::Array::create({ns::num(1)});
  EXPECT_EQ(qx_keyValues(a), a);

  EXPECT_EQ(qx_keyValuesArrayWithObjectArray(Pet::classObject(), s), nullptr);
  EXPECT_EQ(qx_error(Pet::classObject())->domain(), "objectArray参数不是一个数组");
}

// qx_JSONString serializes a model, passes a string through as the same object, and reads Data as
// UTF-8 text, giving null for invalid bytes. qx_JSONObject returns null when parsing fails.
// qx_JSONData holds the same bytes as the string form.
TEST(QXKeyValueOutTest, JSONForms) {
  auto p = pet("Rex", 4);
  auto text = qx_JSONString(p);
  ASSERT_TRUE(text);
  EXPECT_TRUE(ns::isEqual(parsed(text->utf8()), parsed(R"({"name":"Rex","legs":4})")));
  EXPECT_TRUE(ns::isEqual(qx_JSONObject(ns::str(R"({"a":[1]})")), parsed(R"({"a":[1]})")));
  EXPECT_EQ(qx_JSONObject(ns::str("{broken")), nullptr);
  ns::Id s = ns::str("as is");
  EXPECT_EQ(qx_JSONString(s), s);
  EXPECT_EQ(qx_JSONString(ns::Data::fromString("bytes"))->utf8(), "bytes");
  EXPECT_EQ(qx_JSONString(ns::Data::fromString("\xff\xfe"
                                               "A")),
            nullptr);
  EXPECT_EQ(qx_JSONString(ns::Data::fromString("caf\xc3")), nullptr);  // a character cut short
  EXPECT_EQ(std::string(qx_JSONData(p)->view()), text->utf8());
}

class Node : public ns::Object {
  NS_OBJECT_DECL(Node)
 public:
  ns::Ref<ns::String> name;
  ns::Ref<Node> next;
  ns::Ref<ns::Array> children;
};
const ns::Class& Node::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Node>("KVOutNode", &ns::Object::classObject())
                                    .property("name", &Node::name)
                                    .property("next", &Node::next)
                                    .property("children", &Node::children)
                                    .build();
  return cls;
}

// a and b point at each other. Converting a writes b but leaves out b's next and children, since
// both lead back to a while a is still being converted, and that omission sets the class error.
TEST(QXKeyValueOutTest, CyclesAreLeftOutInsteadOfRecursing) {
  auto a = std::make_shared<Node>(), b = std::make_shared<Node>();
  a->name = ns::str("a");
  b->name = ns::str("b");
  a->next = b;
  b->next = a;
  b->children = ns::Array::create({a});
  auto d = qx_keyValues(a);
  EXPECT_TRUE(ns::isEqual(d, parsed(R"({"name":"a","next":{"name":"b"}})"))) << d->description();
  ASSERT_NE(qx_error(Node::classObject()), nullptr);

  // The same object twice without a cycle is converted both times.
  auto c = std::make_shared<Node>();
  // leaf is reached three times from c but never through itself, so every occurrence is converted.
  c->name = ns::str("c");
  auto leaf = std::make_shared<Node>();
  leaf->name = ns::str("leaf");
  c->next = leaf;
  c->children = ns::Array::create({leaf, leaf});
  EXPECT_TRUE(ns::isEqual(
      qx_keyValues(c), parsed(R"({"name":"c","next":{"name":"leaf"},"children":[{"name":"leaf"},{"name":"leaf"}]})")));
  a->next = nullptr;  // break the reference cycle for the leak checker
}

TEST(QXKeyValueOutTest, ConvertsFromEightThreads) {
  // The extra dictionary holds its model object as it is, which compares by identity.
  auto plainOwner = [] {
    auto o = owner();
    o->extra = nullptr;
    return o;
  };
  // expected is computed once on the main thread. Each worker builds a fresh owner to compare
  // against it, and also serializes a pet whose leg count varies with the loop.
  auto expected = qx_keyValues(plainOwner());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (!ns::isEqual(qx_keyValues(plainOwner()), expected)) ++wrong;
        auto text = qx_JSONString(pet("Rex", i));
        if (!text) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
