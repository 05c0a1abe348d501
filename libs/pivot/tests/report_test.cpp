// Pivot reports computed from their sources: layouts, show-as modes,
// calculated fields, filters, limits and the report styles.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/date.h"
#include "core/numtext.h"
#include "core/sums.h"
#include "core/value.h"
#include "pivot/charts.h"
#include "pivot/compute.h"
#include "pivot/tests/support.h"
#include "pivot/calc.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_pivot {
namespace {

using quarn_core::CellError;
using quarn_core::RangeRef;
using quarn_model::PivotDateGroup;
using quarn_core::sums::Sum;
using quarn_model::PivotFunc;
using quarn_model::PivotLayout;
using quarn_model::PivotShowAs;
using quarn_model::PivotValue;

using namespace testing;  // NOLINT: the builders read as part of each case

using Text = std::vector<std::vector<std::string>>;

// The report as a grid of display texts, row by row, so a case can state a whole report as a
// literal. Empty cells become "".
Text texts(const Output& out) {
  Text rows;
  for (const auto& row : out.cells) {
    auto& r = rows.emplace_back();
    for (const auto& c : row) r.push_back(c.value.is_empty() ? "" : c.value.display());
  }
  return rows;
}

// Computes a report that is expected to succeed. An error is recorded with its message and an
// empty Output returned, so the test goes on; cases that expect an error call compute directly.
Output run(const Workbook& wb, const PivotTable& p) {
  auto out = compute(wb, p, 0);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : Output{};
}

// Takes one pivot of cities within regions through the layouts. The figures stay the same (60 + 13
// = 73) while the rows and label columns that carry them change.
TEST(PivotReport, Layouts) {
  const Workbook wb = sales_book();
  PivotTable p = sales_pivot();
  EXPECT_EQ(texts(run(wb, p)), (Text{{"Row Labels", "Sum of Sales"},
                                     {"East", "60"},
                                     {"A", "40"},
                                     {"B", "20"},
                                     {"West", "13"},
                                     {"C", "12"},
                                     {"D", "1"},
                                     {"Grand Total", "73"}}));
  // With subtotals below, a region's own row keeps its label but loses its figure, which moves to
  // an added "East Total" row after its cities.
  p.subtotals_top = false;
  EXPECT_EQ(texts(run(wb, p)), (Text{{"Row Labels", "Sum of Sales"},
                                     {"East", ""},
                                     {"A", "40"},
                                     {"B", "20"},
                                     {"East Total", "60"},
                                     {"West", ""},
                                     {"C", "12"},
                                     {"D", "1"},
                                     {"West Total", "13"},
                                     {"Grand Total", "73"}}));
  // The subtotals are still at the bottom here. Tabular gives each row field its own column and
  // starts the first city on the region's row, so East and A share a line and no separate region
  // row is left.
  p.layout = PivotLayout::Tabular;
  EXPECT_EQ(texts(run(wb, p)), (Text{{"Region", "City", "Sum of Sales"},
                                     {"East", "A", "40"},
                                     {"", "B", "20"},
                                     {"East Total", "", "60"},
                                     {"West", "C", "12"},
                                     {"", "D", "1"},
                                     {"West Total", "", "13"},
                                     {"Grand Total", "", "73"}}));
  // Starts afresh so that the subtotals setting from the steps above doesn't carry over.
  p = sales_pivot();
  p.layout = PivotLayout::Outline;
  // The collapsed item is matched without regard to case. East loses its city rows but keeps its
  // subtotal of 60.
  p.rows[0].collapsed_items = {"east"};
  const auto out = run(wb, p);
  EXPECT_EQ(texts(out), (Text{{"Region", "City", "Sum of Sales"},
                              {"East", "", "60"},
                              {"West", "", "13"},
                              {"", "C", "12"},
                              {"", "D", "1"},
                              {"Grand Total", "", "73"}}));
  // Category rows are the innermost ones shown, as indexes into cells: collapsed East at 1, C at 3
  // and D at 4. West at 2 is left out because its cities stand for it.
  EXPECT_EQ(out.category_rows, (std::vector<std::uint32_t>{1, 3, 4}));
  EXPECT_EQ(out.last_label_col, 1u);
  // Compact indents the inner labels.
  EXPECT_EQ(run(wb, sales_pivot()).cells[2][0].indent, 1);
}

TEST(PivotReport, ColumnsTwoValuesAndFilters) {
  const Workbook wb = sales_book();
  PivotTable p;
  p.source = "Data!A1:D7";
  p.rows = {field("City")};
  p.columns = {field("Region")};
  p.values = {value("Sales", PivotFunc::Sum, "Sum of Sales"), value("Units", PivotFunc::Max, "Max of Units")};
  // A filter without a selection leaves every record in and reads "(All)".
  p.filters = {filter("Units", std::nullopt)};
  const auto out = run(wb, p);
  // The filter's line and one more row come before the report, so its headers start at index 2.
  EXPECT_EQ(out.filter_rows, 2u);
  const auto t = texts(out);
  EXPECT_EQ(t[0][0], "Units");
  EXPECT_EQ(t[0][1], "(All)");
  EXPECT_EQ(t[2], (std::vector<std::string>{"", "Column Labels", "", "", "", "", ""}));
  // An item's label stands over the first of its value columns and the next stays blank. One label
  // column, two regions with two values each and two totals make seven columns.
  EXPECT_EQ(t[3], (std::vector<std::string>{"", "East", "", "West", "", "Total Sum of Sales", "Total Max of Units"}));
  EXPECT_EQ(t[4], (std::vector<std::string>{"Row Labels", "Sum of Sales", "Max of Units", "Sum of Sales",
                                            "Max of Units", "Sum of Sales", "Max of Units"}));
  // City A has records in East alone, so its West cells are blank, not 0, and its totals repeat
  // the East figures.
  EXPECT_EQ(t[5], (std::vector<std::string>{"A", "40", "4", "", "", "40", "4"}));
  // Two regions times two values; the total columns give no series.
  ASSERT_EQ(out.series.size(), 4u);
  EXPECT_EQ(out.series[0].second, "East - Sum of Sales");
  // A filter on a row field hides its items and every total.
  p.filters = {filter("city", std::vector<std::string>{"a", "D"})};
  const auto f = texts(run(wb, p));
  EXPECT_EQ(f.size(), 6u);  // three header rows, A, D, grand total
  // The total covers the cities let through: 40 for A plus 1 for D, not 73. The selection "a"
  // matched A despite its case.
  EXPECT_EQ(f.back()[5], "41");
  // An empty selection is not the same as none: it lets no item through, yet the report still ends
  // in its grand total row.
  p.filters = {filter("City", std::vector<std::string>{})};
  EXPECT_EQ(texts(run(wb, p)).back()[0], "Grand Total");
}

TEST(PivotReport, ShowAsModes) {
  const Workbook wb = sales_book();
  struct Case {
    PivotShowAs mode;
    std::vector<std::string> column;  // East, A, B, West, C, D, Grand Total
  };
  // Shares divide by the grand total: 60/73 is 0.821918. West's running total is 60 + 13 = 73,
  // while each city, found under one region, keeps its own sum. Ranks count within the parent, so
  // A and C are both 1. The grand total row keeps the plain 73 under Rank. Without column fields a
  // cell is its own row total, hence the 1s.
  const std::vector<Case> cases = {
      {PivotShowAs::PercentOfGrandTotal, {"0.821918", "0.547945", "0.273973", "0.178082", "0.164384", "0.0136986", "1"}},
      {PivotShowAs::RunningTotal, {"60", "40", "20", "73", "12", "1", "73"}},
      {PivotShowAs::Rank, {"1", "1", "2", "2", "1", "2", "73"}},
      {PivotShowAs::PercentOfRowTotal, {"1", "1", "1", "1", "1", "1", "1"}},
  };
  for (const auto& c : cases) {
    PivotTable p = sales_pivot();
    p.values[0].show_as = c.mode;
    const auto out = run(wb, p);
    std::vector<std::string> got;
    for (std::size_t r = 1; r < out.cells.size(); ++r) {
      const Value& v = out.cells[r][1].value;
      // Both sides are cut to six significant digits, so the computed 60/73 can equal the typed
      // 0.821918. A value that isn't a number keeps its display text and shows up in the mismatch.
      got.push_back(v.is_number() ? quarn_core::numtext::sci_text(v.as_number(), 6) : v.display());
    }
    std::vector<std::string> want;
    for (const auto& s : c.column) want.push_back(quarn_core::numtext::sci_text(std::stod(s), 6));
    EXPECT_EQ(got, want) << quarn_model::features::name(c.mode);
  }
  PivotTable p = sales_pivot();
  p.values[0].show_as = PivotShowAs::PercentOfGrandTotal;
  const Output share = run(wb, p);
  EXPECT_EQ(share.number_format(share.cells[1][1]), "0.00%");
  // Percentages bring a format of their own. A plain count has none, and number_format comes back
  // empty.
  p.values[0].func = PivotFunc::Count;
  p.values[0].show_as = PivotShowAs::Normal;
  const Output count = run(wb, p);
  EXPECT_FALSE(count.number_format(count.cells[1][1]));
}

// Running totals and ranks over random reports with many top items and
// sub-items met under several of them, against compensated sums taken
// straight from the records (in record order, as the report adds them) and
// walked in the order the report shows the items.
TEST(PivotReport, RunningTotalsAndRanksMatchTheRecords) {
  std::mt19937 rng(20261218);
  // A draw from 0 to n - 1. Plain remainders keep the data the same on every standard library.
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int round = 0; round < 12; ++round) {
    Workbook wb;
    auto* s = wb.sheet_mut(0);
    s->name = "Data";
    s->set_value(0, 0, txt("Top"));
    s->set_value(0, 1, txt("Sub"));
    s->set_value(0, 2, txt("N"));
    // Between 50 and 349 records over 40 × 5 possible pairs, so some pairs are missing and many
    // sub-items turn up under several top items.
    const std::uint32_t n = 50 + pick(300);
    std::map<std::pair<std::string, std::string>, Sum> sums;  // (top, sub or "") -> sum
    for (std::uint32_t r = 1; r <= n; ++r) {
      const std::string top = "t" + std::to_string(pick(40));
      const std::string sub = "s" + std::to_string(pick(5));
      // From -50.3 to 149.6 in steps of a tenth. Negative values let a running total fall, and
      // tenths have no exact binary form, so the way they are added can show in the last digits.
      const double x = static_cast<double>(pick(2000)) / 10.0 - 50.3;
      s->set_value(r, 0, txt(top));
      s->set_value(r, 1, txt(sub));
      s->set_value(r, 2, num(x));
      // Each record counts twice, once for its top item under the empty sub name and once for the
      // pair. Real sub names start with "s", so the two can't collide.
      sums[{top, ""}] += x;
      sums[{top, sub}] += x;
    }
    for (const auto mode : {PivotShowAs::RunningTotal, PivotShowAs::Rank}) {
      PivotTable p;
      p.source = "Data!A1:C" + std::to_string(n + 1);
      p.rows = {field("Top"), field("Sub")};
      p.values = {value("N", PivotFunc::Sum, "Sum of N")};
      p.values[0].show_as = mode;
      const Output out = run(wb, p);
      // The top items in the order the report shows them. The running total depends on that order,
      // which need not be the order of the map's keys.
      std::vector<std::string> tops;
      for (std::size_t r = 1; r < out.cells.size(); ++r) {
        if (out.row_kinds[r] == RowKind::BoldItemRow) tops.push_back(out.cells[r][0].value.display());
      }
      std::string top;
      for (std::size_t r = 1; r < out.cells.size() && out.row_kinds[r] != RowKind::GrandTotalRow; ++r) {
        const std::string label = out.cells[r][0].value.display();
        const bool level0 = out.cells[r][0].indent == 0;
        // Sub-item rows don't name their parent, so the last top item seen is remembered for them.
        if (level0) top = label;
        const std::string tail = level0 ? "" : label;
        double want = 0;
        if (mode == PivotShowAs::RunningTotal) {
          // A sub-item's running total adds the same sub-item under each top item up to its own.
          // For s2 under the third top item that is the s2 sums of the first, second and third; a
          // pair without records adds nothing. The loop stops after the row's own top item.
          Sum running(0.0);
          for (const auto& t : tops) {
            if (const auto it = sums.find({t, tail}); it != sums.end()) running += it->second.value();
            if (t == top) break;
          }
          want = running.value();
        } else {
          // The rank is one more than the number of siblings with a larger sum, so ties share a
          // place: 9, 7, 7, 3 rank 1, 2, 2, 4.
          const double own = sums.at({top, tail}).value();
          want = 1;
          for (const auto& [k, v] : sums) {
            // A top item competes with the other top items, a sub-item with those under the same
            // parent. The parent's own entry, with the empty sub name, must be kept out or it
            // would be ranked among its children.
            const bool sibling = level0 ? k.second.empty() : (k.first == top && !k.second.empty());
            if (sibling && v.value() > own) want += 1;
          }
        }
        const Value& got = out.cells[r][1].value;
        ASSERT_TRUE(got.is_number()) << round << " " << label;
        // Compared exactly: the expected sums are built with the same kind of compensated addition
        // and in the same order, so no tolerance is needed.
        EXPECT_EQ(got.as_number(), want) << round << " " << quarn_model::features::name(mode) << " " << top << "/" << tail;
      }
    }
  }
}

// Every summary function over dates grouped by quarter and by month, one
// column per kind of sign, behind a filter that leaves out the first item
// met, against figures taken straight from the records: a cell's numbers,
// and its count of values of any kind (some values are texts). One column
// has a single record, so the sample variances there are #DIV/0!.
TEST(PivotReport, GroupedSummariesMatchTheRecords) {
  std::mt19937 rng(20261227);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The quarter of each month, indexed by month - 1.
  constexpr std::array<int, 12> kQuarterOf = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  // One source row, kept beside the sheet so the expected figures can be worked out without the
  // pivot code.
  struct Record {
    int month;
    std::string kind, keep;
    std::optional<double> x;  // none: a text
  };
  std::vector<Record> records;
  const std::array<const char*, 3> kinds = {"Neg", "Pos", "Mix"};
  const std::array<const char*, 3> keeps = {"no", "yes", "maybe"};
  for (int i = 0; i < 240; ++i) {
    // Members in braces are evaluated left to right, so the draws come in a fixed order. The first
    // record is forced to "no", which puts a hidden item at the very start of the source.
    Record r{1 + static_cast<int>(pick(12)), kinds[pick(3)], i == 0 ? "no" : keeps[pick(3)], std::nullopt};
    // About one record in seven stays a text, which separates Count from CountNumbers.
    if (pick(7) != 0) {
      const double cents = static_cast<double>(1 + pick(50000)) / 100;
      // Neg holds values below zero and Pos values above, so a maximum or minimum that wrongly
      // started from 0 would show. Mix runs from -249.99 to 250.
      r.x = r.kind == "Neg" ? -cents : r.kind == "Pos" ? cents : cents - 250;
    }
    records.push_back(std::move(r));
  }
  records.push_back({5, "One", "yes", 42.5});

  Workbook wb;
  auto* sheet = wb.sheet_mut(0);
  sheet->name = "Data";
  const std::array<const char*, 4> header = {"Date", "Kind", "Keep", "X"};
  for (std::uint32_t c = 0; c < header.size(); ++c) sheet->set_value(0, c, txt(header[c]));
  for (std::uint32_t r = 0; r < records.size(); ++r) {
    const Record& rec = records[r];
    // The year and day don't enter the expected figures: January 2023 and January 2024 share a
    // row. Days stop at 28 so that the date exists in every month.
    const auto serial = quarn_core::date::serial_from_ymd(wb.date_system, 2023 + pick(2), rec.month, 1 + pick(28));
    ASSERT_TRUE(serial);
    sheet->set_value(r + 1, 0, num(*serial));
    sheet->set_value(r + 1, 1, txt(rec.kind));
    sheet->set_value(r + 1, 2, txt(rec.keep));
    sheet->set_value(r + 1, 3, rec.x ? num(*rec.x) : txt("n/a"));
  }

  // What one cell summarizes: its numbers, and a count that includes the texts.
  struct Figures {
    std::vector<double> xs;
    std::size_t values = 0;
  };
  // The textbook result for one cell. For 2, 4, 6 and one text: sum 12, ss 8, Count 4,
  // CountNumbers 3, Var 8/2 = 4 and VarP 8/3. Without numbers, Sum, Max and Min give 0, while the
  // average and the variances give #DIV/0!.
  const auto expected = [](PivotFunc func, const Figures& f) -> Value {
    const std::vector<double>& xs = f.xs;
    const auto n = static_cast<double>(xs.size());
    double sum = 0, ss = 0;
    for (const double x : xs) sum += x;
    for (const double x : xs) ss += (x - sum / n) * (x - sum / n);
    const Value div0 = Value::error(CellError::Div0);
    switch (func) {
      case PivotFunc::Sum: return num(sum);
      case PivotFunc::Count: return num(static_cast<double>(f.values));
      case PivotFunc::CountNumbers: return num(n);
      case PivotFunc::Average: return xs.empty() ? div0 : num(sum / n);
      case PivotFunc::Max: return num(xs.empty() ? 0 : std::ranges::max(xs));
      case PivotFunc::Min: return num(xs.empty() ? 0 : std::ranges::min(xs));
      // The sample forms divide by n - 1 and so need two numbers; the population forms below need
      // one and give 0 for it.
      case PivotFunc::StdDev: return xs.size() < 2 ? div0 : num(std::sqrt(ss / (n - 1)));
      case PivotFunc::StdDevP: return xs.empty() ? div0 : num(std::sqrt(ss / n));
      case PivotFunc::Var: return xs.size() < 2 ? div0 : num(ss / (n - 1));
      case PivotFunc::VarP: return xs.empty() ? div0 : num(ss / n);
      default: return Value();
    }
  };
  // Product is not in this list, and the helper above has no case for it.
  const std::vector<PivotFunc> funcs = {PivotFunc::Sum,    PivotFunc::Count,   PivotFunc::CountNumbers,
                                        PivotFunc::Average, PivotFunc::Max,    PivotFunc::Min,
                                        PivotFunc::StdDev, PivotFunc::StdDevP, PivotFunc::Var,
                                        PivotFunc::VarP};
  for (const auto group : {PivotDateGroup::Quarters, PivotDateGroup::Months}) {
    // The row label a month falls under: 5 gives "May" by month and "Qtr2" by quarter.
    const auto label = [&](int month) {
      return group == PivotDateGroup::Months ? std::string(kMonthNames[month - 1])
                                             : "Qtr" + std::to_string(kQuarterOf[month - 1]);
    };
    // By (row label, column label), "" for a total.
    std::map<std::pair<std::string, std::string>, Figures> figures;
    // Labels in calendar order without repeats. Comparing with the last one is enough because the
    // months of a quarter are adjacent: twelve months leave Qtr1 to Qtr4.
    std::vector<std::string> rows_in_order;
    for (int month = 1; month <= 12; ++month)
      if (rows_in_order.empty() || rows_in_order.back() != label(month)) rows_in_order.push_back(label(month));
    for (const Record& rec : records) {
      // Hidden records are missing from the totals too, not just from the cells.
      if (rec.keep == "no") continue;
      // Each record feeds four figures: its cell, its row total, its column total and the grand
      // total. A cell with nothing but texts still gets an entry, so the report must show a figure
      // there and not a blank.
      for (const auto& key : {std::pair{label(rec.month), rec.kind}, std::pair{label(rec.month), std::string()},
                              std::pair{std::string(), rec.kind}, std::pair{std::string(), std::string()}}) {
        Figures& f = figures[key];
        ++f.values;
        if (rec.x) f.xs.push_back(*rec.x);
      }
    }
    for (const PivotFunc func : funcs) {
      const std::string what = std::string(quarn_model::features::name(func)) + " by " +
                               std::string(quarn_model::features::name(group));
      PivotTable p;
      p.source = "Data!A1:D" + std::to_string(records.size() + 1);
      p.rows = {field("Date")};
      p.rows[0].date_group = group;
      p.columns = {field("Kind")};
      p.values = {value("X", func, "Summary")};
      p.filters = {filter("Keep", std::vector<std::string>{"yes", "maybe"})};
      const Output out = run(wb, p);
      // One caption row follows the filter area, and the row after it holds the column items.
      const std::size_t head = out.filter_rows + 1;
      // Guards the indexing below: at least one item row and the grand total must follow the
      // header.
      ASSERT_GT(out.cells.size(), head + 2) << what;
      const auto& columns = out.cells[head];
      std::vector<std::string> shown;
      for (std::size_t r = head + 1; r + 1 < out.cells.size(); ++r) shown.push_back(out.cells[r][0].value.display());
      std::vector<std::string> want_rows;
      // A label whose records were all filtered out must not appear, so just those with a row
      // total are expected.
      for (const auto& r : rows_in_order)
        if (figures.contains({r, ""})) want_rows.push_back(r);
      EXPECT_EQ(shown, want_rows) << what;
      EXPECT_EQ(out.cells[out.cells.size() - 1][0].value.display(), "Grand Total") << what;
      std::size_t checked = 0;
      for (std::size_t r = head + 1; r < out.cells.size(); ++r) {
        // Totals are recognized by position, the last row and the last column, and looked up under
        // the empty key.
        const bool grand_row = r + 1 == out.cells.size();
        const std::string row_key = grand_row ? "" : out.cells[r][0].value.display();
        for (std::size_t c = 1; c < columns.size(); ++c) {
          const bool grand_col = c + 1 == columns.size();
          const std::string col_key = grand_col ? "" : columns[c].value.display();
          const Value& got = out.cells[r][c].value;
          const auto it = figures.find({row_key, col_key});
          // No record met this row and column, as for "One" outside its single month or quarter;
          // the cell must be blank.
          if (it == figures.end()) {
            EXPECT_TRUE(got.is_empty()) << what << " " << row_key << "/" << col_key << " = " << got.display();
            continue;
          }
          ++checked;
          const Value want = expected(func, it->second);
          if (!want.is_number()) {
            EXPECT_TRUE(got.eq(want)) << what << " " << row_key << "/" << col_key << " = " << got.display();
            continue;
          }
          ASSERT_TRUE(got.is_number()) << what << " " << row_key << "/" << col_key << " = " << got.display();
          EXPECT_NEAR(got.as_number(), want.as_number(), 1e-9 * std::max(1.0, std::fabs(want.as_number())))
              << what << " " << row_key << "/" << col_key;
        }
      }
      // Every expected figure must have been met in the report, so a missing row or column fails
      // even though the loops never reach it.
      EXPECT_EQ(checked, figures.size()) << what;
    }
  }
}

// A group's sum, the grand total and the running total keep the digits a
// plain running total loses: 0.1 + 1e16 - 1e16 is 0.1, not 0.
TEST(PivotReport, SumsAreCompensated) {
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->name = "Data";
  // Doubles near 1e16 are 2 apart, so adding 0.1 there changes nothing in a plain sum and
  // subtracting 1e16 then leaves 0.
  const std::vector<std::pair<const char*, double>> records = {{"x", 0.1}, {"x", 1e16}, {"x", -1e16}, {"y", 1}};
  s->set_value(0, 0, txt("K"));
  s->set_value(0, 1, txt("N"));
  for (std::uint32_t r = 0; r < records.size(); ++r) {
    s->set_value(r + 1, 0, txt(records[r].first));
    s->set_value(r + 1, 1, num(records[r].second));
  }
  PivotTable p;
  p.source = "Data!A1:B5";
  p.rows = {field("K")};
  p.values = {value("N", PivotFunc::Sum, "Sum of N"), value("N", PivotFunc::Sum, "Running"),
              value("N", PivotFunc::Average, "Average of N")};
  p.values[1].show_as = PivotShowAs::RunningTotal;
  const Output out = run(wb, p);
  // The header, x, y and the grand total.
  ASSERT_EQ(out.cells.size(), 4u);
  const auto number = [&](std::size_t r, std::size_t c) { return out.cells[r][c].value.as_number(); };
  // Exact comparisons are the point here, as a tolerance could hide lost digits. The grand total
  // and y's running total are both 0.1 + 1.
  EXPECT_EQ(number(1, 1), 0.1);
  EXPECT_EQ(number(3, 1), 1.1);
  EXPECT_EQ(number(2, 2), 1.1);
  // The average divides the compensated sum by the number of records, 3 for x and 4 overall.
  EXPECT_EQ(number(1, 3), 0.1 / 3);
  EXPECT_EQ(number(3, 3), 1.1 / 4);
}

TEST(PivotReport, CalculatedFields) {
  Workbook wb = sales_book();
  PivotTable p;
  p.source = "Data!A1:D7";
  p.rows = {field("Region")};
  // Later checks use positions in this list: Twice is 1, Loop1 is 2 and Cells is 5. Twice names
  // another calculated field, quoted and in a different case.
  p.calculated_fields = {{"PerUnit", "=Sales/Units"}, {"Twice", "= 'perunit' * 2"}, {"Loop1", "=Loop2+1"},
                         {"Loop2", "=Loop1"},          {"Zero", "=Sales/0"},         {"Cells", "=A1+2"}};
  for (const char* name : {"PerUnit", "Twice", "Loop1", "Zero", "Cells"}) {
    p.values.push_back(value(name, PivotFunc::Sum, name));
  }
  const auto out = run(wb, p);
  // East: sales 60, units 8.
  EXPECT_DOUBLE_EQ(out.cells[1][1].value.as_number(), 7.5);
  // The formula works on the sums, not record by record: 60 / 8 = 7.5, and Twice doubles that
  // result.
  EXPECT_DOUBLE_EQ(out.cells[1][2].value.as_number(), 15);
  // Fields that refer to each other give #REF!, division by zero gives #DIV/0!, and a formula with
  // a cell reference, which doesn't compile, gives #NAME?. The report itself still succeeds.
  EXPECT_TRUE(out.cells[1][3].value.eq(Value::error(CellError::Ref)));
  EXPECT_TRUE(out.cells[1][4].value.eq(Value::error(CellError::Div0)));
  EXPECT_TRUE(out.cells[1][5].value.eq(Value::error(CellError::Name)));
  const calc::CalcSet set(p, {"Region", "City", "Sales", "Units"});
  EXPECT_TRUE(set.is_cyclic(2));
  // Using another calculated field is no cycle in itself. The source fields are then found through
  // it: Twice reaches Sales and Units by way of PerUnit.
  EXPECT_FALSE(set.is_cyclic(1));
  EXPECT_EQ(set.source_refs(1), (std::vector<std::string>{"Sales", "Units"}));
  EXPECT_EQ(set.compiled()[5].error(), "A calculated field can't refer to cells or tables; use field names.");
  // A lookup that knows no field, so any name fails to resolve. The other formulas fail on their
  // syntax or for being empty.
  const auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(calc::compile("=Foo+1", none).error(), "There's no field named 'Foo'.");
  EXPECT_EQ(calc::compile("=\"abc", none).error(), "The formula has an unterminated text value.");
  EXPECT_EQ(calc::compile("='Unit Price", none).error(), "The formula has an unterminated field name.");
  EXPECT_EQ(calc::compile(" = ", none).error(), "The formula is empty.");
}

TEST(PivotReport, LimitsAndBadInput) {
  Workbook wb = sales_book();
  PivotTable p = sales_pivot();
  p.rows.clear();
  // One field over the limit of 32, using names that exist in the source so that the count is what
  // gets refused.
  for (int i = 0; i < 33; ++i) p.rows.push_back(field(i % 2 == 0 ? "Region" : "City"));
  EXPECT_EQ(compute(wb, p, 0).error(), "A PivotTable can have at most 32 row and column fields.");
  // An unknown field and no values is not an error: the report shrinks to a one-cell prompt.
  p.rows = {field("Nope")};
  p.values.clear();
  EXPECT_EQ(texts(run(wb, p)), (Text{{"PivotTable1 \u2014 choose fields"}}));
  // A source of its header row alone gives an empty report, not a failure.
  PivotTable header_only = sales_pivot();
  header_only.source = "Data!A1:D1";
  EXPECT_EQ(texts(run(wb, header_only)), (Text{{"Row Labels", "Sum of Sales"}, {"Grand Total", ""}}));
  // Errors in a value field show as values, not as failures.
  wb.sheet_mut(0)->set_value(2, 2, Value::error(CellError::NA));
  const auto out = run(wb, sales_pivot());
  // Row 4 follows the header, East, A and B. The one error spreads to its region's subtotal and to
  // the grand total.
  EXPECT_EQ(texts(out)[4][1], "#N/A");  // West
  EXPECT_EQ(texts(out).back()[1], "#N/A");
  // 20,000 distinct column items exceed the sheet's columns.
  Workbook wide;
  auto* s = wide.sheet_mut(0);
  s->set_value(0, 0, txt("K"));
  // Every row holds a different number, so each becomes a column item of its own.
  for (std::uint32_t r = 1; r <= 20'000; ++r) s->set_value(r, 0, num(r));
  PivotTable q;
  q.source = "A1:A20001";
  q.columns = {field("K")};
  q.values = {value("K", PivotFunc::Count, "Count of K")};
  EXPECT_EQ(compute(wide, q, 0).error(), "The PivotTable report will not fit on the sheet.");
}

TEST(PivotStyles, LookAndFormats) {
  using quarn_model::style::Color;
  const auto light = look("PivotStyleLight16");
  EXPECT_EQ(light.header_fill, Color::theme(4, 800));
  EXPECT_EQ(light.rule, Color::theme(4, 400));
  // The number in the style name picks the theme colour: 1 for Light8, 4 for Light16.
  EXPECT_EQ(look("PivotStyleLight8").header_fill, Color::theme(1, 800));
  const auto dark = look("PivotStyleDark3");
  // A dark style mixes two theme colours, 1 for the header and 5 for the rule and the filter area.
  EXPECT_EQ(dark.header_fill, Color::theme(1, 0));
  EXPECT_EQ(dark.rule, Color::theme(5, 0));
  EXPECT_EQ(dark.filter_fill, Color::theme(5, 600));
  // Style names are matched without regard to case, and the next check shows a name without the
  // "PivotStyle" prefix giving a header fill as well.
  EXPECT_EQ(look("pivotstylelight16").header_fill, Color::theme(4, 800));
  EXPECT_EQ(look("Medium9").header_fill, Color::theme(4, 0));
  OutCell deep;
  deep.role = CellRole::RowLabel;
  // An indent deeper than 15 is held at 15 in the cell's style.
  deep.indent = 20;
  EXPECT_EQ(cell_style(light, RowKind::ItemRow, deep, false).align.indent, 15);
  // The alignment of a subtotal cell follows its value: an error is set to the left, a number
  // keeps the general alignment. The same cell is used for both, so the value is the sole
  // difference.
  OutCell sub;
  sub.role = CellRole::SubtotalCell;
  sub.value = Value::error(CellError::NA);
  EXPECT_EQ(cell_style(light, RowKind::SubtotalRow, sub, false).align.h, quarn_model::style::HAlign::Left);
  sub.value = num(3);
  EXPECT_EQ(cell_style(light, RowKind::SubtotalRow, sub, false).align.h, quarn_model::style::HAlign::General);
  // With the last argument true, a header row gets a thin line below it, even for a cell with no
  // role or value set.
  EXPECT_EQ(cell_style(light, RowKind::HeaderRow, OutCell{}, true).borders.bottom.style,
            quarn_model::style::BorderStyle::Thin);
}

}  // namespace
}  // namespace quarn_pivot
