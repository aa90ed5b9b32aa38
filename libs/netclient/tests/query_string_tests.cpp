#include <gtest/gtest.h>

#include <random>

#include "netclient/query_string.h"
#include "test_support.h"

using namespace netclient;

namespace {

ns::Ref<ns::Dictionary> dict(std::initializer_list<std::pair<std::string, ns::Id>> entries) {
  return ns::Dictionary::create(entries);
}

}  // namespace

TEST(QueryEscaping, KeepsOnlyUnreservedQueryCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"x&y=z", "x%26y%3Dz"},
      {"/?~-._", "/?~-._"},
      {"é", "%C3%A9"},
      {":#[]@!$'()*,;", "%3A%23%5B%5D%40%21%24%27%28%29%2A%2C%3B"},
      {"%", "%25"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
  };
  for (const auto& c : cases) EXPECT_EQ(VTEscapedQueryComponent(c.in), c.out) << c.in;
}

TEST(QueryEscaping, EmojiAcrossTheFiftiethCharacterStaysWhole) {
  std::string text(49, 'a');
  text += "\xF0\x9F\x98\x80";  // a surrogate pair at UTF-16 positions 49 and 50
  text += std::string(10, 'b');
  EXPECT_EQ(VTEscapedQueryComponent(text), std::string(49, 'a') + "%F0%9F%98%80" + std::string(10, 'b'));
}

TEST(QueryEscaping, MatchesPythonQuoteOnRandomUtf8) {
  std::mt19937 rng(20240601);
  auto randomCodePoint = [&]() -> char32_t {
    switch (rng() % 5) {
      case 0: return 0x20 + rng() % 0x5F;        // printable ASCII
      case 1: return 0x80 + rng() % 0x780;       // two-byte range
      case 2: return 0x800 + rng() % 0xD000;     // three-byte, below surrogates
      case 3: return 0x10000 + rng() % 0xFFFFF;  // four-byte
      default: return 1 + rng() % 0x1F;          // control characters
    }
  };
  auto encode = [](char32_t cp) {
    std::string s;
    if (cp < 0x80) s += static_cast<char>(cp);
    else if (cp < 0x800) s += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 63))};
    else if (cp < 0x10000)
      s += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 63)),
            static_cast<char>(0x80 | (cp & 63))};
    else
      s += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 63)),
            static_cast<char>(0x80 | ((cp >> 6) & 63)), static_cast<char>(0x80 | (cp & 63))};
    return s;
  };
  std::vector<std::string> texts;
  std::string input;
  for (int i = 0; i < 400; ++i) {
    std::string t;
    int len = static_cast<int>(rng() % 80);
    for (int k = 0; k < len; ++k) t += encode(randomCodePoint());
    texts.push_back(t);
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : t) input += {hex[c >> 4], hex[c & 15]};
    input += '\n';
  }
  std::istringstream expected(nctest::runPython("quote_lines.py", {}, input));
  std::string line;
  for (const auto& t : texts) {
    ASSERT_TRUE(std::getline(expected, line));
    EXPECT_EQ(VTEscapedQueryComponent(t), line);
  }
}

TEST(QueryString, FlattensNestedValuesInSortedOrder) {
  auto params = dict({{"b", ns::num(1)},
                      {"a", dict({{"y", ns::str("x y")}, {"x", ns::Array::create({ns::num(1), ns::num(2)})}})},
                      {"c", ns::Null::null()}});
  EXPECT_EQ(VTQueryStringWithParameters(params), "a%5Bx%5D%5B%5D=1&a%5Bx%5D%5B%5D=2&a%5By%5D=x%20y&b=1&c");
}

TEST(QueryString, Table) {
  struct Case {
    const char* what;
    ns::Ref<ns::Dictionary> params;
    std::string query;
  } cases[] = {
      {"key order is plain code order", dict({{"b", ns::num(1)}, {"B", ns::num(2)}, {"a", ns::num(3)}}), "B=2&a=3&b=1"},
      {"nested dictionary", dict({{"user", dict({{"name", ns::str("x")}})}}), "user%5Bname%5D=x"},
      {"array repeats its key", dict({{"ids", ns::Array::create({ns::num(3), ns::num(1)})}}),
       "ids%5B%5D=3&ids%5B%5D=1"},
      {"set repeats the plain key, sorted", dict({{"s", ns::Set::create({ns::str("b"), ns::str("a")})}}), "s=a&s=b"},
      {"booleans are 1 and 0", dict({{"t", ns::boolean(true)}, {"f", ns::boolean(false)}}), "f=0&t=1"},
      {"double", dict({{"d", ns::numd(1.5)}}), "d=1.5"},
      {"null value is the key alone", dict({{"k", ns::Null::null()}}), "k"},
      {"empty", dict({}), ""},
      {"escaped key and value", dict({{"a b", ns::str("c&d")}}), "a%20b=c%26d"},
  };
  for (const auto& c : cases) EXPECT_EQ(VTQueryStringWithParameters(c.params), c.query) << c.what;
}

TEST(QueryString, PairsKeepFieldsAndLeafValues) {
  auto pairs = VTQueryPairsFromParameters(dict({{"u", dict({{"n", ns::str("x")}})}, {"z", ns::Null::null()}}));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(VTQueryTextForm(pairs[0].field), "u[n]");
  EXPECT_EQ(VTQueryTextForm(pairs[0].value), "x");
  EXPECT_EQ(VTQueryTextForm(pairs[1].field), "z");
  EXPECT_TRUE(ns::isNull(pairs[1].value));
}
