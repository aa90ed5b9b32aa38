#include "foundation/ascii.h"

#include <gtest/gtest.h>

namespace {

using ns::ascii::trimmed;

// Blanks go from both ends, whatever set is given; what lies between them stays.
TEST(Ascii, TrimmedTakesTheBlanksOffBothEndsOnly) {
  EXPECT_EQ(trimmed(""), "");
  EXPECT_EQ(trimmed(" \t \t"), "");
  EXPECT_EQ(trimmed("x"), "x");
  EXPECT_EQ(trimmed("\t a b \t"), "a b");
  EXPECT_EQ(trimmed(" a\r\n"), "a\r\n");
  EXPECT_EQ(trimmed("\r\n a \n", " \t\r\n"), "a");
  EXPECT_EQ(trimmed("\v\fa\v", ns::ascii::kSpaces), "a");
}

}  // namespace
