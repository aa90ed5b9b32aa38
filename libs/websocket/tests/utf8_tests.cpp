/*
 * Checks UTF-8 validation against one table of named byte strings in two ways: the one-shot
 * isValidUtf8 over the whole buffer, and the incremental Utf8Validator fed in two pieces at every
 * possible split, which must reach the same verdict. A third test drives the validator by hand. It
 * shows that an unfinished character waits for its remaining bytes, that a failure persists
 * through later feeds, and that reset clears it.
 */
#include <gtest/gtest.h>

#include <string>

#include "sockline/utf8.hpp"

using sockline::Utf8Validator;

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

// Each row's name is streamed into the failure message, so a broken row can be found from the test
// output alone.
const Utf8Case kCases[] = {
    {"empty", "", true},
    {"ascii", "hello, world 0123456789 long enough for the word path", true},
    {"two-byte", "\xC3\xA9t\xC3\xA9", true},
    {"three-byte", "\xE4\xBD\xA0\xE5\xA5\xBD", true},
    {"four-byte", "\xF0\x9F\x98\x80", true},
    {"max code point", "\xF4\x8F\xBF\xBF", true},
    {"last before surrogates", "\xED\x9F\xBF", true},
    {"first after surrogates", "\xEE\x80\x80", true},
    {"lone continuation", "\x80", false},
    {"0xFF", "ab\xFF", false},
    {"0xFE", "\xFE", false},
    {"overlong slash C0", "\xC0\xAF", false},
    {"overlong C1", "\xC1\xBF", false},
    {"overlong three-byte", "\xE0\x80\xAF", false},
    {"overlong four-byte", "\xF0\x80\x80\xAF", false},
    {"surrogate D800", "\xED\xA0\x80", false},
    {"surrogate DFFF", "\xED\xBF\xBF", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"F5 lead", "\xF5\x80\x80\x80", false},
    {"truncated two-byte", "\xC3", false},
    {"truncated four-byte", "\xF0\x9F\x98", false},
    {"lead then ascii",
     "\xE2"
     "a",
     false},
    {"bad byte after long ascii run", std::string(40, 'a') + "\xC3\x28", false},
};

}  // namespace

TEST(Utf8Validator, WholeBufferTable) {
  for (const auto& c : kCases) {
    EXPECT_EQ(sockline::isValidUtf8(c.bytes), c.valid) << c.name;
  }
}

TEST(Utf8Validator, SameVerdictForEverySplit) {
  for (const auto& c : kCases) {
    // The cut runs from 0 to size inclusive, so the empty prefix and the empty suffix are both
    // tried; a four-byte case gets five splits, each with a fresh validator.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Utf8Validator v;
      // The && short-circuits: once the first piece fails, the second is never fed.
      bool ok = v.feed(std::string_view(c.bytes).substr(0, cut)) && v.feed(std::string_view(c.bytes).substr(cut));
      // complete() is needed too, because a truncated character can pass both feeds while the
      // validator still waits for more bytes.
      EXPECT_EQ(ok && v.complete(), c.valid) << c.name << " cut at " << cut;
    }
  }
}

TEST(Utf8Validator, IncompleteCharacterWaitsAndFailureSticks) {
  Utf8Validator v;
  EXPECT_TRUE(v.feed("\xF0\x9F"));
  EXPECT_FALSE(v.complete());
  EXPECT_TRUE(v.feed("\x98\x80"));
  EXPECT_TRUE(v.complete());
  EXPECT_FALSE(v.feed("\xFF"));
  EXPECT_FALSE(v.feed("a"));
  EXPECT_TRUE(v.failed());
  v.reset();
  EXPECT_TRUE(v.feed("a"));
  EXPECT_TRUE(v.complete());
}
