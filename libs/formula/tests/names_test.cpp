/*
 * Pins how names compare regardless of letter case, through Unicode folding of UTF-8 text, and
 * which Spanish words read as booleans. The folding examples explain rows of the pair table: ß
 * becomes ss, so Straße equals STRASSE.
 */
#include "formula/names.h"

#include <gtest/gtest.h>

namespace names_test {

namespace {

using quarn_formula::fold_name;
using quarn_formula::same_name;
using quarn_formula::input::boolean_alias;

TEST(SameName, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The seventeen-letter rows differ at most in the last letter, so a comparison working in blocks
  // of 8 or 16 bytes must still check the tail.
  const Case cases[] = {
      {"Total", "TOTAL", true},
      {"Total", "Totals", false},
      {"", "", true},
      {"abcdefghijklmnopq", "ABCDEFGHIJKLMNOPQ", true},
      {"abcdefghijklmnopq", "ABCDEFGHIJKLMNOPR", false},
      {"a@", "A`", false},  // 0x40/0x60 differ by the case bit but are no letters
      {"\xC3\x89mile", "\xC3\x89MILE", true},
      {"\xC3\x89mile", "\xC3\xA9MILE", true},
      {"Stra\xC3\x9F" "e", "STRASSE", true},
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82", true},
      {"\xE2\x84\xAA", "k", true},      // Kelvin sign
      {"\xC4\xB0", "i", false},         // dotted capital I folds to i + U+0307
      {"\xEF\xAC\x80", "ff", false},    // ligature ff stays itself
  };
  for (const Case& c : cases) EXPECT_EQ(same_name(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(FoldName, Examples) {
  EXPECT_EQ(fold_name("ABC"), "abc");
  EXPECT_EQ(fold_name("Ma\xC3\x9F" "e"), "masse");
  EXPECT_EQ(fold_name("\xC5\xBF"), "s");
  EXPECT_EQ(fold_name("\xC4\xB0"), "i\xCC\x87");
  // Invalid UTF-8 folds without crashing.
  EXPECT_FALSE(fold_name("\xFF\xFE").empty());
}

TEST(BooleanAlias, Words) {
  EXPECT_EQ(boolean_alias("VERDADERO"), true);
  EXPECT_EQ(boolean_alias("Verdadero"), true);
  EXPECT_EQ(boolean_alias("FALSO"), false);
  // Only the whole word counts; a near miss gives no value, which is not the same as false.
  for (const char* w : {"verdad", "falsos", " falso", "true", ""}) EXPECT_EQ(boolean_alias(w), std::nullopt) << w;
}

}  // namespace
}  // namespace names_test
