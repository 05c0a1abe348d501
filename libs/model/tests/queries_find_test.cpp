/*
 * Checks the text matching behind find: wildcard compares a whole text with a pattern, while
 * matches adds letter case, whole-cell and part-of-cell search. In patterns * stands for any run,
 * ? for one character, and ~ makes a following * or ? literal.
 */
#include <gtest/gtest.h>

#include "model/find.h"

namespace queries_find_test {

namespace {

using quarn_model::find::matches;
using quarn_model::find::wildcard;

TEST(QueriesFind, Wildcards) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };
  // The pattern must cover the whole text, so "a?" fails on "abc". The long row of stars has no
  // match; a matcher that retried every split between the stars would take extremely long on it.
  const Case cases[] = {
      {"abc", "abc", true},    {"abc", "a*", true},       {"abc", "*c", true},     {"abc", "a?c", true},
      {"abc", "a?", false},    {"", "*", true},           {"", "?", false},        {"a*c", "a~*c", true},
      {"abc", "a~*c", false},  {"a?c", "a~?c", true},     {"a~", "a~", true},      {"a~b", "a~~b", true},
      {"\xc3\xa9t\xc3\xa9", "?t?", true},  // one code point each
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
      {"mississippi", "*iss*ppi", true},   {"mississippi", "m*s?i*", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard(c.text, c.pattern), c.match) << c.text << " / " << c.pattern;
}

TEST(QueriesFind, MatchesCaseAndWholeCell) {
  EXPECT_TRUE(matches("Total Sales", "sales", false, false));
  EXPECT_FALSE(matches("Total Sales", "sales", true, false));
  EXPECT_FALSE(matches("Total Sales", "sales", false, true));
  EXPECT_TRUE(matches("Sales", "SALES", false, true));
  EXPECT_TRUE(matches("\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9", false, true));  // full Unicode lower case
  // A wildcard pattern may match a part of the text unless the whole cell is asked for.
  EXPECT_TRUE(matches("Total Sales", "t?tal", false, false));
  EXPECT_FALSE(matches("Total Sales", "t?tal", false, true));
  EXPECT_TRUE(matches("Total Sales", "t*s", false, true));
  // "~" alone makes no wildcard pattern: it is looked for as it stands.
  EXPECT_TRUE(matches("a~b", "~b", true, false));
  EXPECT_TRUE(matches("", "", true, true));
  // An empty search text matches any part, so it is found in "x" too.
  EXPECT_TRUE(matches("x", "", true, false));
  EXPECT_FALSE(matches("\xff", "a", false, false));  // ill-formed text never crashes
}

}  // namespace
}  // namespace queries_find_test
