// Pivot reports computed from their sources: layouts, show-as modes,
// calculated fields, filters, limits and the report styles.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
using quarn_core::sums::Sum;
using quarn_model::PivotFunc;
using quarn_model::PivotLayout;
using quarn_model::PivotShowAs;
using quarn_model::PivotValue;

using namespace testing;  // NOLINT: the builders read as part of each case

using Text = std::vector<std::vector<std::string>>;

Text texts(const Output& out) {
  Text rows;
  for (const auto& row : out.cells) {
    auto& r = rows.emplace_back();
    for (const auto& c : row) r.push_back(c.value.is_empty() ? "" : c.value.display());
  }
  return rows;
}

Output run(const Workbook& wb, const PivotTable& p) {
  auto out = compute(wb, p, 0);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : Output{};
}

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
  p.layout = PivotLayout::Tabular;
  EXPECT_EQ(texts(run(wb, p)), (Text{{"Region", "City", "Sum of Sales"},
                                     {"East", "A", "40"},
                                     {"", "B", "20"},
                                     {"East Total", "", "60"},
                                     {"West", "C", "12"},
                                     {"", "D", "1"},
                                     {"West Total", "", "13"},
                                     {"Grand Total", "", "73"}}));
  p = sales_pivot();
  p.layout = PivotLayout::Outline;
  p.rows[0].collapsed_items = {"east"};
  const auto out = run(wb, p);
  EXPECT_EQ(texts(out), (Text{{"Region", "City", "Sum of Sales"},
                              {"East", "", "60"},
                              {"West", "", "13"},
                              {"", "C", "12"},
                              {"", "D", "1"},
                              {"Grand Total", "", "73"}}));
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
  p.filters = {filter("Units", std::nullopt)};
  const auto out = run(wb, p);
  EXPECT_EQ(out.filter_rows, 2u);
  const auto t = texts(out);
  EXPECT_EQ(t[0][0], "Units");
  EXPECT_EQ(t[0][1], "(All)");
  EXPECT_EQ(t[2], (std::vector<std::string>{"", "Column Labels", "", "", "", "", ""}));
  EXPECT_EQ(t[3], (std::vector<std::string>{"", "East", "", "West", "", "Total Sum of Sales", "Total Max of Units"}));
  EXPECT_EQ(t[4], (std::vector<std::string>{"Row Labels", "Sum of Sales", "Max of Units", "Sum of Sales",
                                            "Max of Units", "Sum of Sales", "Max of Units"}));
  EXPECT_EQ(t[5], (std::vector<std::string>{"A", "40", "4", "", "", "40", "4"}));
  ASSERT_EQ(out.series.size(), 4u);
  EXPECT_EQ(out.series[0].second, "East - Sum of Sales");
  // A filter on a row field hides its items and every total.
  p.filters = {filter("city", std::vector<std::string>{"a", "D"})};
  const auto f = texts(run(wb, p));
  EXPECT_EQ(f.size(), 6u);  // three header rows, A, D, grand total
  EXPECT_EQ(f.back()[5], "41");
  p.filters = {filter("City", std::vector<std::string>{})};
  EXPECT_EQ(texts(run(wb, p)).back()[0], "Grand Total");
}

TEST(PivotReport, ShowAsModes) {
  const Workbook wb = sales_book();
  struct Case {
    PivotShowAs mode;
    std::vector<std::string> column;  // East, A, B, West, C, D, Grand Total
  };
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
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int round = 0; round < 12; ++round) {
    Workbook wb;
    auto* s = wb.sheet_mut(0);
    s->name = "Data";
    s->set_value(0, 0, txt("Top"));
    s->set_value(0, 1, txt("Sub"));
    s->set_value(0, 2, txt("N"));
    const std::uint32_t n = 50 + pick(300);
    std::map<std::pair<std::string, std::string>, Sum> sums;  // (top, sub or "") -> sum
    for (std::uint32_t r = 1; r <= n; ++r) {
      const std::string top = "t" + std::to_string(pick(40));
      const std::string sub = "s" + std::to_string(pick(5));
      const double x = static_cast<double>(pick(2000)) / 10.0 - 50.3;
      s->set_value(r, 0, txt(top));
      s->set_value(r, 1, txt(sub));
      s->set_value(r, 2, num(x));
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
      std::vector<std::string> tops;
      for (std::size_t r = 1; r < out.cells.size(); ++r) {
        if (out.row_kinds[r] == RowKind::BoldItemRow) tops.push_back(out.cells[r][0].value.display());
      }
      std::string top;
      for (std::size_t r = 1; r < out.cells.size() && out.row_kinds[r] != RowKind::GrandTotalRow; ++r) {
        const std::string label = out.cells[r][0].value.display();
        const bool level0 = out.cells[r][0].indent == 0;
        if (level0) top = label;
        const std::string tail = level0 ? "" : label;
        double want = 0;
        if (mode == PivotShowAs::RunningTotal) {
          Sum running(0.0);
          for (const auto& t : tops) {
            if (const auto it = sums.find({t, tail}); it != sums.end()) running += it->second.value();
            if (t == top) break;
          }
          want = running.value();
        } else {
          const double own = sums.at({top, tail}).value();
          want = 1;
          for (const auto& [k, v] : sums) {
            const bool sibling = level0 ? k.second.empty() : (k.first == top && !k.second.empty());
            if (sibling && v.value() > own) want += 1;
          }
        }
        const Value& got = out.cells[r][1].value;
        ASSERT_TRUE(got.is_number()) << round << " " << label;
        EXPECT_EQ(got.as_number(), want) << round << " " << quarn_model::features::name(mode) << " " << top << "/" << tail;
      }
    }
  }
}

// A group's sum, the grand total and the running total keep the digits a
// plain running total loses: 0.1 + 1e16 - 1e16 is 0.1, not 0.
TEST(PivotReport, SumsAreCompensated) {
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->name = "Data";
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
  ASSERT_EQ(out.cells.size(), 4u);
  const auto number = [&](std::size_t r, std::size_t c) { return out.cells[r][c].value.as_number(); };
  EXPECT_EQ(number(1, 1), 0.1);
  EXPECT_EQ(number(3, 1), 1.1);
  EXPECT_EQ(number(2, 2), 1.1);
  EXPECT_EQ(number(1, 3), 0.1 / 3);
  EXPECT_EQ(number(3, 3), 1.1 / 4);
}

TEST(PivotReport, CalculatedFields) {
  Workbook wb = sales_book();
  PivotTable p;
  p.source = "Data!A1:D7";
  p.rows = {field("Region")};
  p.calculated_fields = {{"PerUnit", "=Sales/Units"}, {"Twice", "= 'perunit' * 2"}, {"Loop1", "=Loop2+1"},
                         {"Loop2", "=Loop1"},          {"Zero", "=Sales/0"},         {"Cells", "=A1+2"}};
  for (const char* name : {"PerUnit", "Twice", "Loop1", "Zero", "Cells"}) {
    p.values.push_back(value(name, PivotFunc::Sum, name));
  }
  const auto out = run(wb, p);
  // East: sales 60, units 8.
  EXPECT_DOUBLE_EQ(out.cells[1][1].value.as_number(), 7.5);
  EXPECT_DOUBLE_EQ(out.cells[1][2].value.as_number(), 15);
  EXPECT_TRUE(out.cells[1][3].value.eq(Value::error(CellError::Ref)));
  EXPECT_TRUE(out.cells[1][4].value.eq(Value::error(CellError::Div0)));
  EXPECT_TRUE(out.cells[1][5].value.eq(Value::error(CellError::Name)));
  const calc::CalcSet set(p, {"Region", "City", "Sales", "Units"});
  EXPECT_TRUE(set.is_cyclic(2));
  EXPECT_FALSE(set.is_cyclic(1));
  EXPECT_EQ(set.source_refs(1), (std::vector<std::string>{"Sales", "Units"}));
  EXPECT_EQ(set.compiled()[5].error(), "A calculated field can't refer to cells or tables; use field names.");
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
  for (int i = 0; i < 33; ++i) p.rows.push_back(field(i % 2 == 0 ? "Region" : "City"));
  EXPECT_EQ(compute(wb, p, 0).error(), "A PivotTable can have at most 32 row and column fields.");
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
  EXPECT_EQ(texts(out)[4][1], "#N/A");  // West
  EXPECT_EQ(texts(out).back()[1], "#N/A");
  // 20,000 distinct column items exceed the sheet's columns.
  Workbook wide;
  auto* s = wide.sheet_mut(0);
  s->set_value(0, 0, txt("K"));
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
  EXPECT_EQ(look("PivotStyleLight8").header_fill, Color::theme(1, 800));
  const auto dark = look("PivotStyleDark3");
  EXPECT_EQ(dark.header_fill, Color::theme(1, 0));
  EXPECT_EQ(dark.rule, Color::theme(5, 0));
  EXPECT_EQ(dark.filter_fill, Color::theme(5, 600));
  EXPECT_EQ(look("pivotstylelight16").header_fill, Color::theme(4, 800));
  EXPECT_EQ(look("Medium9").header_fill, Color::theme(4, 0));
  OutCell deep;
  deep.role = CellRole::RowLabel;
  deep.indent = 20;
  EXPECT_EQ(cell_style(light, RowKind::ItemRow, deep, false).align.indent, 15);
  OutCell sub;
  sub.role = CellRole::SubtotalCell;
  sub.value = Value::error(CellError::NA);
  EXPECT_EQ(cell_style(light, RowKind::SubtotalRow, sub, false).align.h, quarn_model::style::HAlign::Left);
  sub.value = num(3);
  EXPECT_EQ(cell_style(light, RowKind::SubtotalRow, sub, false).align.h, quarn_model::style::HAlign::General);
  EXPECT_EQ(cell_style(light, RowKind::HeaderRow, OutCell{}, true).borders.bottom.style,
            quarn_model::style::BorderStyle::Thin);
}

}  // namespace
}  // namespace quarn_pivot
