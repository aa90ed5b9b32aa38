/*
 * Declares two small model classes through ClassBuilder and tests the key-value coding built on
 * their property tables. It checks the attribute text each property gets and how valueForKey boxes
 * scalar fields. It checks the conversion and error rules of setValueForKey and
 * setValueForKeyPath, including paths through dictionaries. It checks the direct integer, double
 * and string accessors against the boxed ones. Each class's table is built on the first
 * classObject() call and looked up by name. Setters report failure by returning an Error, while a
 * getter for an unknown key throws Exception.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "foundation/values.h"

namespace ns {
namespace {

// Item is the class of Record::child, giving dotted key paths one object level to walk through.
class Item : public Object {
  NS_OBJECT_DECL(Item)
 public:
  Ref<String> title;
};

// The function-local static builds the class on the first call only; title is given the same copy
// flag that the name property's test shows stores a copy of the value.
const Class& Item::classObject() {
  static const Class& cls =
      ClassBuilder<Item>("Item", &Object::classObject()).property("title", &Item::title, {.copy = true}).build();
  return cls;
}

// One field per scalar kind the setters convert to, plus object fields of several classes, so each
// conversion rule and each class check has a target.
class Record : public Object {
  NS_OBJECT_DECL(Record)
 public:
  Ref<String> name;
  long long type = 0;
  // BOOL is boxed as a signed char number with type 'c', not as a bool, as
  // GettersBoxScalarsWithTheirKinds checks.
  BOOL selected = NO;
  bool flag = false;
  Ref<Array> items;
  // Declared read-only below, so setValueForKey refuses it with error code 4.
  Ref<String> ident;
  int count = 0;
  unsigned char level = 0;
  float ratio = 0;
  double score = 0;
  Ref<Item> child;
  Ref<Dictionary> extra;
  Ref<Record> next;  // the class's own kind
};

// Registered as "KVCRecord" rather than the C++ name; Class::named and next's attribute text both
// use that registered name. The markers on items become the property's protocol list and appear in
// angle brackets in its type.
const Class& Record::classObject() {
  static const Class& cls = ClassBuilder<Record>("KVCRecord", &Object::classObject())
                                .property("name", &Record::name, {.copy = true})
                                .property("type", &Record::type)
                                .property("selected", &Record::selected)
                                .property("flag", &Record::flag)
                                .property("items", &Record::items, {.markers = {"Optional", "Item"}})
                                .property("ident", &Record::ident, {.readOnly = true})
                                .property("count", &Record::count)
                                .property("level", &Record::level)
                                .property("ratio", &Record::ratio)
                                .property("score", &Record::score)
                                .property("child", &Record::child)
                                .property("extra", &Record::extra)
                                .property("next", &Record::next)
                                .build();
  return cls;
}

// The expected texts follow the Objective-C runtime's property attribute format: T and the type
// encoding (q long long, c signed char, B bool, i int, C unsigned char, f float, d double,
// @"Class" object), then C for copy, & for a strong reference, R for read-only, N for nonatomic,
// and V with the backing variable's name.
TEST(RuntimeTest, AttributeTextsAsTheRuntimePrintsThem) {
  const auto& props = Record::classObject().properties();
  const std::pair<const char*, const char*> expected[] = {
      {"name", "T@\"NSString\",C,N,V_name"},
      {"type", "Tq,N,V_type"},
      {"selected", "Tc,N,V_selected"},
      {"flag", "TB,N,V_flag"},
      {"items", "T@\"NSArray<Optional><Item>\",&,N,V_items"},
      {"ident", "T@\"NSString\",R,N,V_ident"},
      {"count", "Ti,N,V_count"},
      {"level", "TC,N,V_level"},
      {"ratio", "Tf,N,V_ratio"},
      {"score", "Td,N,V_score"},
      {"child", "T@\"Item\",&,N,V_child"},
      {"extra", "T@\"NSDictionary\",&,N,V_extra"},
      {"next", "T@\"KVCRecord\",&,N,V_next"},
  };
  // Only the first thirteen entries are compared, so properties() may hold more, but these must
  // come first and in declaration order.
  ASSERT_GE(props.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {  // declaration order
    EXPECT_EQ(props[i].name, expected[i].first);
    EXPECT_EQ(props[i].attributes, expected[i].second);
  }
  const Property* items = Record::classObject().findProperty("items");
  // className is the bare class, with the protocol markers kept apart in protocols in the order
  // they were given.
  EXPECT_EQ(items->className, "NSArray");
  EXPECT_EQ(items->protocols, (std::vector<std::string>{"Optional", "Item"}));
  EXPECT_TRUE(items->isObject());
  EXPECT_TRUE(Record::classObject().findProperty("selected")->isScalar());
  EXPECT_EQ(Class::named("KVCRecord"), &Record::classObject());
  // The runtime class name taken from the attribute resolves to the Array class, so NSArray maps
  // to Array.
  EXPECT_EQ(Class::named(items->className), &Array::classObject());
}

TEST(KVCTest, GettersBoxScalarsWithTheirKinds) {
  auto r = std::make_shared<Record>();
  r->type = 5;
  r->selected = YES;
  r->flag = true;
  auto type = cast<Number>(r->valueForKey("type"));
  auto selected = cast<Number>(r->valueForKey("selected"));
  auto flag = cast<Number>(r->valueForKey("flag"));
  ASSERT_TRUE(type && selected && flag);
  EXPECT_STREQ(type->objCType(), "q");
  EXPECT_EQ(type->longLongValue(), 5);
  EXPECT_STREQ(selected->objCType(), "c");
  // selected holds YES yet is not a bool box; only the C++ bool field boxes as one.
  EXPECT_FALSE(selected->isBool());
  EXPECT_TRUE(flag->isBool());
  // An unset object property reads back nil, while an unknown key throws instead of returning nil.
  EXPECT_EQ(r->valueForKey("name"), nullptr);
  EXPECT_THROW(r->valueForKey("missing"), Exception);
}

// Each case runs on a fresh Record. Cases marked ok must return no error and pass check. The
// others must return an error in the key-value coding domain whose message names the key.
TEST(KVCTest, SettersConvertOrReportTypedErrors) {
  struct Case {
    const char* key;
    Id value;
    bool ok;
    std::function<bool(const Record&)> check;
  };
  // NaN is refused by the integer property type but stored as it is by the double property score.
  const double nan = std::nan("");
  // "  12abc" gives 12, so strings are read past leading spaces up to the first non-digit; -2.7
  // gives -2, truncated toward zero; 1e19 and 1ULL << 63, one past LLONG_MAX, are refused. For
  // count a number of 2^40 is refused, but the string 99999999999 is clamped to INT_MAX. level
  // takes 255 but not 256, -1 or any string. ratio refuses 1e300, beyond float range.
  const Case cases[] = {
      {"type", num(42), true, [](const Record& r) { return r.type == 42; }},
      {"type", str("  12abc"), true, [](const Record& r) { return r.type == 12; }},
      {"type", numd(-2.7), true, [](const Record& r) { return r.type == -2; }},
      {"type", numd(nan), false, nullptr},
      {"type", numd(INFINITY), false, nullptr},
      {"type", numd(1e19), false, nullptr},
      {"type", Number::withUnsignedLongLong(1ULL << 63), false, nullptr},
      {"type", nullptr, false, nullptr},
      {"type", Date::withTimeIntervalSince1970(0), false, nullptr},
      {"type", Null::null(), false, nullptr},
      {"count", num(1LL << 40), false, nullptr},
      {"count", num(-5), true, [](const Record& r) { return r.count == -5; }},
      {"count", str("99999999999"), true, [](const Record& r) { return r.count == INT_MAX; }},
      {"level", num(255), true, [](const Record& r) { return r.level == 255; }},
      {"level", num(256), false, nullptr},
      {"level", num(-1), false, nullptr},
      {"level", str("7"), false, nullptr},
      {"selected", boolean(true), true, [](const Record& r) { return r.selected == YES; }},
      {"selected", num(300), false, nullptr},
      {"flag", numd(0.5), true, [](const Record& r) { return r.flag; }},
      {"flag", str("Yes"), true, [](const Record& r) { return r.flag; }},
      {"flag", str("no"), true, [](const Record& r) { return !r.flag; }},
      {"ratio", numd(1e300), false, nullptr},
      {"ratio", str("2.5"), true, [](const Record& r) { return r.ratio == 2.5f; }},
      {"score", numd(nan), true, [](const Record& r) { return std::isnan(r.score); }},
      {"score", num(3), true, [](const Record& r) { return r.score == 3.0; }},
      {"name", num(3), false, nullptr},
      {"name", nullptr, true, [](const Record& r) { return r.name == nullptr; }},
      {"items", Dictionary::create(), false, nullptr},
  };
  for (const auto& c : cases) {
    // The trace names the key and the value, so a failing case can be told apart from the others
    // in the table.
    SCOPED_TRACE(std::string(c.key) + " <- " + (c.value ? c.value->description() : "nil"));
    auto r = std::make_shared<Record>();
    auto err = r->setValueForKey(c.value, c.key);
    if (c.ok) {
      // The streamed text is built only when the expectation fails, that is when err is set, so
      // err is never dereferenced while null.
      EXPECT_FALSE(err) << err->localizedDescription();
      EXPECT_TRUE(c.check(*r));
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->domain(), "NSKeyValueCodingErrorDomain");
      EXPECT_NE(err->localizedDescription().find(c.key), std::string::npos);
    }
  }
}

TEST(KVCTest, CopyReadOnlyAndUnknownKeys) {
  auto r = std::make_shared<Record>();
  auto name = MutableString::create("Ann");
  // A null result means the set succeeded.
  EXPECT_FALSE(r->setValueForKey(name, "name"));
  // Changing the source after the set shows whether name holds that object or a copy.
  name->append("a");
  EXPECT_EQ(r->name->utf8(), "Ann");  // the copy attribute copies
  // The copy of a mutable string is a plain immutable String.
  EXPECT_EQ(&r->name->objectClass(), &String::classObject());
  auto ro = r->setValueForKey(str("x"), "ident");
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->code(), 4);
  // An unknown key in a setter yields error code 3 rather than the exception the getter throws.
  auto unknown = r->setValueForKey(str("x"), "nope");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->code(), 3);
}

TEST(KVCTest, DottedKeyPaths) {
  auto r = std::make_shared<Record>();
  EXPECT_EQ(r->valueForKeyPath("child.title"), nullptr);            // nil along the way
  EXPECT_FALSE(r->setValueForKeyPath(str("lost"), "child.title"));  // messaging nothing does nothing
  r->child = std::make_shared<Item>();
  // With child present the same path now reaches Item::title and stores the value.
  EXPECT_FALSE(r->setValueForKeyPath(str("Hello"), "child.title"));
  EXPECT_EQ(cast<String>(r->valueForKeyPath("child.title"))->utf8(), "Hello");
  // A value of the wrong class for the last key gives error code 1.
  auto bad = r->setValueForKeyPath(num(1), "child.title");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->code(), 1);
  // An unknown first key makes the setter return code 3, while the getter below throws for an
  // unknown last key.
  auto missing = r->setValueForKeyPath(num(1), "nothing.title");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code(), 3);
  EXPECT_THROW(r->valueForKeyPath("child.nothing"), Exception);

  auto extra = MutableDictionary::create();
  extra->setObject(Dictionary::create({{"depth", num(2)}}), "inner");
  r->extra = extra;
  // Dictionaries along a path are read with the path's keys as their keys.
  EXPECT_EQ(cast<Number>(r->valueForKeyPath("extra.inner.depth"))->intValue(), 2);
  // A missing dictionary key yields nil for the rest of the path rather than an error.
  EXPECT_EQ(r->valueForKeyPath("extra.none.depth"), nullptr);
  // Setting the last key of a path on a mutable dictionary stores it into that dictionary.
  EXPECT_FALSE(r->setValueForKeyPath(num(9), "extra.added"));
  EXPECT_EQ(cast<Number>(extra->objectForKey("added"))->intValue(), 9);
}

// unboxScalar returns true when it refuses a value and false when it stores one.
TEST(KVCTest, UnboxingTable) {
  // Direct checks of the conversion rules for types not covered by the fixture.
  unsigned short us = 0;
  // 65535 is the largest unsigned short, so it is taken and 65536 is refused.
  EXPECT_FALSE(unboxScalar<unsigned short>(num(65535), us, "k"));
  EXPECT_EQ(us, 65535);
  EXPECT_TRUE(unboxScalar<unsigned short>(num(65536), us, "k"));
  unsigned long long ull = 0;
  EXPECT_FALSE(unboxScalar<unsigned long long>(Number::withUnsignedLongLong(ULLONG_MAX), ull, "k"));
  EXPECT_EQ(ull, ULLONG_MAX);
  EXPECT_TRUE(unboxScalar<unsigned long long>(num(-1), ull, "k"));
  // 1.8446744073709552e19 is 2^64 as a double, one past ULLONG_MAX, and is refused. The next value
  // rounds to 2^64 - 2048, the double just below, which fits.
  EXPECT_TRUE(unboxScalar<unsigned long long>(numd(1.8446744073709552e19), ull, "k"));
  EXPECT_FALSE(unboxScalar<unsigned long long>(numd(1.8446744073709550e19), ull, "k"));
  long long ll = 0;
  // -2^63 is exactly LLONG_MIN and is taken, while +2^63 is one past LLONG_MAX and is refused.
  EXPECT_FALSE(unboxScalar<long long>(numd(-9223372036854775808.0), ll, "k"));
  EXPECT_EQ(ll, LLONG_MIN);
  EXPECT_TRUE(unboxScalar<long long>(numd(9223372036854775808.0), ll, "k"));
  short s = 0;
  // A boolean true unboxes to 1 for an integer type.
  EXPECT_FALSE(unboxScalar<short>(boolean(true), s, "k"));
  EXPECT_EQ(s, 1);
  long l = 0;
  // The leading number of the string is read, as "  12abc" was for type.
  EXPECT_FALSE(unboxScalar<long>(str("-77x"), l, "k"));
  EXPECT_EQ(l, -77);
  char c = 0;
  // A char target refuses strings, as the unsigned char level did.
  EXPECT_TRUE(unboxScalar<char>(str("a"), c, "k"));
}

TEST(KVCTest, DirectPathsStoreAndReadWhatTheBoxedAccessorsDo) {
  // For every scalar kind: a value the direct path takes is stored exactly as its box would be,
  // and a value it refuses is one the boxed setter refuses too; direct reads answer what the box
  // answers.
  const std::vector<long long> integers = {
      0, 1, -1, 127, 128, 255, 256, -128, -129, 65535, 2147483647LL, 2147483648LL, -2147483649LL, LLONG_MIN, LLONG_MAX};
  const std::vector<double> doubles = {0.0,
                                       -0.0,
                                       0.5,
                                       -0.5,
                                       1.9,
                                       -1.9,
                                       255.99,
                                       256.0,
                                       -128.7,
                                       -129.0,
                                       3.4e38,
                                       3.5e38,
                                       -3.5e38,
                                       1e300,
                                       9.2233720368547758e18,
                                       -9.2233720368547758e18,
                                       std::nan(""),
                                       INFINITY,
                                       -INFINITY};
  // Boxes count as the same when both their double and long long views agree; NaN matches only
  // NaN.
  auto same = [](const Id& a, const Id& b) {
    auto x = cast<Number>(a), y = cast<Number>(b);
    if (!x || !y) return false;
    if (std::isnan(x->doubleValue()) || std::isnan(y->doubleValue()))
      return std::isnan(x->doubleValue()) && std::isnan(y->doubleValue());
    return x->doubleValue() == y->doubleValue() && x->longLongValue() == y->longLongValue();
  };
  for (const char* key : {"type", "selected", "flag", "count", "level", "ratio", "score"}) {
    const Property* p = Record::classObject().findProperty(key);
    // Every scalar property must offer both direct setters.
    ASSERT_TRUE(p && p->setInteger && p->setDouble) << key;
    for (long long v : integers) {
      auto boxed = std::make_shared<Record>(), direct = std::make_shared<Record>();
      // setInteger answers true when it stored the value, whereas set returns an error, hence the
      // negation.
      const bool stored = p->setInteger(*direct, v);
      EXPECT_EQ(stored, !p->set(*boxed, num(v))) << key << " " << v;
      if (stored) EXPECT_TRUE(same(p->get(*direct), p->get(*boxed))) << key << " " << v;
    }
    for (double v : doubles) {
      auto boxed = std::make_shared<Record>(), direct = std::make_shared<Record>();
      const bool stored = p->setDouble(*direct, v);
      EXPECT_EQ(stored, !p->set(*boxed, numd(v))) << key << " " << v;
      if (stored) EXPECT_TRUE(same(p->get(*direct), p->get(*boxed))) << key << " " << v;
    }
  }
  for (const char* key : {"type", "selected", "flag", "count", "level", "ratio", "score"}) {
    const Property* p = Record::classObject().findProperty(key);
    // Exactly one direct getter exists per property: the integer one or the floating one, never
    // both.
    ASSERT_TRUE(static_cast<bool>(p->getInteger) != static_cast<bool>(p->getDouble)) << key;
    for (double v : {0.0, 1.0, 200.0, -3.0, 2.5e9}) {
      auto r = std::make_shared<Record>();
      // A refused set, for example 2.5e9 into count, leaves the default, which both reads still
      // agree on.
      p->set(*r, numd(v));
      auto boxed = cast<Number>(p->get(*r));
      if (p->getInteger) EXPECT_EQ(p->getInteger(*r), boxed->longLongValue()) << key << " " << v;
      if (p->getDouble) EXPECT_EQ(p->getDouble(*r), boxed->doubleValue()) << key << " " << v;
    }
  }
  // child's class is Item, so it has no string setter.
  EXPECT_FALSE(Record::classObject().findProperty("child")->setString);
  const Property* name = Record::classObject().findProperty("name");
  ASSERT_TRUE(name->setString);
  auto r = std::make_shared<Record>();
  auto text = String::create("kept as it is");
  // An immutable String is stored by identity, not copied.
  EXPECT_FALSE(name->setString(*r, text));
  EXPECT_EQ(r->name, text);
  auto mutableText = MutableString::create("copied");
  EXPECT_FALSE(name->setString(*r, mutableText));  // a copying property keeps a copy
  EXPECT_NE(r->name.get(), mutableText.get());
  EXPECT_EQ(r->name->utf8(), "copied");
  // nil clears the property and is not an error.
  EXPECT_FALSE(name->setString(*r, nullptr));
  EXPECT_EQ(r->name, nullptr);
}

}  // namespace
}  // namespace ns
