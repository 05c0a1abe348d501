// The conditional look of cells: rule tests, merged overrides, scales, bars,
// icons and date periods.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calc/recalc/evaluate.h"
#include "core/value.h"
#include "engine/base/cf.h"
#include "model/features/cond_format.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::testing {
namespace cf_test {
namespace {

namespace features = quarn_model::features;
using cf::CfCache;
using cf::CfLook;
using quarn_core::CellError;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Workbook;
using quarn_model::style::Color;
using quarn_model::style::PatternType;
using quarn_model::style::Rgb;
using quarn_model::style::Style;
using quarn_model::features::CfValueKind;

// The text must be a valid A1 reference, because the parse result is dereferenced without a check.
RangeRef rng(const char* a1) { return *RangeRef::parse(a1); }

Style bold() {
  Style s;
  s.font.bold = true;
  return s;
}

// A1, A2, ... of the first sheet hold the values; one rule over them.
Workbook column(const std::vector<Value>& values, features::CfRule rule, const char* range = nullptr) {
  // The first sheet is the one a new workbook already has, so every look in the tests that use
  // this helper asks for sheet 0.
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  for (std::size_t i = 0; i < values.size(); ++i) sh.set_value(static_cast<std::uint32_t>(i), 0, values[i]);
  features::CondFormat c;
  // Without a range the rule covers A1 down to the last value, so values must not be empty then:
  // size() - 1 would wrap around. The corners are zero-based {row, column} pairs, so five values
  // give {0, 0} to {4, 0}, which is A1:A5.
  c.ranges = {range ? rng(range) : RangeRef{{0, 0}, {static_cast<std::uint32_t>(values.size() - 1), 0}}};
  c.rule = std::move(rule);
  sh.cond_formats.push_back(std::move(c));
  return wb;
}

// Which rows of column A the rule's style reaches.
std::vector<bool> matches(const Workbook& wb, std::size_t rows) {
  // One cache answers for all the rows, so figures a rule needs from its whole range (duplicates,
  // averages, ranks) are asked for repeatedly through the same object.
  CfCache cache;
  std::vector<bool> out;
  // Any look counts as a match here, whatever it holds, so this suits the rules that carry a
  // style; scales, bars and icons are checked field by field in their own tests.
  for (std::uint32_t r = 0; r < rows; ++r) out.push_back(cache.look(wb, 0, r, 0).has_value());
  return out;
}

Value n(double x) { return Value::number(x); }
Value t(const char* s) { return Value::text(s); }

TEST(CfLook, NoRuleNoLook) {
  Workbook plain;
  plain.sheet_mut(0)->set_value(0, 0, n(1));
  CfCache cache;
  EXPECT_FALSE(cache.look(plain, 0, 0, 0));
  // The workbook has no sheet 5: an index past the last sheet must give no look rather than fail.
  EXPECT_FALSE(cache.look(plain, 5, 0, 0));
  Workbook wb = column({n(1)}, {features::CfNoBlanks{bold()}});
  // The same cache has just answered "no look" for cell A1 of another workbook, so this also
  // checks that the earlier answer is not carried over to this one.
  EXPECT_TRUE(cache.look(wb, 0, 0, 0));
  EXPECT_FALSE(cache.look(wb, 0, 0, 1));  // outside the rule's range
}

TEST(CfLook, StyleRuleTests) {
  using features::CfOperator;
  // One value of each kind the text, blank and error rules must tell apart: text, an error, spaces
  // alone, an empty cell and lower-case text. Text is matched without regard to case, so "b" is
  // found in "ABC". Spaces alone count as blank. The error contains no text, so it fails
  // "contains" and passes "not contains".
  const std::vector<Value> mixed = {t("ABC"), Value::error(CellError::Div0), t("  "), Value(), t("xbc")};
  // Some results need arithmetic. Ten percent of five numbers is half a cell, yet one cell is
  // still marked. In the deviation cases the mean is 5 and the population standard deviation 2, so
  // 9 lies above 7 and 2 below 3, while 7 itself is not above. "Between" is given its bounds as 8
  // and 2 and must take them in either order. An empty cell is neither duplicate nor unique.
  struct Case {
    const char* name;
    std::vector<Value> values;
    // Operands of the cell comparisons are formula texts, which is why a text operand carries its
    // own quotes and "$A$3" is read as a cell.
    features::CfRule rule;
    std::vector<bool> want;
  } cases[] = {
      {"contains", mixed, {features::CfContainsText{"b", bold()}}, {true, false, false, false, true}},
      {"not contains", mixed, {features::CfNotContainsText{"b", bold()}}, {false, true, true, true, false}},
      {"begins", mixed, {features::CfBeginsWith{"ab", bold()}}, {true, false, false, false, false}},
      {"ends", mixed, {features::CfEndsWith{"C", bold()}}, {true, false, false, false, true}},
      {"blanks", mixed, {features::CfBlanks{bold()}}, {false, false, true, true, false}},
      {"no blanks", mixed, {features::CfNoBlanks{bold()}}, {true, true, false, false, true}},
      {"errors", mixed, {features::CfErrors{bold()}}, {false, true, false, false, false}},
      {"no errors", mixed, {features::CfNoErrors{bold()}}, {true, false, true, true, true}},
      {"duplicate", {t("a"), t("A"), t("b"), Value()}, {features::CfDuplicate{bold()}}, {true, true, false, false}},
      {"unique", {t("a"), t("A"), t("b"), Value()}, {features::CfUnique{bold()}}, {false, false, true, false}},
      {"top 10%", {n(1), n(2), n(3), n(4), n(5)}, {features::CfTop10{false, true, 10, bold()}},
       {false, false, false, false, true}},
      {"bottom 2", {n(1), n(2), n(3), t("x")}, {features::CfTop10{true, false, 2, bold()}}, {true, true, false, false}},
      {"above sd", {n(2), n(4), n(4), n(4), n(5), n(5), n(7), n(9)}, {features::CfAboveAverage{false, false, 1, bold()}},
       {false, false, false, false, false, false, false, true}},
      {"below sd", {n(2), n(4), n(4), n(4), n(5), n(5), n(7), n(9)}, {features::CfAboveAverage{true, false, 1, bold()}},
       {true, false, false, false, false, false, false, false}},
      {"average or equal", {n(1), n(2), n(3)}, {features::CfAboveAverage{false, true, 0, bold()}}, {false, true, true}},
      {"between", {n(1), n(5), n(10), Value::error(CellError::NA)},
       {features::CfCellIs{CfOperator::Between, "8", "2", bold()}}, {false, true, false, false}},
      {"not between", {n(1), n(5)}, {features::CfCellIs{CfOperator::NotBetween, "2", "8", bold()}}, {true, false}},
      {"greater than a cell", {n(1), n(5), n(3)}, {features::CfCellIs{CfOperator::Greater, "$A$3", {}, bold()}},
       {false, true, false}},
      {"equal text", {t("yes"), t("no")}, {features::CfCellIs{CfOperator::Equal, "\"YES\"", {}, bold()}}, {true, false}},
  };
  for (const auto& c : cases) {
    Workbook wb = column(c.values, c.rule);
    EXPECT_EQ(matches(wb, c.values.size()), c.want) << c.name;
  }
}

TEST(CfLook, ExpressionsMoveFromTheCorner) {
  // Rows and columns are zero-based, first the cell the formula was written for, then the cell it
  // moves to. From B2 to B3 is one row down, so A1 becomes A2. A moved formula comes back without
  // its "=", while one that does not move comes back as it was.
  EXPECT_EQ(cf::relative("=A1>5", 1, 1, 2, 1), "A2>5");
  EXPECT_EQ(cf::relative("=A1>5", 1, 1, 1, 1), "=A1>5");
  // Three rows down and two columns right: $A$1 is fixed, and in B$2 the column alone moves, from
  // B to D.
  EXPECT_EQ(cf::relative("$A$1+B$2", 0, 0, 3, 2), "$A$1+D$2");
  // A text that does not parse has no references to move and is returned unchanged.
  EXPECT_EQ(cf::relative("=1+", 0, 0, 3, 2), "=1+");
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 10; ++r) sh.set_value(r, 0, n(r));  // A1..A10 = 0..9
  features::CondFormat c;
  c.ranges = {rng("B2:B10")};
  // The formula is written for the range's top left cell, B2, so each cell in column B tests the
  // cell one row up and one column left.
  c.rule = {features::CfExpression{"A1>5", bold()}};
  sh.cond_formats.push_back(c);
  CfCache cache;
  EXPECT_FALSE(cache.look(wb, 0, 2, 1));  // B3 tests A2 (1)
  EXPECT_TRUE(cache.look(wb, 0, 7, 1));   // B8 tests A7 (6)
}

// A rule counting its own range in every cell (duplicates by COUNTIF)
// shares what it reads across the cells, and each cell gets its own answer.
TEST(CfLook, CountifOverTheRuleRangeInEveryCell) {
  std::vector<Value> values;
  // Multiples of three keep their own value and the others fall into 0 to 6, so both outcomes
  // occur: 9 appears once, while 6 appears at i = 6 and again at i = 13.
  for (int i = 0; i < 120; ++i) values.push_back(i % 3 == 0 ? n(i) : n(i % 7));
  // The counted range is absolute and stays put, while A1 moves with the cell. A cell always
  // counts itself, so a duplicate needs a count above 1.
  Workbook wb = column(values, {features::CfExpression{"COUNTIF($A$1:$A$120,A1)>1", bold()}});
  const std::vector<bool> got = matches(wb, 120);
  for (int i = 0; i < 120; ++i) {
    const double x = values[static_cast<std::size_t>(i)].as_number();
    // The expected count comes straight from the vector, so the check does not depend on the
    // COUNTIF under test.
    const auto times = std::count_if(values.begin(), values.end(), [&](const Value& v) { return v.as_number() == x; });
    EXPECT_EQ(got[static_cast<std::size_t>(i)], times > 1) << i;
  }
}

// A rule's formula is parsed once and moved to each cell, its aggregates
// over fixed ranges computed once: every cell gets what evaluating the
// formula's text moved to it gives, for relative, mixed and absolute
// references, aggregates over fixed and moving ranges, names, references
// moved off the grid, and texts that do not parse.
TEST(CfLook, RuleFormulasMovedToEachCellAsTheirText) {
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  // The values run from 0 to 10 and differ between neighbours, so a reference moved by the wrong
  // amount is likely to change some answer.
  for (std::uint32_t r = 0; r < 40; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) sh.set_value(r, c, n(static_cast<double>((r * 7 + c * 3) % 11)));
  // A text in C6 and an error in B10 put non-numbers inside the ranges that are aggregated; an
  // error in a summed range makes the whole sum an error.
  sh.set_value(5, 2, t("x"));
  sh.set_value(9, 1, Value::error(CellError::Div0));
  // The name has no sheet scope and points to A3, which holds 14 % 11 = 3, so "A1>Limit" means
  // above 3.
  wb.names.push_back({"Limit", std::nullopt, "$A$3", "", false});
  // The leading "=" is optional in a rule, so both forms appear. ROW() holds no reference to move
  // and still differs by cell, so it must be evaluated at the cell's own position.
  const std::vector<std::string> formulas = {
      "AND(A1>4,SUM($A$1:$D$40)>0)", "=SUM($A$1:$D$40)>A1*40", "A1>AVERAGE($A$1:$A$40)",
      "SUM(A1:B2)>10",               "SUM($A1:$A3)>12",        "COUNTIF($A$1:$D$40,A1)>13",
      "MAX($B$1:$B$40)=B1",          "SUM($A$1:$D$40,A1)>400", "A1>Limit",
      "SUM(Sheet1!$C$1:$C$40)>A1",   "=1+",                    "==A1>3",
      "B1>SUM($C$1:$C$40)/100",      "SUM($B$1:$B$40)>0",      "ROW()>20",
      "OFFSET(A1,-1,0)>3"};
  for (const std::string& f : formulas) {
    SCOPED_TRACE(f);
    // Each formula gets a fresh copy, so its rule is the sole one on the sheet and a failure
    // points to that formula.
    Workbook book = wb;
    features::CondFormat c;
    c.ranges = {rng("B2:D40")};
    c.rule = {features::CfExpression{f, bold()}};
    book.sheet_mut(0)->cond_formats.push_back(c);
    // The cache lives across all the cells of the range; a new one per cell would not test what is
    // shared between them.
    CfCache cache;
    for (std::uint32_t r = 1; r < 40; ++r)
      for (std::uint32_t col = 1; col < 4; ++col) {
        // The expected answer takes the slow way: the text is moved from the corner B2 (1, 1) to
        // the cell and evaluated afresh there.
        const Value by_text =
            quarn_calc::recalc::evaluate(book, 0, r, col, cf::relative(f, 1, 1, r, col));
        const auto b = by_text.to_bool();
        // A result that cannot be read as true or false counts as no match, the same as false.
        EXPECT_EQ(cache.look(book, 0, r, col).has_value(), b && *b) << r << "," << col;
      }
  }
}

// Rules after a matching one that could add nothing to the look are not
// needed for it: the look is the one every rule tested would give, those
// that add a property still add it, and a rule that stops the others
// still stops them when it matches.
TEST(CfLook, RulesThatCouldAddNothingLeaveTheLook) {
  Workbook wb;
  auto& sh = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 6; ++r) sh.set_value(r, 0, n(r));
  Style italic;
  italic.font.italic = true;
  Style both = bold();
  both.font.italic = true;
  // Rules are pushed in priority order, and a lower number is applied earlier.
  const auto rule = [&](const char* formula, const Style& style, std::uint32_t priority, bool stop) {
    features::CondFormat c;
    c.ranges = {rng("A1:A6")};
    c.rule = {features::CfExpression{formula, style}};
    c.priority = priority;
    c.stop_if_true = stop;
    sh.cond_formats.push_back(c);
  };
  rule("A1>=2", bold(), 1, false);
  rule("A1>=0", bold(), 2, false);    // adds nothing where the first matched
  rule("A1>=4", both, 3, false);      // adds italic
  rule("A1=3", bold(), 4, true);      // stops the rest where it matches
  rule("A1>=3", italic, 5, false);
  CfCache cache;
  // Pairs of bold and italic for A1 to A6, which hold 0 to 5. In A4 (3) the fourth rule matches
  // and stops the fifth, so no italic. In A5 (4) the third rule adds italic to the bold of the
  // first.
  const std::vector<std::pair<bool, bool>> want = {{true, false}, {true, false}, {true, false},
                                                   {true, false}, {true, true},  {true, true}};
  for (std::uint32_t r = 0; r < 6; ++r) {
    const auto look = cache.look(wb, 0, r, 0);
    ASSERT_TRUE(look && look->style_overrides) << r;
    EXPECT_EQ(look->style_overrides->font.bold, want[r].first) << r;
    EXPECT_EQ(look->style_overrides->font.italic, want[r].second) << r;
  }
}

TEST(CfLook, PrioritiesMergeAndStop) {
  Workbook wb = column({n(1)}, {features::CfNoBlanks{}});
  auto& sh = *wb.sheet_mut(0);
  Style first = bold();
  // Both styles set a fill, so the two rules conflict here, while bold, italic and the number
  // format are each set by one of them.
  first.fill = {PatternType::Solid, Color::rgb(0xFF0000), Color()};
  Style second;
  second.font.italic = true;
  second.fill = {PatternType::Solid, Color::rgb(0x0000FF), Color()};
  second.num_fmt = quarn_model::NumFmt("0.00");
  sh.cond_formats[0].rule = {features::CfNoBlanks{second}};
  sh.cond_formats[0].priority = 2;
  features::CondFormat top;
  top.ranges = {rng("A1")};
  top.rule = {features::CfNoErrors{first}};
  // This rule is added last but has the lower number, so the test shows that priority decides and
  // not the place in the list.
  top.priority = 1;
  sh.cond_formats.push_back(top);
  auto look = CfCache().look(wb, 0, 0, 0);
  ASSERT_TRUE(look && look->style_overrides);
  // The conflicting fill comes from priority 1; properties it leaves unset are filled in from
  // priority 2.
  EXPECT_EQ(look->style_overrides->fill.fg, Color::rgb(0xFF0000));
  EXPECT_TRUE(look->style_overrides->font.bold && look->style_overrides->font.italic);
  EXPECT_EQ(look->style_overrides->num_fmt.code(), "0.00");

  // Stop if true keeps a lower-priority colour scale away.
  features::CondFormat scale;
  scale.ranges = {rng("A1")};
  scale.rule = {features::CfColorScale{{{CfValueKind::min(), Color::rgb(0)}, {CfValueKind::max(), Color::rgb(0xFFFFFF)}}}};
  scale.priority = 3;
  sh.cond_formats.push_back(scale);
  // Each look uses a new cache, so nothing kept from before the rules were changed can answer.
  EXPECT_TRUE(CfCache().look(wb, 0, 0, 0)->scale_color);
  // Index 1 is the priority 1 rule, which matches because A1 holds no error; the scale at priority
  // 3 is then not reached.
  sh.cond_formats[1].stop_if_true = true;
  EXPECT_FALSE(CfCache().look(wb, 0, 0, 0)->scale_color);
}

TEST(CfLook, ColourScales) {
  const features::CfRule two{features::CfColorScale{
      {{CfValueKind::min(), Color::rgb(0xFF0000)}, {CfValueKind::max(), Color::rgb(0x00FF00)}}}};
  Workbook wb = column({n(0), n(5), n(10), t("x")}, two);
  CfCache cache;
  EXPECT_EQ(cache.look(wb, 0, 0, 0)->scale_color, (Rgb{255, 0, 0}));
  // 5 is halfway between 0 and 10, so red and green are both 127.5, rounded up to 128.
  EXPECT_EQ(cache.look(wb, 0, 1, 0)->scale_color, (Rgb{128, 128, 0}));
  EXPECT_EQ(cache.look(wb, 0, 2, 0)->scale_color, (Rgb{0, 255, 0}));
  EXPECT_FALSE(cache.look(wb, 0, 3, 0));  // text: the scale does not apply
  // Each stop uses another kind of threshold. The 50th percentile of 0, 10, 20 and 60 is 15,
  // midway between 10 and 20, and the middle stop's unset colour is taken as white.
  const features::CfRule three{features::CfColorScale{{{CfValueKind::min(), Color::rgb(0x000000)},
                                                       {CfValueKind::percentile(50), Color()},
                                                       {CfValueKind::number(100), Color::theme(4, 0)}}}};
  Workbook wb3 = column({n(0), n(10), n(20), n(60)}, three);
  CfCache c3;
  EXPECT_EQ(c3.look(wb3, 0, 1, 0)->scale_color, (Rgb{170, 170, 170}));  // 10 of 0..15 toward white
  // 60 lies between the middle (15, white) and 100 (theme 4, #156082).
  EXPECT_EQ(c3.look(wb3, 0, 3, 0)->scale_color, (Rgb{131, 171, 189}));
}

TEST(CfLook, DataBarsAndIcons) {
  features::CfDataBar bar;
  bar.show_value = false;
  Workbook wb = column({n(50), n(100)}, {bar});
  CfCache cache;
  auto look = cache.look(wb, 0, 0, 0);
  // 50 is half of 100, and the result equals 0.1 + 0.9 * 0.5. The bar is thus measured from 0 and
  // not from the lowest value, 50, which would otherwise have the shortest bar.
  EXPECT_FLOAT_EQ(look->bar->fraction, 0.55f);
  // The rule sets no colour, so this is the default one.
  EXPECT_EQ(look->bar->color, (Rgb{99, 142, 198}));
  EXPECT_TRUE(look->hide_value);
  EXPECT_FLOAT_EQ(cache.look(wb, 0, 1, 0)->bar->fraction, 1.0f);
  Workbook neg = column({n(-10), n(0), n(10)}, {features::CfDataBar{}});
  CfCache cn;
  EXPECT_FLOAT_EQ(cn.look(neg, 0, 0, 0)->bar->fraction, 0.0f);
  // With negative values the scale starts at the lowest, so 0 is halfway from -10 to 10 and again
  // gives 0.55, while -10 itself gets no length.
  EXPECT_FLOAT_EQ(cn.look(neg, 0, 1, 0)->bar->fraction, 0.55f);

  for (bool reverse : {false, true}) {
    // No thresholds are given, so the set's defaults apply, and 0, 50 and 100 fall into the three
    // icons in turn.
    Workbook icons = column({n(0), n(50), n(100)}, {features::CfIconSet{"3Arrows", {}, reverse, true}});
    CfCache ci;
    const std::uint32_t want[] = {0, 1, 2};
    for (std::uint32_t r = 0; r < 3; ++r) {
      auto l = ci.look(icons, 0, r, 0);
      ASSERT_TRUE(l && l->icon);
      EXPECT_EQ(l->icon->first, "3Arrows");
      // Reversing turns the index round within the set of three: 0 becomes 2, and 1 stays.
      EXPECT_EQ(l->icon->second, reverse ? 2 - want[r] : want[r]) << r;
    }
  }
  // Thresholds given for all three icons: the first is not used.
  Workbook given = column({n(1), n(6)}, {features::CfIconSet{"3Flags",
                                                              {CfValueKind::number(100), CfValueKind::number(5),
                                                               CfValueKind::formula("=2*5")},
                                                              false, false}});
  CfCache cg;
  // 1 is below the second threshold, 5, so it gets the first icon even though the first threshold
  // is 100.
  EXPECT_EQ(cg.look(given, 0, 0, 0)->icon->second, 0u);
  // 6 reaches 5 but not the third threshold, which the formula =2*5 makes 10.
  EXPECT_EQ(cg.look(given, 0, 1, 0)->icon->second, 1u);
  EXPECT_TRUE(cg.look(given, 0, 1, 0)->hide_value);
  // A threshold a value must pass, not reach: 5 stays below it, 10 passes
  // the other, which 10 reaches.
  features::CfIconSet above{"3Flags", {CfValueKind::number(0), CfValueKind::number(5), CfValueKind::number(10)}, false,
                            true};
  // The field works as bits, one for each threshold: 2 is the bit of index 1, the threshold 5.
  // With it set, 5 falls back to icon 0, while 10 still gets icon 2 because the threshold at index
  // 2 is met by equality.
  for (std::uint32_t strict : {0u, 2u}) {
    above.above_only = strict;
    Workbook w = column({n(5), n(10)}, {above});
    CfCache c;
    EXPECT_EQ(c.look(w, 0, 0, 0)->icon->second, strict ? 0u : 1u) << strict;
    EXPECT_EQ(c.look(w, 0, 1, 0)->icon->second, 2u) << strict;
  }
}

TEST(CfLook, Thresholds) {
  cf::RuleStats st;
  // The numbers are given in ascending order, which the minimum, maximum and percentile are read
  // from.
  st.sorted_numbers = {10, 20, 30, 40};
  Workbook wb;
  // Percent 50 is 10 + 0.5 * (40 - 10) = 25, and percentile 50 is midway between 20 and 30, also
  // 25. A percentile past 100 is held at the maximum. Formula results become numbers: " 3 " is
  // read as 3, TRUE as 1, an array gives its first element, and other text or an error gives 0.
  const std::pair<CfValueKind, double> cases[] = {
      {CfValueKind::min(), 10},          {CfValueKind::max(), 40},           {CfValueKind::number(7), 7},
      {CfValueKind::percent(50), 25},    {CfValueKind::percentile(50), 25},  {CfValueKind::percentile(150), 40},
      {CfValueKind::formula("=\" 3 \""), 3}, {CfValueKind::formula("TRUE"), 1}, {CfValueKind::formula("\"x\""), 0},
      {CfValueKind::formula("{4,5}"), 4}, {CfValueKind::formula("1/0"), 0},
  };
  for (const auto& [kind, want] : cases) EXPECT_DOUBLE_EQ(cf::threshold(wb, 0, 0, 0, st, kind), want);
  // With no numbers in the range there is nothing to rank, and the threshold is 0.
  EXPECT_DOUBLE_EQ(cf::threshold(wb, 0, 0, 0, cf::RuleStats{}, CfValueKind::percentile(50)), 0);
}

TEST(CfLook, DatePeriods) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Milliseconds become days, and 25,569 is the serial number of 1970-01-01. Rounding down drops
  // the time, so this is the current day in UTC.
  const double today = std::floor(static_cast<double>(ms) / 86'400'000.0 + 25'569.0);
  // Today's weekday: serial 1 (1900-01-01) was a Sunday in this calendar.
  const int weekday = static_cast<int>(std::fmod(today - 1, 7.0));
  // Weekday 0 is Sunday, so subtracting it gives the start of the current week. For serial 25,569,
  // a Thursday, the weekday is 25,568 mod 7 = 4.
  const double sunday = today - weekday;
  // The days sit at the edges of each period. A time of day does not matter (today + 0.7 is still
  // today), the last seven days include today and so begin at today - 6, and weeks run from Sunday
  // to Saturday. Period names are case-sensitive: "ThisMonth" matches nothing.
  struct Case {
    const char* period;
    double day;
    bool want;
  } cases[] = {
      {"today", today + 0.7, true},       {"yesterday", today - 1, true}, {"tomorrow", today, false},
      {"last7Days", today - 6, true},     {"last7Days", today - 7, false}, {"thisWeek", sunday, true},
      {"thisWeek", sunday + 6, true},     {"thisWeek", sunday + 7, false}, {"nextWeek", sunday + 7, true},
      {"lastWeek", sunday - 1, true},     {"thisMonth", today, true},      {"lastMonth", today, false},
      {"ThisMonth", today, false},
  };
  for (const auto& c : cases) {
    Workbook wb = column({n(c.day)}, {features::CfTimePeriod{c.period, bold()}});
    // The failure message shows the day as an offset from today, since the serial number itself
    // changes with the date of the run.
    EXPECT_EQ(CfCache().look(wb, 0, 0, 0).has_value(), c.want) << c.period << " " << c.day - today;
  }
}

TEST(CfLook, FoldShowsTheLook) {
  Style base;
  base.font.italic = true;
  base.num_fmt = quarn_model::NumFmt("0.0");
  // The base and the look both set this diagonal border, so the test can tell which one is kept.
  base.borders.diag_up = {quarn_model::style::BorderStyle::Thin, Color()};
  CfLook look;
  Style o = bold();
  o.font.color = Color::rgb(0x123456);
  o.borders.top = {quarn_model::style::BorderStyle::Thick, Color()};
  o.borders.diag_up = {quarn_model::style::BorderStyle::Double, Color()};
  look.style_overrides = o;
  const Style folded = cf::fold(base, look);
  EXPECT_TRUE(folded.font.bold && folded.font.italic);
  EXPECT_EQ(folded.font.color, Color::rgb(0x123456));
  EXPECT_EQ(folded.num_fmt.code(), "0.0");  // General in the look leaves it
  EXPECT_EQ(folded.borders.top.style, quarn_model::style::BorderStyle::Thick);
  // The look's Double diagonal is ignored and the base's Thin one stays, unlike the top border,
  // which is taken from the look.
  EXPECT_EQ(folded.borders.diag_up.style, quarn_model::style::BorderStyle::Thin);
}

}  // namespace
}  // namespace cf_test
}  // namespace quarn_engine::testing
