/*
 * Exercises conversion from JSON and dictionaries into model objects. qx_setKeyValues fills an
 * existing object, qx_objectWithKeyValues creates one through the class factory, and the array
 * forms map each element in turn. Per-class configuration comes either from class methods named
 * qx_… or from qx_setup… calls, which change every later conversion of that class. Failures do not
 * throw: they are recorded per class and read back with qx_error. The tables repeat under several
 * locales, and a final test converts from eight threads at once.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/json.h"
#include "kvmodel/QXKeyValue.h"
#include "testsupport/thread_locale.h"

namespace {

using namespace qx;

// Turns JSON text into an object tree, both for input that arrives already parsed and for
// comparing results.
ns::Id parsed(const std::string& json) { return ns::json::parse(json); }
// Prints a value's description, or "none" for null, which is how the tables spell an unset
// property.
std::string text(const ns::Id& v) { return v ? v->description() : "none"; }

// Counts every Counting built by the registered factory, so a test can check how many nested
// models a conversion created.
std::atomic<int> gCountingMade{0};

class Counting : public ns::Object {
  NS_OBJECT_DECL(Counting)
 public:
  ns::Ref<ns::String> name;
};
const ns::Class& Counting::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Counting>("KVInCounting", &ns::Object::classObject())
                                    .factory([] {
                                      ++gCountingMade;
                                      return std::make_shared<Counting>();
                                    })
                                    .property("name", &Counting::name)
                                    .build();
  return cls;
}

class Sample : public ns::Object {
  NS_OBJECT_DECL(Sample)
 public:
  // Scalars start at -1 so that a value which failed to coerce shows up as the untouched default
  // in the tables.
  long long count = -1;
  unsigned int ucount = 0;
  ns::BOOL flag = -1;
  double ratio = -1;
  ns::Ref<ns::String> title;
  ns::Ref<ns::URL> link;
  ns::Ref<ns::DecimalNumber> amount;
  ns::Ref<ns::Date> when;
  ns::Ref<ns::MutableString> mtext;
  ns::Ref<ns::MutableArray> list;
  ns::Ref<ns::Dictionary> info;
  // any has no fixed type, so whatever the JSON holds is stored as it is.
  ns::Id any;
  ns::Ref<Counting> owner;
  ns::Ref<ns::Array> items;
};
const ns::Class& Sample::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Sample>("KVInSample", &ns::Object::classObject())
                                    .property("count", &Sample::count)
                                    .property("ucount", &Sample::ucount)
                                    .property("flag", &Sample::flag)
                                    .property("ratio", &Sample::ratio)
                                    .property("title", &Sample::title)
                                    .property("link", &Sample::link)
                                    .property("amount", &Sample::amount)
                                    .property("when", &Sample::when)
                                    .property("mtext", &Sample::mtext)
                                    .property("list", &Sample::list)
                                    .property("info", &Sample::info)
                                    .property("any", &Sample::any)
                                    .property("owner", &Sample::owner)
                                    .property("items", &Sample::items)
                                    .classMethod("qx_objectClassInArray",
                                                 [](const ns::Class&, auto) -> ns::Id {
                                                   // Names the element class of items by its registered
                                                   // name, so each dictionary element of items becomes
                                                   // a Counting.
                                                   return ns::Dictionary::create({{"items", ns::str("KVInCounting")}});
                                                 })
                                    .build();
  return cls;
}

using testsupport::ThreadLocale;

// The value a property holds after filling a fresh object from one JSON entry.
std::string filled(const std::string& property, const std::string& jsonValue) {
  // Pastes the raw value text after the key: property "count" with value "\"18\"" gives
  // {"count":"18"}. The result is passed as a string, so qx_setKeyValues parses it itself.
  auto s = std::make_shared<Sample>();
  qx_setKeyValues(s, ns::str("{\"" + property + "\":" + jsonValue + "}"));
  return text(s->valueForKey(property));
}

// Each row gives property, JSON value and expected text. "1,000" and "12a" leave count at -1,
// since only a whole integer string is taken. flag accepts YES, True, no, false and digits, but
// "maybe" leaves it at -1. A URL gets spaces and non-ASCII bytes percent-encoded, while an
// existing %20 is not encoded again. A date string, a number for mtext and an array for title all
// leave the property unset.
TEST(QXKeyValueInTest, CoercionsTable) {
  const struct {
    std::string property, json, expected;
  } cases[] = {
      {"count", "\"18\"", "18"},
      {"count", "\" 7 \"", "7"},
      {"count", "\"1,000\"", "-1"},
      {"count", "\"12a\"", "-1"},
      {"count", "null", "-1"},
      {"count", "5", "5"},
      {"ucount", "\"42\"", "42"},
      {"ratio", "\"2.5\"", "2.5"},
      {"title", "\"18\"", "18"},
      {"title", "18", "18"},
      {"flag", "\"YES\"", "1"},
      {"flag", "\"True\"", "1"},
      {"flag", "\"no\"", "0"},
      {"flag", "\"false\"", "0"},
      {"flag", "\"1\"", "1"},
      {"flag", "\"maybe\"", "-1"},
      {"flag", "true", "1"},
      {"link", "\"http://example.com/a b\"", "http://example.com/a%20b"},
      {"link", "\"http://example.com/a%20b\"", "http://example.com/a%20b"},
      {"link", "\"http://h/\u00e4 \u00f6\"", "http://h/%C3%A4%20%C3%B6"},
      {"amount", "\"12.50\"", "12.50"},
      {"when", "\"2020-01-01\"", "none"},
      {"mtext", "5", "none"},
      {"mtext", "\"abc\"", "abc"},
      {"title", "[1]", "none"},
  };
  // The same under any locale: Turkish case mapping, Latin-1 letters among UTF-8 bytes.
  for (const char* locale : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "de_DE.ISO-8859-1", "C"}) {
    // Every row runs under each locale, so a result that depended on the current locale's case or
    // byte rules would differ between passes.
    ThreadLocale scoped(locale);
    for (const auto& c : cases)
      EXPECT_EQ(filled(c.property, c.json), c.expected) << locale << ": " << c.property << " <- " << c.json;
  }

  auto s = std::make_shared<Sample>();
  // With parsed input, the list is stored as a MutableArray to match its property type, and the
  // number 3 becomes a DecimalNumber for amount.
  qx_setKeyValues(s, parsed(R"({"list":[1,2],"amount":3,"any":{"x":1}})"));
  ASSERT_TRUE(s->list);
  EXPECT_TRUE(s->list->isMemberOfClass(ns::MutableArray::classObject()));
  ASSERT_TRUE(s->amount);
  EXPECT_TRUE(s->amount->isMemberOfClass(ns::DecimalNumber::classObject()));
  EXPECT_TRUE(ns::isEqual(s->any, parsed(R"({"x":1})")));
}

// Accepted: an optional sign, surrounding spaces, decimals and exponents. Refused: separators,
// hex, inf, nan and a double overflow such as 1e999. At the edges, the unsigned maximum
// 18446744073709551615 and the signed minimum -9223372036854775808 come back exactly, while one
// step past either limit yields none.
TEST(QXKeyValueInTest, StrictNumberParse) {
  const std::pair<const char*, const char*> cases[] = {
      {"42", "42"},
      {"-7", "-7"},
      {"+3", "3"},
      {" 1.5 ", "1.5"},
      {".5", "0.5"},
      {"1e3", "1000"},
      {"1,5", "none"},
      {"", "none"},
      {"abc", "none"},
      {"1.2.3", "none"},
      {"inf", "none"},
      {"nan", "none"},
      {"0x10", "none"},
      {"1e999", "none"},
      {"-", "none"},
      // Integers beyond 64 bits are refused, not rounded through a double.
      {"99999999999999999999", "none"},
      {"-9223372036854775809", "none"},
      {"18446744073709551616", "none"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text(qx_numberFromString(in)), out) << '"' << in << '"';
  // An integer string produces an integer number, not a floating-point one.
  EXPECT_FALSE(qx_numberFromString("12")->isFloatingPoint());
}

// Fills ident and first from nested key paths, ignores secret, and uses plain to show what a JSON
// null does.
class Paths : public ns::Object {
  NS_OBJECT_DECL(Paths)
 public:
  ns::Ref<ns::String> ident, first;
  ns::Ref<ns::String> secret, plain;
};
const ns::Class& Paths::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<Paths>("KVInPaths", &ns::Object::classObject())
          .property("ident", &Paths::ident)
          .property("first", &Paths::first)
          .property("secret", &Paths::secret)
          .property("plain", &Paths::plain)
          .classMethod("qx_replacedKeyFromPropertyName",
                       [](const ns::Class&, auto) -> ns::Id {
                         // A replacement is either one path or an array of alternatives tried in
                         // order. For first, indexes 5 and 4294967297 both lie past the
                         // two-element items array, so they give nothing and items[0] supplies
                         // "a".
                         return ns::Dictionary::create(
                             {{"ident", ns::str("data.items[1].id")},
                              {"first",
                               ns::Array::create({ns::str("data.items[5].id"), ns::str("data.items[4294967297].id"),
                                                  ns::str("data.items[0].id")})}});
                       })
          .classMethod("qx_ignoredPropertyNames",
                       [](const ns::Class&, auto) -> ns::Id { return ns::Array::create({ns::str("secret")}); })
          .build();
  return cls;
}

TEST(QXKeyValueInTest, ReplacedKeyPathsIgnoredNamesAndNulls) {
  auto p = std::make_shared<Paths>();
  p->secret = ns::str("kept");
  p->plain = ns::str("before");
  // ident reads data.items[1].id, which is "b".
  qx_setKeyValues(p, ns::str(R"({"data":{"items":[{"id":"a"},{"id":"b"}]},"secret":"new","plain":null})"));
  EXPECT_EQ(text(p->ident), "b");
  EXPECT_EQ(text(p->first), "a");  // the out-of-range path gives nothing, the next one is tried
  EXPECT_EQ(text(p->secret), "kept");
  // A JSON null leaves plain as it was instead of clearing it, and the ignored secret keeps "kept"
  // although the input says "new"; neither case counts as an error.
  EXPECT_EQ(text(p->plain), "before");
  EXPECT_EQ(qx_error(Paths::classObject()), nullptr);
}

// Subclass of Sample that inherits all its properties; the allowed-names list below is set on this
// class alone.
class AllowedSample : public Sample {
  NS_OBJECT_DECL(AllowedSample)
};
const ns::Class& AllowedSample::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<AllowedSample>("KVInAllowed", &Sample::classObject()).build();
  return cls;
}

TEST(QXKeyValueInTest, AllowedNamesLeaveOtherPropertiesAlone) {
  // With an allowed list, only the listed names are filled: count stays at -1 even though the
  // input holds 3.
  qx_setupAllowedPropertyNames(AllowedSample::classObject(), [] { return ns::Array::create({ns::str("title")}); });
  auto s = std::make_shared<AllowedSample>();
  qx_setKeyValues(s, parsed(R"({"title":"t","count":3})"));
  EXPECT_EQ(text(s->title), "t");
  EXPECT_EQ(s->count, -1);
}

// owner becomes a Counting, and items maps through Sample's element class. {"name":"x"} and
// {"name":"z"} become models, the inner array is converted recursively into an array holding a
// model for y, and 7 is dropped, leaving three elements. info is a dictionary property, so its
// class-named key creates nothing. The factory therefore runs four times: owner, x, y, z.
TEST(QXKeyValueInTest, NestedModelsAndArraysOfModels) {
  gCountingMade = 0;
  auto s = ns::cast<Sample>(qx_objectWithKeyValues(
      Sample::classObject(), parsed(R"({"owner":{"name":"o"},"items":[{"name":"x"},[{"name":"y"}],7,{"name":"z"}],
                 "info":{"KVInCounting":{"name":"not a model"}}})")));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->owner);
  EXPECT_EQ(text(s->owner->name), "o");
  ASSERT_TRUE(s->items);
  ASSERT_EQ(s->items->count(), 3u);
  EXPECT_EQ(text(ns::cast<Counting>(s->items->objectAtIndex(0))->name), "x");
  auto nested = ns::cast<ns::Array>(s->items->objectAtIndex(1));
  ASSERT_TRUE(nested);
  EXPECT_EQ(text(ns::cast<Counting>(nested->objectAtIndex(0))->name), "y");
  // A dictionary property keeps its dictionary: a key naming a class creates nothing.
  EXPECT_TRUE(ns::isEqual(s->info, parsed(R"({"KVInCounting":{"name":"not a model"}})")));
  EXPECT_EQ(gCountingMade.load(), 4);  // owner, x, y, z

  // A null element is no model object.
  auto list = qx_objectArrayWithKeyValuesArray(Counting::classObject(), ns::str(R"([{"name":"a"},null,{"name":"b"}])"));
  ASSERT_EQ(list->count(), 2u);
  EXPECT_EQ(text(ns::cast<Counting>(list->objectAtIndex(1))->name), "b");
  // With a class that is not a model, such as String, the elements come back unchanged.
  auto plain = qx_objectArrayWithKeyValuesArray(ns::String::classObject(), parsed(R"(["a"])"));
  EXPECT_TRUE(ns::isEqual(plain, parsed(R"(["a"])")));
}

// Each input here is not a dictionary: an array, a number, unparseable text, a null Id and the
// Null singleton. qx_setKeyValues returns the same object untouched and records code 250 with the
// dictionary domain, and qx_objectWithKeyValues returns null.
TEST(QXKeyValueInTest, InputsThatAreNotDictionariesFail) {
  const ns::Class& cls = Counting::classObject();
  for (const ns::Id& input :
       {parsed("[1]"), ns::Id(ns::num(3)), ns::Id(ns::str("{broken")), ns::Id(), ns::Id(ns::Null::null())}) {
    auto c = std::make_shared<Counting>();
    c->name = ns::str("same");
    EXPECT_EQ(qx_setKeyValues(c, input), c);
    EXPECT_EQ(text(c->name), "same");
    ASSERT_NE(qx_error(cls), nullptr);
    EXPECT_EQ(qx_error(cls)->domain(), "keyValues参数不是一个字典");
    EXPECT_EQ(qx_error(cls)->code(), 250);
    EXPECT_EQ(qx_objectWithKeyValues(cls, input), nullptr);
  }
  // The array and file forms have their own domains: one for a non-array value and one each for an
  // empty file or filename argument.
  EXPECT_EQ(qx_objectArrayWithKeyValuesArray(cls, ns::str("{}")), nullptr);
  EXPECT_EQ(qx_error(cls)->domain(), "keyValuesArray参数不是一个数组");
  EXPECT_EQ(qx_objectWithFile(cls, ""), nullptr);
  EXPECT_EQ(qx_error(cls)->domain(), "file参数为nil");
  EXPECT_EQ(qx_objectArrayWithFilename(cls, ""), nullptr);
  EXPECT_EQ(qx_error(cls)->domain(), "filename参数为nil");
}

class Defaulted : public ns::Object {
  NS_OBJECT_DECL(Defaulted)
 public:
  ns::Ref<ns::String> name, other;
};
const ns::Class& Defaulted::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Defaulted>("KVInDefaulted", &ns::Object::classObject())
                                    .property("name", &Defaulted::name)
                                    .property("other", &Defaulted::other)
                                    .build();
  return cls;
}

TEST(QXKeyValueInTest, NewValueHookSuppliesDefaultsOrLetsCoercionRun) {
  const ns::Class& cls = Defaulted::classObject();
  // The hook runs for every property, including those missing from the input, where old is null.
  // name, absent from the input, gets "default". other's value comes back unchanged, and the
  // normal coercion then turns the number 12 into the string "12".
  qx_setupNewValueFromOldValue(cls, [](ns::Object&, const ns::Id& old, const ns::Ref<QXProperty>& p) -> ns::Id {
    if (!old && p->name() == "name") return ns::str("default");
    return old;
  });
  auto d = ns::cast<Defaulted>(qx_objectWithKeyValues(cls, parsed(R"({"other":12})")));
  EXPECT_EQ(text(d->name), "default");
  EXPECT_EQ(text(d->other), "12");
}

class Managed : public ns::ManagedObject {
  NS_OBJECT_DECL(Managed)
 public:
  ns::Ref<ns::String> title;
};
const ns::Class& Managed::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Managed>("KVInManaged", &ns::ManagedObject::classObject())
                                    .property("title", &Managed::title)
                                    .build();
  return cls;
}

// Given a context, the record is created inside it and listed as inserted; without one, the record
// is made outside and the count stays at 1.
TEST(QXKeyValueInTest, ManagedRecordsAreCreatedInTheContext) {
  auto context = std::make_shared<ns::ManagedObjectContext>();
  auto record = qx_objectWithKeyValues(Managed::classObject(), parsed(R"({"title":"t"})"), context);
  ASSERT_TRUE(record);
  EXPECT_EQ(text(ns::cast<Managed>(record)->title), "t");
  ASSERT_EQ(context->insertedObjects().size(), 1u);
  EXPECT_EQ(context->insertedObjects()[0], record);
  EXPECT_TRUE(qx_objectWithKeyValues(Managed::classObject(), parsed(R"({"title":"t"})")));
  EXPECT_EQ(context->insertedObjects().size(), 1u);
}

class Shape : public ns::Object {
  NS_OBJECT_DECL(Shape)
 public:
  ns::Ref<ns::String> name;
};
// origin is registered with an encoding string and custom accessors, and its setter always returns
// an error, so every attempt to store origin fails.
const ns::Class& Shape::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<Shape>("KVInShape", &ns::Object::classObject())
          .property(
              "origin", "{CGPoint=dd}", [](const Shape&) -> ns::Id { return nullptr; },
              [](Shape&, const ns::Id& v) -> ns::Ref<ns::Error> {
                return ns::Error::withDescription("NSCocoaErrorDomain", 1,
                                                  "cannot store " + v->description() + " in a point");
              })
          .property("name", &Shape::name)
          .build();
  return cls;
}

// A refused store records code 250, with the refused value "1,2" inside the domain text, yet
// conversion goes on: the object is returned and name is filled.
TEST(QXKeyValueInTest, AStoreRefusalFailsThatPropertyOnly) {
  const ns::Class& cls = Shape::classObject();
  auto shape = ns::cast<Shape>(qx_objectWithKeyValues(cls, parsed(R"({"origin":"1,2","name":"n"})")));
  ASSERT_TRUE(shape);
  EXPECT_EQ(text(shape->name), "n");
  ASSERT_NE(qx_error(cls), nullptr);
  EXPECT_EQ(qx_error(cls)->code(), 250);
  EXPECT_NE(qx_error(cls)->domain().find("1,2"), std::string::npos);
}

class Reconfigured : public ns::Object {
  NS_OBJECT_DECL(Reconfigured)
 public:
  ns::Ref<ns::String> name, note;
};
const ns::Class& Reconfigured::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Reconfigured>("KVInReconfigured", &ns::Object::classObject())
                                    .property("name", &Reconfigured::name)
                                    .property("note", &Reconfigured::note)
                                    .build();
  return cls;
}

// Setup calls made after the class has already been converted take effect on the next conversion,
// in both directions. Ignoring note clears it on input and drops it from qx_keyValues. A replaced
// key reads name from info.name and writes it back nested, until the replaced-key flag is set to
// false, which restores the plain name on output. The last hook turns every present value into
// "hooked".
TEST(QXKeyValueInTest, ConfigurationSetUpAfterAConversionTakesEffectBothWays) {
  const ns::Class& cls = Reconfigured::classObject();
  const ns::Id json = parsed(R"({"name":"n","note":"x","info":{"name":"deep"}})");
  auto convert = [&] { return ns::cast<Reconfigured>(qx_objectWithKeyValues(cls, json)); };
  EXPECT_EQ(text(convert()->note), "x");
  qx_setupIgnoredPropertyNames(cls, [] { return ns::Array::create({ns::str("note")}); });
  EXPECT_EQ(text(convert()->note), "none");
  EXPECT_TRUE(ns::isEqual(qx_keyValues(convert()), parsed(R"({"name":"n"})")));
  qx_setupReplacedKeyFromPropertyName(cls, [] { return ns::Dictionary::create({{"name", ns::str("info.name")}}); });
  EXPECT_EQ(text(convert()->name), "deep");
  EXPECT_TRUE(ns::isEqual(qx_keyValues(convert()), parsed(R"({"info":{"name":"deep"}})")));
  qx_referenceReplacedKeyWhenCreatingKeyValues(cls, false);
  EXPECT_TRUE(ns::isEqual(qx_keyValues(convert()), parsed(R"({"name":"deep"})")));
  qx_setupNewValueFromOldValue(cls, [](ns::Object&, const ns::Id& old, const ns::Ref<QXProperty>&) -> ns::Id {
    return old ? ns::Id(ns::str("hooked")) : old;
  });
  EXPECT_EQ(text(convert()->name), "hooked");
}

// Eight threads each run 100 round trips (text to Sample, Sample to dictionary, dictionary back to
// Sample), all sharing the registered classes and their configuration. Any mismatch or missing
// nested value increments wrong, which must stay 0.
TEST(QXKeyValueInTest, RoundTripFromEightThreads) {
  const std::string json = R"({"count":3,"title":"t","owner":{"name":"o"},"items":[{"name":"x"}],"flag":"yes"})";
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto s = ns::cast<Sample>(qx_objectWithKeyValues(Sample::classObject(), ns::str(json)));
        auto back = qx_keyValues(s);
        if (!s || s->flag != 1 ||
            !ns::isEqual(ns::cast<ns::Dictionary>(back)->objectForKey("items"), parsed(R"([{"name":"x"}])"))) {
          ++wrong;
        }
        auto again = ns::cast<Sample>(qx_objectWithKeyValues(Sample::classObject(), back));
        if (!again || again->count != 3 || text(again->owner->name) != "o") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
