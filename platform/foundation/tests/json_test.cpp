/*
 * Tests the JSON reader and writer through json::parse, json::write and json::isValidJSONObject.
 * parseOK and writeOK wrap the calls, fail the test on any error, and return the value or text so
 * cases can chain reading into writing. The cases cover number kinds, long decimals kept as text,
 * member order, mutability options, fragments, malformed input, unpaired surrogates, the 512-level
 * limit on both sides, escaping and layout of output, and use from several threads. Refusals carry
 * code 3840 when reading and 3852 when writing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "foundation/json.h"

namespace ns {
namespace {

// Also fails when an error is set beside a returned value, so a successful parse must leave the
// error empty.
Id parseOK(std::string_view text, unsigned options = 0) {
  Ref<Error> error;
  Id v = json::parse(text, options, &error);
  EXPECT_TRUE(v) << text << ": " << (error ? error->description() : "");
  EXPECT_FALSE(error);
  return v;
}

// Returns an empty string on failure so the caller's comparison fails readably instead of
// dereferencing an empty result.
std::string writeOK(const Id& v, unsigned options = 0) {
  Ref<Error> error;
  auto text = json::write(v, options, &error);
  EXPECT_TRUE(text) << (error ? error->description() : "");
  return text.value_or("");
}

// depth opening characters then depth closing ones; for example, nested(2, '[', ']') is "[[]]",
// two levels.
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JSONReadTest, NumbersKeepTheirKinds) {
  // Integers that fit a signed 64-bit value are LongLong, and 18446744073709551615 only fits
  // unsigned. Anything with a fraction or exponent, even 1e2 and -0.0, is Double. None of the
  // first nine become DecimalNumber.
  auto a = cast<Array>(
      parseOK("[1, -1, 9223372036854775807, 18446744073709551615, 1.5, -0.0, 1e2, true, false, null, \"s\"]"));
  ASSERT_TRUE(a);
  using K = Number::Kind;
  const K kinds[] = {K::LongLong, K::LongLong, K::LongLong, K::UnsignedLongLong, K::Double, K::Double,
                     K::Double,   K::Bool,     K::Bool};
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    auto n = cast<Number>(a->objectAtIndex(i));
    ASSERT_TRUE(n) << i;
    EXPECT_EQ(n->kind(), kinds[i]) << i;
    EXPECT_FALSE(cast<DecimalNumber>(n)) << i;
  }
  EXPECT_EQ(cast<Number>(a->objectAtIndex(3))->unsignedLongLongValue(), 18446744073709551615ULL);
  EXPECT_TRUE(isNull(a->objectAtIndex(9)));
  EXPECT_EQ(cast<String>(a->objectAtIndex(10))->utf8(), "s");
}

TEST(JSONReadTest, TrueStaysDistinctFromOne) {
  auto a = cast<Array>(parseOK("[true,1,false,0]"));
  EXPECT_TRUE(cast<Number>(a->objectAtIndex(0))->isBool());
  EXPECT_FALSE(cast<Number>(a->objectAtIndex(1))->isBool());
  EXPECT_EQ(writeOK(a), "[true,1,false,0]");
}

TEST(JSONReadTest, LongDecimalsKeepTheirText) {
  // true marks text a double cannot carry, which is kept as a DecimalNumber and written back
  // character for character. The false rows round-trip through a double and stay plain numbers.
  const std::pair<const char*, bool> cases[] = {
      {"3.14159265358979323846264338327950288", true},
      {"123456789012345678901234567890", true},
      {"-98765432109876543210", true},
      {"0.1000000000000000000001", true},
      {"0.30000000000000004", false},  // a double holds it exactly
      {"100000000000000000000", false},
      {"1.25", false},
  };
  for (auto [text, decimal] : cases) {
    SCOPED_TRACE(text);
    // The leading string holds an escaped quote and a run of digits. The check is that the number
    // read after it, and the text written back for it, are unaffected by that string.
    auto a = cast<Array>(parseOK("[\"x\\\"1234567890123456789\", " + std::string(text) + "]"));
    ASSERT_TRUE(a);
    auto n = cast<Number>(a->objectAtIndex(1));
    ASSERT_TRUE(n);
    EXPECT_EQ(cast<DecimalNumber>(n) != nullptr, decimal);
    if (decimal) {
      EXPECT_EQ(writeOK(a), "[\"x\\\"1234567890123456789\"," + std::string(text) + "]");
    }
  }
}

TEST(JSONReadTest, ObjectsKeepMemberOrder) {
  // Members keep the order of first appearance. The repeated "a" keeps its second place but takes
  // its last value, 3, so the output lists z, a:3, m.
  auto d = cast<Dictionary>(parseOK(R"({"z":1,"a":2,"m":{"y":null,"b":[]},"a":3})"));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->count(), 3u);
  EXPECT_EQ(d->entries()[0].first->description(), "z");
  EXPECT_EQ(d->entries()[1].first->description(), "a");
  EXPECT_EQ(cast<Number>(d->objectForKey("a"))->intValue(), 3);  // a repeated member: the last wins
  EXPECT_EQ(writeOK(d), R"({"z":1,"a":3,"m":{"y":null,"b":[]}})");
}

TEST(JSONReadTest, MutabilityOptions) {
  const char* text = R"({"a":["s"]})";
  // Without options every object is of its immutable class. MutableContainers makes arrays and
  // dictionaries mutable; MutableLeaves makes only the strings mutable.
  auto plain = cast<Dictionary>(parseOK(text));
  EXPECT_EQ(&plain->objectClass(), &Dictionary::classObject());
  EXPECT_EQ(&cast<Array>(plain->objectForKey("a"))->objectAtIndex(0)->objectClass(), &String::classObject());
  auto containers = parseOK(text, json::MutableContainers);
  EXPECT_TRUE(cast<MutableDictionary>(containers));
  EXPECT_TRUE(cast<MutableArray>(cast<Dictionary>(containers)->objectForKey("a")));
  auto leaves = cast<Dictionary>(parseOK(text, json::MutableLeaves));
  EXPECT_FALSE(cast<MutableDictionary>(leaves));
  EXPECT_TRUE(cast<MutableString>(cast<Array>(leaves->objectForKey("a"))->objectAtIndex(0)));
}

TEST(JSONReadTest, FragmentsOnlyWhenAllowed) {
  Ref<Error> error;
  // A bare string at top level is refused unless FragmentsAllowed is given.
  EXPECT_FALSE(json::parse("\"text\"", 0, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 3840);
  auto s = cast<String>(parseOK("\"te\\/xt\\u00e9\"", json::FragmentsAllowed));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->utf8(), "te/xt\xC3\xA9");
  EXPECT_TRUE(cast<Number>(parseOK(" 12 ", json::FragmentsAllowed)));
  EXPECT_TRUE(isNull(parseOK("null", json::FragmentsAllowed)));
  EXPECT_TRUE(cast<Array>(parseOK("\xEF\xBB\xBF[]")));  // byte order mark
}

TEST(JSONReadTest, MalformedTextIsRefused) {
  // Each text breaks one rule. The faults include trailing commas, missing separators, non-string
  // or single-quoted keys, leading zeros, bare dots, plus signs, NaN and Infinity, an exponent too
  // large for a double, and raw control characters or NUL in strings. Others are an unknown
  // escape, text after the value, bad or cut-off UTF-8 and an encoded surrogate; the NUL row gives
  // its length so the zero byte stays in the text.
  const std::string cases[] = {
      "",
      " ",
      "[",
      "]",
      "[1,]",
      "[1 2]",
      "{\"a\" 1}",
      "{\"a\":}",
      "{1:2}",
      "{'a':1}",
      "nul",
      "[tru]",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[NaN]",
      "[Infinity]",
      "[1e400]",
      "[\"a\nb\"]",
      "[\"\\x\"]",
      "[1] x",
      "[\"\xff\"]",
      "[\"\xC3\"]",
      "{\"\xED\xA0\x80\":1}",
      std::string("[\"a\0b\"]", 7),
      "[1]]",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    Ref<Error> error;
    // FragmentsAllowed is passed so each case is refused for its own fault and not for being a
    // fragment.
    EXPECT_FALSE(json::parse(text, json::FragmentsAllowed, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 3840);
    // Every refusal carries a debug description in its user info.
    EXPECT_TRUE(error->userInfo()->objectForKey(std::string_view(kDebugDescriptionErrorKey)));
  }
}

TEST(JSONReadTest, UnpairedSurrogatesReadAsReplacementCharacters) {
  // A surrogate escape without its partner is U+FFFD; every other character of the string stays.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"("a\udc80b\ud800")", "a" + fffd + "b" + fffd},
      {R"("\ud800")", fffd},
      {R"("\uDBFF\uDBFF\uDFFF")", fffd + "\xF4\x8F\xBF\xBF"},  // a high one, then a pair
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},               // a pair is one character
      {R"("\ud83dx\ude00")", fffd + "x" + fffd},
      {R"("\ud83d\u0041")", fffd + "A"},
      {R"("\ud83d\\ude00")", fffd + "\\ude00"},  // an escaped backslash starts no escape
      {R"("\\udc80")", "\\udc80"},
      {R"("\udc80\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = cast<String>(parseOK(c.text, json::FragmentsAllowed));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->utf8(), c.expected);
  }
  // In a key, and in a document that also holds numbers: the rest of the document is untouched.
  auto d = cast<Dictionary>(parseOK(R"({"k\udfff":[1.25,"\ud800",12345678901234567890123]})"));
  ASSERT_TRUE(d);
  auto list = cast<Array>(d->objectForKey("k" + fffd));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 3u);
  EXPECT_EQ(cast<Number>(list->objectAtIndex(0))->doubleValue(), 1.25);
  EXPECT_EQ(cast<String>(list->objectAtIndex(1))->utf8(), fffd);
  EXPECT_EQ(list->objectAtIndex(2)->description(), "12345678901234567890123");
}

TEST(JSONDepthTest, ReadingStopsAt512Levels) {
  for (bool arrays : {true, false}) {
    // Builds depth levels: for arrays, nested brackets; for objects, depth-1 {"k": prefixes around
    // an innermost {}, so depth 2 is {"k":{}}.
    auto make = [arrays](std::size_t depth) {
      if (arrays) return nested(depth, '[', ']');
      std::string s;
      for (std::size_t i = 0; i + 1 < depth; ++i) s += "{\"k\":";
      return s + "{}" + std::string(depth - 1, '}');
    };
    // 512 levels are read and 513 refused, for arrays and objects alike.
    EXPECT_TRUE(json::parse(make(512))) << arrays;
    Ref<Error> error;
    EXPECT_FALSE(json::parse(make(513), 0, &error)) << arrays;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3840);
  }
  // Far deeper inputs are refused with the same code, whether closed or not and whether objects
  // and arrays are mixed.
  for (const std::string& hostile :
       {std::string(100000, '['), nested(100000, '[', ']'), std::string(50000, '{') + std::string(50000, '[')}) {
    Ref<Error> error;
    EXPECT_FALSE(json::parse(hostile, 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3840);
  }
}

TEST(JSONDepthTest, WritingStopsAt512Levels) {
  // Wraps one empty array depth-1 times, so build(1) is [] and build(512) has 512 levels.
  auto build = [](std::size_t depth) {
    Id v = Array::create();
    for (std::size_t i = 1; i < depth; ++i) v = Array::create({v});
    return v;
  };
  EXPECT_EQ(writeOK(build(512)), nested(512, '[', ']'));
  EXPECT_TRUE(json::isValidJSONObject(build(512)));
  Ref<Error> error;
  // Writing refuses 513 levels with 3852, and isValidJSONObject agrees with the writer on both
  // sides of the limit.
  EXPECT_FALSE(json::write(build(513), 0, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 3852);
  EXPECT_FALSE(json::isValidJSONObject(build(513)));
}

TEST(JSONWriteTest, CompactOutputAndEscaping) {
  auto d = MutableDictionary::create();
  d->setObject(str("a/b \"q\" \\ \n\t\x01 \xC3\xA9"), "s");
  // Whole doubles keep ".0", as 3.0 and -0.0 show. The float 0.1 writes as 0.1 rather than as its
  // widened double, and 1e21 is written as 1e+21.
  d->setObject(Array::create({num(-3), Number::withUnsignedLongLong(18446744073709551615ULL), numd(0.1), numd(3.0),
                              Number::withFloat(0.1f), numd(1e21), numd(-0.0)}),
               "n");
  d->setObject(Null::null(), "z");
  d->setObject(boolean(false), "b");
  EXPECT_EQ(writeOK(d),
            "{\"s\":\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 \xC3\xA9\","
            "\"n\":[-3,18446744073709551615,0.1,3.0,0.1,1e+21,-0.0],\"z\":null,\"b\":false}");
  // WithoutEscapingSlashes leaves "/" as it is.
  EXPECT_EQ(writeOK(Array::create({str("a/b")}), json::WithoutEscapingSlashes), "[\"a/b\"]");
}

TEST(JSONWriteTest, PrettyAndSorted) {
  auto d = MutableDictionary::create();
  d->setObject(Array::create({num(1), Dictionary::create()}), "b");
  d->setObject(str("x"), "a");
  EXPECT_EQ(writeOK(d, json::SortedKeys), R"({"a":"x","b":[1,{}]})");
  // Pretty output indents by two blanks, puts " : " between key and value, and writes an empty
  // dictionary as {}.
  EXPECT_EQ(writeOK(d, json::PrettyPrinted | json::SortedKeys),
            "{\n  \"a\" : \"x\",\n  \"b\" : [\n    1,\n    {}\n  ]\n}");
}

TEST(JSONWriteTest, RoundTripsKeepValues) {
  const char* texts[] = {
      R"({"a":1,"b":[true,false,null],"c":"\u00e9\n\"","d":-0.5,"e":{},"f":[]})",
      R"([18446744073709551615,-9223372036854775808,1.7976931348623157e+308,5e-324,"\/"])",
      R"([{"id":7,"tags":["x","y"],"score":0.93,"nested":{"deep":[[[1]]]}}])",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Id first = parseOK(text);
    std::string written = writeOK(first);
    Id second = parseOK(written);
    EXPECT_TRUE(isEqual(first, second));
    // Writing the re-read value must give the same text again, so the writer is stable on its own
    // output.
    EXPECT_EQ(writeOK(second), written);
  }
}

TEST(JSONWriteTest, InvalidObjectsAreRefusedWithAnError) {
  // Wraps the bad value in an array, so only the value itself is at fault and not the top level.
  auto withValue = [](Id v) { return Array::create({std::move(v)}); };
  auto nonStringKey = MutableDictionary::create();
  // The key is a number, which a JSON object cannot hold.
  nonStringKey->setObject(num(1), Id(num(2)));
  // Each case holds one thing JSON cannot carry: a non-finite number, a date, data, a non-string
  // key, bytes that are not UTF-8, a top-level string without FragmentsAllowed, or no object at
  // all.
  const std::pair<const char*, Id> cases[] = {
      {"NaN", withValue(numd(std::nan("")))},
      {"infinite", withValue(numd(-INFINITY))},
      {"float infinity", withValue(Number::withFloat(INFINITY))},
      {"date", withValue(Date::withTimeIntervalSince1970(0))},
      {"data", withValue(Data::fromString("x"))},
      {"non-string key", nonStringKey},
      {"invalid UTF-8", withValue(str("\xff"))},
      {"top-level string", str("x")},
      {"nil", nullptr},
  };
  for (const auto& [what, value] : cases) {
    SCOPED_TRACE(what);
    Ref<Error> error;
    EXPECT_FALSE(json::write(value, 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 3852);
    EXPECT_FALSE(json::isValidJSONObject(value));
  }
  // With FragmentsAllowed a bare string or boolean is written, the slash escaped as usual.
  EXPECT_EQ(writeOK(str("x/y"), json::FragmentsAllowed), "\"x\\/y\"");
  EXPECT_EQ(writeOK(boolean(true), json::FragmentsAllowed), "true");
}

TEST(JSONReadTest, ReadsAndWritesOnManyThreads) {
  // Each thread keeps its own parser; the class registry is filled once.
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread counts failures only in its own slot of the vector, so no two threads write the
    // same element.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        std::string text = "{\"t\":" + std::to_string(t) + ",\"i\":[" + std::to_string(i) + ",0.5,\"x\"]}";
        Id v = json::parse(text);
        // A round trip must give back the exact text, and the class lookup must find NSDictionary
        // while the other threads are parsing.
        if (!v || json::write(v) != text || !Class::named("NSDictionary")) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ns
