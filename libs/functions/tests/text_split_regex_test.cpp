/*
 * Checks the joining, splitting and regular expression functions against tables of whole expected
 * values, run by name through `run`. Expected arrays fix the shape of a result as well as its
 * cells. Some rows hold two bad arguments, which pins the order in which the arguments are
 * checked. The delimiter matcher is also tested directly, since the scan direction decides which
 * of two overlapping matches counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "functions/text/split.h"
#include "value_cases.h"

namespace text_split_regex_test {
namespace {

using namespace value_cases;
using CE = CellError;
namespace sp = quarn_functions::text::split;

// `xs` lists the cells row by row, rows * cols of them.
Value texts(std::size_t rows, std::size_t cols, std::vector<std::string_view> xs) {
  std::vector<Value> vs;
  for (std::string_view x : xs) vs.push_back(txt(x));
  return arr(rows, cols, std::move(vs));
}

// Matches are start and end positions, the end exclusive. In "aaa" the two places for "aa"
// overlap, so a scan from the left takes 0 to 2 and one from the right 1 to 3. An empty delimiter
// matches at each boundary, both ends included, which gives three matches for two characters.
TEST(TextSplit, MatcherScansFromEitherEnd) {
  const std::vector<std::u32string> aa = {U"aa"};
  EXPECT_EQ(sp::find_matches(U"aaa", aa, false), (std::vector<sp::Match>{{0, 2}}));
  EXPECT_EQ(sp::find_matches(U"aaa", aa, true), (std::vector<sp::Match>{{1, 3}}));
  EXPECT_EQ(sp::find_matches(U"ab", {U""}, false), (std::vector<sp::Match>{{0, 0}, {1, 1}, {2, 2}}));
}

// Several delimiters are used in turn and start over, so four texts with "-" and "+" are joined by
// "-", "+", "-". The second argument decides whether empty texts are skipped or leave two
// delimiters side by side.
TEST(TextSplit, Textjoin) {
  run({
      {"TEXTJOIN", {s(","), b(true), s("a"), s(""), s("b")}, t("a,b")},
      {"TEXTJOIN", {s(","), b(false), s("a"), s(""), s("b")}, t("a,,b")},
      {"TEXTJOIN", {v(texts(1, 2, {"-", "+"})), b(true), s("a"), s("b"), s("c"), s("d")}, t("a-b+c-d")},
      {"TEXTJOIN", {s(""), b(true), ref(arr(2, 2, {txt("a"), empty(), num(1), txt("b")}))}, t("a1b")},
      {"TEXTJOIN", {s(","), b(true), s("a"), er(CE::NA)}, e(CE::NA)},
      {"TEXTJOIN", {s(","), s("x"), s("a")}, e(CE::Value)},
      {"TEXTJOIN", {s(","), b(true), s(std::string(20000, 'a')), s(std::string(20000, 'a'))}, e(CE::Value)},
  });
}

// A negative instance counts from the right. With the fifth argument true, the end of the text
// counts as one more delimiter: instance 3 over two dashes gives the whole text before it and
// nothing after it. An instance beyond the matches is #N/A, but 0, or 4 on a text of three
// characters, is #VALUE!.
TEST(TextSplit, BeforeAndAfter) {
  run({
      {"TEXTBEFORE", {s("a-b-c"), s("-")}, t("a")},
      {"TEXTBEFORE", {s("a-b-c"), s("-"), a(2)}, t("a-b")},
      {"TEXTBEFORE", {s("a-b-c"), s("-"), a(-1)}, t("a-b")},
      {"TEXTAFTER", {s("a-b-c"), s("-")}, t("b-c")},
      {"TEXTAFTER", {s("a-b-c"), s("-"), a(-1)}, t("c")},
      {"TEXTBEFORE", {s("a-b-c"), s("-"), a(3)}, e(CE::NA)},
      {"TEXTBEFORE", {s("a-b-c"), s("-"), a(3), a(0), b(true)}, t("a-b-c")},
      {"TEXTAFTER", {s("a-b-c"), s("-"), a(3), a(0), b(true)}, t("")},
      {"TEXTAFTER", {s("a-b-c"), s("-"), a(-3), a(0), b(true)}, t("a-b-c")},
      {"TEXTBEFORE", {s("a-b-c"), s("x"), a(1), a(0), b(false), s("none")}, t("none")},
      {"TEXTBEFORE", {s("aXb"), s("x")}, e(CE::NA)},
      {"TEXTBEFORE", {s("aXb"), s("x"), a(1), a(1)}, t("a")},
      {"TEXTBEFORE", {s("abc"), s(""), a(2)}, t("a")},
      {"TEXTAFTER", {s("abc"), s("")}, t("abc")},
      {"TEXTBEFORE", {s("abc"), s("-"), a(0)}, e(CE::Value)},
      {"TEXTBEFORE", {s("abc"), s("-"), a(4)}, e(CE::Value)},
      {"TEXTBEFORE", {s("abc"), s("-"), a(1), a(2)}, e(CE::Value)},
      {"TEXTBEFORE", {s("abc"), s("-"), a(1e300)}, e(CE::Num)},
      {"TEXTBEFORE", {s(""), s("-")}, e(CE::NA)},
      {"TEXTAFTER", {s("a, b; c"), v(texts(1, 2, {", ", "; "}))}, t("b; c")},
      {"TEXTAFTER", {s("a-b"), v(arr(1, 2, {txt("-"), err(CE::Ref)}))}, e(CE::Ref)},
  });
}

// Short rows are filled with #N/A or with the last argument. Where "-" and "--" both match at one
// place the longer wins, whatever their order in the list, so "a--b" gives two pieces and no empty
// one between. Dropping empty pieces from an empty text leaves nothing, which is #CALC!.
TEST(TextSplit, Textsplit) {
  run({
      {"TEXTSPLIT", {s("a,b;c"), s(","), s(";")}, arr(2, 2, {txt("a"), txt("b"), txt("c"), err(CE::NA)})},
      {"TEXTSPLIT", {s("a,b;c"), s(","), s(";"), omitted(), omitted(), s("")}, texts(2, 2, {"a", "b", "c", ""})},
      {"TEXTSPLIT", {s("a,,b"), s(",")}, texts(1, 3, {"a", "", "b"})},
      {"TEXTSPLIT", {s("a,,b"), s(","), omitted(), b(true)}, texts(1, 2, {"a", "b"})},
      {"TEXTSPLIT", {s("a--b"), v(texts(1, 2, {"-", "--"}))}, texts(1, 2, {"a", "b"})},
      {"TEXTSPLIT", {s(""), s(",")}, texts(1, 1, {""})},
      {"TEXTSPLIT", {s(""), s(","), omitted(), b(true)}, e(CE::Calc)},
      {"TEXTSPLIT", {s("abc"), s("")}, e(CE::Value)},
      {"TEXTSPLIT", {s("aXb"), s("x"), omitted(), omitted(), a(1)}, texts(1, 2, {"a", "b"})},
      {"TEXTSPLIT", {s("aXbxC"), s("x"), omitted(), omitted(), a(1)}, texts(1, 3, {"a", "b", "C"})},
      {"TEXTSPLIT", {s("aXb"), s("x"), omitted(), omitted(), a(2)}, e(CE::Value)},
      {"TEXTSPLIT", {s("a;b"), omitted(), s(";")}, texts(2, 1, {"a", "b"})},
  });
}

// `^` matches at the start of the text and not after a line break, and the dot does not match a
// line break. `\w`, `\d` and case folding reach beyond ASCII. An error in the text wins over a
// broken pattern.
TEST(TextRegex, Test) {
  run({
      {"REGEXTEST", {s("abc"), s("B")}, tf(false)},
      {"REGEXTEST", {s("abc"), s("B"), a(1)}, tf(true)},
      {"REGEXTEST", {s("abc"), s("B"), a(2)}, e(CE::Value)},
      {"REGEXTEST", {s("abc"), s("(")}, e(CE::Value)},
      {"REGEXTEST", {s("a"), s("")}, tf(true)},
      {"REGEXTEST", {s("x\ny"), s("^y")}, tf(false)},
      {"REGEXTEST", {s("x\ny"), s("x.y")}, tf(false)},
      {"REGEXTEST", {s("\xC3\xA9t\xC3\xA9"), s("^\\w+$")}, tf(true)},
      {"REGEXTEST", {s("\xC3\x89"), s("\xC3\xA9"), a(1)}, tf(true)},
      {"REGEXTEST", {s("a1"), s("[\\d]")}, tf(true)},
      {"REGEXTEST", {s("\xD9\xA3"), s("^\\d$")}, tf(true)},
      {"REGEXTEST", {s("ab"), s("\\W")}, tf(false)},
      {"REGEXTEST", {er(CE::Ref), s("(")}, e(CE::Ref)},
  });
}

// Mode 0 gives the first match, 1 a column of the matches and 2 a row of the first match's groups,
// or the whole match if the pattern has none. A group that took no part gives an empty text. The
// mode is read before the pattern is compiled, so 1e300 with "(" is #NUM!.
TEST(TextRegex, Extract) {
  run({
      {"REGEXEXTRACT", {s("a1b22c333"), s("[0-9]+")}, t("1")},
      {"REGEXEXTRACT", {s("a1b22c333"), s("[0-9]+"), a(1)}, texts(3, 1, {"1", "22", "333"})},
      {"REGEXEXTRACT", {s("abc"), s("[0-9]")}, e(CE::NA)},
      {"REGEXEXTRACT", {s("abc"), s("[0-9]"), a(1)}, e(CE::NA)},
      {"REGEXEXTRACT", {s("John Smith"), s("(\\w+) (\\w+)"), a(2)}, texts(1, 2, {"John", "Smith"})},
      {"REGEXEXTRACT", {s("ab"), s("(x)?b"), a(2)}, texts(1, 1, {""})},
      {"REGEXEXTRACT", {s("ab"), s("b"), a(2)}, t("b")},
      {"REGEXEXTRACT", {s("ab"), s("b"), a(3)}, e(CE::Value)},
      {"REGEXEXTRACT", {s("ab"), s("("), a(1e300)}, e(CE::Num)},
      {"REGEXEXTRACT", {s("abc"), s("x*"), a(1)}, texts(4, 1, {"", "", "", ""})},
  });
}

// The fourth argument picks one match, from the end when negative; by default the matches are all
// replaced, and a number past the last match leaves the text alone. A reference to a group that
// does not exist gives nothing, while a lone "$" or an unclosed "${0" stays as written.
TEST(TextRegex, Replace) {
  run({
      {"REGEXREPLACE", {s("a1b2"), s("[0-9]"), s("#")}, t("a#b#")},
      {"REGEXREPLACE", {s("a1b2"), s("[0-9]"), s("#"), a(2)}, t("a1b#")},
      {"REGEXREPLACE", {s("a1b2"), s("[0-9]"), s("#"), a(-2)}, t("a#b2")},
      {"REGEXREPLACE", {s("a1b2"), s("[0-9]"), s("#"), a(3)}, t("a1b2")},
      {"REGEXREPLACE", {s("John Smith"), s("(\\w+) (\\w+)"), s("$2, $1")}, t("Smith, John")},
      {"REGEXREPLACE", {s("ab"), s("(?<x>a)"), s("[${x}]")}, t("[a]b")},
      {"REGEXREPLACE", {s("ab"), s("(?P<x>a)"), s("[$x]")}, t("[a]b")},
      {"REGEXREPLACE", {s("ab"), s("a"), s("$$")}, t("$b")},
      {"REGEXREPLACE", {s("ab"), s("a"), s("$9")}, t("b")},
      {"REGEXREPLACE", {s("ab"), s("(a)"), s("$1x")}, t("axb")},
      {"REGEXREPLACE", {s("ab"), s("a"), s("$$1")}, t("${1}b")},
      {"REGEXREPLACE", {s("ab"), s("a"), s("${0")}, t("${0b")},
      {"REGEXREPLACE", {s("ab"), s("a"), s("[$]")}, t("[$]b")},
      {"REGEXREPLACE", {s("abc"), s(""), s("-")}, t("-a-b-c-")},
      {"REGEXREPLACE", {s("ab"), s("(a)"), s("${+1}")}, t("ab")},
      {"REGEXREPLACE", {s(std::string(20000, 'a')), s("a"), s("bb")}, e(CE::Value)},
      {"REGEXREPLACE", {s("a"), s("a"), s("b"), a(1), a(3)}, e(CE::Value)},
  });
}

// `(a*)*b` on a long run of "a" takes exponential time in a simple backtracking matcher, so this
// row would hang rather than fail there.
TEST(TextRegex, HostilePatternsFailOrRunInLinearTime) {
  const std::string deep = std::string(1000, '(') + "a" + std::string(1000, ')');
  const std::string nested_ok = std::string(100, '(') + "a" + std::string(100, ')');
  const std::string long_pattern(32768, 'a');
  // The "\xFF" literal is split from "a" because a hex escape would otherwise take the "a" as
  // another digit. The row shows that a malformed UTF-8 byte does not stop the match after it.
  run({
      {"REGEXTEST", {s("a"), s(deep)}, e(CE::Value)},
      {"REGEXTEST", {s("a"), s(nested_ok)}, tf(true)},
      {"REGEXTEST", {s("a"), s(long_pattern)}, e(CE::Value)},
      {"REGEXTEST", {s(std::string(100000, 'a')), s("(a*)*b")}, tf(false)},
      {"REGEXTEST", {s("a"), s("a{1000}{1000}")}, e(CE::Value)},
      {"REGEXTEST", {s("\xFF" "a"), s("a")}, tf(true)},
  });
}

}  // namespace
}  // namespace text_split_regex_test
