/*
 * Checks how criteria such as ">=5" or "a*" are parsed into an operator and a typed operand, how
 * the parsed result tests cell values, and how the wildcard functions match, search and compare.
 * Most expectations sit in tables of fixed cases. Two tests with random input compare the matcher
 * with dp_match, a slower and simpler algorithm. Both sides there use the same output of tokenize
 * and fold, so an error in those would not show as a difference; TokensAndFolding pins tokenizing
 * and single-character folding with fixed values. The tests share no mutable state and can run in
 * any order.
 */
#include "functions/criteria.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "fn_test_support.h"

namespace criteria_test {
namespace {

using namespace fn_test;
using namespace quarn_functions::criteria;

// Date operands depend on this system: ">1/1/1900" has to give the serial number 1.
constexpr auto kD1900 = quarn_core::DateSystem::D1900;

// Gives a Criterion directly, whereas the result of parse_arg may hold an error and has to be
// dereferenced.
Criterion crit(std::string_view s) { return Criterion::parse_text(s, kD1900); }

// Counts the way COUNTIF does, one matches() call per cell.
std::size_t count_matching(const Criterion& c, const std::vector<Value>& cells) {
  std::size_t n = 0;
  for (const Value& v : cells) n += c.matches(v) ? 1 : 0;
  return n;
}

// Two-character operators have to be tried before one-character ones, or ">=5" would become ">"
// with the text "=5". "=>" is no operator, so "=>5" is "=" with the text ">5". Spaces are ignored
// around a number ("5 ", "= 5") but kept in a text, and " TRUE" with its leading space is a text,
// not a logical.
TEST(CriterionParse, OperatorsAndOperands) {
  struct Case {
    const char* text;
    Op op;
    Operand operand;
  };
  const std::vector<Case> cases = {
      {">=5", Op::Ge, operand::Number{5}},
      {"<=5", Op::Le, operand::Number{5}},
      {"<>5", Op::Ne, operand::Number{5}},
      {"<5", Op::Lt, operand::Number{5}},
      {">5", Op::Gt, operand::Number{5}},
      {"=5", Op::Eq, operand::Number{5}},
      {"5 ", Op::Eq, operand::Number{5}},
      {"= 5", Op::Eq, operand::Number{5}},
      {"<=10%", Op::Le, operand::Number{0.1}},
      {">1/1/1900", Op::Gt, operand::Number{1}},
      {"<>", Op::Ne, operand::Nothing{}},
      {"=", Op::Eq, operand::Nothing{}},
      {">=", Op::Ge, operand::Nothing{}},
      {"true", Op::Eq, operand::Bool{true}},
      {"<>False", Op::Ne, operand::Bool{false}},
      {"=#n/a", Op::Eq, operand::Error{CellError::NA}},
      {">#DIV/0!", Op::Gt, operand::Error{CellError::Div0}},
      {"= word", Op::Eq, operand::Text{" word"}},
      {"a*", Op::Eq, operand::Text{"a*"}},
      {"<b", Op::Lt, operand::Text{"b"}},
      {"=>5", Op::Eq, operand::Text{">5"}},
      {" TRUE", Op::Eq, operand::Text{" TRUE"}},
      {"  ", Op::Eq, operand::Text{"  "}},
  };
  for (const Case& c : cases) {
    const Criterion got = crit(c.text);
    EXPECT_EQ(got.op(), c.op) << c.text;
    EXPECT_FALSE(got.blank()) << c.text;
    // This has to be an ASSERT: with a different alternative, the std::get calls below would throw
    // instead of reporting the case.
    ASSERT_EQ(got.operand().index(), c.operand.index()) << c.text;
    // At most one of these four blocks runs per case. Nothing carries no value, so for it the
    // index check above is enough.
    if (auto* n = std::get_if<operand::Number>(&c.operand)) {
      EXPECT_DOUBLE_EQ(std::get<operand::Number>(got.operand()).value, n->value) << c.text;
    }
    if (auto* b = std::get_if<operand::Bool>(&c.operand)) {
      EXPECT_EQ(std::get<operand::Bool>(got.operand()).value, b->value) << c.text;
    }
    if (auto* e = std::get_if<operand::Error>(&c.operand)) {
      EXPECT_EQ(std::get<operand::Error>(got.operand()).value, e->value) << c.text;
    }
    if (auto* t = std::get_if<operand::Text>(&c.operand)) {
      EXPECT_EQ(std::get<operand::Text>(got.operand()).value, t->value) << c.text;
    }
  }
  // An empty text gives the same operator and operand as "=", so only blank() tells them apart.
  // Matching depends on it: "" accepts an empty text, "=" does not.
  const Criterion blank = crit("");
  EXPECT_TRUE(blank.blank());
  EXPECT_EQ(blank.op(), Op::Eq);
  EXPECT_TRUE(std::holds_alternative<operand::Nothing>(blank.operand()));
}

TEST(CriterionParse, Arguments) {
  EXPECT_TRUE(std::holds_alternative<operand::Number>(Criterion::parse_arg(num(3), kD1900)->operand()));
  // An empty cell passed as a criterion becomes the number 0, unlike the empty text, which gives a
  // blank criterion.
  EXPECT_EQ(std::get<operand::Number>(Criterion::parse_arg(empty(), kD1900)->operand()).value, 0);
  EXPECT_EQ(std::get<operand::Error>(Criterion::parse_arg(err(CellError::Ref), kD1900)->operand()).value, CellError::Ref);
  // Only the first element of an array counts: ">2" sets the operator and the 1 after it is
  // ignored.
  EXPECT_EQ(Criterion::parse_arg(arr(1, 2, {txt(">2"), num(1)}), kD1900)->op(), Op::Gt);
  // Nested arrays are unwrapped until a plain value is reached. The literal index ties this line
  // to the order of the alternatives in Operand, so reordering them breaks it.
  EXPECT_EQ(Criterion::parse_arg(arr(1, 1, {arr(1, 1, {boolean(true)})}), kD1900)->operand().index(), 1u);
  // An array without elements is treated like an empty cell and also gives 0.
  EXPECT_EQ(std::get<operand::Number>(Criterion::parse_arg(Value::array(Array::unchecked(0, 0, {})), kD1900)->operand())
                .value,
            0);

  // 255 UTF-16 units pass; 256 are refused, or cut when truncation is asked.
  const std::string a255(255, 'a'), a256(256, 'a');
  ASSERT_TRUE(Criterion::parse_arg(txt(a255), kD1900));
  EXPECT_EQ(Criterion::parse_arg(txt(a256), kD1900).error(), CellError::Value);
  // The first 255 units form a whole text here, so the cut criterion still matches under "=", and
  // it matches exactly those 255 letters.
  const Criterion cut = Criterion::parse_arg_truncated(txt(a256), kD1900);
  EXPECT_TRUE(cut.matches(txt(a255)));
  EXPECT_FALSE(cut.matches(txt(a256)));
  // Characters above U+FFFF count two units: 127 of them plus one letter is 255.
  std::string astral;
  // These four UTF-8 bytes are one character that needs a surrogate pair in UTF-16. 127 of them
  // make 254 units, so "a" brings the total to 255 and "ab" to 256.
  for (int i = 0; i < 127; ++i) astral += "\xf0\x9f\x98\x80";
  ASSERT_TRUE(Criterion::parse_arg(txt(astral + "a"), kD1900));
  EXPECT_EQ(Criterion::parse_arg(txt(astral + "ab"), kD1900).error(), CellError::Value);
  // When the 255th unit would split a pair, 254 units are kept as a cut text.
  const std::string gt = ">" + std::string(253, 'b');
  // ">" and 253 letters fill 254 units, so the pair would occupy units 255 and 256 and is dropped
  // whole.
  const Criterion c2 = Criterion::parse_arg_truncated(txt(gt + "\xf0\x9f\x98\x80" + "zz"), kD1900);
  EXPECT_EQ(c2.op(), Op::Gt);
  ASSERT_TRUE(std::holds_alternative<operand::Cut>(c2.operand()));
  EXPECT_EQ(std::get<operand::Cut>(c2.operand()).value, std::string(253, 'b'));
  // A cut text still takes part in order comparisons: "c" sorts after the run of b's and "a"
  // before it, while a number never compares with a text.
  EXPECT_TRUE(c2.matches(txt("c")));
  EXPECT_FALSE(c2.matches(txt("a")));
  EXPECT_FALSE(c2.matches(num(5)));
  // 254 ones would fit in a double, so it is the cut, not an overflow, that keeps this from being
  // a number.
  const Criterion c3 = Criterion::parse_arg_truncated(txt(std::string(254, '1') + "\xf0\x9f\x98\x80"), kD1900);
  ASSERT_TRUE(std::holds_alternative<operand::Cut>(c3.operand()));  // no number reading
  EXPECT_FALSE(c3.matches(txt(std::string(254, '1'))));              // Eq never matches
  // Short texts are parsed as usual.
  EXPECT_EQ(std::get<operand::Number>(Criterion::parse_arg_truncated(txt(">=2"), kD1900).operand()).value, 2);
}

TEST(CriterionMatch, CountifExamples) {
  const std::vector<Value> cells = {num(1), txt("1"), boolean(true), empty()};
  // The number 1 matches both 1 and the text "1", but not TRUE.
  EXPECT_EQ(count_matching(*Criterion::parse_arg(num(1), kD1900), cells), 2u);
  // Order comparisons do not convert texts, so "1" is left out here although it counted under
  // equality.
  EXPECT_EQ(count_matching(crit(">0"), cells), 1u);
  // An empty criterion cell means "= 0": zeros, not blanks.
  const std::vector<Value> zeros = {num(0), empty(), txt(""), txt("0")};
  EXPECT_EQ(count_matching(*Criterion::parse_arg(empty(), kD1900), zeros), 2u);
}

// The cases fix which types can meet. Under "=" a number also accepts a text that reads as that
// number, while order operators compare only values of the operand's own type. "<>" accepts values
// of other types. Errors have an order of their own, in which Null is not above Div0, while Value,
// NA and Blocked are, and Blocked is below #CALC!.
TEST(CriterionMatch, Table) {
  struct Case {
    const char* criterion;
    Value v;
    bool want;
  };
  const std::vector<Case> cases = {
      // Blank, "=" and "<>" alone.
      {"", empty(), true},
      {"", txt(""), true},
      {"", num(0), false},
      {"", txt(" "), false},
      {"=", empty(), true},
      {"=", txt(""), false},
      {"<>", empty(), false},
      {"<>", txt(""), true},
      {"<>", num(0), true},
      {">", txt("a"), true},
      {">", txt(""), false},
      {"<", txt("a"), false},
      // Numbers.
      {"<>5", txt("x"), true},
      {"<>5", boolean(true), true},
      {"<>5", err(CellError::NA), true},
      {"<>5", empty(), true},
      {"<>5", num(5), false},
      // The text 5 equals 5 under "=", yet differs from it under "<>".
      {"<>5", txt("5"), true},
      {"=5", txt("5"), true},
      {"<>5", txt(" 5 "), true},
      {">=5", num(5), true},
      {">5", num(5), false},
      {"<5", txt("1"), false},
      {"=1", txt(" 1 "), true},
      {"=0.3", num(0.1 + 0.2), true},
      {"<0.3", num(0.1 + 0.2), false},
      {"=100%", num(1), true},
      {">1/1/2020", num(43832), true},
      {"=1", boolean(true), false},
      // Logicals and errors.
      {"TRUE", boolean(true), true},
      {">FALSE", boolean(true), true},
      {"<TRUE", boolean(false), true},
      {"TRUE", num(1), false},
      {"<>TRUE", num(1), true},
      {"#N/A", err(CellError::NA), true},
      {"#N/A", txt("#N/A"), false},
      {">#DIV/0!", err(CellError::Value), true},
      {">#DIV/0!", err(CellError::NA), true},
      {">#DIV/0!", err(CellError::Blocked), true},
      {">#DIV/0!", err(CellError::Div0), false},
      {">#DIV/0!", err(CellError::Null), false},
      {"<#CALC!", err(CellError::Blocked), true},
      // Wildcard texts.
      {"a*", txt("APPLE"), true},
      {"a*", txt("a"), true},
      {"a*", txt("ba"), false},
      {"a~*", txt("a*"), true},
      {"a~*", txt("A*"), true},
      {"a~*", txt("ab"), false},
      {"?", txt("x"), true},
      {"?", txt(""), false},
      {"?", txt("xy"), false},
      {"*", txt(""), true},
      {"*", txt("anything"), true},
      {"*", num(1), false},
      {"<>a*", txt("apple"), false},
      {"<>a*", txt("pear"), true},
      {"<>a*", num(1), true},
      {"=ÄPFEL", txt("äpfel"), true},
      // Text order.
      {"<b", txt("a"), true},
      {"<b", txt("A"), true},
      {"<b", txt(""), true},
      {"<b", txt("b"), false},
      {"<=b", txt("B"), true},
      {"<b", num(1), false},
      {">b", txt("ba"), true},
      {">b*", txt("c"), true},  // no wildcards in order comparisons
  };
  for (const Case& c : cases) EXPECT_EQ(crit(c.criterion).matches(c.v), c.want) << c.criterion << " vs " << c.v.display();
  // An array is tested by its first element.
  EXPECT_TRUE(crit(">1").matches(row({2, 0})));
  // Without a first element the array counts as an empty cell, which the blank criterion accepts.
  EXPECT_TRUE(crit("").matches(Value::array(Array::unchecked(0, 0, {}))));
}

// --- Wildcards ---------------------------------------------------------------------

TEST(Wildcard, TokensAndFolding) {
  // "~" escapes a following "*", "?" or "~". At the end of the pattern it has nothing to escape
  // and stands for itself.
  EXPECT_EQ(tokenize("a*?~*~"), (std::vector<Tok>{Tok::literal(U'a'), Tok::any_run(), Tok::any_one(),
                                                   Tok::literal(U'*'), Tok::literal(U'~')}));
  // Literals are folded while tokenizing, so a matcher has to fold only the text.
  EXPECT_EQ(tokenize("~~A"), (std::vector<Tok>{Tok::literal(U'~'), Tok::literal(U'a')}));
  EXPECT_EQ(lower_char(U'A'), U'a');
  EXPECT_EQ(lower_char(U'@'), U'@');
  EXPECT_EQ(lower_char(0xB5), char32_t{0xB5});    // below U+00C0: kept
  EXPECT_EQ(lower_char(0xC9), char32_t{0xE9});    // É
  EXPECT_EQ(lower_char(0x130), char32_t{U'i'});   // İ: first character of "i̇"
  EXPECT_EQ(lower_char(0x1F600), char32_t{0x1F600});
  EXPECT_TRUE(has_wildcards("a*"));
  EXPECT_TRUE(has_wildcards("a?"));
  // A "~" alone is enough for true, even where it escapes nothing.
  EXPECT_TRUE(has_wildcards("a~b"));
  EXPECT_FALSE(has_wildcards("abc"));
  EXPECT_FALSE(has_wildcards(""));
}

TEST(Wildcard, MatchAndFind) {
  struct M {
    const char* pattern;
    const char* text;
    bool want;
  };
  // The pattern has to cover the whole text: "*a*b" matches "xaxb" but not "xaxbx", where an "x"
  // is left over. Bytes that are not valid UTF-8 match themselves.
  const std::vector<M> matches = {
      {"a*", "Apple", true},   {"a?c", "abc", true},     {"a?c", "ac", false},    {"~*", "*", true},
      {"~*", "a", false},      {"*a*b", "xaxb", true},   {"*a*b", "xaxbx", false}, {"a*b*c", "abc", true},
      {"a*b*c", "acb", false}, {"a**", "a", true},       {"", "", true},          {"", "a", false},
      {"*?", "", false},       {"*?", "z", true},        {"?*?", "ab", true},     {"a*a", "a", false},
      {"*ab", "aab", true},    {"ÉTÉ*", "été!", true},   {"\xff*", "\xff" "x", true},
  };
  for (const M& m : matches) EXPECT_EQ(wildcard_match(m.pattern, m.text), m.want) << m.pattern << " / " << m.text;

  struct F {
    const char* pattern;
    const char* text;
    std::size_t start;
    std::optional<std::size_t> want;
  };
  // The result is the first index, not before start, where a match begins. Leading stars do not
  // pull it forward: "*b" in "abc" gives 1, not 0. An empty pattern is found at start itself, up
  // to and including the text's length, so 3 works for "abc" and 4 does not.
  const std::vector<F> finds = {
      {"b*", "abc", 0, 1},  {"*b", "abc", 0, 1},      {"", "abc", 3, 3},     {"", "abc", 4, std::nullopt},
      {"*", "abc", 2, 2},   {"c", "abc", 3, std::nullopt}, {"?c", "abc", 0, 1}, {"b", "abcb", 2, 3},
      {"a*c", "xxaxxc", 0, 2}, {"a*z", "xxaxxc", 0, std::nullopt}, {"é", "aÉb", 0, 1}, {"x", "", 0, std::nullopt},
  };
  for (const F& f : finds) EXPECT_EQ(wildcard_find(f.pattern, f.text, f.start), f.want) << f.pattern << " / " << f.text;
}

// The third argument turns on wildcards, which are read from the first value. Values of different
// types are never equal here, in contrast to a criterion, where 1 matches the text "1".
TEST(Wildcard, LookupEqual) {
  EXPECT_TRUE(lookup_equal(num(1), num(1), false));
  // The criterion "=0.3" accepts this same sum, so the two comparisons must not be merged.
  EXPECT_FALSE(lookup_equal(num(0.3), num(0.1 + 0.2), false));  // no tolerance
  EXPECT_FALSE(lookup_equal(num(1), txt("1"), false));
  EXPECT_TRUE(lookup_equal(txt("ABC"), txt("abc"), false));
  EXPECT_FALSE(lookup_equal(txt("a*"), txt("abc"), false));
  EXPECT_TRUE(lookup_equal(txt("a*"), txt("abc"), true));
  EXPECT_TRUE(lookup_equal(boolean(true), boolean(true), false));
  EXPECT_FALSE(lookup_equal(boolean(true), num(1), false));
  EXPECT_TRUE(lookup_equal(err(CellError::NA), err(CellError::NA), false));
  EXPECT_TRUE(lookup_equal(empty(), empty(), false));
  EXPECT_FALSE(lookup_equal(empty(), num(0), false));
  // Arrays are not equal even when their contents are the same.
  EXPECT_FALSE(lookup_equal(row({1}), row({1}), false));
}

// Patterns that make naive backtracking explode finish promptly and answer
// correctly.
TEST(Wildcard, PathologicalPatterns) {
  const std::string as(32767, 'a');
  // With no "b" in the text, a naive matcher would try every way of sharing the letters among nine
  // stars before giving up.
  EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*b", as));
  EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a*b", as + "b"));
  EXPECT_FALSE(wildcard_find("a*a*a*a*a*b", as, 0));
  // The search starts at index 5, and the pattern already matches there because its stars can
  // stretch to the final "b".
  EXPECT_EQ(wildcard_find("a*a*a*a*a*b", as + "b", 5), 5u);
  // Here the cost lies in one long literal: retried at nearly 28,000 positions, it could compare
  // about 5,000 letters each time before failing on "b".
  const std::string long_lit = "*" + std::string(5000, 'a') + "b";
  EXPECT_FALSE(wildcard_match(long_lit, as));
  EXPECT_TRUE(wildcard_match(long_lit, as + "b"));
  std::string qs = "*";
  // The question marks make the 241 tokens after the star something other than a plain literal, so
  // a simple substring search cannot settle this case.
  for (int i = 0; i < 120; ++i) qs += "a?";
  qs += "b";
  EXPECT_FALSE(wildcard_match(qs, as));
  // Runs of adjacent stars must not multiply the work either, here reached through
  // Criterion::matches.
  const Criterion c = crit(std::string(100, '*') + "a*b");
  EXPECT_FALSE(c.matches(txt(as)));
}

// Reference glob matcher by dynamic programming over (token, character).
bool dp_match(const std::vector<Tok>& t, const std::vector<char32_t>& s, bool anchored) {
  const std::size_t m = t.size(), n = s.size();
  // d[i][j] is 1 when the first i tokens match exactly the first j characters.
  std::vector<std::vector<char>> d(m + 1, std::vector<char>(n + 1, 0));
  // No tokens match no characters. The rest of row 0 stays 0, which ties a match to the start of
  // the text.
  d[0][0] = 1;
  for (std::size_t i = 1; i <= m; ++i) {
    for (std::size_t j = 0; j <= n; ++j) {
      const Tok& k = t[i - 1];
      if (k.kind == Tok::Kind::AnyRun) {
        // A star either matches nothing, leaving the result of the tokens before it, or takes one
        // more character after a match that already ended at j - 1.
        d[i][j] = d[i - 1][j] || (j > 0 && d[i][j - 1]);
      } else if (j > 0) {
        // Other tokens use up exactly one character, so column 0 stays 0 for them. The comparison
        // is exact, so s has to be folded already.
        d[i][j] = d[i - 1][j - 1] && (k.kind == Tok::Kind::AnyOne || k.ch == s[j - 1]);
      }
    }
  }
  if (anchored) return d[m][n];
  // Unanchored, the tokens need to match only a prefix: "ab" against "abc" sets d[2][2], which is
  // enough.
  for (std::size_t j = 0; j <= n; ++j)
    if (d[m][j]) return true;
  return false;
}

TEST(Wildcard, AgreesWithReferenceMatcher) {
  // The fixed seed and the plain remainder in place of a library distribution give the same cases
  // on each run, so a failure can be repeated.
  std::mt19937 rng(20261215);
  // The order matters: random_text draws from the first `letters` entries, so 6 allows wildcards
  // in patterns while 3 limits texts to "a", "b" and "A".
  const char alphabet[] = {'a', 'b', 'A', '*', '?', '~'};
  auto random_text = [&](std::size_t max_len, std::size_t letters) {
    std::string s;
    const std::size_t len = rng() % (max_len + 1);
    for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % letters];
    return s;
  };
  for (int iter = 0; iter < 20000; ++iter) {
    const std::string pattern = random_text(7, 6);
    const std::string text = random_text(9, 3);
    const std::vector<Tok> toks = tokenize(pattern);
    const std::vector<char32_t> chars = fold(text);
    ASSERT_EQ(wildcard_match(pattern, text), dp_match(toks, chars, true)) << pattern << " / " << text;
    // Set afresh in each iteration, so each call begins with the full budget.
    uint64_t budget = kMatchBudget;
    ASSERT_EQ(match_from(toks, chars, false, budget), dp_match(toks, chars, false)) << pattern << " / " << text;

    // Find: the first start whose suffix has a matching prefix.
    std::vector<Tok> rest = toks;
    while (!rest.empty() && rest.front().kind == Tok::Kind::AnyRun) rest.erase(rest.begin());
    // Ranges from 0 to one past the length, so a start beyond the end of the text is tried too.
    const std::size_t start = rng() % (chars.size() + 2);
    std::optional<std::size_t> want;
    // Nothing is left when the pattern was empty or only stars; it then matches at start itself,
    // even at the very end of the text.
    if (rest.empty()) {
      if (start <= chars.size()) want = start;
    } else {
      // The first remaining token needs a character, so no match can begin at chars.size() and the
      // loop may stop before it.
      for (std::size_t p = start; p < chars.size() && !want; ++p)
        if (dp_match(rest, std::vector<char32_t>(chars.begin() + static_cast<std::ptrdiff_t>(p), chars.end()), false))
          want = p;
    }
    ASSERT_EQ(wildcard_find(pattern, text, start), want) << pattern << " / " << text << " from " << start;
  }
}

// ASCII texts are compared in place, other texts character by character
// after folding: patterns without "*" over both kinds, with letters whose
// folding leaves ASCII (the Kelvin sign folds to "k", "İ" to "i").
TEST(Wildcard, InPlaceComparisonAgreesWithTheFoldedMatch) {
  std::mt19937 rng(20261217);
  // Neighbouring parts can combine: "~" before "?" gives an escaped question mark, and "~" before
  // "~*" gives an escaped tilde followed by a real star.
  const std::vector<std::string> pattern_parts = {"k", "K", "i", "?", "~?", "~*", "1", " ", "z", "\xc3\xa9", "~"};
  // The escapes are é, É, the Kelvin sign and İ. A text that draws none of them is pure ASCII.
  const std::vector<std::string> text_parts = {"k", "K", "i", "I", "?", "*", "1", " ", "z", "Z",
                                               "\xc3\xa9", "\xc3\x89", "\xe2\x84\xaa", "\xc4\xb0"};
  auto random_text = [&](const std::vector<std::string>& parts, std::size_t max_len) {
    std::string s;
    const std::size_t len = rng() % (max_len + 1);
    for (std::size_t i = 0; i < len; ++i) s += parts[rng() % parts.size()];
    return s;
  };
  for (int iter = 0; iter < 20000; ++iter) {
    const std::string pattern = random_text(pattern_parts, 5);
    const std::string text = random_text(text_parts, 5);
    const std::vector<Tok> toks = tokenize(pattern);
    // wildcard_match_tokens gets the unfolded text and has to ignore case itself, while dp_match
    // needs it folded first.
    ASSERT_EQ(wildcard_match_tokens(toks, text), dp_match(toks, fold(text), true)) << pattern << " / " << text;
  }
}

TEST(Wildcard, BadInputNeverBreaks) {
  // Broken UTF-8: lead bytes without their continuation bytes and stray continuation bytes,
  // followed by a working star.
  const std::string bad = "\xc3\x28\xa0\xa1\xf0\x28\x8c\xbc*";
  // The broken bytes must be read the same way in pattern and text, so that they match each other
  // and the star takes "tail".
  EXPECT_TRUE(wildcard_match(bad, std::string("\xc3\x28\xa0\xa1\xf0\x28\x8c\xbc") + "tail"));
  EXPECT_FALSE(wildcard_find(bad, "", 0));
  EXPECT_EQ(quarn_core::unicode::utf16_length(bad), quarn_core::unicode::utf16_length(bad));
  EXPECT_FALSE(crit(bad).matches(num(1)));
  // One unit for "a" and two for the character above U+FFFF, the same count the 255-unit limit
  // relies on.
  EXPECT_EQ(quarn_core::unicode::utf16_length("a\xf0\x9f\x98\x80"), 3u);
}

}  // namespace
}  // namespace criteria_test
