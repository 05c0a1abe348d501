/*
 * Runs the text functions through tables of calls, each row giving a name, arguments and the
 * expected value, text or error. The tables cover slicing, case changes, substitution, joining,
 * searching and character codes, and a separate test looks at the categories of the registered
 * rows. Two rules recur throughout: positions and lengths count whole code points, and a result
 * longer than 32767 characters is a Value error. Strings are UTF-8 bytes, often written as hex
 * escapes, and ill-formed bytes have a test of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "functions/text/text.h"
#include "value_cases.h"

namespace text_basics_test {
namespace {

using namespace value_cases;
using CE = CellError;

// Repeats s n times; n = 0 gives an empty string. It builds both inputs and expected results
// independently of REPT.
std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TextTable, RowsWithTheirCategories) {
  const auto rows = quarn_functions::text::specs();
  // An empty table would pass the category loop below without checking anything.
  ASSERT_FALSE(rows.empty());
  for (std::string_view name : {"CONCATENATE", "BAHTTEXT", "PHONETIC"})
    EXPECT_TRUE(std::ranges::any_of(rows, [&](const auto& r) { return r.name == name; })) << name;
  for (const auto& r : rows)
    EXPECT_EQ(r.category, r.name == "USDOLLAR" ? quarn_functions::Category::Compatibility
                                               : quarn_functions::Category::Text)
        << r.name;
}

TEST(TextBasics, Slicing) {
  // The literal is split before b because a hex escape takes in every hex digit that follows, and
  // b is one. The same split appears in other strings here.
  const std::string emoji = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600, b
  // The emoji counts as one character, so its string has length 3, and the B variants count the
  // same way, not in bytes. A count left out of LEFT means 1, but an omitted argument in its place
  // reads as 0. Fractions are cut off, 2.9 to 2, and huge counts stop at the end of the text. An
  // error in the text wins over a bad count.
  run({
      {"LEFT", {s("abc")}, t("a")},
      {"LEFT", {s("abc"), a(0)}, t("")},
      {"LEFT", {s("abc"), omitted()}, t("")},
      {"LEFT", {s("abc"), a(2.9)}, t("ab")},
      {"LEFT", {s("abc"), a(-1)}, e(CE::Value)},
      {"LEFT", {er(CE::NA), a(-1)}, e(CE::NA)},
      {"RIGHT", {s("abc"), a(5)}, t("abc")},
      {"RIGHT", {s(emoji), a(2)}, t("\xF0\x9F\x98\x80" "b")},
      {"LEFTB", {s(emoji), a(2)}, t("a\xF0\x9F\x98\x80")},
      {"LEN", {s(emoji)}, n(3)},
      {"LENB", {s(emoji)}, n(3)},
      {"LEN", {a(1.5)}, n(3)},
      {"MID", {s("abcdef"), a(3), a(2)}, t("cd")},
      {"MID", {s("abc"), a(5), a(1)}, t("")},
      {"MID", {s("abc"), a(0), a(1)}, e(CE::Value)},
      {"MID", {s("abc"), a(2), a(-1)}, e(CE::Value)},
      {"MID", {s("abc"), a(2), a(1e300)}, t("bc")},
      {"MID", {s("abc"), a(1e300), a(1)}, t("")},
      {"REPLACE", {s("abcdef"), a(3), a(2), s("X")}, t("abXef")},
      {"REPLACE", {s("abc"), a(10), a(1), s("Z")}, t("abcZ")},
      {"REPLACE", {s("abc"), a(2), a(0), s("Z")}, t("aZbc")},
      {"REPLACE", {s("abc"), a(0), a(1), s("Z")}, e(CE::Value)},
      {"REPLACEB", {s("abc"), a(2), a(1e300), s("Z")}, t("aZ")},
  });
}

TEST(TextBasics, CaseTrimCleanSubstitute) {
  // PROPER capitalises a letter after anything that is not a letter, hence "O'Neil 2Nd".
  // SUBSTITUTE matches do not overlap, so "aaaa" holds "aa" twice. Instance 0 is an error, but an
  // empty search text returns the input before that matters. Replacing 1000 letters by 200 each
  // would give 200000 characters, past the cap.
  run({
      {"PROPER", {s("hELLO wORLD")}, t("Hello World")},
      {"PROPER", {s("\xC3\x89" "COLE")}, t("\xC3\x89" "cole")},
      {"PROPER", {s("\xC4\xB0STANBUL")}, t("Istanbul")},
      {"PROPER", {s("stra\xC3\x9F" "e")}, t("Stra\xC3\x9F" "e")},
      {"PROPER", {s("o'neil 2nd")}, t("O'Neil 2Nd")},
      {"UPPER", {s("stra\xC3\x9F" "e")}, t("STRA\xC3\x9F" "E")},
      {"LOWER", {s("\xC4\xB0")}, t("i")},
      {"LOWER", {s("\xCE\x91\xCE\x92")}, t("\xCE\xB1\xCE\xB2")},
      {"TRIM", {s("  a   b  ")}, t("a b")},
      {"TRIM", {s(" a\tb ")}, t("a\tb")},
      {"CLEAN", {s("a\nb\x7F")}, t("ab\x7F")},
      {"SUBSTITUTE", {s("aaaa"), s("aa"), s("b")}, t("bb")},
      {"SUBSTITUTE", {s("a-b-c"), s("-"), s("+"), a(2)}, t("a-b+c")},
      {"SUBSTITUTE", {s("abc"), s("x"), s("y"), a(3)}, t("abc")},
      {"SUBSTITUTE", {s("abc"), s("b"), s("y"), a(0)}, e(CE::Value)},
      {"SUBSTITUTE", {s("abc"), s(""), s("y"), a(0)}, t("abc")},
      {"SUBSTITUTE", {s("ABC"), s("b"), s("x")}, t("ABC")},
      {"SUBSTITUTE", {s("a-b"), s("-"), s("+"), omitted()}, t("a+b")},
      {"SUBSTITUTE", {s(times("a", 1000)), s("a"), s(times("b", 200))}, e(CE::Value)},
      {"T", {a(5)}, t("")},
      {"T", {s("x")}, t("x")},
      {"T", {er(CE::Div0)}, e(CE::Div0)},
      {"ASC", {a(12)}, t("12")},
      {"PHONETIC", {er(CE::Ref)}, e(CE::Ref)},
  });
}

TEST(TextBasics, JoiningAndRepetitionStayWithinTheCap) {
  const std::string max_text = times("a", 32767);
  // The limit is tested from both sides: 16384 copies of "ab" make 32768 characters, one too many,
  // while 16383.9 is cut to 16383 copies and fits with 32766. Repeating an empty text 1e300 times
  // is still just empty, so the size of the result decides and not the count.
  run({
      {"CONCATENATE", {a(1.5), b(true), s("x")}, t("1.5TRUEx")},
      {"CONCATENATE", {s(times("a", 20000)), s(times("a", 20000))}, e(CE::Value)},
      {"CONCATENATE", {s(max_text)}, t(max_text)},
      {"CONCAT", {ref(arr(1, 2, {txt("a"), err(CE::NA)}))}, e(CE::NA)},
      {"CONCAT", {ref(arr(2, 2, {txt("a"), empty(), num(1), boolean(false)})), s("!")}, t("a1FALSE!")},
      {"CONCAT", {s(times("\xE2\x82\xAC", 40000))}, e(CE::Value)},
      {"REPT", {s("ab"), a(16384)}, e(CE::Value)},
      {"REPT", {s("ab"), a(16383.9)}, t(times("ab", 16383))},
      {"REPT", {s("é-"), a(5)}, t("é-é-é-é-é-")},
      {"REPT", {s("ab"), a(0.9)}, t("")},
      {"REPT", {s(""), a(1e300)}, t("")},
      {"REPT", {s("a"), a(1e300)}, e(CE::Value)},
      {"REPT", {s("a"), a(-1)}, e(CE::Value)},
  });
}

TEST(TextSearch, FindSearchExact) {
  // FIND respects case and SEARCH does not. An empty search text is found at the start position,
  // but a start past the last character fails for "a" in "abc" from 4. SEARCH reads ? and * as
  // wildcards and ~ as their escape; with a leading star it reports where the rest matches, so
  // "*c" in "abc" gives 3.
  run({
      {"FIND", {s("b"), s("abcb")}, n(2)},
      {"FIND", {s("b"), s("abcb"), a(3)}, n(4)},
      {"FIND", {s("B"), s("abc")}, e(CE::Value)},
      {"FIND", {s(""), s("abc")}, n(1)},
      {"FIND", {s(""), s("abc"), a(3)}, n(3)},
      {"FIND", {s(""), s("")}, n(1)},
      {"FIND", {s("a"), s("abc"), a(4)}, e(CE::Value)},
      {"FIND", {s("a"), s("abc"), a(0)}, e(CE::Value)},
      {"FIND", {s("a"), s("abcde"), a(5.5)}, e(CE::Value)},
      {"FINDB", {s("\xC3\xA9"), s("a\xC3\xA9")}, n(2)},
      {"SEARCH", {s("B"), s("abc")}, n(2)},
      {"SEARCH", {s("b?d"), s("abcd")}, n(2)},
      {"SEARCH", {s("*c"), s("abc")}, n(3)},
      {"SEARCH", {s("~*"), s("a*b")}, n(2)},
      {"SEARCH", {s("x"), s("abc")}, e(CE::Value)},
      {"SEARCHB", {s("\xC3\x89"), s("a\xC3\xA9")}, n(2)},
      {"EXACT", {s("a"), s("A")}, tf(false)},
      {"EXACT", {b(true), s("TRUE")}, tf(true)},
      {"EXACT", {a(1), s("1")}, tf(true)},
  });
}

TEST(TextSearch, PathologicalWildcardsEndQuickly) {
  // 255 stars before a character that never comes: the step budget ends the
  // search as "not found" instead of backtracking for ever.
  std::string pattern;
  // Each round adds two characters, so with the final b the pattern is 127 * 2 + 1 = 255
  // characters long.
  for (int i = 0; i < 127; ++i) pattern += "a*";
  pattern += "b";
  run({{"SEARCH", {s(pattern), s(times("a", 30000))}, e(CE::Value)}});
}

TEST(TextSearch, CharacterCodes) {
  // CHAR and CODE follow Windows-1252, where 128 is the euro sign; the unassigned 129 maps to
  // U+0081. Characters outside that set give 63, the question mark. UNICHAR returns NA for
  // surrogates such as 55296 (0xD800) and for noncharacters, but Value for 0 and for 1114112, one
  // past the last code point.
  run({
      {"CHAR", {a(65)}, t("A")},
      {"CHAR", {a(128)}, t("\xE2\x82\xAC")},
      {"CHAR", {a(129)}, t("\xC2\x81")},
      {"CHAR", {a(159)}, t("\xC5\xB8")},
      {"CHAR", {a(0)}, e(CE::Value)},
      {"CHAR", {a(256)}, e(CE::Value)},
      {"CHAR", {a(65.9)}, t("A")},
      {"CODE", {s("A")}, n(65)},
      {"CODE", {s("\xE2\x82\xAC")}, n(128)},
      {"CODE", {s("\xC3\xA9")}, n(233)},
      {"CODE", {s("\xCE\xB1")}, n(63)},
      {"CODE", {s("\xE4\xB8\xAD")}, n(63)},
      {"CODE", {s("\xC2\x9D")}, n(157)},
      {"CODE", {s("")}, e(CE::Value)},
      {"CODE", {a(1)}, n(49)},
      {"UNICHAR", {a(9731)}, t("\xE2\x98\x83")},
      {"UNICHAR", {a(55296)}, e(CE::NA)},
      {"UNICHAR", {a(65534)}, e(CE::NA)},
      {"UNICHAR", {a(0xFDD0)}, e(CE::NA)},
      {"UNICHAR", {a(0x10FFFF)}, e(CE::NA)},
      {"UNICHAR", {a(1114112)}, e(CE::Value)},
      {"UNICHAR", {a(0)}, e(CE::Value)},
      {"UNICODE", {s("\xF0\x9F\x98\x80")}, n(0x1F600)},
      {"UNICODE", {s("")}, e(CE::Value)},
  });
}

TEST(TextBasics, IllFormedUtf8ReadsAsReplacementCharacters) {
  // Both the stray 0xFF and the lead byte 0xC3, cut off by the end of the string, read as one
  // U+FFFD each, so the text has four characters.
  const std::string bad = "a\xFF" "b\xC3";
  run({
      {"LEN", {s(bad)}, n(4)},
      {"MID", {s(bad), a(2), a(1)}, t("\xEF\xBF\xBD")},
      {"UPPER", {s(bad)}, t("A\xEF\xBF\xBD" "B\xEF\xBF\xBD")},
      {"UNICODE", {s("\xFF")}, n(0xFFFD)},
  });
}

}  // namespace
}  // namespace text_basics_test
