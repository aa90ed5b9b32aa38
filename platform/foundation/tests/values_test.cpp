/*
 * Tests the value classes end to end: string-to-number and string-to-bool parsing, UTF-16 length,
 * copying, cross-kind number equality and hashing, decimal text, ordered dictionaries, arrays,
 * sets, data, dates, null, errors, time-zone offsets and class lookup by name. Most tests run a
 * table of inputs through the public accessors and compare the results exactly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "foundation/values.h"

namespace ns {
namespace {

// One input text and what each accessor of String is expected to return for it.
struct StringCase {
  const char* text;
  int intValue;
  long long longLongValue;
  double doubleValue;
  bool boolValue;
};

TEST(StringTest, NumericTextFollowsThePlatformRules) {
  // The table expects leading whitespace to be skipped and trailing junk to be ignored. Integer
  // results saturate: "99999999999" gives INT_MAX from intValue but keeps its value in
  // longLongValue. The bool result follows the text rather than the parsed number: ".5" parses to
  // 0.5 yet is false, "-1" is true, "Y", "t" and "TRUE" are true, and "+0" and "no" are false.
  const StringCase cases[] = {
      {"42", 42, 42, 42, true},
      {"  -17abc", -17, -17, -17, true},
      {"+5", 5, 5, 5, true},
      {"\t\n 8", 8, 8, 8, true},
      {"abc", 0, 0, 0, false},
      {"", 0, 0, 0, false},
      {"99999999999", INT_MAX, 99999999999LL, 99999999999.0, true},
      {"-99999999999", INT_MIN, -99999999999LL, -99999999999.0, true},
      {"-99999999999999999999", INT_MIN, LLONG_MIN, -99999999999999999999.0, true},
      {"9223372036854775807", INT_MAX, LLONG_MAX, 9223372036854775807.0, true},
      {" 3.5e2x", 3, 3, 350, true},
      {".5", 0, 0, 0.5, false},
      {"1e", 1, 1, 1, true},
      {"-0.25", 0, 0, -0.25, false},
      {"007", 7, 7, 7, true},
      {"0x1F", 0, 0, 0, false},
      {"Y", 0, 0, 0, true},
      {"yes", 0, 0, 0, true},
      {"t", 0, 0, 0, true},
      {"TRUE", 0, 0, 0, true},
      {"N", 0, 0, 0, false},
      {"no", 0, 0, 0, false},
      {"+0", 0, 0, 0, false},
      {"-1", -1, -1, -1, true},
      {"1e400", 1, 1, HUGE_VAL, true},
  };
  for (const auto& c : cases) {
    // Labels any failure with its input text, since every row runs through the same checks.
    SCOPED_TRACE(c.text);
    String s(c.text);
    EXPECT_EQ(s.intValue(), c.intValue);
    EXPECT_EQ(s.longLongValue(), c.longLongValue);
    // Exact comparison holds because each expected double is the nearest double to its text, and
    // an overflowing exponent such as "1e400" gives HUGE_VAL.
    EXPECT_EQ(s.doubleValue(), c.doubleValue);
    EXPECT_EQ(s.boolValue(), c.boolValue);
  }
}

// Length is counted in UTF-16 code units, so a four-byte UTF-8 sequence counts as two units and
// "😀!" has length 3.
TEST(StringTest, LengthCountsUTF16Units) {
  EXPECT_EQ(String("abc").length(), 3u);
  EXPECT_EQ(String("\xC3\xA9").length(), 1u);                  // é
  EXPECT_EQ(String("\xE6\x97\xA5\xE6\x9C\xAC").length(), 2u);  // 日本
  EXPECT_EQ(String("\xF0\x9F\x98\x80!").length(), 3u);         // 😀 is a surrogate pair
}

// Copying an immutable string returns the same object, while mutableCopy is independent: appending
// to it leaves the original "key". Copying the mutable string yields a plain String that equals
// "keys" and hashes the same.
TEST(StringTest, CopiesAndEquality) {
  auto s = str("key");
  EXPECT_EQ(s->copy(), s);  // immutable: the copy is the object itself
  auto m = cast<MutableString>(s->mutableCopy());
  ASSERT_TRUE(m);
  m->append("s");
  EXPECT_EQ(s->utf8(), "key");
  auto frozen = m->copy();
  EXPECT_EQ(&frozen->objectClass(), &String::classObject());
  EXPECT_TRUE(str("keys")->isEqual(*frozen));
  EXPECT_EQ(str("keys")->hash(), frozen->hash());
}

// Each factory records its kind. Bool and Char share the type encoding "c", so only isBool tells
// them apart.
TEST(NumberTest, KindsAndTypeEncodings) {
  struct Case {
    Ref<Number> n;
    Number::Kind kind;
    const char* objCType;
    std::string text;
  };
  // Float 0.1f prints as "0.1" rather than its widened double digits, and 1e21 switches to
  // exponent form "1e+21".
  const Case cases[] = {
      {Number::withBool(true), Number::Kind::Bool, "c", "1"},
      {Number::withChar(-3), Number::Kind::Char, "c", "-3"},
      {Number::withShort(300), Number::Kind::Short, "s", "300"},
      {Number::withInt(-7), Number::Kind::Int, "i", "-7"},
      {Number::withUnsignedInt(7), Number::Kind::UnsignedInt, "I", "7"},
      {Number::withLong(1L << 40), Number::Kind::Long, "q", "1099511627776"},
      {Number::withLongLong(LLONG_MIN), Number::Kind::LongLong, "q", "-9223372036854775808"},
      {Number::withUnsignedLongLong(ULLONG_MAX), Number::Kind::UnsignedLongLong, "Q", "18446744073709551615"},
      {Number::withFloat(0.1f), Number::Kind::Float, "f", "0.1"},
      {Number::withDouble(0.1), Number::Kind::Double, "d", "0.1"},
      {Number::withDouble(1e21), Number::Kind::Double, "d", "1e+21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.n->kind(), c.kind);
    EXPECT_STREQ(c.n->objCType(), c.objCType);
    EXPECT_EQ(c.n->stringValue(), c.text);
  }
  EXPECT_TRUE(Number::withBool(false)->isBool());
  EXPECT_FALSE(Number::withChar(1)->isBool());
}

// Double to integer truncates toward zero (3.9 gives 3, -3.9 gives -3), out-of-range values
// saturate, and NaN gives 0. A double too large for float becomes infinity.
TEST(NumberTest, ConversionsNeverOverflow) {
  EXPECT_EQ(numd(3.9)->intValue(), 3);
  EXPECT_EQ(numd(-3.9)->intValue(), -3);
  EXPECT_EQ(numd(1e300)->intValue(), INT_MAX);
  EXPECT_EQ(numd(-1e300)->longLongValue(), LLONG_MIN);
  EXPECT_EQ(numd(std::nan(""))->intValue(), 0);
  EXPECT_EQ(numd(1e300)->floatValue(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(Number::withUnsignedLongLong(ULLONG_MAX)->doubleValue(), 18446744073709551615.0);
  EXPECT_TRUE(numd(0.5)->boolValue());
  EXPECT_FALSE(numd(0.0)->boolValue());
}

// Numbers of different kinds compare and hash by value. ULLONG_MAX compares above -1, so the
// unsigned value is not wrapped to negative, and a number is never equal to a string with the same
// text.
TEST(NumberTest, CompareAndHashAcrossKinds) {
  EXPECT_TRUE(num(3)->isEqual(*numd(3.0)));
  EXPECT_EQ(num(3)->hash(), numd(3.0)->hash());
  EXPECT_TRUE(Number::withUnsignedInt(5)->isEqual(*Number::withShort(5)));
  EXPECT_EQ(Number::withUnsignedInt(5)->hash(), Number::withShort(5)->hash());
  EXPECT_EQ(Number::withUnsignedLongLong(ULLONG_MAX)->compare(*num(-1)), 1);
  EXPECT_EQ(num(-1)->compare(*Number::withUnsignedLongLong(1)), -1);
  EXPECT_EQ(numd(2.5)->compare(*num(2)), 1);
  EXPECT_FALSE(numd(2.5)->isEqual(*str("2.5")));
}

// Each pair is an input and the expected canonical text. A leading "+", leading zeros, a trailing
// lone point, an exponent's "+" and its leading zeros are dropped, and "E" becomes "e". Trailing
// fractional zeros stay, so "+007.50" gives "7.50".
TEST(DecimalNumberTest, KeepsCanonicalText) {
  const std::pair<const char*, const char*> cases[] = {
      {"3.14159265358979323846", "3.14159265358979323846"},
      {"+007.50", "7.50"},
      {".5", "0.5"},
      {"5.", "5"},
      {"-1E+05", "-1e5"},
      {"1e-007", "1e-7"},
  };
  for (auto [in, out] : cases) {
    auto d = DecimalNumber::fromString(in);
    ASSERT_TRUE(d) << in;
    EXPECT_EQ(d->stringValue(), out);
  }
  EXPECT_DOUBLE_EQ(DecimalNumber::fromString("-1E+05")->doubleValue(), -100000.0);
  // Unlike String parsing, leading whitespace, an empty exponent and a doubled sign are all
  // rejected.
  for (const char* bad : {"", "abc", "1.2.3", "1e", "--1", " 1"}) EXPECT_FALSE(DecimalNumber::fromString(bad)) << bad;
}

// Because 17 and 40 share no factor, (i * 17) % 40 visits all 40 keys once in a scrambled order
// (k0, k17, k34, k11, …). The test therefore covers insertion order across many growth steps.
TEST(CollectionTest, DictionaryKeepsInsertionOrderAtEverySize) {
  auto d = MutableDictionary::create();
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    keys.push_back("k" + std::to_string((i * 17) % 40));
    d->setObject(num(i), keys.back());
  }
  d->setObject(str("replaced"), "k0");  // keeps its position
  d->removeObjectForKey("k17");
  keys.erase(std::find(keys.begin(), keys.end(), "k17"));
  ASSERT_EQ(d->count(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(cast<String>(d->entries()[i].first)->utf8(), keys[i]);
    EXPECT_TRUE(d->objectForKey(std::string_view(keys[i])));
    EXPECT_TRUE(d->objectForKey(Id(str(keys[i]))));
  }
  EXPECT_EQ(cast<String>(d->objectForKey("k0"))->utf8(), "replaced");
  EXPECT_FALSE(d->objectForKey("k17"));

  auto reversed = MutableDictionary::create();
  // Rebuilding the dictionary in reverse order yields one that still compares equal.
  for (auto it = d->entries().rbegin(); it != d->entries().rend(); ++it) reversed->setObject(it->second, it->first);
  EXPECT_TRUE(d->isEqual(*reversed));  // equality ignores order
}

// A mutable key is copied on insert, so appending "b" afterwards leaves the stored key "a". Number
// keys match across kinds, so a key of 3 is found with 3.0.
TEST(CollectionTest, DictionaryKeysAreCopiedAndNumbersMatchAcrossKinds) {
  auto d = MutableDictionary::create();
  auto key = MutableString::create("a");
  d->setObject(num(1), Id(key));
  key->append("b");
  EXPECT_TRUE(d->objectForKey("a"));
  EXPECT_FALSE(d->objectForKey("ab"));
  d->setObject(str("three"), Id(num(3)));
  EXPECT_TRUE(d->objectForKey(Id(numd(3.0))));
  EXPECT_THROW(d->setObject(nullptr, "x"), Exception);
  // Setting a null value through setValueForKey removes the entry and returns null. On an
  // immutable dictionary the call is refused and returns non-null.
  EXPECT_TRUE(d->setValueForKey(nullptr, "a") == nullptr);  // KVC nil removes
  EXPECT_FALSE(d->objectForKey("a"));
  EXPECT_TRUE(Dictionary::create({{"a", num(1)}})->setValueForKey(num(2), "a"));  // immutable refuses
}

// With two elements, inserting at index 5 or removing at index 2 throws, as does adding null;
// inserting at index 0 is in range. Equality matches num(1) against numd(1.0).
TEST(CollectionTest, ArraysAndSets) {
  auto a = MutableArray::create({num(1), str("x")});
  EXPECT_THROW(a->addObject(nullptr), Exception);
  EXPECT_THROW(a->insertObject(num(2), 5), Exception);
  EXPECT_THROW(a->removeObjectAtIndex(2), Exception);
  a->insertObject(num(0), 0);
  EXPECT_TRUE(a->isEqual(*Array::create({num(0), numd(1.0), str("x")})));
  auto frozen = a->copy();
  EXPECT_EQ(&frozen->objectClass(), &Array::classObject());
  EXPECT_EQ(a->description(), "(\n    0,\n    1,\n    x\n)");

  // Adding i % 20 thirty times keeps 20 distinct members, and lookup by numd(19.0) finds num(19).
  auto s = MutableSet::create();
  for (int i = 0; i < 30; ++i) s->addObject(num(i % 20));
  EXPECT_EQ(s->count(), 20u);
  EXPECT_TRUE(s->containsObject(numd(19.0)));
  s->removeObject(num(19));
  EXPECT_FALSE(s->containsObject(num(19)));
  EXPECT_TRUE(s->containsObject(num(18)));
  EXPECT_TRUE(Set::create({num(1), num(2)})->isEqual(*Set::create({num(2), num(1), num(2)})));
}

// Data description groups bytes four to a word. Creating a new instance of the Null class returns
// the shared null object, and a null pointer is not counted as Null.
TEST(ValueTest, DataDateNullError) {
  EXPECT_EQ(Data::fromString("hello")->description(), "{length = 5, bytes = 0x68656c6c 6f}");
  EXPECT_EQ(Date::withTimeIntervalSince1970(1767323045.5)->description(), "2026-01-02 03:04:05 +0000");
  EXPECT_EQ(Null::null(), cast<Null>(Null::classObject().newInstance()));
  EXPECT_TRUE(isNull(Null::null()));
  EXPECT_FALSE(isNull(nullptr));
  auto e = Error::create("Domain", 7);
  EXPECT_EQ(e->localizedDescription(), "The operation couldn\xE2\x80\x99t be completed. (Domain error 7.)");
  EXPECT_EQ(Error::withDescription("D", 1, "broken")->localizedDescription(), "broken");
}

// The offsets are read from the system zone database. Times past the stored transitions take their
// offset from the zone's recurring rule, shown by the far-future Berlin and Sydney checks.
TEST(TimeZoneTest, OffsetsFromTheZoneDatabase) {
  auto berlin = TimeZone::withName("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->secondsFromGMT(1579000000), 3600);           // January 2020: transitions table
  EXPECT_EQ(berlin->secondsFromGMT(1594000000), 7200);           // July 2020
  EXPECT_EQ(berlin->secondsFromGMT(4102444800.0 + 15e6), 7200);  // June 2100: the zone's rule
  EXPECT_EQ(berlin->secondsFromGMT(4102444800.0 + 1e6), 3600);   // January 2100
  auto sydney = TimeZone::withName("Australia/Sydney");
  ASSERT_TRUE(sydney);
  EXPECT_EQ(sydney->secondsFromGMT(4102444800.0 + 1e6), 39600);   // January 2100: summer time
  EXPECT_EQ(sydney->secondsFromGMT(4102444800.0 + 16e6), 36000);  // July 2100
  EXPECT_EQ(TimeZone::withName("UTC")->secondsFromGMT(0), 0);
  // 19800 seconds is five and a half hours, a zone offset that is not a whole hour.
  EXPECT_EQ(TimeZone::withName("Asia/Kolkata")->secondsFromGMT(1700000000), 19800);
  // Names from outside: none may leave the database, and a folder of zones is no zone.
  for (const char* bad : {"", "No/Such_Zone", "../../etc/passwd", "/etc/localtime", "Europe", "America/"})
    EXPECT_FALSE(TimeZone::withName(bad)) << bad;
  EXPECT_TRUE(TimeZone::local());
}

// Each registered name resolves to a class that reports the same name. The registry also keeps
// superclass links, and the abstract number class cannot be instantiated.
TEST(RegistryTest, FoundationClassesResolveByName) {
  for (const char* name : {"NSObject", "NSString", "NSMutableString", "NSNumber", "NSDecimalNumber", "NSNull",
                           "NSArray", "NSMutableArray", "NSDictionary", "NSMutableDictionary", "NSSet", "NSMutableSet",
                           "NSData", "NSMutableData", "NSDate", "NSTimeZone", "NSURL", "NSError"}) {
    const Class* cls = Class::named(name);
    ASSERT_TRUE(cls) << name;
    EXPECT_EQ(cls->name(), name);
  }
  EXPECT_EQ(Class::named("NSMutableDictionary")->superclass(), &Dictionary::classObject());
  EXPECT_TRUE(Class::named("NSDecimalNumber")->isSubclassOf(*Class::named("NSNumber")));
  EXPECT_FALSE(Class::named("NSNumber")->canInstantiate());
  auto s = Class::named("NSMutableString")->newInstance();
  EXPECT_TRUE(cast<MutableString>(s));
}

}  // namespace
}  // namespace ns
