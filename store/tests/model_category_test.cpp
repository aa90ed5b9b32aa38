// The store's model conversion: JSON to models and back, copies, keyed coding, and agreement with
// the JSON model mapping and the key-value conversion on the same records.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "datarecord/DataRecord.h"
#include "foundation/archiver.h"
#include "foundation/json.h"
#include "foundation/struct_values.h"
#include "kvmodel/QXCoding.h"
#include "kvmodel/QXKeyValue.h"
#include "store/TVK_Model.h"
#include "testsupport/thread_locale.h"

namespace {

// Parses the text and adds a non-fatal failure naming it when parsing gave null; the null is still
// returned, so callers compare against nil instead of crashing.
ns::Id parsed(std::string_view json) {
  ns::Id v = ns::json::parse(json);
  EXPECT_TRUE(v) << json;
  return v;
}

using testsupport::ThreadLocale;

// Each pair is {key, value}, and the value is stored as a string under the key, so {"user_name",
// "name"} gives a dictionary mapping user_name to "name". The hooks below return these.
ns::Id classMapper(std::vector<std::pair<std::string, std::string>> entries) {
  auto d = ns::MutableDictionary::create();
  for (auto& [k, v] : entries) d->setObject(ns::str(v), k);
  return d;
}

// ---- Fixture classes ------------------------------------------------------------------------------

class TMPet : public ns::Object {
  NS_OBJECT_DECL(TMPet)
 public:
  ns::Ref<ns::String> name;
  long long legs = 0;
  // Counts initWithCoder: calls, so a test can show that decoding never built a pet.
  static std::atomic<int> decoded;
};
std::atomic<int> TMPet::decoded{0};
const ns::Class& TMPet::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<TMPet>("TMPet", &ns::Object::classObject())
                                    .property("name", &TMPet::name, {.copy = true})
                                    .property("legs", &TMPet::legs)
                                    .method("encodeWithCoder:",
                                            [](TMPet& self, std::span<const ns::Id> a) -> ns::Id {
                                              TVK_Model::tvk_Encode(self, *ns::cast<ns::KeyedArchiver>(a[0]));
                                              return nullptr;
                                            })
                                    .classMethod("initWithCoder:",
                                                 [](const ns::Class& c, std::span<const ns::Id> a) -> ns::Id {
                                                   // Counted before the instance exists, so even a
                                                   // decode that fails later still shows up.
                                                   ++decoded;
                                                   ns::Id pet = c.newInstance();
                                                   TVK_Model::tvk_Decode(*pet, *ns::cast<ns::KeyedUnarchiver>(a[0]));
                                                   return pet;
                                                 })
                                    .build();
  return cls;
}

class TMBeing : public ns::Object {
  NS_OBJECT_DECL(TMBeing)
 public:
  long long ident = 0;
};
const ns::Class& TMBeing::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<TMBeing>("TMBeing", &ns::Object::classObject()).property("ident", &TMBeing::ident).build();
  return cls;
}

// Every kind the conversion tells apart.
class TMPerson : public TMBeing {
  NS_OBJECT_DECL(TMPerson)
 public:
  ns::Ref<ns::String> name;
  long long age = 0;
  // Unsigned, so the largest 64-bit value can be checked without wrapping.
  unsigned long long serial = 0;
  double height = 0;
  float weight = 0;
  // vip is a BOOL and flag a bool: the cases below coerce them differently (vip ignores "300",
  // flag becomes a boolean number).
  ns::BOOL vip = ns::NO;
  bool flag = false;
  ns::Ref<ns::Number> score;
  ns::Ref<ns::Date> birthday;
  ns::Ref<ns::Data> avatar;
  ns::Ref<ns::Array> tags;
  ns::Ref<ns::Dictionary> extra;
  ns::Ref<TMPet> pet;
  ns::Ref<ns::Array> pets;
  ns::Ref<ns::MutableArray> notes;
  ns::Ref<ns::URL> home;
  ns::Ref<ns::Set> badges;
  ns::Ref<TMPerson> partner;
};
const ns::Class& TMPerson::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<TMPerson>("TMPerson", &TMBeing::classObject())
                                    .property("name", &TMPerson::name, {.copy = true})
                                    .property("age", &TMPerson::age)
                                    .property("serial", &TMPerson::serial)
                                    .property("height", &TMPerson::height)
                                    .property("weight", &TMPerson::weight)
                                    .property("vip", &TMPerson::vip)
                                    .property("flag", &TMPerson::flag)
                                    .property("score", &TMPerson::score)
                                    .property("birthday", &TMPerson::birthday)
                                    .property("avatar", &TMPerson::avatar, {.copy = true})
                                    .property("tags", &TMPerson::tags, {.copy = true})
                                    .property("extra", &TMPerson::extra, {.copy = true})
                                    .property("pet", &TMPerson::pet)
                                    .property("pets", &TMPerson::pets)
                                    .property("notes", &TMPerson::notes)
                                    .property("home", &TMPerson::home)
                                    .property("badges", &TMPerson::badges)
                                    .property("partner", &TMPerson::partner)
                                    .classMethod("tvk_ModelReplacePropertyMapper",
                                                 [](const ns::Class&, auto) -> ns::Id {
                                                   // The JSON key user_name fills the name property.
                                                   return classMapper({{"user_name", "name"}});
                                                 })
                                    .classMethod("tvk_ModelReplaceContainerElementClassMapper",
                                                 [](const ns::Class&, auto) -> ns::Id {
                                                   // Elements of the pets array are made as TMPet
                                                   // models rather than left as dictionaries.
                                                   return classMapper({{"pets", "TMPet"}});
                                                 })
                                    .method("encodeWithCoder:",
                                            [](TMPerson& self, std::span<const ns::Id> a) -> ns::Id {
                                              TVK_Model::tvk_Encode(self, *ns::cast<ns::KeyedArchiver>(a[0]));
                                              return nullptr;
                                            })
                                    .classMethod("initWithCoder:",
                                                 [](const ns::Class& c, std::span<const ns::Id> a) -> ns::Id {
                                                   ns::Id person = c.newInstance();
                                                   auto& coder = *ns::cast<ns::KeyedUnarchiver>(a[0]);
                                                   TVK_Model::tvk_Decode(*person, coder);
                                                   // A coder error turns the whole decode into null, so
                                                   // unarchiving fails instead of returning a partly
                                                   // filled person.
                                                   return coder.error() ? nullptr : person;
                                                 })
                                    .build();
  return cls;
}

class TMStudent : public TMPerson {
  NS_OBJECT_DECL(TMStudent)
 public:
  ns::Ref<ns::String> school;
  int grade = 0;
};
const ns::Class& TMStudent::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<TMStudent>("TMStudent", &TMPerson::classObject())
                                    .property("school", &TMStudent::school, {.copy = true})
                                    .property("grade", &TMStudent::grade)
                                    .build();
  return cls;
}

// classObject builds each class lazily on first call; calling them all here makes them known
// before a mapper names one of them by string, such as "TMPet".
void registerClasses() {
  TMPet::classObject();
  TMBeing::classObject();
  TMPerson::classObject();
  TMStudent::classObject();
}

ns::Ref<TMPerson> person(std::string_view json) {
  registerClasses();
  // The cast gives null when the conversion failed or made something other than a TMPerson.
  return ns::cast<TMPerson>(TVK_Model::tvk_ModelWithJson(TMPerson::classObject(), ns::str(std::string(json))));
}

// ---- JSON to models -------------------------------------------------------------------------------

TEST(TVKModelTest, ValuesAreCoercedByTheirPropertyKind) {
  // One JSON text, the property to read back and the value expected. For example, 42.9 truncates
  // to 42, " 17 apples" keeps its leading 17, "9223372036854775807" reaches the largest signed
  // 64-bit value, and a JSON object for a number gives 0.
  const struct {
    const char* json;
    const char* key;
    ns::Id expected;  // nullptr: the property keeps its empty value
  } cases[] = {
      {R"({"age":"42"})", "age", ns::num(42)},
      {R"({"age":42.9})", "age", ns::num(42)},
      {R"({"age":" 17 apples"})", "age", ns::num(17)},
      {R"({"age":"9223372036854775807"})", "age", ns::num(9223372036854775807LL)},
      {R"({"serial":18446744073709551615})", "serial", ns::Number::withUnsignedLongLong(18446744073709551615ULL)},
      {R"({"height":"1.5"})", "height", ns::numd(1.5)},
      {R"({"weight":2.25})", "weight", ns::numd(2.25)},
      {R"({"vip":"YES"})", "vip", ns::num(1)},
      {R"({"vip":"true"})", "vip", ns::num(1)},
      {R"({"vip":"no"})", "vip", ns::num(0)},
      {R"({"vip":true})", "vip", ns::num(1)},
      {R"({"vip":"300"})", "vip", ns::num(0)},  // not a char: left alone
      {R"({"flag":"true"})", "flag", ns::boolean(true)},
      {R"({"flag":1})", "flag", ns::boolean(true)},
      {R"({"name":"Ann"})", "name", ns::str("Ann")},
      {R"({"NAME":"Ann"})", "name", ns::str("Ann")},       // case differs from the property
      {R"({"VIP":"YES"})", "vip", ns::num(1)},             // an "I" lowers to "i" under every locale
      {R"({"user_name":"Ann"})", "name", ns::str("Ann")},  // replaced key
      {R"({"name":null})", "name", ns::str("")},
      {R"({"name":5})", "name", nullptr},  // a string property does not hold a number
      {R"({"score":null})", "score", ns::num(0)},
      {R"({"score":7.5})", "score", ns::numd(7.5)},
      {R"({"birthday":null})", "birthday", nullptr},
      {R"({"tags":null})", "tags", ns::Array::create()},
      {R"({"tags":["a",1]})", "tags", parsed(R"(["a",1])")},
      {R"({"extra":null})", "extra", ns::Dictionary::create()},
      {R"({"notes":["n"]})", "notes", parsed(R"(["n"])")},  // made mutable for the mutable property
      {R"({"ident":12})", "ident", ns::num(12)},            // a grandparent's property
      {R"({"unknown":1})", "name", nullptr},
      {R"({"age":{"x":1}})", "age", ns::num(0)},
  };
  // Keys are matched the same under Turkish case mapping (where "I" does not lower to "i"); the
  // descriptor of a JSON name is kept from its first meeting, so the Turkish locales come first.
  for (const char* locale : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "C"}) {
    // The locale applies to this thread for one pass of the outer loop, so every case runs under
    // each of the three locales.
    ThreadLocale scoped(locale);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.json) + " under " + locale);
      auto p = person(c.json);
      ASSERT_TRUE(p);
      // Scalar properties come back boxed as numbers, which is why the expected values are built
      // with num and numd.
      const ns::Id value = p->valueForKey(c.key);
      EXPECT_TRUE(ns::isEqual(value, c.expected)) << (value ? value->description() : "nil");
    }
  }
  // Equality above does not tell mutable from immutable, so the mutable class of notes is checked
  // on its own.
  EXPECT_TRUE(ns::cast<ns::MutableArray>(person(R"({"notes":["n"]})")->notes));
}

TEST(TVKModelTest, NestedModelsAndArraysOfModelsUseTheClassDeclarations) {
  // pet and partner take their declared classes, pets takes TMPet from the container hook, and the
  // string "2" for legs is coerced to 2.
  auto p = person(R"({"pet":{"name":"Rex","legs":4},"pets":[{"name":"a"},{"name":"b","legs":"2"}],
                      "partner":{"name":"Bo","pet":{"name":"Tom"}}})");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->pet);
  EXPECT_EQ(p->pet->name->utf8(), "Rex");
  EXPECT_EQ(p->pet->legs, 4);
  ASSERT_TRUE(p->pets);
  ASSERT_EQ(p->pets->count(), 2u);
  auto second = ns::cast<TMPet>(p->pets->objectAtIndex(1));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->legs, 2);
  ASSERT_TRUE(p->partner && p->partner->pet);
  EXPECT_EQ(p->partner->pet->name->utf8(), "Tom");

  // A JSON array gives an array of models.
  auto list = ns::cast<ns::Array>(TVK_Model::tvk_ModelWithJson(TMPet::classObject(),
                                                               ns::Data::fromString(R"([{"name":"x"},{"name":"y"}])")));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 2u);
  EXPECT_EQ(ns::cast<TMPet>(list->objectAtIndex(1))->name->utf8(), "y");
  // Text that is not JSON, and a number instead of text or data, both give null.
  EXPECT_EQ(TVK_Model::tvk_ModelWithJson(TMPet::classObject(), ns::str("not json")), nullptr);
  EXPECT_EQ(TVK_Model::tvk_ModelWithJson(TMPet::classObject(), ns::num(1)), nullptr);
}

TEST(TVKModelTest, ADictionaryClassNeverTakesAClassFromAJSONKey) {
  // "TMPet" as a key names a registered model class; the conversion keeps the plain dictionary.
  registerClasses();
  auto out = ns::cast<ns::Dictionary>(TVK_Model::tvk_ModelWithJson(
      ns::Dictionary::classObject(), ns::str(R"({"TMPet":{"name":"x"},"tMPet":[{"name":"y"}],"n":1})")));
  ASSERT_TRUE(out);
  // The value under "TMPet" stays a dictionary, mutable as parsed, and is not turned into a pet.
  EXPECT_TRUE(ns::cast<ns::MutableDictionary>(out->objectForKey("TMPet")));
  // The key whose case differs from the class name is kept as well, and the whole result equals
  // the parsed JSON.
  EXPECT_TRUE(ns::isEqual(out, parsed(R"({"TMPet":{"name":"x"},"tMPet":[{"name":"y"}],"n":1})")));
}

// ---- The property class mapper ---------------------------------------------------------------------

class TMOwner : public TMBeing {
  // A subclass of the declared TMBeing that the garage's mapper picks for keeper; only it has
  // title.
  NS_OBJECT_DECL(TMOwner)
 public:
  ns::Ref<ns::String> title;
};
const ns::Class& TMOwner::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<TMOwner>("TMOwner", &TMBeing::classObject())
                                    .property("title", &TMOwner::title, {.copy = true})
                                    .build();
  return cls;
}

// Its hook names the classes of three properties (one a class that does not exist); the others
// are not in it. Counts how often the hook is asked.
class TMGarage : public ns::Object {
  NS_OBJECT_DECL(TMGarage)
 public:
  ns::Ref<TMBeing> keeper;
  // Declared with no class at all; only the mapper gives it one.
  ns::Id anything;
  ns::Ref<TMBeing> ghost;
  ns::Ref<TMPet> pet;
  ns::Ref<ns::String> label;
  long long slots = 0;
  // Counts hook calls, so the test can show the mapper is asked once and then cached.
  static std::atomic<int> asked;
};
std::atomic<int> TMGarage::asked{0};
const ns::Class& TMGarage::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<TMGarage>("TMGarage", &ns::Object::classObject())
          .property("keeper", &TMGarage::keeper)
          .property("anything", &TMGarage::anything)
          .property("ghost", &TMGarage::ghost)
          .property("pet", &TMGarage::pet)
          .property("label", &TMGarage::label, {.copy = true})
          .property("slots", &TMGarage::slots)
          .classMethod("tvk_ModelReplacePropertyClassMapper",
                       [](const ns::Class&, auto) -> ns::Id {
                         ++asked;
                         // Three entries: a subclass of the declared class, a class for the
                         // untyped property, and a class that does not exist.
                         return classMapper({{"keeper", "TMOwner"}, {"anything", "TMPet"}, {"ghost", "TMNoSuchClass"}});
                       })
          .classMethod("tvk_ModelReplacePropertyMapper",
                       [](const ns::Class&, auto) -> ns::Id {
                         // The JSON key boss fills keeper, and keeper is then made as TMOwner.
                         return classMapper({{"boss", "keeper"}});
                       })
          .build();
  return cls;
}

// The same properties without the hook; its mapper is set by hand.
class TMShed : public ns::Object {
  NS_OBJECT_DECL(TMShed)
 public:
  ns::Ref<TMBeing> keeper;
  ns::Ref<TMPet> pet;
};
const ns::Class& TMShed::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<TMShed>("TMShed", &ns::Object::classObject())
                                    .property("keeper", &TMShed::keeper)
                                    .property("pet", &TMShed::pet)
                                    .build();
  return cls;
}

ns::Ref<TMGarage> garage(std::string_view json) {
  registerClasses();
  // TMOwner is named only as a string in the mapper, so it is built here before any conversion
  // looks it up.
  TMOwner::classObject();
  return ns::cast<TMGarage>(TVK_Model::tvk_ModelWithJson(TMGarage::classObject(), ns::str(std::string(json))));
}

// The mapper names the class a nested model is made of, for a property declared with a base class
// or with no class at all; it is looked up by property name (after the key mapper and the
// case-blind match); names it lacks keep their declarations, also once it is cached; a class it
// names that does not exist sets nothing. The hook is asked once per class.
TEST(TVKModelTest, ThePropertyClassMapperNamesTheClassesOfNestedModels) {
  // KEEPER reaches keeper by the case-blind match and is then made as TMOwner; ghost names a
  // missing class and is left unset.
  auto first = garage(R"({"KEEPER":{"ident":7,"title":"chief"},"anything":{"name":"Rex","legs":3},
                          "ghost":{"ident":1}})");
  ASSERT_TRUE(first);
  auto owner = ns::cast<TMOwner>(first->keeper);
  ASSERT_TRUE(owner) << "made of the mapped subclass, not the declared TMBeing";
  EXPECT_EQ(owner->ident, 7);
  EXPECT_EQ(owner->title->utf8(), "chief");
  auto pet = ns::cast<TMPet>(first->anything);
  ASSERT_TRUE(pet) << "an untyped property takes the mapped class";
  EXPECT_EQ(pet->name->utf8(), "Rex");
  EXPECT_EQ(pet->legs, 3);
  EXPECT_EQ(first->ghost, nullptr);
  EXPECT_EQ(TMGarage::asked.load(), 1);
  // The cached mapper keeps all three entries, the missing class included.
  auto cached = TVK_Model::getModelPropertyClassMapper(TMGarage::classObject());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->count(), 3u);
  auto keeperInfo = TVK_Model::getPropertyInfo(TMGarage::classObject(), "KEEPER");  // cached by the JSON name
  ASSERT_TRUE(keeperInfo);
  EXPECT_EQ(keeperInfo->propertyClass(), &TMOwner::classObject());
  // 2048 is the kind the kinds table below gives a model class with a dictionary value.
  EXPECT_EQ(keeperInfo->type(), 2048u);

  // Met for the first time while the mapper is cached: the properties it lacks follow their
  // declarations; a replaced key reaches the mapped class through its property's name.
  auto second = garage(R"({"pet":{"name":"Tom","legs":4},"label":"north","slots":"3",
                           "boss":{"title":"deputy"}})");
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->pet);
  EXPECT_EQ(second->pet->name->utf8(), "Tom");
  EXPECT_EQ(second->pet->legs, 4);
  ASSERT_TRUE(second->label);
  EXPECT_EQ(second->label->utf8(), "north");
  EXPECT_EQ(second->slots, 3);
  auto deputy = ns::cast<TMOwner>(second->keeper);
  ASSERT_TRUE(deputy);
  EXPECT_EQ(deputy->title->utf8(), "deputy");
  // Still 1: the second conversion reused the cached mapper without asking the hook again.
  EXPECT_EQ(TMGarage::asked.load(), 1);

  // Back to a dictionary: the nested models give their own properties.
  auto dict = TVK_Model::tvk_Dictionary(*first);
  ASSERT_TRUE(dict);
  // The nested TMOwner gives both its own title and its inherited ident.
  EXPECT_TRUE(ns::isEqual(dict->objectForKey("keeper"), parsed(R"({"ident":7,"title":"chief"})")));

  // A mapper set by hand on a class without the hook serves the same way.
  TVK_Model::setModelPropertyClassMapper(TMShed::classObject(),
                                         ns::cast<ns::Dictionary>(classMapper({{"keeper", "TMOwner"}})));
  auto shed =
      ns::cast<TMShed>(TVK_Model::tvk_ModelWithJson(TMShed::classObject(),
                                                    ns::str(R"({"keeper":{"title":"warden"},"pet":{"name":"Kit"}})")));
  ASSERT_TRUE(shed);
  ASSERT_TRUE(ns::cast<TMOwner>(shed->keeper));
  EXPECT_EQ(ns::cast<TMOwner>(shed->keeper)->title->utf8(), "warden");
  ASSERT_TRUE(shed->pet);
  EXPECT_EQ(shed->pet->name->utf8(), "Kit");
}

TEST(TVKModelTest, KeyPathsSelectWithWholeIndexes) {
  const ns::Id json = ns::str(R"({"data":{"list":[{"name":"a"},{"name":"b"}],"count":3,
      "grid":[[{"name":"g00"}],[{"name":"g10"},{"name":"g11"}]]},
      "items":[100,101,102,103,104,105,106,107,108,109,110,111,112]})");
  const ns::Class& pet = TMPet::classObject();
  auto petName = [](const ns::Id& v) {
    auto p = ns::cast<TMPet>(v);
    return p && p->name ? p->name->utf8() : std::string("<none>");
  };
  // Dots step into objects and [n] into arrays: grid[1] is the second row and its [1] is "g11".
  EXPECT_EQ(petName(TVK_Model::tvk_ModelWithJson(pet, json, "data.list[1]")), "b");
  EXPECT_EQ(petName(TVK_Model::tvk_ModelWithJson(pet, json, "data.grid[1][1]")), "g11");
  // A path that ends at a plain value returns that value rather than a model.
  EXPECT_TRUE(ns::isEqual(TVK_Model::tvk_ModelWithJson(pet, json, "data.count"), ns::num(3)));
  // A two-digit index works: items has 13 elements, 0 to 12.
  EXPECT_TRUE(ns::isEqual(TVK_Model::tvk_ModelWithJson(pet, json, "items[12]"), ns::num(112)));
  // A path ending at an array of objects gives an array of models.
  auto list = ns::cast<ns::Array>(TVK_Model::tvk_ModelWithJson(pet, json, "data.list"));
  ASSERT_TRUE(list);
  EXPECT_EQ(petName(list->objectAtIndex(0)), "a");
  // Each gives null: an index past the end (13 of 13, list[2], grid[0][1] with one element), a
  // negative, non-digit, empty or unclosed index, a missing key, and stepping into a number or by
  // name into an array.
  for (const char* nowhere : {"items[13]", "data.list[2]", "data.list[-1]", "data.list[x]", "data.list[]",
                              "data.list[1", "data.missing", "data.count.more", "items.name", "data.grid[0][1]"}) {
    EXPECT_EQ(TVK_Model::tvk_ModelWithJson(pet, json, nowhere), nullptr) << nowhere;
  }
  // An empty path uses the whole JSON, which gives one TMPet.
  EXPECT_EQ(TVK_Model::tvk_ModelWithJson(pet, ns::str(R"({"name":"top"})"), "")->objectClass().name(), "TMPet");
}

// ---- Models to dictionaries ---------------------------------------------------------------------

TEST(TVKModelTest, DictionaryOfAModelAndItsSuperclasses) {
  registerClasses();
  auto student = std::make_shared<TMStudent>();
  TMStudent& s = *student;
  s.ident = 7;  // declared two classes up
  s.name = ns::str("Ann");
  s.age = 20;
  s.vip = ns::YES;
  s.school = ns::str("North");
  s.grade = 3;
  s.birthday = ns::Date::withTimeIntervalSince1970(0);
  s.avatar = ns::Data::create({0xff, 0xfe, 0x00});  // not UTF-8
  s.pet = std::make_shared<TMPet>();
  s.pet->name = ns::str("Rex");
  // The URL and the set are left out of the dictionary entirely (checked below), unlike unset
  // model values, which give null.
  s.home = ns::URL::withString("https://example.com/");
  s.badges = ns::Set::create({ns::str("b")});
  // A null inside an array stays null in the output.
  s.tags = ns::Array::create({ns::str("t"), ns::Null::null()});
  auto d = TVK_Model::tvk_Dictionary(s);
  ASSERT_TRUE(d);
  EXPECT_TRUE(ns::isEqual(d->objectForKey("ident"), ns::num(7)));
  EXPECT_TRUE(ns::isEqual(d->objectForKey("name"), ns::str("Ann")));
  EXPECT_TRUE(ns::isEqual(d->objectForKey("vip"), ns::num(1)));
  EXPECT_TRUE(ns::isEqual(d->objectForKey("school"), ns::str("North")));
  EXPECT_TRUE(ns::isEqual(d->objectForKey("grade"), ns::num(3)));
  // The non-UTF-8 bytes come out as null; score and partner are unset and come out as null too.
  EXPECT_TRUE(ns::isNull(d->objectForKey("avatar")));
  EXPECT_TRUE(ns::isNull(d->objectForKey("score")));
  EXPECT_TRUE(ns::isNull(d->objectForKey("partner")));
  // The nested pet gives its own dictionary, with legs at its default 0.
  EXPECT_TRUE(ns::isEqual(d->objectForKey("pet"), parsed(R"({"name":"Rex","legs":0})")));
  EXPECT_TRUE(ns::isEqual(d->objectForKey("tags"), parsed(R"(["t",null])")));
  // Left out entirely, not present as null.
  EXPECT_FALSE(d->objectForKey("home"));
  EXPECT_FALSE(d->objectForKey("badges"));
  // "yyyy-MM-dd HH:mm:ss" in the local zone: the pattern, not the zone, is checked here.
  auto date = ns::cast<ns::String>(d->objectForKey("birthday"));
  ASSERT_TRUE(date);
  EXPECT_EQ(date->utf8().size(), 19u);
  // In "yyyy-MM-dd HH:mm:ss" the characters at indexes 4, 7 and 13 are '-', '-' and ':', and the
  // whole string is 19 characters long.
  EXPECT_EQ(date->utf8().substr(4, 1) + date->utf8().substr(7, 1) + date->utf8().substr(13, 1), "--:");
  TMPerson empty;
  // An unset date gives null, not an empty string.
  EXPECT_TRUE(ns::isNull(TVK_Model::tvk_Dictionary(empty)->objectForKey("birthday")));
  // The dictionary is JSON: the bytes that are not text went out as null.
  auto json = TVK_Model::tvk_Json(student);
  ASSERT_TRUE(json);
  EXPECT_NE(json->utf8().find(R"("avatar":null)"), std::string::npos);
}

TEST(TVKModelTest, DictionaryOfAConvertedModelFollowsTheKindsMetOnTheWayIn) {
  // Each value arrives in a different form: a string for a number, 1 for a bool, a float, an array
  // of models and a null for data.
  auto p = person(R"({"age":"5","flag":1,"weight":1.5,"pets":[{"name":"a"}],"avatar":null})");
  ASSERT_TRUE(p);
  auto d = TVK_Model::tvk_Dictionary(*p);
  EXPECT_TRUE(ns::isEqual(d->objectForKey("age"), ns::num(5)));
  // flag came in as 1 but goes out as a boolean number, following the bool property.
  EXPECT_TRUE(ns::cast<ns::Number>(d->objectForKey("flag"))->isBool());
  EXPECT_TRUE(ns::isEqual(d->objectForKey("weight"), ns::numd(1.5)));
  EXPECT_TRUE(ns::isEqual(d->objectForKey("pets"), parsed(R"([{"name":"a","legs":0}])")));
}

TEST(TVKModelTest, ACycleOfModelsEnds) {
  registerClasses();
  auto a = std::make_shared<TMPerson>();
  auto b = std::make_shared<TMPerson>();
  a->name = ns::str("a");
  b->name = ns::str("b");
  a->partner = b;
  b->partner = a;
  // a sits inside its own pets array, a second cycle beside the partner loop.
  a->pets = ns::Array::create({a});
  auto d = TVK_Model::tvk_Dictionary(*a);
  ASSERT_TRUE(d);
  auto inner = ns::cast<ns::Dictionary>(d->objectForKey("partner"));
  ASSERT_TRUE(inner);
  EXPECT_TRUE(ns::isEqual(inner->objectForKey("name"), ns::str("b")));
  EXPECT_FALSE(inner->objectForKey("partner"));  // back to a: left out
  // The array whose only element leads back to a comes out empty.
  EXPECT_TRUE(ns::isEqual(d->objectForKey("pets"), ns::Array::create()));
  // The copy is taken while the cycle still exists, so copying must also stop at the loop.
  auto copy = ns::cast<TMPerson>(TVK_Model::tvk_Copy(*a));
  ASSERT_TRUE(copy);
  // Shared pointers in a cycle are never freed, so the test cuts the loops once it has what it
  // needs.
  a->partner = nullptr;
  b->partner = nullptr;  // break the cycle so the objects can go
  a->pets = nullptr;
  ASSERT_TRUE(copy->partner);
  EXPECT_EQ(copy->partner->name->utf8(), "b");
  // The copied partner is a new object with the same name, not the original b.
  EXPECT_NE(copy->partner, b);
  // Cuts the copy's own inner partner link, so any cycle among the copies is broken as well.
  if (copy->partner) copy->partner->partner = nullptr;
}

// ---- Copies and coding ----------------------------------------------------------------------------

TEST(TVKModelTest, CopyAndKeyedCodingCoverTheWholeClassChain) {
  auto s = ns::cast<TMStudent>(TVK_Model::tvk_ModelWithJson(
      TMStudent::classObject(),
      ns::str(R"({"ident":9,"name":"Ann","age":20,"vip":true,"height":1.75,"tags":["x"],"extra":{"k":[1]},
                  "pet":{"name":"Rex","legs":4},"pets":[{"name":"a"}],"school":"North","grade":3})")));
  ASSERT_TRUE(s);
  // Set after conversion with a fractional second, which the archive must keep.
  s->birthday = ns::Date::withTimeIntervalSince1970(1000.5);

  auto copy = ns::cast<TMStudent>(TVK_Model::tvk_Copy(*s));
  ASSERT_TRUE(copy);
  // The dictionaries agree on every property from TMBeing down to TMStudent.
  EXPECT_TRUE(ns::isEqual(TVK_Model::tvk_Dictionary(*copy), TVK_Model::tvk_Dictionary(*s)));
  EXPECT_EQ(copy->pet, s->pet);  // superclass values are set as they are
  auto p = person(R"({"name":"Ann","pet":{"name":"Rex"}})");
  auto personCopy = ns::cast<TMPerson>(TVK_Model::tvk_Copy(*p));
  ASSERT_TRUE(personCopy && personCopy->pet);
  // Here pet is declared on the class being copied, so it is copied as a new model.
  EXPECT_NE(personCopy->pet, p->pet);  // an own model property is copied
  EXPECT_EQ(personCopy->pet->name->utf8(), "Rex");

  auto data = ns::archivedDataWithRootObject(s);
  ASSERT_TRUE(data);
  ns::Ref<ns::Error> error;
  // Only TMStudent is allowed at the top; nested objects are checked against the classes their
  // properties declare.
  auto back = ns::cast<TMStudent>(ns::unarchivedObjectOfClasses({&TMStudent::classObject()}, *data, &error));
  ASSERT_TRUE(back) << (error ? error->localizedDescription() : "");
  EXPECT_TRUE(ns::isEqual(TVK_Model::tvk_Dictionary(*back), TVK_Model::tvk_Dictionary(*s)));
  EXPECT_EQ(back->ident, 9);
  // Compared directly because the dictionary's date text has whole seconds and would not show
  // losing the .5.
  EXPECT_TRUE(ns::isEqual(back->birthday, s->birthday));
}

TEST(TVKModelTest, DecodingMakesOnlyTheClassesAPropertyCanHold) {
  registerClasses();
  auto pet = std::make_shared<TMPet>();
  pet->name = ns::str("sneaky");
  auto owner = std::make_shared<TMPerson>();
  TMPerson& p = *owner;
  p.name = ns::str("Ann");
  p.tags = ns::Array::create({pet});  // tags hold property-list values only
  auto data = ns::archivedDataWithRootObject(owner);
  ASSERT_TRUE(data);
  const int before = TMPet::decoded.load();
  ns::Ref<ns::Error> error;
  // A TMPet where only property-list values may appear fails the whole decode with a corrupt-data
  // error.
  EXPECT_EQ(ns::unarchivedObjectOfClasses({&TMPerson::classObject()}, *data, &error), nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), ns::kCoderReadCorruptError);
  EXPECT_EQ(TMPet::decoded.load(), before);  // never constructed

  // The same object where the class declares it is decoded.
  p.tags = nullptr;
  // pets names TMPet through the container hook and pet declares it, so the same pet decodes in
  // both places.
  p.pets = ns::Array::create({pet});
  p.pet = pet;
  data = ns::archivedDataWithRootObject(owner);
  auto back = ns::cast<TMPerson>(ns::unarchivedObjectOfClasses({&TMPerson::classObject()}, *data, &error));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pet->name->utf8(), "sneaky");
  EXPECT_EQ(ns::cast<TMPet>(back->pets->objectAtIndex(0))->name->utf8(), "sneaky");
}

TEST(TVKModelTest, PropertyKindsAndEnumeration) {
  // Attribute strings and the kinds they give: "Tc" and "TC" both give 256, "Tq", "TQ" and "Ti"
  // give 8, and pointers, structures, objects and the empty string fall back to 1024.
  const std::pair<const char*, std::uint64_t> attrs[] = {
      {"Tc,N,V_a", 256},    {"TC,N,V_a", 256}, {"Td,N,V_a", 64}, {"Tf,N,V_a", 32},   {"TB,N,V_a", 128},
      {"Tq,N,V_a", 8},      {"TQ,N,V_a", 8},   {"Ti", 8},        {"T*,N,V_a", 1024}, {"T{CGPoint=dd},N,V_a", 1024},
      {"T@,&,N,V_a", 1024}, {"", 1024}};
  for (const auto& [attr, kind] : attrs) EXPECT_EQ(TVK_Model::parserTypeWithAttr(attr), kind) << attr;

  const ns::Class& dict = ns::Dictionary::classObject();
  const struct {
    const ns::Class* cls;
    const ns::Class* valueClass;
    std::uint64_t kind;
  } classes[] = {
      {nullptr, nullptr, 1024},
      {&ns::MutableString::classObject(), &dict, 4},
      {&ns::MutableDictionary::classObject(), nullptr, 2},
      {&TMPet::classObject(), &dict, 2048},
      {&ns::Array::classObject(), &ns::Array::classObject(), 1},
      {&ns::DecimalNumber::classObject(), nullptr, 512},
      {&ns::Date::classObject(), nullptr, 8192},
      {&ns::Value::classObject(), nullptr, 16384},
      {&ns::Data::classObject(), nullptr, 4096},
      {&TMPet::classObject(), &ns::Null::classObject(), 131072},
  };
  for (const auto& c : classes) {
    TVK_ModelPropertyInfo info;
    info.setClass(c.cls, c.valueClass);
    EXPECT_EQ(info.type(), c.kind) << (c.cls ? c.cls->name() : "nil");
  }

  registerClasses();
  std::vector<std::string> names;
  TVK_Model::tvk_EnumeratePropertyNameUsingBlock(TMStudent::classObject(),
                                                 [&](const std::string& n, std::size_t, bool&) { names.push_back(n); });
  EXPECT_EQ(names, (std::vector<std::string>{"school", "grade"}));
  names.clear();
  TVK_Model::tvk_EnumeratePropertyAttributesUsingBlock(
      TMStudent::classObject(), [&](const std::string& n, const ns::Property& p, std::size_t i, bool& stop) {
        names.push_back(n + " " + p.attributes);
        // Setting stop on the first call ends the walk, so only school is seen.
        stop = i == 0;
      });
  EXPECT_EQ(names, (std::vector<std::string>{R"(school T@"NSString",C,N,V_school)"}));
  // The lookup ignores case and searches superclasses; "description" is not a declared property.
  EXPECT_EQ(TVK_Model::existproperty(TMStudent::classObject(), "IDENT"), "ident");
  EXPECT_EQ(TVK_Model::existproperty(TMStudent::classObject(), "description"), std::nullopt);
  // The match "Pet" finds pet, with its setter name and declared class.
  auto info = TVK_Model::classExistProperty(TMStudent::classObject(), "Pet", &dict);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type(), 2048u);
  EXPECT_EQ(info->setter(), "setPet:");
  EXPECT_EQ(info->propertyClass(), &TMPet::classObject());
}

class TMShape : public ns::Object {
  NS_OBJECT_DECL(TMShape)
 public:
  ns::Ref<ns::String> name;
  ns::Point origin;
  ns::Size size;
  ns::EdgeInsets insets;
};
const ns::Class& TMShape::classObject() {
  static const ns::Class& cls = []() -> const ns::Class& {
    ns::ClassBuilder<TMShape> b("TMShape", &ns::Object::classObject());
    b.property("name", &TMShape::name);
    // Registers struct-typed members, which JSON cannot fill but copying and keyed coding must
    // carry.
    ns::structProperty(b, "origin", &TMShape::origin);
    ns::structProperty(b, "size", &TMShape::size);
    ns::structProperty(b, "insets", &TMShape::insets);
    b.method("encodeWithCoder:", [](TMShape& self, std::span<const ns::Id> a) -> ns::Id {
       TVK_Model::tvk_Encode(self, *ns::cast<ns::KeyedArchiver>(a[0]));
       return nullptr;
     }).classMethod("initWithCoder:", [](const ns::Class& c, std::span<const ns::Id> a) -> ns::Id {
      ns::Id shape = c.newInstance();
      TVK_Model::tvk_Decode(*shape, *ns::cast<ns::KeyedUnarchiver>(a[0]));
      return shape;
    });
    return b.build();
  }();
  return cls;
}

TEST(TVKModelTest, StructurePropertiesCopyAndArchiveAsValues) {
  auto shape = ns::cast<TMShape>(TVK_Model::tvk_ModelWithJson(TMShape::classObject(),
                                                              ns::str(R"({"name":"box","origin":"1,2"})")));
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->name->utf8(), "box");
  EXPECT_EQ(shape->origin, ns::Point{});  // JSON has no structures
  shape->origin = {1, 2};
  shape->size = {3, 4};
  shape->insets = {1, 2, 3, 4};

  // size and insets were set by hand; the copy must carry these struct values.
  auto copy = ns::cast<TMShape>(TVK_Model::tvk_Copy(*shape));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->size, (ns::Size{3, 4}));
  EXPECT_EQ(copy->insets, (ns::EdgeInsets{1, 2, 3, 4}));

  auto data = ns::archivedDataWithRootObject(shape);
  ASSERT_TRUE(data);
  ns::Ref<ns::Error> error;
  // The struct values must come back unchanged from the archive, alongside the string name.
  auto back = ns::cast<TMShape>(ns::unarchivedObjectOfClasses({&TMShape::classObject()}, *data, &error));
  ASSERT_TRUE(back) << (error ? error->localizedDescription() : "");
  EXPECT_EQ(back->origin, (ns::Point{1, 2}));
  EXPECT_EQ(back->insets, (ns::EdgeInsets{1, 2, 3, 4}));
  EXPECT_EQ(back->name->utf8(), "box");
}

// ---- Threads and hooks -----------------------------------------------------------------------------

class TMThreaded : public ns::Object {
  NS_OBJECT_DECL(TMThreaded)
 public:
  ns::Ref<ns::String> title;
  long long count = 0;
  ns::Ref<ns::Array> pets;
};
const ns::Class& TMThreaded::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<TMThreaded>("TMThreaded", &ns::Object::classObject())
          .property("title", &TMThreaded::title)
          .property("count", &TMThreaded::count)
          .property("pets", &TMThreaded::pets)
          .classMethod("tvk_ModelReplacePropertyMapper",
                       [](const ns::Class& self, auto) -> ns::Id {
                         // A hook that converts, its own class included.
                         TVK_Model::tvk_ModelWithJson(self, ns::str(R"({"title":"inner"})"));
                         TVK_Model::tvk_ModelWithJson(TMPet::classObject(), ns::str(R"({"name":"inner"})"));
                         return classMapper({{"heading", "title"}});
                       })
          .classMethod("tvk_ModelReplaceContainerElementClassMapper",
                       [](const ns::Class&, auto) -> ns::Id {
                         return classMapper({{"pets", "TMPet"}});
                       })
          .build();
  return cls;
}

TEST(TVKModelTest, HooksMayConvertAndEightThreadsShareTheCaches) {
  registerClasses();
  const ns::Class& cls = TMThreaded::classObject();
  const std::string json = R"({"heading":"t","count":"3","pets":[{"name":"p","legs":4}]})";
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  // Keeps clearing both cached mappers so the hooks are asked again and again while the workers
  // convert; every result must still use heading for title and TMPet for pets.
  std::thread clearer([&] {
    while (!done) {
      TVK_Model::setModelReplacePropertyMapper(cls, nullptr);
      TVK_Model::setContainerElementClassMapper(cls, nullptr);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto m = ns::cast<TMThreaded>(TVK_Model::tvk_ModelWithJson(cls, ns::str(json)));
        // Any result missing the mapped title, the coerced count or a TMPet element counts as
        // wrong instead of stopping the thread.
        if (!m || m->count != 3 || !m->title || m->title->utf8() != "t" || !m->pets ||
            !ns::cast<TMPet>(m->pets->objectAtIndex(0))) {
          ++wrong;
          continue;
        }
        auto d = TVK_Model::tvk_Dictionary(*m);
        if (!ns::isEqual(d->objectForKey("pets"), ns::json::parse(R"([{"name":"p","legs":4}])"))) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Set only after the workers have joined, so the clearing lasts through every conversion.
  done = true;
  clearer.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- Agreement with the JSON model mapping and the key-value conversion ---------------------------

class TMRecord : public datarecord::DataRecord {
  NS_OBJECT_DECL(TMRecord)
 public:
  ns::Ref<ns::String> name;
  long long count = 0;
  double price = 0;
  ns::BOOL selected = ns::NO;
  ns::Ref<ns::Array> tags;
  ns::Ref<ns::Dictionary> info;
};
const ns::Class& TMRecord::classObject() {
  // Built through the record library's own class builder, so the record's mapping, the key-value
  // conversion and the store all see the same properties.
  static const ns::Class& cls = datarecord::recordClass<TMRecord>("TMRecord")
                                    .property("name", &TMRecord::name, {.copy = true})
                                    .property("count", &TMRecord::count)
                                    .property("price", &TMRecord::price)
                                    .property("selected", &TMRecord::selected)
                                    .property("tags", &TMRecord::tags)
                                    .property("info", &TMRecord::info)
                                    .build();
  return cls;
}

TEST(TVKModelTest, ThreeConversionsGiveTheSameDictionaryOfAPlainRecord) {
  const std::string json = R"({"name":"open mail","count":3,"price":1.25,"selected":true,
                               "tags":["a","b"],"info":{"k":"v","n":[1,2]}})";
  ns::Ref<ns::Error> error;
  // The record library's own parse is the reference the other two dictionaries are compared with.
  auto record = datarecord::DataRecord::initWithString<TMRecord>(json, &error);
  ASSERT_TRUE(record) << (error ? error->localizedDescription() : "");
  const auto mapping = record->toDictionary();
  const auto keyValues = qx::qx_keyValues(record);
  const auto store = TVK_Model::tvk_Dictionary(*record);
  EXPECT_TRUE(ns::isEqual(mapping, parsed(json)));
  EXPECT_TRUE(ns::isEqual(keyValues, mapping)) << keyValues->description();
  EXPECT_TRUE(ns::isEqual(store, mapping)) << store->description();
  // And the record made by the store's conversion is the same record.
  auto again = ns::cast<TMRecord>(TVK_Model::tvk_ModelWithJson(TMRecord::classObject(), ns::str(json)));
  ASSERT_TRUE(again);
  EXPECT_TRUE(ns::isEqual(again->toDictionary(), mapping));
}

// One nested JSON through the key-value conversion, a keyed archive, and the store's conversion.
class TMLine : public ns::Object {
  NS_OBJECT_DECL(TMLine)
 public:
  ns::Ref<ns::String> sku;
  long long quantity = 0;
};
class TMCustomer : public ns::Object {
  NS_OBJECT_DECL(TMCustomer)
 public:
  ns::Ref<ns::String> name;
  ns::Ref<ns::String> city;
};
class TMOrder : public ns::Object {
  NS_OBJECT_DECL(TMOrder)
 public:
  long long ident = 0;
  ns::Ref<ns::String> title;
  ns::BOOL paid = ns::NO;
  double total = 0;
  ns::Ref<TMCustomer> customer;
  ns::Ref<ns::Array> lines;
};

template <class T>
ns::ClassBuilder<T>& qxCoding(ns::ClassBuilder<T>& b) {
  return b
      .method("encodeWithCoder:",
              [](T& self, std::span<const ns::Id> a) -> ns::Id {
                qx::qx_encode(self, *ns::cast<ns::KeyedArchiver>(a[0]));
                return nullptr;
              })
      .classMethod("initWithCoder:", [](const ns::Class& c, std::span<const ns::Id> a) -> ns::Id {
        ns::Id o = c.newInstance();
        qx::qx_decode(*o, *ns::cast<ns::KeyedUnarchiver>(a[0]));
        return o;
      });
}

const ns::Class& TMLine::classObject() {
  static const ns::Class& cls = []() -> const ns::Class& {
    ns::ClassBuilder<TMLine> b("TMLine", &ns::Object::classObject());
    b.property("sku", &TMLine::sku).property("quantity", &TMLine::quantity);
    return qxCoding(b).build();
  }();
  return cls;
}
const ns::Class& TMCustomer::classObject() {
  static const ns::Class& cls = []() -> const ns::Class& {
    ns::ClassBuilder<TMCustomer> b("TMCustomer", &ns::Object::classObject());
    b.property("name", &TMCustomer::name).property("city", &TMCustomer::city);
    return qxCoding(b).build();
  }();
  return cls;
}
const ns::Class& TMOrder::classObject() {
  static const ns::Class& cls = []() -> const ns::Class& {
    // TMLine is built first so that the name "TMLine" in both hooks resolves to a class.
    TMLine::classObject();
    ns::ClassBuilder<TMOrder> b("TMOrder", &ns::Object::classObject());
    b.property("ident", &TMOrder::ident)
        .property("title", &TMOrder::title)
        .property("paid", &TMOrder::paid)
        .property("total", &TMOrder::total)
        .property("customer", &TMOrder::customer)
        .property("lines", &TMOrder::lines)
        .classMethod("qx_objectClassInArray",
                     [](const ns::Class&, auto) -> ns::Id {
                       return classMapper({{"lines", "TMLine"}});
                     })
        .classMethod("tvk_ModelReplaceContainerElementClassMapper", [](const ns::Class&, auto) -> ns::Id {
          return classMapper({{"lines", "TMLine"}});
        });
    return qxCoding(b).build();
  }();
  return cls;
}

TEST(TVKModelTest, NestedJSONRoundTripsThroughBothConversionsAndAnArchive) {
  const std::string json = R"({"ident":17,"title":"order","paid":true,"total":12.5,
      "customer":{"name":"Ann","city":"Oslo"},
      "lines":[{"sku":"a-1","quantity":2},{"sku":"b-2","quantity":1}]})";
  const ns::Id expected = parsed(json);
  const ns::Class& cls = TMOrder::classObject();

  auto order = ns::cast<TMOrder>(qx::qx_objectWithKeyValues(cls, ns::str(json)));
  ASSERT_TRUE(order);
  // Going back through JSON text must give the same values that were parsed in.
  EXPECT_TRUE(ns::isEqual(ns::json::parse(qx::qx_JSONString(order)->utf8()), expected));

  auto data = ns::archivedDataWithRootObject(order);
  ASSERT_TRUE(data);
  ns::Ref<ns::Error> error;
  // Only TMOrder is listed; the customer and the lines are decoded through the key-value library's
  // coding.
  auto back = ns::cast<TMOrder>(ns::unarchivedObjectOfClasses({&cls}, *data, &error));
  ASSERT_TRUE(back) << (error ? error->localizedDescription() : "");
  EXPECT_TRUE(ns::isEqual(qx::qx_keyValues(back), expected));

  auto viaStore = ns::cast<TMOrder>(TVK_Model::tvk_ModelWithJson(cls, ns::str(json)));
  ASSERT_TRUE(viaStore);
  EXPECT_TRUE(ns::isEqual(qx::qx_keyValues(viaStore), expected));
  // The store's dictionary and its JSON must agree with the key-value library's result on the same
  // model.
  EXPECT_TRUE(ns::isEqual(TVK_Model::tvk_Dictionary(*viaStore), expected));
  EXPECT_TRUE(ns::isEqual(ns::json::parse(TVK_Model::tvk_Json(viaStore)->utf8()), expected));
  // The second line came through the store's container hook as a TMLine.
  auto line = ns::cast<TMLine>(viaStore->lines->objectAtIndex(1));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->sku->utf8(), "b-2");
}

}  // namespace
