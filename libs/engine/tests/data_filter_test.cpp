// AutoFilter: switching it on and off (and a table's buttons), the criteria
// of one column, clearing and reapplying, custom conditions with wildcards,
// top and average items, and the refusals.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/data/filter.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/features/filter.h"
#include "model/features/protection.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace data_filter_test {
namespace {

using quarn_core::CellError;
using quarn_core::RangeRef;
using quarn_model::Sheet;
namespace features = quarn_model::features;
namespace filter = cmd::data::filter;

RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
features::TableColumn column(std::string name) {
  features::TableColumn c;
  c.name = std::move(name);
  return c;
}
const Sheet& sheet_of(const Session& s) { return *s.active_doc()->workbook->sheet(0); }

// A1 "Item", B1 "Qty"; rows 2..: the given items and quantities.
Workbook list(const std::vector<Value>& items, const std::vector<Value>& qty = {}) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::text("Item"));
  sh.set_value(0, 1, Value::text("Qty"));
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_empty()) sh.set_value(i + 1, 0, items[i]);
    sh.set_value(i + 1, 1, i < qty.size() ? qty[i] : Value::number(i));
  }
  return wb;
}

// Which data rows (1-based from the first data row) are visible.
std::vector<bool> shown(const Session& s, std::uint32_t n) {
  std::vector<bool> out;
  for (std::uint32_t r = 1; r <= n; ++r) out.push_back(!sheet_of(s).is_row_hidden(r));
  return out;
}

TEST(Filter, ToggleInstallsAndRemoves) {
  auto s = open(list({Value::text("a"), Value::text("b"), Value::text("c")}));
  s->active_doc()->selection = Selection::at(2, 0);
  EXPECT_EQ(ok(*s, "data.filter"), (Json{{"filter", true}, {"range", "A1:B4"}}));
  ASSERT_TRUE(sheet_of(*s).autofilter);
  EXPECT_EQ(ok(*s, "data.filterBy", {{"column", "A"}, {"values", {"b"}}}), (Json{{"hiddenRows", 2}}));
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{false, true, false}));
  // Off again: the rows it hid come back.
  EXPECT_EQ(ok(*s, "data.filter"), (Json{{"filter", false}}));
  EXPECT_FALSE(sheet_of(*s).autofilter);
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, true, true}));

  // A header row selected alone takes in the region below it; a one-row
  // `range` stays one row.
  s->active_doc()->selection = Selection::range(R("A1:B1"));
  EXPECT_EQ(ok(*s, "data.filter"), (Json{{"filter", true}, {"range", "A1:B4"}}));
  ok(*s, "data.filter");
  EXPECT_EQ(ok(*s, "data.filter", {{"range", "A1:B1"}}), (Json{{"filter", true}, {"range", "A1:B1"}}));
}

TEST(Filter, TableButtonsFlipAndProtectionRefuses) {
  Workbook wb = list({Value::text("a"), Value::text("b")});
  features::Table t;
  t.name = "T";
  t.range = R("A1:B3");
  t.columns = {column("Item"), column("Qty")};
  t.filter = {{0, features::FilterCriterion{}}};
  wb.sheet_mut(0)->tables = {t};
  auto s = open(std::move(wb));
  s->active_doc()->selection = Selection::at(1, 1);
  EXPECT_TRUE(ok(*s, "data.filter", {{"range", "D1:E4"}}).is_null());
  EXPECT_FALSE(sheet_of(*s).tables[0].filter_button);
  EXPECT_TRUE(sheet_of(*s).tables[0].filter.empty());
  EXPECT_FALSE(sheet_of(*s).autofilter);

  Workbook locked = list({Value::text("a")});
  locked.sheet_mut(0)->protection = features::SheetProtection{};
  locked.sheet_mut(0)->autofilter = features::AutoFilter{R("A1:B2"), {}};
  auto p = open(std::move(locked));
  const auto before = p->active_doc()->workbook;
  const std::string refusal = "Filtering isn't allowed on this protected sheet (Review \u203a Unprotect Sheet).";
  EXPECT_EQ(fail(*p, "data.filter").to_string(), refusal);
  EXPECT_EQ(fail(*p, "data.filterBy", {{"column", "A"}, {"values", {"a"}}}).to_string(), refusal);
  EXPECT_EQ(p->active_doc()->workbook, before);
  EXPECT_TRUE(ok(*p, "data.clearFilter").is_null());
  EXPECT_TRUE(ok(*p, "data.reapply").is_null());
}

TEST(Filter, ValuesBlanksAndColumns) {
  auto s = open(list({Value::text("Apple"), Value::text("APPLE"), Value(), Value::text(" "),
                      Value::error(CellError::NA), Value::text("\u00c4PPLE")}));
  ok(*s, "data.filter", {{"range", "A1:B7"}});
  ok(*s, "data.filterBy", {{"column", 0}, {"values", {"apple", "#n/a", "\u00e4pple"}}});
  EXPECT_EQ(shown(*s, 6), (std::vector<bool>{true, true, false, false, true, false}));
  ok(*s, "data.filterBy", {{"column", "A"}, {"values", Json::array()}, {"blanks", true}});
  EXPECT_EQ(shown(*s, 6), (std::vector<bool>{false, false, true, false, false, false}));
  // blanks without values removes the column's criterion.
  ok(*s, "data.filterBy", {{"column", "A"}, {"blanks", true}});
  EXPECT_TRUE(sheet_of(*s).autofilter->criteria.empty());
  EXPECT_EQ(shown(*s, 6), std::vector<bool>(6, true));

  EXPECT_EQ(fail(*s, "data.filterBy", {{"column", "C"}, {"values", {"x"}}}).to_string(),
            "invalid parameters for `data.filterBy`: column outside the filter range");
  EXPECT_EQ(fail(*s, "data.filterBy", {{"values", {"x"}}}).to_string(),
            "invalid parameters for `data.filterBy`: missing `column`");
  EXPECT_EQ(fail(*s, "data.filterBy", {{"column", 4294967295u}}).to_string(),
            "invalid parameters for `data.filterBy`: column outside the filter range");
}

TEST(Filter, CustomConditions) {
  struct Case {
    std::string op, operand;
    Value v;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {">", "10", Value::number(12), "12", true},       {">", "10", Value::number(10), "10", false},
      {">", "10", Value::text("12"), "12", false},      {">", "m", Value::text("n"), "n", true},
      {">", "m", Value::text("Z"), "Z", true},          {">", "m", Value::text("a"), "a", false},
      {"=", "1*", Value::number(100), "100", true},     {"=", "1*", Value::text("1a"), "1a", true},
      {"=", "1*", Value::number(21), "21", false},      {"<>", "1*", Value::number(21), "21", true},
      {"=", "", Value(), "", true},                     {"<>", "", Value::text("x"), "x", true},
      {"=", " 10 ", Value::number(10), "10", true},     {"=", " 10 ", Value::text("10"), "10", false},
      {"contains", "AN", Value::text("banana"), "banana", true},
      {"!=", "q", Value::text("x"), "x", true},         {"=", "a~b", Value::text("a~b"), "a~b", true},
      {"beginsWith", "BA", Value::text("banana"), "banana", true},
      {"endsWith", "x", Value::text("banana"), "banana", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filter::custom_ok(c.v, c.text, c.op, c.operand), c.ok) << c.op << " " << c.operand << " " << c.text;

  auto s = open(list({Value::text("banana"), Value::text("apple"), Value::text("cherry")},
                     {Value::number(5), Value::number(15), Value::number(25)}));
  ok(*s, "data.filter", {{"range", "A1:B4"}});
  ok(*s, "data.filterBy", {{"column", "B"}, {"custom", {{"op", "<"}, {"value", 10}, {"op2", ">"}, {"value2", 20},
                                                        {"and", false}}}});
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, true}));
  // Criteria on two columns: a row must pass both.
  ok(*s, "data.filterBy", {{"column", "A"}, {"custom", {{"op", "contains"}, {"value", "an"}}}});
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, false}));
  // Values changed: shown as they were until reapplied.
  ok(*s, "cell.set", {{"cell", "B4"}, {"input", "7"}});
  ok(*s, "cell.set", {{"cell", "A4"}, {"input", "mango"}});
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, false}));
  ok(*s, "data.reapply");
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, true}));
  ok(*s, "data.clearFilter");
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(sheet_of(*s).autofilter->criteria.empty());
  // One undo step per command.
  ok(*s, "edit.undo");
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, true}));
}

TEST(Filter, TopItemsAndAverages) {
  const auto numbers = [](std::vector<double> v) {
    std::vector<Value> items(v.size(), Value::text("x")), qty;
    for (double d : v) qty.push_back(Value::number(d));
    return open(list(items, qty));
  };
  auto s = numbers({5, 5, 5, 1});
  ok(*s, "data.filter", {{"range", "A1:B5"}});
  ok(*s, "data.filterBy", {{"column", "B"}, {"top", {{"count", 2}}}});
  EXPECT_EQ(shown(*s, 4), (std::vector<bool>{true, true, true, false}));
  ok(*s, "data.filterBy", {{"column", "B"}, {"top", {{"count", 2}, {"bottom", true}}}});
  EXPECT_EQ(shown(*s, 4), (std::vector<bool>(4, true)));
  // A count of 5.5 or -1 reads as 10.
  ok(*s, "data.filterBy", {{"column", "B"}, {"top", {{"count", 5.5}}}});
  EXPECT_EQ(std::get<features::FilterTop10>(sheet_of(*s).autofilter->criteria[0].second.v).count, 10u);

  std::vector<double> fifteen;
  for (int i = 1; i <= 15; ++i) fifteen.push_back(i);
  auto p = numbers(fifteen);
  ok(*p, "data.filter", {{"range", "A1:B16"}});
  ok(*p, "data.filterBy", {{"column", "B"}, {"top", {{"count", 10}, {"percent", true}}}});
  std::vector<bool> want(15, false);
  want[13] = want[14] = true;
  EXPECT_EQ(shown(*p, 15), want);
  ok(*p, "data.filterBy", {{"column", "B"}, {"top", {{"count", 0}}}});
  want[13] = false;
  EXPECT_EQ(shown(*p, 15), want);

  auto a = numbers({1, 2, 3});
  ok(*a, "data.filter", {{"range", "A1:B4"}});
  ok(*a, "data.filterBy", {{"column", "B"}, {"aboveAverage", true}});
  EXPECT_EQ(shown(*a, 3), (std::vector<bool>{false, false, true}));
  ok(*a, "data.filterBy", {{"column", "B"}, {"aboveAverage", false}});
  EXPECT_EQ(shown(*a, 3), (std::vector<bool>{true, false, false}));
  // Texts never pass a numeric criterion.
  ok(*a, "data.filterBy", {{"column", "A"}, {"top", {{"count", 3}}}});
  EXPECT_EQ(shown(*a, 3), (std::vector<bool>{false, false, false}));
}

TEST(Filter, FilterByInstallsOnATableAndRowsTypedBelowGrowIt) {
  Workbook wb = list({Value::text("a"), Value::text("b")});
  features::Table t;
  t.name = "T";
  t.range = R("A1:B4");
  t.totals_row = true;
  t.columns = {column("Item"), column("Qty")};
  wb.sheet_mut(0)->tables = {t};
  auto s = open(std::move(wb));
  s->active_doc()->selection = Selection::at(1, 0);
  EXPECT_EQ(ok(*s, "data.filterBy", {{"column", "A"}, {"values", {"a"}}}), (Json{{"hiddenRows", 1}}));
  EXPECT_EQ(sheet_of(*s).autofilter->range, R("A1:B3"));

  auto g = open(list({Value::text("a")}));
  ok(*g, "data.filter", {{"range", "A1:B2"}});
  ok(*g, "cell.set", {{"cell", "A4"}, {"input", "far"}});
  EXPECT_EQ(sheet_of(*g).autofilter->range, R("A1:B2"));
  ok(*g, "cell.set", {{"cell", "B3"}, {"input", "near"}});
  EXPECT_EQ(sheet_of(*g).autofilter->range, R("A1:B3"));
}

// A criterion reads the text a cell shows, so equal values under other
// formats decide apart, and repeated values and texts decide alike however
// often they come.
TEST(Filter, EqualValuesUnderOtherFormatsDecideByTheirText) {
  Workbook wb;
  quarn_model::style::Style whole;
  whole.num_fmt = quarn_model::NumFmt("0");
  const auto rounded = wb.styles.intern(whole);
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::text("N"));
  const std::vector<std::pair<double, bool>> rows = {{1.5, false}, {1.5, true}, {2.4, true}, {1.5, false},
                                                     {2.4, false}, {1.5, true}};
  for (std::uint32_t i = 0; i < rows.size(); ++i)
    sh.set_cell(i + 1, 0, quarn_model::Cell(Value::number(rows[i].first), rows[i].second ? rounded : 0));
  auto s = open(std::move(wb));
  ok(*s, "data.filter", {{"range", "A1:A7"}});
  ok(*s, "data.filterBy", {{"column", "A"}, {"custom", {{"op", "beginsWith"}, {"value", "2"}}}});
  EXPECT_EQ(shown(*s, 6), (std::vector<bool>{false, true, true, false, true, true}));
  ok(*s, "data.filterBy", {{"column", "A"}, {"values", {"2"}}});
  EXPECT_EQ(shown(*s, 6), (std::vector<bool>{false, true, true, false, false, true}));
}

}  // namespace
}  // namespace data_filter_test
}  // namespace quarn_engine::testing
