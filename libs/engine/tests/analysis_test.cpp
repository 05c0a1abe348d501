// The Analysis ToolPak: its parameter readers, the seeded generator, the
// report placement, the tool dispatch and the tools' own figures and
// refusals on small fixed inputs.

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/analysis/grid.h"
#include "engine/cmd/analysis/input.h"
#include "engine/cmd/analysis/run.h"
#include "engine/cmd/analysis/tools.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/features/protection.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace analysis_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
namespace an = cmd::analysis;

constexpr std::string_view kId = "data.analysisToolPak";

// The parse result is dereferenced unchecked, so the literal handed in must be well-formed A1
// text.
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
Value N(double x) { return Value::number(x); }
Value T(std::string_view s) { return Value::text(s); }
// Column `col` from row `row` down.
void column(Workbook& wb, std::string_view top, const std::vector<Value>& vs, std::size_t sheet = 0) {
  const CellRef c = C(top);
  // An empty value is skipped but still uses up its row, so its cell stays absent instead of being
  // written as blank. The list {" x ", 1, empty, 2} from A1 fills A1, A2 and A4, and leaves A3 as
  // a real gap for the tools to meet.
  for (std::size_t i = 0; i < vs.size(); ++i)
    if (!vs[i].is_empty()) wb.sheet_mut(sheet)->set_value(c.row + static_cast<std::uint32_t>(i), c.col, vs[i]);
}
// Goes through the active document on every call, so it shows the workbook as the last command
// left it. `sheet` is a zero-based index, and the active sheet plays no part in the lookup.
Value at(const Session& s, std::string_view a1, std::size_t sheet) {
  return s.active_doc()->workbook->sheet(sheet)->value(C(a1).row, C(a1).col);
}
Value err(CellError e) { return Value::error(e); }
std::string message(const EngineError& e) { return e.to_string(); }

// ---- readers ----

TEST(AnalysisParams, NumbersFlagsAndLevels) {
  // Trailing percent signs and blanks are dropped without scaling, so `12.5 %% ` reads as 12.5 and
  // not 0.125. An infinity yields no number at all, which keeps it out of the tools' arithmetic.
  const Json p = Json::parse(R"({"a": "12.5 %% ", "b": "inf", "c": "+.5e1", "d": "-3", "y1": "yes", "y2": "0",
    "y3": "TRUE ", "y4": "True", "y5": 2, "alpha0": 0, "alpha1": 1})");
  EXPECT_EQ(an::num(p, "a"), 12.5);
  EXPECT_EQ(an::num(p, "b"), std::nullopt);
  EXPECT_EQ(an::num(p, "c"), 5.0);
  EXPECT_EQ(an::num(p, "d"), -3.0);
  // Text is true when it spells the word in whatever case is tried here, as `True` is. `yes` is
  // false, and so is `TRUE ` with its trailing blank; a number other than zero is true.
  EXPECT_FALSE(an::flag(p, "y1"));
  EXPECT_FALSE(an::flag(p, "y2"));
  EXPECT_FALSE(an::flag(p, "y3"));
  EXPECT_TRUE(an::flag(p, "y4"));
  EXPECT_TRUE(an::flag(p, "y5"));
  // Both bounds are excluded. The text `5%` lands here as well, because it reads as 5 rather than
  // 0.05, so it gets the range message and not the one about a number.
  for (const Json& a : {Json(0), Json(1), Json("5%")})
    EXPECT_EQ(message(an::alpha(Json{{"alpha", a}}).error()),
              "invalid parameters for `data.analysisToolPak`: alpha must be between 0 and 1");
  EXPECT_EQ(*an::alpha(Json{{"alpha", 0.999}}), 0.999);
  // Blank text counts as not given and falls back to 0.05, whereas text that is no number is an
  // error rather than a silent default.
  EXPECT_EQ(*an::alpha(Json{{"alpha", " "}}), 0.05);
  EXPECT_EQ(message(an::alpha(Json{{"alpha", "x"}}).error()), "`alpha` must be a number.");
  for (const double w : {2.5, 0.0})
    EXPECT_EQ(message(an::whole(Json{{"count", w}}, "count", false).error()),
              "`count` must be a whole number of at least 1.");
  EXPECT_EQ(message(an::whole(Json::object(), "count", false).error()),
            "invalid parameters for `data.analysisToolPak`: missing `count`");
  // The largest seed accepted is 2^53 - 1. From 2^53 on, a double can no longer tell neighbouring
  // whole numbers apart, so a seed passed through JSON might not come back as the same one.
  EXPECT_EQ(*an::seed_of(Json{{"seed", 9007199254740991.0}}), 9007199254740991u);
  for (const Json& bad : {Json(9007199254740992.0), Json(-1), Json(1.5), Json("x")})
    EXPECT_EQ(message(an::seed_of(Json{{"seed", bad}}).error()), "The random seed must be a whole number from 0.");
  // A seed drawn for the caller stays under the same limit, so the one reported in a result can be
  // passed in again to repeat the run.
  EXPECT_LT(*an::seed_of(Json::object()), std::uint64_t{1} << 53);
  // Case, blanks and punctuation drop out, which is what lets a dialog label and an id spelled
  // with hyphens meet in one key.
  EXPECT_EQ(an::norm(" t-Test: Paired "), "ttestpaired");
}

TEST(AnalysisParams, GeneratorAndFunctionBridge) {
  an::Rng a(0);
  // Compared exactly, not within a tolerance: the sequence of a seed is part of the behaviour. A
  // changed generator would make a seed noted earlier produce different figures. The uniform draw
  // in SmallExamples expects this same value for seed 0.
  EXPECT_EQ(a.next_unit(), 0.6012629994179048);
  an::Rng b(42), c(42);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(b.next_word(), c.next_word());
  for (int i = 0; i < 1000; ++i) EXPECT_LT(b.below(7), 7u);
  // A failed function call comes back as a cell error value, not as an engine error, so a tool can
  // write it straight into its report. An unknown name, an infinite argument and a wrong number of
  // arguments give three different errors.
  EXPECT_EQ(an::callf("NO.SUCH.FUNCTION", {1}), err(CellError::Name));
  EXPECT_EQ(an::callf("T.DIST.RT", {INFINITY, 3}), err(CellError::Num));
  EXPECT_EQ(an::callf("T.DIST.RT", {1, 2, 3, 4}), err(CellError::Value));
  EXPECT_NEAR(an::callf("NORM.S.INV", {0.975}).as_number(), 1.959963984540054, 1e-12);
}

TEST(AnalysisParams, TotalOrderSortOfManyNumbers) {
  an::Rng rng(5);
  // The hand-picked values are the ones where sorts tend to differ: the two zeros, which `<`
  // treats as equal, a huge negative, and subnormals of both signs. The loop then adds numbers
  // whose scale runs from 10^-20 to 10^19.
  std::vector<double> xs = {-0.0, 0.0, -1e300, 1e-310, -1e-310};
  while (xs.size() < 10000) xs.push_back((rng.next_unit() - 0.5) * std::pow(10, static_cast<double>(rng.below(40)) - 20));
  xs.insert(xs.end(), xs.begin(), xs.begin() + 100);  // repeats
  std::vector<double> want = xs;
  // The reference order is the IEEE total order, which puts -0.0 before 0.0. A plain `<` would
  // leave their order open and make the comparison below unstable.
  std::sort(want.begin(), want.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  an::sort_total(xs);
  ASSERT_EQ(xs.size(), want.size());
  // Bits are compared because `==` holds between -0.0 and 0.0, so swapped zeros would go
  // unnoticed.
  for (std::size_t i = 0; i < xs.size(); ++i) ASSERT_EQ(std::bit_cast<std::uint64_t>(xs[i]), std::bit_cast<std::uint64_t>(want[i])) << i;
}

TEST(AnalysisParams, InputRangesAndLabels) {
  Workbook wb;
  column(wb, "A1", {T(" x "), N(1), Value(), N(2)});
  column(wb, "B1", {T("  "), N(3)});
  auto s = open(std::move(wb));
  // The key list is tried in order, and a key that is present but blank ends the search: `input`
  // holds a usable A1, yet the call reports `range` as missing.
  auto r = an::input_range(*s, Json{{"range", " "}, {"input", "A1"}}, {"range", "input"});
  EXPECT_EQ(message(r.error()), "invalid parameters for `data.analysisToolPak`: missing `range` (the input range)");
  // Whole columns are cut down to the used rows. Column A reaches row 4 and B only row 2, so `A:B`
  // becomes A1:B4.
  r = an::input_range(*s, Json{{"range", "A:B"}}, {"range", "input"});
  EXPECT_EQ(r->second.a1(), "A1:B4");
  EXPECT_EQ(message(an::input_range(*s, Json{{"range", "Nope!A1"}}, {"range"}).error()),
            "invalid parameters for `data.analysisToolPak`: no sheet named `Nope`");
  // One cell over the limit. The sheet's data ends at row 4, so an explicit range is measured as
  // written and not trimmed first as whole columns are.
  EXPECT_EQ(message(an::input_range(*s, Json{{"range", "A1:A1000001"}}, {"range"}).error()),
            "invalid parameters for `data.analysisToolPak`: the input range is too large (1000000 cells at most)");
  // `r` still holds the A1:B4 result, since the two refusals above worked on temporaries. The
  // first row supplies the labels: ` x ` is kept with its blanks, while a header of nothing but
  // blanks gives way to the numbered name.
  auto vars = an::variables(*s, 0, r->second, false, true, an::labelled("Column "));
  ASSERT_TRUE(vars);
  EXPECT_EQ((*vars)[0].label, " x ");
  EXPECT_EQ((*vars)[1].label, "Column 2");
  // The flag decides what the gap in A3 means. With true it is skipped and {1, 2} remains; with
  // false the same cells are refused as non-numeric.
  EXPECT_EQ(*an::numbers((*vars)[0].cells, true), (std::vector<double>{1, 2}));
  EXPECT_EQ(message(an::numbers((*vars)[0].cells, false).error()), "Input range contains non-numeric data.");
}

// ---- placement ----

// A workbook with 1..5 in A1:A5, for a Descriptive Statistics report.
Workbook five() {
  Workbook wb;
  column(wb, "A1", {N(1), N(2), N(3), N(4), N(5)});
  return wb;
}

TEST(AnalysisReport, NewSheetOrOutputCell) {
  auto s = open(five());
  Json r = ok(*s, kId, Json{{"tool", "Descriptive Statistics"}, {"range", "A1:A5"}, {"newSheet", " Stats "}});
  // The sheet name is trimmed. The 15 rows are the title, a blank row and 13 statistics, from the
  // mean in row 3 to the count in row 15.
  EXPECT_EQ(r, Json::parse(R"({"tool":"descriptive","sheet":"Stats","range":"A1:B15","rows":15,"cols":2})"));
  EXPECT_EQ(s->active_doc()->workbook->sheet(1)->name, "Stats");
  // The new sheet becomes the active one, which is why the calls below must write `Sheet1!` in
  // front of their input range.
  EXPECT_EQ(s->active_doc()->active_index(), 1u);
  EXPECT_EQ(at(*s, "A3", 1), T("Mean"));
  EXPECT_EQ(at(*s, "B3", 1), N(3));
  EXPECT_EQ(at(*s, "B15", 1), N(5));

  // An output cell on another sheet leaves the active sheet alone.
  r = ok(*s, kId, Json{{"tool", "descriptive"}, {"range", "Sheet1!A1:A5"}, {"output", "Sheet1!D2:H9"}});
  EXPECT_EQ(r["sheet"], "Sheet1");
  // Just the top left cell of `D2:H9` matters: a report of 15 rows and 2 columns starting at D2
  // ends at E16, whatever the size of the range given.
  EXPECT_EQ(r["range"], "D2:E16");
  EXPECT_EQ(s->active_doc()->active_index(), 1u);
  EXPECT_EQ(at(*s, "E4", 0), N(3));
  // `outputTo` newSheet wins over `output`; a taken name is refused.
  EXPECT_EQ(message(fail(*s, kId, Json{{"tool", "descriptive"}, {"range", "Sheet1!A1:A5"}, {"outputTo", "NEWSHEET"},
                                        {"output", "E1"}, {"newSheet", "stats"}})),
            *s->active_doc()->workbook->check_sheet_name("stats"));
  EXPECT_EQ(message(fail(*s, kId, Json{{"tool", "descriptive"}, {"range", "Sheet1!A1:A5"}, {"outputTo", "range"}})),
            "invalid parameters for `data.analysisToolPak`: missing `output` (the output range)");
  // A blank `output` hides `outputRange`: the report goes to a new sheet.
  r = ok(*s, kId, Json{{"tool", "descriptive"}, {"range", "Sheet1!A1:A5"}, {"output", " "}, {"outputRange", "C3"}, {"newSheet", 7}});
  // A `newSheet` that is not text is no name, so the sheet gets the next free default name beside
  // Sheet1 and Stats.
  EXPECT_EQ(r["sheet"], "Sheet2");
}

TEST(AnalysisReport, RefusalsLeaveTheDocumentAlone) {
  Workbook wb = five();
  // The formula sits in D1, inside the block C1:D15 but in a cell the report itself leaves empty.
  // It shows that the check for existing data covers the whole block and counts formulas.
  wb.sheet_mut(0)->set_cell(0, 3, quarn_model::Cell::with_formula(quarn_model::Formula::make("1+1")));
  Workbook locked = five();
  locked.sheet_mut(0)->protection = quarn_model::features::SheetProtection{};
  Workbook shut = five();
  shut.protected_structure = true;
  // Holds a pointer to one of the workbooks above, which therefore have to outlive the table. The
  // loop clones it, so no case sees what another did.
  struct Case {
    Workbook* wb;
    Json params;
    std::string text;
  };
  const Json base = Json{{"tool", "descriptive"}, {"range", "A1:A5"}};
  auto with = [&](Json extra) {
    Json p = base;
    p.update(extra);
    return p;
  };
  // XFD is the last column, so a report two columns wide cannot start there. From A1048570 its 15
  // rows would end at row 1048584, past the last row 1048576. The case with `summary` off shows
  // that a report with nothing in it is refused rather than written empty.
  const std::vector<Case> cases = {
      {&wb, with({{"output", "A3"}}), "The output range A3:B17 already holds data; pass overwrite: true to replace it."},
      {&wb, with({{"output", "C1"}}), "The output range C1:D15 already holds data; pass overwrite: true to replace it."},
      {&wb, with({{"output", "XFD1"}}), "The report doesn't fit on the sheet below and right of the output cell."},
      {&wb, with({{"output", "A1048570"}}), "The report doesn't fit on the sheet below and right of the output cell."},
      {&wb, with({{"output", "A1:"}}), "invalid parameters for `data.analysisToolPak`: not a range: `A1:`"},
      {&shut, base, "The workbook is protected and cannot be changed."},
      {&wb, Json{{"tool", "descriptive"}, {"range", "A1:A5"}, {"summary", false}},
       "invalid parameters for `data.analysisToolPak`: choose at least one of summary, confidence, kthLargest or "
       "kthSmallest"},
      {&wb, Json{{"tool", "---"}}, "invalid parameters for `data.analysisToolPak`: unknown tool `---`"},
  };
  for (const Case& c : cases) {
    auto s = open(c.wb->clone());
    const auto before = s->active_doc()->workbook;
    EXPECT_EQ(message(fail(*s, kId, c.params)), c.text) << c.params.dump();
    EXPECT_EQ(s->active_doc()->workbook, before);
  }
  // A protected output sheet is refused by the edit itself.
  auto s = open(locked.clone());
  const auto before = s->active_doc()->workbook;
  (void)fail(*s, kId, with({{"output", "C1"}}));
  EXPECT_EQ(s->active_doc()->workbook, before);
  // With `overwrite` the formula goes even where the report leaves a gap.
  s = open(wb.clone());
  ok(*s, kId, with({{"output", "C1"}, {"overwrite", "true"}}));
  EXPECT_EQ(s->active_doc()->workbook->sheet(0)->cell(0, 3), nullptr);
  EXPECT_EQ(at(*s, "C1", 0), T("Column1"));
}

TEST(AnalysisReport, PercentCellsKeepTheirLook) {
  Workbook wb;
  column(wb, "A1", {N(5), Value(), N(3), N(5)});
  quarn_model::style::Style bold;
  bold.font.bold = true;
  const auto id = wb.styles.intern(bold);
  // The cell has a style but no value, and the first run below passes no `overwrite`, so
  // formatting alone does not count as data in the way. The percent format must then be merged
  // into the bold style instead of replacing it.
  wb.sheet_mut(0)->set_style(1, 7, id);  // H2, the first percent cell
  auto s = open(std::move(wb));
  ok(*s, kId, Json{{"tool", "rankPercentile"}, {"range", "A1:A4"}, {"output", "E1"}});
  const auto* sh = s->active_doc()->workbook->sheet(0);
  const auto& st = s->active_doc()->workbook->styles.get(sh->cell(1, 7)->style);
  EXPECT_TRUE(st.font.bold);
  EXPECT_EQ(st.num_fmt, quarn_model::NumFmt("0.00%"));
  EXPECT_EQ(s->active_doc()->workbook->styles.get(sh->cell(2, 7)->style).num_fmt, quarn_model::NumFmt("0.00%"));
  // Rows (1, 5, 1, 50%), (4, 5, 1, 50%), (3, 3, 3, 0%).
  const std::vector<std::vector<Value>> want = {{N(1), N(5), N(1), N(0.5)}, {N(4), N(5), N(1), N(0.5)}, {N(3), N(3), N(3), N(0)}};
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(sh->value(r + 1, 4 + c), want[r][c]) << r << "," << c;
  // The same run again reuses the derived format.
  const auto size = s->active_doc()->workbook->styles.size();
  ok(*s, kId, Json{{"tool", "rankPercentile"}, {"range", "A1:A4"}, {"output", "E1"}, {"overwrite", true}});
  // Deriving bold plus percent a second time has to find the style already interned, or every run
  // would make the table grow.
  EXPECT_EQ(s->active_doc()->workbook->styles.size(), size);
}

TEST(AnalysisDispatch, ToolsByIdOrLabelAndSeeds) {
  auto s = open(five());
  // With no tool, a blank one or one that is not text, the command answers with the tool list and
  // asks for the dialog. A name made of punctuation is different: `---` is refused as unknown.
  for (const Json& p : {Json::object(), Json{{"tool", "  "}}, Json{{"tool", 3}}}) {
    const auto got = s->execute(kId, p);  // as the menu runs it, so the dialog is asked for
    ASSERT_TRUE(got);
    const Json& r = *got;
    ASSERT_EQ(r["tools"].size(), 19u);
    EXPECT_EQ(r["tools"][0], (Json{{"id", "anovaSingle"}, {"label", "Anova: Single Factor"}}));
  }
  EXPECT_EQ(s->ui_requests.size(), 3u);
  EXPECT_FALSE(s->active_doc()->dirty());
  // All three spellings must reach the same tool. The proof is Anova's own refusal: A1:A5 is a
  // single column and so a single group.
  for (const char* name : {"Anova: Single Factor", "ANOVASINGLE", "anova-single"})
    EXPECT_EQ(message(fail(*s, kId, Json{{"tool", name}, {"range", "A1:A5"}})),
              "Anova needs at least two groups, each with at least one number.");

  // Twenty samples from five values are possible because values are drawn with replacement. No
  // seed is given, so the tool has to draw one and report it.
  const Json draw = Json{{"tool", "sampling"}, {"range", "A1:A5"}, {"method", " Random "}, {"samples", 20}, {"output", "C1"}};
  const Json first = ok(*s, kId, draw);
  ASSERT_TRUE(first.contains("seed"));
  std::vector<Value> picks;
  for (std::uint32_t r = 0; r < 20; ++r) picks.push_back(s->active_doc()->workbook->sheet(0)->value(r, 2));
  // Repeats the draw with the reported seed, in the next column so that the output does not run
  // into the first one. The same picks in the same order show that the reported seed is the one
  // really used.
  Json again = draw;
  again["seed"] = first["seed"];
  again["output"] = "D1";
  EXPECT_EQ(ok(*s, kId, again)["seed"], first["seed"]);
  for (std::uint32_t r = 0; r < 20; ++r) EXPECT_EQ(s->active_doc()->workbook->sheet(0)->value(r, 3), picks[r]);
  // Sampling by period involves no chance, so the result carries no seed.
  EXPECT_FALSE(ok(*s, kId, Json{{"tool", "sampling"}, {"range", "A1:A5"}, {"period", 2}, {"output", "E1"}}).contains("seed"));
  // Patterned takes no seed, so a bad one does not matter.
  const Json pat = ok(*s, kId, Json{{"tool", "randomNumberGeneration"}, {"distribution", "Pat-terned"}, {"seed", -1},
                                    {"from", 1}, {"to", 3}, {"repeatEach", 2}, {"repeatSequence", 2}, {"output", "F1"}});
  EXPECT_FALSE(pat.contains("seed"));
  // 1, 1, 2, 2, 3, 3 written twice makes 12 rows.
  EXPECT_EQ(pat["rows"], 12);
  EXPECT_EQ(message(fail(*s, kId, Json{{"tool", "randomNumberGeneration"}, {"seed", -1}, {"count", 2}})),
            "The random seed must be a whole number from 0.");
}

// ---- the tools' figures on the small examples ----

Json cols(const char* range, Json extra = Json::object()) {
  // Keys in `extra` are merged last and so win over `range`.
  Json p{{"range", range}};
  p.update(extra);
  return p;
}

// The tools are called directly here, past dispatch and placement, so positions are zero-based
// rows and columns within the report itself. Adding or removing a report row shifts the
// expectations below it.
TEST(AnalysisTools, SmallExamples) {
  Workbook wb;
  column(wb, "A1", {N(1), N(2), N(3)});
  column(wb, "B1", {N(4), N(5), N(6)});
  // Exactly twice column A, which gives the regression below a perfect fit.
  column(wb, "C1", {N(2), N(4), N(6)});
  // Two-factor table with replication: labels A, B; two samples of three.
  column(wb, "E1", {Value(), T("s1"), Value(), Value(), T("s2"), Value(), Value()});
  column(wb, "F1", {T("A"), N(1), N(2), N(3), N(4), N(5), N(6)});
  column(wb, "G1", {T("B"), N(2), N(3), N(4), N(6), N(7), N(8)});
  column(wb, "I1", {N(1), N(2), N(3)});
  column(wb, "J1", {N(2), N(4), N(6)});
  column(wb, "K1", {N(3), N(6), N(9)});
  column(wb, "M1", {N(1), N(1), N(1), N(1)});
  column(wb, "N1", {N(1), N(2), N(2), N(3), N(10)});
  column(wb, "O1", {N(10), N(20), N(30)});
  column(wb, "Q1", {N(1.3), N(2), N(3.9), N(2.5)});
  auto s = open(std::move(wb));
  // Records a failure and carries on with an empty grid, because the ASSERT macros of GoogleTest
  // cannot be used in a function that returns a value.
  auto grid = [&](Result<an::Grid> g) {
    EXPECT_TRUE(g) << (g ? "" : message(g.error()));
    return g ? std::move(*g) : an::Grid();
  };

  // The group means are 2 and 5 and the grand mean is 3.5, so the sum of squares between groups is
  // 3 x (2.25 + 2.25) = 13.5. Within groups it is 2 + 2 = 4 on 4 degrees of freedom, a mean square
  // of 1, which makes F 13.5 too.
  an::Grid g = grid(an::anova_single(*s, cols("A1:B3")));
  EXPECT_EQ(g.at(10, 1), N(13.5));
  EXPECT_EQ(g.at(11, 1), N(4));
  EXPECT_EQ(g.at(11, 3), N(1));
  EXPECT_EQ(g.at(10, 4), N(13.5));
  EXPECT_EQ(g.at(13, 1), N(17.5));
  EXPECT_EQ(g.at(13, 2), N(5));

  g = grid(an::anova_two_factor_with(*s, cols("E1:G7", {{"rowsPerSample", "3"}})));
  EXPECT_EQ(g.at(22, 0), T("ANOVA"));
  // The cell means are 2, 3, 5 and 7 around a grand mean of 4.25. Samples give 36.75, columns 6.75
  // and the interaction 0.75. Each has one degree of freedom and the mean square within is 8 / 8 =
  // 1, so F in column 4 equals the sum of squares.
  const std::vector<double> ss = {36.75, 6.75, 0.75};
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g.at(24 + i, 1), N(ss[i]));
    EXPECT_EQ(g.at(24 + i, 4), N(ss[i]));
  }
  EXPECT_EQ(g.at(27, 1), N(8));
  EXPECT_EQ(g.at(27, 3), N(1));
  EXPECT_EQ(g.at(29, 1), N(52.25));
  EXPECT_EQ(g.at(29, 2), N(11));
  EXPECT_EQ(g.at(21, 3), Value());  // the Total block has no Total column
  EXPECT_EQ(message(an::anova_two_factor_with(*s, cols("E1:G7", {{"rowsPerSample", 2.5}})).error()),
            "Rows per sample must be a whole number of at least 2 that divides the number of data rows.");
  // Six does divide the six data rows, so it passes the first check, but it leaves one sample and
  // nothing to compare it with.
  EXPECT_EQ(message(an::anova_two_factor_with(*s, cols("E1:G7", {{"rowsPerSample", 6}})).error()),
            "Anova needs at least two samples and two columns of numbers.");

  // The input is the product table of 1, 2, 3 with itself, so rows and columns give the same
  // figures: 3 x (4 + 0 + 4) = 24 on 2 degrees of freedom. The error is 52 - 48 = 4 on 4, hence F
  // = 12 / 1.
  g = grid(an::anova_two_factor_without(*s, cols("I1:K3")));
  EXPECT_EQ(g.at(3, 0), T("Row 1"));
  EXPECT_EQ(g.at(7, 0), T("Column 1"));  // the column summary starts at row R + 4
  EXPECT_EQ(g.at(14, 1), N(24));
  EXPECT_EQ(g.at(15, 1), N(24));
  EXPECT_EQ(g.at(16, 1), N(4));
  EXPECT_EQ(g.at(16, 3), N(1));
  EXPECT_EQ(g.at(14, 4), N(12));
  EXPECT_EQ(g.at(18, 1), N(52));
  EXPECT_EQ(g.at(18, 2), N(8));

  // This is the population form, dividing by n = 3: column A has squared deviations of 2, hence 2
  // / 3. Dividing by n - 1 would give 1.
  g = grid(an::matrix(an::covariance_p, *s, cols("A1:C3")));
  EXPECT_DOUBLE_EQ(g.at(1, 1).as_number(), 2.0 / 3);
  EXPECT_DOUBLE_EQ(g.at(3, 3).as_number(), 8.0 / 3);
  EXPECT_DOUBLE_EQ(g.at(3, 1).as_number(), 4.0 / 3);
  g = grid(an::matrix(an::correlation, *s, cols("M1:N4")));
  // Column M is constant and has no variance, yet its diagonal entry is 1. The error appears where
  // it meets another column.
  EXPECT_EQ(g.at(1, 1), N(1));
  EXPECT_EQ(g.at(2, 1), err(CellError::Div0));

  g = grid(an::t_test(*s, Json{{"range1", "A1:A3"}, {"range2", "B1:B3"}}, an::TTest::Equal));
  EXPECT_EQ(g.at(6, 1), N(1));
  EXPECT_EQ(g.at(8, 1), N(4));
  // The pooled variance is 1, so t = (2 - 5) / sqrt(1/3 + 1/3).
  EXPECT_DOUBLE_EQ(g.at(9, 1).as_number(), -3.6742346141747673);
  g = grid(an::t_test(*s, Json{{"range1", "A1:A3"}, {"range2", "B1:B3"}}, an::TTest::Paired));
  EXPECT_EQ(g.at(6, 1), N(1));
  // The differences are all -3, so their variance is 0 and t divides by zero. The probability in
  // the next row passes that error on.
  EXPECT_EQ(g.at(9, 1), err(CellError::Div0));
  EXPECT_EQ(g.at(10, 1), err(CellError::Div0));
  g = grid(an::t_test(*s, Json{{"range1", "M1:M4"}, {"range2", "M1:M4"}}, an::TTest::Unequal));
  EXPECT_EQ(g.at(7, 1), err(CellError::Div0));
  EXPECT_EQ(g.at(10, 1), err(CellError::Num));

  g = grid(an::moving_average(*s, cols("N1:N5")));
  EXPECT_EQ(g.at(0, 0), err(CellError::NA));
  // The default window is three values, (1 + 2 + 2) / 3. Rows before the window is full show #N/A.
  EXPECT_EQ(g.at(2, 0), N(5.0 / 3));
  g = grid(an::exponential_smoothing(*s, cols("O1:O3")));
  EXPECT_EQ(g.at(0, 0), err(CellError::NA));
  EXPECT_EQ(g.at(1, 0), N(10));
  // The default damping weighs the last forecast by 0.3 and the last value by 0.7: 0.3 x 10 + 0.7
  // x 20 = 17.
  EXPECT_EQ(g.at(2, 0), N(17));
  EXPECT_EQ(message(an::moving_average(*s, cols("N1:N5", {{"interval", 2.5}})).error()),
            "The interval must be a whole number from 1 to the number of data points.");

  g = grid(an::histogram(*s, cols("N1:N5")));
  // Bin limits are inclusive upper bounds: 1 falls in the first bin, 2, 2 and 3 in the one up to
  // 5.5, and 10 in the last. `More` stays 0 because the last limit is the maximum.
  const std::vector<Value> bins = {N(1), N(5.5), N(10), T("More")}, counts = {N(1), N(3), N(1), N(0)};
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g.at(i + 1, 0), bins[i]);
    EXPECT_EQ(g.at(i + 1, 1), counts[i]);
  }

  // Even bins end at the maximum itself: 1.3 + 2 x 1.3 is 3.8999999999999995.
  g = grid(an::histogram(*s, cols("Q1:Q4")));
  // With the summed limit 3.8999999999999995 the value 3.9 would slip into `More`, and the last
  // two counts would swap.
  const std::vector<Value> even = {N(1.3), N(1.3 + (3.9 - 1.3) / 2), N(3.9), T("More")},
                           in_even = {N(1), N(2), N(1), N(0)};
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g.at(i + 1, 0), even[i]);
    EXPECT_EQ(g.at(i + 1, 1), in_even[i]);
  }

  g = grid(an::fourier_analysis(*s, cols("M1:M4")));
  // Results are text because Fourier terms are complex numbers in general, which cells hold as
  // text. Four ones add up to 4 in the first term and cancel in the next.
  EXPECT_EQ(g.at(0, 0), T("4"));
  EXPECT_EQ(g.at(1, 0), T("0"));
  EXPECT_EQ(message(an::fourier_analysis(*s, cols("A1:A3")).error()),
            "Fourier Analysis needs 1, 2, 4, 8 \u2026 4096 input values (a power of two).");

  // A fractional k is cut to 2, and the second largest of 1, 2, 2, 3, 10 is 3. The optional rows
  // follow the 15 rows of the summary.
  g = grid(an::descriptive(*s, cols("N1:N5", {{"kthLargest", 2.9}, {"confidence", 0.95}})));
  EXPECT_EQ(g.at(5, 1), N(2));  // the mode: the first of the most frequent
  EXPECT_EQ(g.at(15, 0), T("Largest(2)"));
  EXPECT_EQ(g.at(15, 1), N(3));
  EXPECT_EQ(g.at(16, 0), T("Confidence Level(95.0%)"));

  g = grid(an::regression(*s, Json{{"inputY", "C1:C3"}, {"inputX", "A1:A3"}}));
  EXPECT_EQ(g.at(4, 1), N(1));
  // The fit is exact, so the residual is 0 and F cannot be divided out.
  EXPECT_EQ(g.at(11, 4), err(CellError::Div0));
  EXPECT_DOUBLE_EQ(g.at(17, 1).as_number(), 2);
  // A constant X column is a multiple of the intercept's column, so a single variable is enough to
  // be collinear. The next case uses the same constant column with one row more and shows that the
  // row counts are checked first.
  EXPECT_EQ(message(an::regression(*s, Json{{"inputY", "C1:C3"}, {"inputX", "M1:M3"}}).error()),
            "The X variables are collinear; the regression can't be computed.");
  EXPECT_EQ(message(an::regression(*s, Json{{"inputY", "C1:C3"}, {"inputX", "M1:M4"}}).error()),
            "Input Y range and input X range must have the same number of rows.");

  // The limit applies to rows times variables: 500001 x 2 = 1000002.
  EXPECT_EQ(message(an::random_numbers(*s, Json{{"count", 500001}, {"variables", 2}}, 0).error()),
            "Random Number Generation writes at most 1000000 numbers.");
  EXPECT_EQ(message(an::random_numbers(*s, Json{{"count", 1}, {"distribution", "Log-Normal"}}, 0).error()),
            "invalid parameters for `data.analysisToolPak`: unknown distribution `lognormal` (uniform, normal, "
            "bernoulli, binomial, poisson, patterned or discrete)");
  // A distribution given as an object (or any value but a name) is refused,
  // never drawn as uniform numbers.
  for (const Json& d : {Json{{"normal", {{"mean", 10}, {"standardDeviation", 2}}}},
                        Json{{"name", "normal"}, {"mean", 10}}, Json(3), Json::array({"normal"})})
    EXPECT_EQ(message(an::random_numbers(*s, Json{{"count", 1}, {"distribution", d}}, 0).error()),
              "invalid parameters for `data.analysisToolPak`: `distribution` is the name of one: uniform, normal, "
              "bernoulli, binomial, poisson, patterned or discrete, with its parameters as keys beside it (normal: "
              "mean, standardDeviation)")
        << d.dump();
  g = grid(an::random_numbers(*s, Json{{"count", 1}}, 0));
  EXPECT_EQ(g.at(0, 0), N(0.6012629994179048));
  g = grid(an::random_numbers(*s, Json{{"count", 1}, {"distribution", "normal"}}, 0));
  // The first uniform draw for this seed lies above 0.5, and its normal quantile would be about
  // 0.26. The negative figure pins a different way of drawing, so swapping in a plain inverse
  // would change the results of existing seeds.
  EXPECT_NEAR(g.at(0, 0).as_number(), -0.018965, 1e-6);
}

// Tests whose statistic lies far out keep the digits of their tail
// probabilities: the one-tail figure is no 1 - cdf rounded to 0. The
// references were computed with mpmath at 40 digits.
TEST(AnalysisTools, FarTailProbabilitiesKeepTheirDigits) {
  Workbook wb;
  std::vector<Value> diffs, zeros;
  for (int i = 0; i < 40; ++i) {
    // Differences alternating between 9 and 11 have mean 10 and variance 40/39, so t = 10 x
    // sqrt(39), about 62.45.
    diffs.push_back(N(i % 2 ? 11 : 9));
    zeros.push_back(N(0));
  }
  column(wb, "A1", diffs);
  column(wb, "B1", zeros);
  column(wb, "D1", {N(10), N(11), N(12)});
  column(wb, "E1", {N(0), N(1), N(2)});
  auto s = open(std::move(wb));
  auto near = [](const Value& v, double want, const char* what) {
    ASSERT_TRUE(v.is_number()) << what;
    // The tolerance is relative to the expected value. With an absolute one such as 1e-12, a
    // probability that had collapsed to 0 would still pass.
    EXPECT_LE(std::fabs(v.as_number() - want), 1e-11 * want) << what << ": " << v.as_number();
  };

  auto g = an::t_test(*s, Json{{"range1", "A1:A40"}, {"range2", "B1:B40"}}, an::TTest::Paired);
  ASSERT_TRUE(g) << message(g.error());
  EXPECT_NEAR(g->at(9, 1).as_number(), 62.44997998398398, 1e-12);
  near(g->at(10, 1), 5.252694729825849e-41, "t one-tail");
  near(g->at(12, 1), 2 * 5.252694729825849e-41, "t two-tail");

  // The standard error is sqrt(0.75/3 + 0.75/3) = sqrt(0.5), so a difference of 10 gives z of
  // about 14.14.
  g = an::z_test(*s, Json{{"range1", "D1:D3"}, {"range2", "E1:E3"}, {"variance1", 0.75}, {"variance2", 0.75}});
  ASSERT_TRUE(g) << message(g.error());
  near(g->at(8, 1), 1.0442437918812724e-45, "z one-tail");
  near(g->at(10, 1), 2 * 1.0442437918812724e-45, "z two-tail");
}

TEST(AnalysisTools, BadInputIsRefused) {
  Workbook wb;
  column(wb, "A1", {N(1), T("x"), N(3)});
  column(wb, "B1", {N(1), N(2), N(3), N(4)});
  column(wb, "C1", {N(1), Value(), N(3)});
  auto s = open(std::move(wb));
  const std::string non_numeric = "Input range contains non-numeric data.";
  struct Case {
    Json params;
    std::string text;
  };
  // A blank in paired or regression input is refused, not skipped, since dropping it would shift
  // the remaining values against their partners. The Fourier range holds just four numbers, a
  // power of two, but is judged by its 4097 cells. The period of 5 is one more than the four
  // values.
  const std::vector<Case> cases = {
      {{{"tool", "descriptive"}, {"range", "A1:A3"}}, non_numeric},
      {{{"tool", "tTestPaired"}, {"range1", "C1:C3"}, {"range2", "B1:B3"}}, non_numeric},
      {{{"tool", "tTestPaired"}, {"range1", "B1:B3"}, {"range2", "B1:B4"}},
       "Input ranges must have the same number of values."},
      {{{"tool", "regression"}, {"inputY", "B1:B3"}, {"inputX", "B1:B4"}},
       "Input Y range and input X range must have the same number of rows."},
      {{{"tool", "regression"}, {"inputY", "B1:B4"}, {"inputX", "C1:C4"}}, non_numeric},
      {{{"tool", "fourierAnalysis"}, {"range", "B1:B4097"}},
       "Fourier Analysis needs 1, 2, 4, 8 \u2026 4096 input values (a power of two)."},
      {{{"tool", "zTest"}, {"range1", "B1:B4"}, {"range2", "B1:B4"}, {"variance1", 0}, {"variance2", 1}},
       "Enter the known variance `variance1` (a positive number)."},
      {{{"tool", "histogram"}, {"range", "B1:B4"}, {"bins", "D1:D3"}}, "The bin range holds no numbers."},
      {{{"tool", "sampling"}, {"range", "B1:B4"}, {"period", 5}}, "The period must be at most the number of input values."},
  };
  // One session serves every case, which works because a refusal must leave the workbook as it
  // found it. The comparison after each call checks that.
  for (const Case& c : cases) {
    const auto before = s->active_doc()->workbook;
    EXPECT_EQ(message(fail(*s, kId, c.params)), c.text) << c.params.dump();
    EXPECT_EQ(s->active_doc()->workbook, before);
  }
}

}  // namespace
}  // namespace analysis_test
}  // namespace quarn_engine::testing
