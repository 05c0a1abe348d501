/*
 * Checks how a number format code is split into sections, tokens and per-section facts such as
 * colour, condition, scale and currency, and how the parsed format then picks a section for a
 * value. Many of the tests compare one section's complete token list, in order, through the small
 * helpers at the top, so an extra or merged token fails them. The later tests put questions to the
 * whole format: which section a value selects, what kind of format it is and whether it shows a
 * date or a time. The last test covers a separate yes-or-no check on the raw code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numfmt/number_format.h"
#include "numfmt/parse.h"

namespace parse_test {

namespace {

using quarn_numfmt::FormatColor;
using quarn_numfmt::NumberFormat;
using quarn_numfmt::Rgb;
using namespace quarn_numfmt::parse;

// Returns the tokens by value because the parsed format is a temporary that ends with the return
// statement. The index must exist: a general code has no sections at all, so it must not be passed
// here.
std::vector<Tok> toks(std::string_view code, std::size_t section = 0) {
  return NumberFormat::parse(code).sections()[section].tokens;
}

// The length test comes first so that b[i] stays in range and a list that is only a prefix of the
// other does not match.
bool same(const std::vector<Tok>& a, const std::vector<Tok>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].eq(b[i])) return false;
  }
  return true;
}

// The run is usually the number of letters, but not for every kind: "eee" expects a year of run 4,
// and AM/PM markers expect 0. The last two fields hold the marker's letters, so the a/P case
// builds its DatePart itself.
Tok date(DateKind k, uint8_t run) { return Tok::date_of(DatePart{k, run, 'A', 'P'}); }

TEST(NumberFormatParse, GeneralCodes) {
  // Blank codes and the word general in any letter case, with or without blanks around it, all end
  // up general. Such a format has no sections, so sections()[0] may only be read once this case is
  // excluded.
  for (const char* code : {"", "  general  ", "GENERAL", "General", "checkbox", " \t "}) {
    const auto f = NumberFormat::parse(code);
    EXPECT_TRUE(f.is_general()) << code;
    EXPECT_TRUE(f.sections().empty()) << code;
    EXPECT_EQ(f.numeric_count(), 0u);
    EXPECT_FALSE(f.has_text_section());
    // The code comes back as it was given, with blanks and letter case kept, not rewritten to
    // "General".
    EXPECT_EQ(f.code(), code);
  }
  // "Checkbox" reads its "h" as an hour and "e" as a year.
  const auto cb = NumberFormat::parse("Checkbox");
  // Unlike general, the word checkbox is matched with its letter case, so a capital C sends it
  // through the ordinary token rules.
  EXPECT_FALSE(cb.is_general());
  EXPECT_EQ(cb.sections()[0].kind, SectionKind::Date);
}

TEST(NumberFormatParse, LongCodesAreGeneralFrom256Characters) {
  EXPECT_TRUE(NumberFormat::parse(std::string(300, '0')).is_general());
  EXPECT_TRUE(NumberFormat::parse(std::string(256, '0')).is_general());
  EXPECT_FALSE(NumberFormat::parse(std::string(255, '0')).is_general());
  // Characters, not bytes: 200 two-byte characters stay a parsed code.
  std::string euros;
  // Each euro sign takes three bytes in UTF-8, so this code is 600 bytes long but only 200
  // characters; a limit counted in bytes would turn it general.
  for (int i = 0; i < 200; ++i) euros += "\xE2\x82\xAC";
  EXPECT_FALSE(NumberFormat::parse(euros).is_general());
}

TEST(NumberFormatParse, Sections) {
  // The empty third section still counts as numeric, which keeps the text section at index 3.
  const auto f = NumberFormat::parse("0;-0;;@");
  EXPECT_EQ(f.sections().size(), 4u);
  EXPECT_EQ(f.numeric_count(), 3u);
  EXPECT_TRUE(f.has_text_section());
  EXPECT_EQ(f.text_index(), 3u);

  // Sections after the fourth are dropped, not merged into it: the last one kept holds "x" and
  // nothing of "z". The size is asserted because the next check indexes it.
  const auto five = NumberFormat::parse("a;b;c;x;z");
  ASSERT_EQ(five.sections().size(), 4u);
  EXPECT_TRUE(same(five.sections()[3].tokens, {Tok::lit("x")}));

  // A semicolon splits sections only in plain position; after a backslash, inside quotes or inside
  // brackets it does not.
  EXPECT_EQ(NumberFormat::parse("0\\;0").sections().size(), 1u);
  EXPECT_EQ(NumberFormat::parse("0\";\"0").sections().size(), 1u);
  EXPECT_EQ(NumberFormat::parse("[<;]0").sections().size(), 1u);

  // A lone @ is a text section, so no numeric section is left for numbers.
  const auto at = NumberFormat::parse("@");
  EXPECT_EQ(at.numeric_count(), 0u);
  EXPECT_TRUE(at.has_text_section());
  const auto two = NumberFormat::parse("0;0");
  EXPECT_EQ(two.numeric_count(), 2u);
  EXPECT_FALSE(two.has_text_section());
  // A fourth section serves text whatever it holds.
  const auto four = NumberFormat::parse("0;0;0;0.0");
  EXPECT_TRUE(four.has_text_section());
  EXPECT_EQ(four.numeric_count(), 3u);
}

TEST(NumberFormatParse, ColoursAndConditions) {
  const auto f = NumberFormat::parse("[Red][>100]0.0;[Blue]0.0");
  const auto& s0 = f.sections()[0];
  EXPECT_EQ(s0.color, FormatColor(FormatColor::Kind::Red));
  ASSERT_TRUE(s0.condition);
  EXPECT_EQ(s0.condition->op, CondOp::Gt);
  EXPECT_EQ(s0.condition->bound, 100);
  EXPECT_EQ(f.sections()[1].color, FormatColor(FormatColor::Kind::Blue));

  const auto c10 = NumberFormat::parse("[Color 10]0").sections()[0].color;
  ASSERT_TRUE(c10);
  EXPECT_EQ(*c10, FormatColor::indexed(10));
  EXPECT_EQ(c10->rgb(), (Rgb{0x00, 0x80, 0x00}));
  // Valid indexes run from 1 to 56. Anything else, including a sign with no digits after it,
  // leaves the section without a colour and the code still parses.
  for (const char* code : {"[Color57]0", "[Color0]0", "[Color-1]0", "[Color+]0", "[Color300]0", "[Colour5]0"}) {
    EXPECT_FALSE(NumberFormat::parse(code).sections()[0].color) << code;
  }
  // The index may carry a plus sign and leading zeros, so +007 is 7, and names match in any letter
  // case with blanks around them.
  EXPECT_EQ(NumberFormat::parse("[COLOR+007]0").sections()[0].color, FormatColor::indexed(7));
  EXPECT_EQ(NumberFormat::parse("[ yellow ]0").sections()[0].color, FormatColor(FormatColor::Kind::Yellow));
  // A later colour in the same section replaces an earlier one.
  EXPECT_EQ(NumberFormat::parse("[Red][Green]0").sections()[0].color, FormatColor(FormatColor::Kind::Green));

  struct Case {
    const char* code;
    std::optional<Condition> cond;
  };
  // The bound is a plain decimal with an optional sign, exponent or leading point, so "1e3" gives
  // 1000 and ".5" gives 0.5. A bound that is absent, has thousands separators or overflows a
  // double, as 1e999 does, yields no condition at all. "=>5" fails because the operator is written
  // the other way round.
  const Case cases[] = {
      {"[<=-1.5]0", Condition{CondOp::Le, -1.5}}, {"[>=1e3]0", Condition{CondOp::Ge, 1000}},
      {"[<>0]0", Condition{CondOp::Ne, 0}},       {"[= 5 ]0", Condition{CondOp::Eq, 5}},
      {"[<.5]0", Condition{CondOp::Lt, 0.5}},     {"[=>5]0", std::nullopt},
      {"[>abc]0", std::nullopt},                  {"[>1,000]0", std::nullopt},
      {"[>1e999]0", std::nullopt},                {"[<]0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberFormat::parse(c.code).sections()[0].condition, c.cond) << c.code;
  }
  // Matching follows floating-point comparison, where NaN differs from every number: "not equal"
  // holds, while "equal" and "at least" do not.
  EXPECT_TRUE(Condition(CondOp::Ne, 1).matches(std::nan("")));
  EXPECT_FALSE(Condition(CondOp::Eq, 1).matches(std::nan("")));
  EXPECT_FALSE(Condition(CondOp::Ge, 1).matches(std::nan("")));
}

TEST(NumberFormatParse, PaletteEnds) {
  EXPECT_EQ(FormatColor::indexed(1).rgb(), (Rgb{0, 0, 0}));
  EXPECT_EQ(FormatColor::indexed(9).rgb(), (Rgb{0x80, 0, 0}));
  EXPECT_EQ(FormatColor::indexed(55).rgb(), (Rgb{0x33, 0x33, 0x99}));
  EXPECT_EQ(FormatColor::indexed(56).rgb(), (Rgb{0x33, 0x33, 0x33}));
  // An index outside the palette can be constructed, but its rgb() is empty, so callers have to
  // test the result before using it.
  EXPECT_FALSE(FormatColor::indexed(0).rgb());
  EXPECT_FALSE(FormatColor::indexed(57).rgb());
  EXPECT_EQ(FormatColor(FormatColor::Kind::Magenta).rgb(), (Rgb{0xFF, 0, 0xFF}));
}

TEST(NumberFormatParse, CurrencyBlocks) {
  // The text between "$" and the hyphen becomes a literal token and marks the section as currency;
  // the part after the hyphen leaves no token.
  const Section s = NumberFormat::parse("[$\xE2\x82\xAC-407]#,##0.00").sections()[0];
  EXPECT_TRUE(s.currency);
  EXPECT_TRUE(s.grouping);
  EXPECT_TRUE(s.tokens[0].eq(Tok::lit("\xE2\x82\xAC")));
  // With nothing before the hyphen the block adds neither a token nor the currency mark, and the
  // tokens equal those of a bare "h:mm".
  const Section t = NumberFormat::parse("[$-409]h:mm").sections()[0];
  EXPECT_FALSE(t.currency);
  EXPECT_TRUE(same(t.tokens, {date(DateKind::Hour, 1), Tok::lit(":"), date(DateKind::Minute, 2)}));
  // A currency sign counts even when it is quoted or escaped.
  EXPECT_TRUE(NumberFormat::parse("\"\xC2\xA3\"0").sections()[0].currency);
  EXPECT_TRUE(NumberFormat::parse("\\$0").sections()[0].currency);
  EXPECT_FALSE(NumberFormat::parse("\xC2\xA4 0").sections()[0].currency);  // generic sign
  // Without a hyphen the whole rest of the block is the literal, its trailing blank included.
  EXPECT_TRUE(same(toks("[$USD ]0"), {Tok::lit("USD "), Tok::digit_of('0')}));
}

TEST(NumberFormatParse, DateTokens) {
  // "mm" is ambiguous: it means minutes after an hour or before a second, and months otherwise.
  // The cases that follow cover both directions, so the parser has to look back as well as ahead.
  EXPECT_TRUE(same(toks("h:mm"), {date(DateKind::Hour, 1), Tok::lit(":"), date(DateKind::Minute, 2)}));
  EXPECT_TRUE(same(toks("mm/dd/yy"), {date(DateKind::Month, 2), Tok::lit("/"), date(DateKind::Day, 2), Tok::lit("/"),
                                      date(DateKind::Year, 2)}));
  EXPECT_TRUE(same(toks("mm:ss"), {date(DateKind::Minute, 2), Tok::lit(":"), date(DateKind::Second, 2)}));
  EXPECT_TRUE(same(toks("[h]:mm"), {date(DateKind::ElapsedHours, 1), Tok::lit(":"), date(DateKind::Minute, 2)}));
  // Three letters can only be a month name, so the hour before them does not turn them into
  // minutes.
  EXPECT_TRUE(same(toks("h mmm"), {date(DateKind::Hour, 1), Tok::lit(" "), date(DateKind::Month, 3)}));
  // The point is absorbed into the sub-second token, whose run is the number of zeros; no literal
  // "." remains.
  EXPECT_TRUE(same(toks("ss.000"), {date(DateKind::Second, 2), date(DateKind::SubSecond, 3)}));
  // Brackets make the unit elapsed time in either letter case, and a bracketed M is always
  // minutes, never a month.
  EXPECT_TRUE(same(toks("[HH]:[MM]:[ss]"), {date(DateKind::ElapsedHours, 2), Tok::lit(":"),
                                             date(DateKind::ElapsedMinutes, 2), Tok::lit(":"),
                                             date(DateKind::ElapsedSeconds, 2)}));
  EXPECT_TRUE(same(toks("h AM/PM a/P"), {date(DateKind::Hour, 1), Tok::lit(" "), Tok::date_of({DateKind::AmPm, 0, 'A', 'P'}),
                                          Tok::lit(" "), Tok::date_of({DateKind::AP, 0, 'a', 'P'})}));
  // In a date section other placeholders turn literal.
  EXPECT_TRUE(same(toks("d# 0%"), {date(DateKind::Day, 1), Tok::lit("# 0%")}));
  EXPECT_TRUE(same(toks("eee"), {date(DateKind::Year, 4)}));

  // An E without a sign after it reads as a year and makes the whole section a date. The sign is
  // what makes it an exponent.
  const Section e00 = NumberFormat::parse("0.00E00").sections()[0];
  EXPECT_EQ(e00.kind, SectionKind::Date);
  const Section e = NumberFormat::parse("0.00E+00").sections()[0];
  EXPECT_EQ(e.kind, SectionKind::Number);
  EXPECT_TRUE(e.exponent);
}

TEST(NumberFormatParse, NumberAnalysis) {
  // The two commas do different work: the one between placeholders turns on grouping, the one
  // after the last placeholder adds 1 to scale, which stands for a division by 1000.
  const Section g = NumberFormat::parse("#,##0,").sections()[0];
  EXPECT_TRUE(g.grouping);
  EXPECT_EQ(g.scale, 1);
  EXPECT_EQ(NumberFormat::parse("0.0,,").sections()[0].scale, 2);
  // A comma before the first placeholder neither groups nor scales; it is printed.
  EXPECT_TRUE(same(toks(",0"), {Tok::lit(","), Tok::digit_of('0')}));

  const Section fr = NumberFormat::parse("# ?/8").sections()[0];
  EXPECT_TRUE(fr.fraction);
  // The denominator token carries its digits as text, so the lambda sets that field after creating
  // the token.
  EXPECT_TRUE(same(fr.tokens, {Tok::digit_of('#'), Tok::lit(" "), Tok::digit_of('?'), Tok::of(TokKind::Slash),
                               [] { Tok d = Tok::of(TokKind::Denom); d.text = "8"; return d; }()}));
  // A decimal point rules out a fraction, so the slash and the 4 fall back to literals, and they
  // stay two separate tokens.
  const Section pf = NumberFormat::parse("0.0/4").sections()[0];
  EXPECT_FALSE(pf.fraction);
  EXPECT_TRUE(same(pf.tokens, {Tok::digit_of('0'), Tok::of(TokKind::Point), Tok::digit_of('0'), Tok::lit("/"),
                               Tok::lit("4")}));
  // A second point and an exponent before any digit are literal.
  EXPECT_TRUE(same(toks("0.0.0"), {Tok::digit_of('0'), Tok::of(TokKind::Point), Tok::digit_of('0'), Tok::lit("."),
                                   Tok::digit_of('0')}));
  EXPECT_TRUE(same(toks("E+0"), {Tok::lit("E+"), Tok::digit_of('0')}));
  EXPECT_EQ(NumberFormat::parse("0%%").sections()[0].percent, 2);
  // Trailing escapes and fills are dropped; an unterminated quote runs to the end.
  EXPECT_TRUE(same(toks("0\\"), {Tok::digit_of('0')}));
  EXPECT_TRUE(same(toks("0*"), {Tok::digit_of('0')}));
  EXPECT_TRUE(same(toks("0_"), {Tok::digit_of('0')}));
  // The semicolon is swallowed by the open quote, so it starts no second section.
  EXPECT_TRUE(same(toks("0\"ab;c"), {Tok::digit_of('0'), Tok::lit("ab;c")}));
  // An underscore and the character after it become one blank, whatever that character is in this
  // case.
  EXPECT_TRUE(same(toks("0_)"), {Tok::digit_of('0'), Tok::lit(" ")}));
  // An unknown bracket block vanishes whole, whereas a stray closing bracket is printed.
  EXPECT_TRUE(same(toks("[bogus]0]"), {Tok::digit_of('0'), Tok::lit("]")}));
  // An opening bracket that is never closed is printed, and parsing goes on right after it.
  EXPECT_TRUE(same(toks("[0"), {Tok::lit("["), Tok::digit_of('0')}));
}

TEST(NumberFormatParse, TextAndGeneralSections) {
  const Section t = NumberFormat::parse("\"in: \"@*-").sections()[0];
  EXPECT_EQ(t.kind, SectionKind::Text);
  EXPECT_TRUE(t.has_at);
  EXPECT_TRUE(t.has_fill);
  // The word General takes over the section: placeholders before it no longer show digits and turn
  // into the literal "0.0 ".
  const Section g = NumberFormat::parse("0.0 General").sections()[0];
  EXPECT_EQ(g.kind, SectionKind::General);
  EXPECT_TRUE(same(g.tokens, {Tok::lit("0.0 "), Tok::of(TokKind::General)}));
}

TEST(NumberFormatParse, Select) {
  const auto two = NumberFormat::parse("0;[Red]0");
  auto s = two.select(-5);
  ASSERT_TRUE(s);
  // The addresses are compared, so the selection points into the format's own sections. The format
  // must outlive it, which is why these formats are named variables.
  EXPECT_EQ(s->section, &two.sections()[1]);
  // A second section chosen for negatives is expected to write its own sign, so the renderer must
  // not add one. With a single section, as below, the minus has to be added.
  EXPECT_FALSE(s->shows_sign);
  const auto one = NumberFormat::parse("0");
  s = one.select(-5);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->shows_sign);
  // 5 meets neither condition and no unconditional section is left, so nothing is selected.
  EXPECT_FALSE(NumberFormat::parse("[>10]0;[<0]0").select(5));
  const auto three = NumberFormat::parse("0;0;0");
  EXPECT_EQ(three.select(0)->section, &three.sections()[2]);
  EXPECT_TRUE(three.select(0)->shows_sign);
  const auto cond = NumberFormat::parse("[>=100]0;0");
  EXPECT_EQ(cond.select(150)->section, &cond.sections()[0]);
  EXPECT_FALSE(cond.select(150)->shows_sign);
  EXPECT_EQ(cond.select(5)->section, &cond.sections()[1]);
  // Only the second section has a condition here: -1 satisfies it, and 1 goes to the unconditional
  // first section.
  const auto only_c1 = NumberFormat::parse("0;[<0]0;0");
  EXPECT_EQ(only_c1.select(-1)->section, &only_c1.sections()[1]);
  EXPECT_EQ(only_c1.select(1)->section, &only_c1.sections()[0]);
  EXPECT_FALSE(NumberFormat::parse("[>1]0").select(0));
  EXPECT_FALSE(NumberFormat::parse("@").select(0));
}

TEST(NumberFormatParse, KindIsDateAndDateShape) {
  struct Case {
    const char* code;
    int kind;
  };
  // Every number from 0 to 11 appears at least once. "0 General" counts as General although it
  // begins with a digit placeholder.
  const Case cases[] = {{"General", 0}, {"0.00", 1},  {"$#,##0", 2},  {"_(* #,##0_)", 3},
                        {"d-mmm", 4},   {"h:mm", 5},  {"0%", 6},      {"# ?/?", 7},
                        {"0.0E+0", 8},  {"@", 9},     {"00000", 10},  {"abc", 11},
                        {"[<=9999999]###-####;(###) ###-####", 10},   {"0 General", 0}};
  for (const auto& c : cases) EXPECT_EQ(NumberFormat::parse(c.code).kind(), c.kind) << c.code;

  EXPECT_TRUE(NumberFormat::parse("yyyy").is_date());
  // The text section is left out of the question, so a year there does not make the format a date.
  EXPECT_FALSE(NumberFormat::parse("0;0;0;yyyy").is_date());
  using Shape = NumberFormat::DateShape;
  // The first flag of Shape tells whether a date is shown, the second whether a time of day is.
  EXPECT_EQ(NumberFormat::parse("yyyy-mm-dd").date_shape(1), (Shape{true, false}));
  EXPECT_EQ(NumberFormat::parse("yyyy-mm-dd hh:mm").date_shape(1), (Shape{true, true}));
  EXPECT_EQ(NumberFormat::parse("h:mm AM/PM").date_shape(1), (Shape{false, true}));
  // Elapsed time is neither a date nor a time of day, so it has no shape.
  EXPECT_FALSE(NumberFormat::parse("[h]:mm").date_shape(1));
  // The shape belongs to the section the value selects: 1 takes the number section and has none,
  // while -1 takes "yyyy".
  EXPECT_FALSE(NumberFormat::parse("0;yyyy").date_shape(1));
  EXPECT_EQ(NumberFormat::parse("0;yyyy").date_shape(-1), (Shape{true, false}));
}

TEST(NumberFormatParse, InvalidUtf8BecomesReplacementCharacters) {
  // The stray byte outside the quotes and the cut-off sequence inside them each become U+FFFD and
  // join into one literal, while code() keeps the original bytes.
  const auto f = NumberFormat::parse("0\xFF\"\xC3\"");
  EXPECT_EQ(f.code(), "0\xFF\"\xC3\"");
  EXPECT_TRUE(same(f.sections()[0].tokens, {Tok::digit_of('0'), Tok::lit("\xEF\xBF\xBD\xEF\xBF\xBD")}));
}

// This check is narrower than parsing, which accepts an unclosed bracket such as "[0" and prints
// it. An unclosed quote passes here, and so does a letter that follows a backslash, an underscore
// or an asterisk, because it is then literal, padding or fill.
TEST(NumberFormatParse, WellFormedCodes) {
  // Codes a user may give: letters only as format tokens, brackets closed.
  for (const char* code :
       {"General", "GENERAL", "0.00", "#,##0.00_);[Red]\\(#,##0.00\\)", "0.0%", "0.00E+00", "0e-0", "@", ";;;",
        "[$-F800]dddd, mmmm dd, yyyy", "[$-F400]h:mm:ss AM/PM", "h:mm a/p", "[hh]:mm:ss", "dd\\-mmm\\-yyyy",
        "yyyy\\-mm\\-dd\\Thh:mm", "0\" units\"", "\"Total: \"0", "0 \"unclosed quote", "[$\xE2\x82\xAC-2]\\ #,##0.00",
        "[$-411]ggge\"\xE5\xB9\xB4\"m\"\xE6\x9C\x88\"d\"\xE6\x97\xA5\";@", "yyyy\xE5\xB9\xB4m\xE6\x9C\x88",
        "[>999999]#,,\"M\";#", "_(* #,##0_)", "*x0",
        "[DBNum1][$-804]General", "bbbb/mm/dd", "aaaa", "# ?/?", "0.0_x", ""})
    EXPECT_TRUE(well_formed(code)) << code;
  // A name that is not a listed one, letters outside quotes, unclosed brackets.
  for (const char* code : {"Percent", "Percentage %", "0.0%%%;;;[[", "0 kg", "[Red0", "0x", "Number format",
                           "[$-409]0 USD", "0.00;[Blue"})
    EXPECT_FALSE(well_formed(code)) << code;
}

}  // namespace
}  // namespace parse_test
