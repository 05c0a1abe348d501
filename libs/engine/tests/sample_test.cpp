// The three sample workbooks, checked against what each is meant to hold:
// cells, formats, tables, rules, sparklines, notes and charts.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/base/display.h"
#include "engine/sample.h"
#include "engine/session.h"
#include "model/features/chart.h"
#include "model/features/cond_format.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"

namespace quarn_engine::testing {
namespace sample_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Sheet;
namespace features = quarn_model::features;

// Whether a command's body is part of this build.
bool built(std::string_view id) {
  // A fresh session for each probe, so trying the command can't disturb a sample under test.
  auto s = open();
  auto r = s->execute(id, Json::object());
  // The command runs with no parameters and may well fail. Only a not-available refusal that
  // carries the `kLaterReason` text means the body is absent; a refusal for another reason shows
  // that it is there.
  return r || r.error().kind() != ErrorKind::NotAvailable || r.error().second() != cmd::kLaterReason;
}

// The commands a sample needs that other work is still bringing.
bool all_built(const std::vector<std::string_view>& ids) {
  // Stops at the first command that is absent. An empty list counts as built.
  for (std::string_view id : ids)
    if (!built(id)) return false;
  return true;
}

// A sample's steps run in a session kept for inspection, as `build` runs them.
struct Built {
  // Owns the document, so references from `wb()` and `sheet()` must not outlive this object or be
  // kept across a further command.
  std::unique_ptr<Session> session;
  // The builder's own answer. The tests still read the sheet when it is false, so a builder is
  // expected to carry on past a step that can't run.
  bool ok = false;
  const Workbook& wb() const { return *session->active_doc()->workbook; }
  const Sheet& sheet() const { return *wb().sheet(0); }
  // Gives the text as displayed, after calculation and formatting, while `input` gives what was
  // typed. For G5 these are `$217,420` and `=SUM(C5:F5)`. A malformed reference throws from
  // `value()`.
  std::string text(std::string_view a1) const {
    const auto c = CellRef::parse(a1).value();
    return display::cell_text(wb(), sheet(), c.row, c.col);
  }
  std::string code(std::string_view a1) const {
    const auto c = CellRef::parse(a1).value();
    return display::format_code(wb(), sheet(), c.row, c.col);
  }
  std::string input(std::string_view a1) const {
    const auto c = CellRef::parse(a1).value();
    return sheet().input_text(c.row, c.col);
  }
};

Built run_sample(std::string_view sheet_name, bool (*builder)(Session&)) {
  Workbook wb;
  // The sheet is named before the builder runs, because references such as `Sales!$G$4` spell the
  // name out.
  wb.sheet_mut(0)->name = std::string(sheet_name);
  Built b{open(std::move(wb))};
  b.ok = builder(*b.session);
  return b;
}

RangeRef range(std::string_view a1) { return RangeRef::parse(a1).value(); }

// These lists decide whether a sample is expected to succeed. A sample that comes to use another
// command not yet in every build needs it added here, or the expected answer will be wrong.
const std::vector<std::string_view> kSalesNeeds = {"insert.sparkline", "home.conditionalFormat", "review.newNote"};
const std::vector<std::string_view> kRulesNeed = {"home.conditionalFormat"};

TEST(Sample, NamesAndTitles) {
  EXPECT_EQ(sample::title("sales"), "Quarterly Sales Dashboard");
  EXPECT_EQ(sample::title("budget"), "Household Budget");
  EXPECT_EQ(sample::title("grades"), "Gradebook");
  // An unknown name still gets a title, the general `Sample`, but `build` returns nothing for it.
  EXPECT_EQ(sample::title("demo"), "Sample");
  // Names are matched exactly, so `Sales` isn't found although `sales` is.
  EXPECT_FALSE(sample::build("Sales"));
  EXPECT_FALSE(sample::build("demo"));
}

TEST(Sample, SalesCellsTableAndCharts) {
  const Built b = run_sample("Sales", sample::sales);
  // The expected answer follows the build: true only when each command the sample needs is there.
  EXPECT_EQ(b.ok, all_built(kSalesNeeds));
  const Sheet& sh = b.sheet();
  EXPECT_EQ(b.text("B2"), "Quarterly Sales Dashboard");
  EXPECT_EQ(b.text("B3"), "Fiscal year 2026 \u00b7 all figures in USD");
  struct Cell {
    const char* a1;
    const char* input;
    const char* shown;
  };
  // Each row pairs the typed input with the displayed text. The numbers support each other: C15
  // averages 24 cells, six regions by four quarters, at about 57,564. The total is thus about
  // 1,381,500, and G10's 362,100 is 26.2% of it, as C16 shows.
  for (const Cell& c : std::vector<Cell>{
           {"B4", "Region", "Region"},
           {"I4", "Trend", "Trend"},
           {"C5", "48200", "$48,200"},
           {"G5", "=SUM(C5:F5)", "$217,420"},
           {"H5", "=F5/C5-1", "28.4%"},
           {"G10", "=SUM(C10:F10)", "$362,100"},
           {"C14", "=INDEX(Sales[Region],MATCH(MAX(Sales[Total]),Sales[Total],0))", "Online"},
           {"C15", "=AVERAGE(C5:F10)", "$57,564"},
           {"C16", "=G10/SUM(G5:G10)", "26.2%"},
           {"C17", "=SUM(F5:F10)/SUM(C5:C10)-1", "30.0%"},
           {"B17", "Year-over-year", "Year-over-year"},
       }) {
    SCOPED_TRACE(c.a1);
    EXPECT_EQ(b.input(c.a1), c.input);
    EXPECT_EQ(b.text(c.a1), c.shown);
  }
  EXPECT_EQ(b.code("C11"), "\"$\"#,##0");
  EXPECT_EQ(b.code("H11"), "0.0%");

  ASSERT_EQ(sh.tables.size(), 1u);
  const features::Table& t = sh.tables[0];
  EXPECT_EQ(t.name, "Sales");
  EXPECT_EQ(t.style, "TableStyleMedium2");
  // Row 4 is the header, rows 5 to 10 are the six regions and row 11 is the totals row.
  EXPECT_EQ(t.range, range("B4:I11"));
  EXPECT_TRUE(t.totals_row);
  using F = features::TotalsFn;
  std::vector<F> totals;
  for (const auto& col : t.columns) totals.push_back(col.totals);
  // One entry for each column from B to I. The region and trend columns have no total, and growth
  // is averaged because adding percentages would mean nothing.
  EXPECT_EQ(totals, (std::vector<F>{F::None, F::Sum, F::Sum, F::Sum, F::Sum, F::Sum, F::Average, F::None}));

  // Columns count from zero, so 0 is the narrow margin in A and 1 is the region column, B.
  for (const auto& [col, px] : std::vector<std::pair<std::uint32_t, float>>{{0, 20}, {1, 132}, {2, 84}, {6, 84},
                                                                           {7, 76}, {8, 76}})
    EXPECT_EQ(sh.col_width(col), px) << col;

  ASSERT_EQ(sh.charts.size(), 2u);
  const features::Chart& column = sh.charts[0];
  EXPECT_EQ(column.kind, features::ChartKind::ColumnClustered);
  EXPECT_EQ(column.title, "Revenue by Region");
  // Row 2, column 10 is K3, to the right of the table, which ends at column I. The pie is anchored
  // in the same column at K19.
  EXPECT_EQ(column.anchor.cell, (CellRef{2, 10}));
  EXPECT_EQ(column.anchor.width, 460);
  EXPECT_EQ(column.anchor.height, 270);
  EXPECT_EQ(column.series.size(), 4u);
  const features::Chart& pie = sh.charts[1];
  EXPECT_EQ(pie.kind, features::ChartKind::Pie);
  EXPECT_EQ(pie.title, "Share of Annual Total");
  EXPECT_EQ(pie.anchor.cell, (CellRef{18, 10}));
  EXPECT_EQ(pie.anchor.height, 260);
  ASSERT_EQ(pie.series.size(), 1u);
  // The whole series is compared, so a field not set here must still have its default value in the
  // sample.
  features::Series want;
  want.name = "Sales!$G$4";
  want.categories = "Sales!$B$5:$B$10";
  want.values = "Sales!$G$5:$G$10";
  EXPECT_EQ(pie.series[0], want);

  // The summary block: bold labels inside one outline, on a light fill.
  EXPECT_TRUE(b.wb().styles.get(sh.style_id(13, 1)).font.bold);
}

// Each part is checked once the command that makes it is built.
TEST(Sample, SalesSparklinesRulesAndNote) {
  const bool sparklines = built("insert.sparkline");
  const bool rules = built("home.conditionalFormat");
  const bool notes = built("review.newNote");
  const Built b = run_sample("Sales", sample::sales);
  const Sheet& sh = b.sheet();
  if (sparklines) {
    ASSERT_EQ(sh.sparklines.size(), 6u);
    for (std::uint32_t i = 0; i < 6; ++i) {
      // The sparklines sit in I5 to I10, one beside each region, and must be stored in that order.
      EXPECT_EQ(sh.sparklines[i].cell, (CellRef{4 + i, 8}));
      EXPECT_EQ(sh.sparklines[i].kind, features::SparklineKind::Line);
      EXPECT_TRUE(sh.sparklines[i].markers);
    }
  }
  if (rules) {
    ASSERT_EQ(sh.cond_formats.size(), 2u);
    std::vector<std::string> kinds;
    for (const auto& cf : sh.cond_formats) kinds.push_back(std::string(cf.rule.kind_name()));
    // Sorted so that the test doesn't depend on the order in which the rules are stored.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"DataBar", "IconSet"}));
  }
  if (notes) {
    // Row 3, column 7 is H4, the heading of the growth column.
    ASSERT_TRUE(sh.comments.contains(CellRef{3, 7}));
    EXPECT_EQ(sh.comments.at(CellRef{3, 7}).text, "Q4 vs Q1 growth for each region.");
    EXPECT_FALSE(sh.comments.at(CellRef{3, 7}).threaded);
  }
  // The skip comes last, so the parts that are built have already been checked by the time the
  // test is marked as skipped.
  if (!sparklines || !rules || !notes)
    GTEST_SKIP() << "insert.sparkline or home.conditionalFormat is not built in this version yet";
}

TEST(Sample, BudgetCellsPanesAndChart) {
  const Built b = run_sample("Budget", sample::budget);
  EXPECT_EQ(b.ok, all_built(kRulesNeed));
  const Sheet& sh = b.sheet();
  EXPECT_EQ(b.text("B2"), "Monthly Budget \u2014 October 2026");
  struct Cell {
    const char* a1;
    const char* input;
  };
  for (const Cell& c : std::vector<Cell>{{"B4", "Category"},
                                         {"F4", "% Used"},
                                         {"D6", "684.35"},
                                         {"E6", "=C6-D6"},
                                         {"F14", "=D14/C14"},
                                         {"B15", "Total"},
                                         {"C15", "=SUM(C5:C14)"},
                                         {"E15", "=SUM(E5:E14)"},
                                         {"F15", "=D15/C15"}}) {
    SCOPED_TRACE(c.a1);
    EXPECT_EQ(b.input(c.a1), c.input);
  }
  // Above 100% because the actual total in D15 is larger than the budget total in C15.
  EXPECT_EQ(b.text("F15"), "103%");
  EXPECT_EQ(b.text("F5"), "100%");
  // Row 14, column 2 is C15, the budget total. It is read as a number, so its format plays no
  // part.
  EXPECT_EQ(b.sheet().value(14, 2).as_number(), 4265);
  // The money format isn't spelled out. The test asks only that the first budget cell and the
  // total of the differences share one, and that it isn't the default.
  EXPECT_EQ(b.code("C5"), b.code("E15"));
  EXPECT_NE(b.code("C5"), "General");
  EXPECT_EQ(b.code("F6"), "0%");
  EXPECT_TRUE(sh.tables.empty());
  // Four frozen rows and no frozen columns: the title and the heading in row 4 stay in view while
  // the categories scroll.
  EXPECT_EQ(sh.freeze, (std::pair<std::uint32_t, std::uint32_t>{4, 0}));
  EXPECT_EQ(sh.col_width(1), 130);
  EXPECT_EQ(sh.col_width(4), 90);
  ASSERT_EQ(sh.charts.size(), 1u);
  EXPECT_EQ(sh.charts[0].kind, features::ChartKind::BarClustered);
  EXPECT_EQ(sh.charts[0].title, "Budget vs Actual");
  EXPECT_EQ(sh.charts[0].anchor.cell, (CellRef{2, 7}));
  EXPECT_EQ(sh.charts[0].series.size(), 2u);
}

TEST(Sample, GradesCellsAndTable) {
  const Built b = run_sample("Grades", sample::grades);
  EXPECT_EQ(b.ok, all_built(kRulesNeed));
  const Sheet& sh = b.sheet();
  EXPECT_EQ(b.input("F2"), "=AVERAGE(B2:E2)");
  // The average of the four marks in row 2. It is shown as 91.5, and the grade beside it in G2
  // comes out as A.
  EXPECT_EQ(b.text("F2"), "91.5");
  EXPECT_EQ(b.text("G2"), "A");
  EXPECT_EQ(b.text("G9"), "D");
  EXPECT_EQ(b.text("A9"), "Hester Lindqvist");
  ASSERT_EQ(sh.tables.size(), 1u);
  EXPECT_EQ(sh.tables[0].name, "Grades");
  // The header is row 1, so the table holds eight students, in rows 2 to 9.
  EXPECT_EQ(sh.tables[0].range, range("A1:G9"));
  EXPECT_EQ(sh.tables[0].style, "TableStyleLight9");
  EXPECT_EQ(sh.col_width(0), 120);
}

TEST(Sample, BudgetAndGradesRules) {
  // Skips at the start, since the rules are all this test looks at.
  if (!all_built(kRulesNeed)) GTEST_SKIP() << "home.conditionalFormat is not built in this version yet";
  const Built budget = run_sample("Budget", sample::budget);
  ASSERT_EQ(budget.sheet().cond_formats.size(), 2u);
  const Built grades = run_sample("Grades", sample::grades);
  ASSERT_EQ(grades.sheet().cond_formats.size(), 2u);
}

TEST(Sample, BuildHandsBackTheFirstSheetAtA1) {
  const std::vector<std::pair<const char*, bool>> samples = {
      {"sales", all_built(kSalesNeeds)}, {"budget", all_built(kRulesNeed)}, {"grades", all_built(kRulesNeed)}};
  for (const auto& [name, available] : samples) {
    SCOPED_TRACE(name);
    auto wb = sample::build(name);
    // A sample whose steps cannot all run is not handed out half made.
    ASSERT_EQ(wb.has_value(), available);
    // Reached without a workbook only when the sample was expected to be unavailable.
    if (!wb) continue;
    EXPECT_EQ(wb->sheet_count(), 1u);
    EXPECT_EQ(wb->active_sheet(), 0u);
    // The steps write cells all over the sheet, but the finished sample must open with A1 as the
    // active cell.
    EXPECT_EQ(wb->sheet(0)->view_active, (CellRef{0, 0}));
  }
}

}  // namespace
}  // namespace sample_test
}  // namespace quarn_engine::testing
