// What names cells by position beside cell formulas follows the structural
// edits: the formulas of conditional formats and validations (written as
// seen from the rule's top-left cell), print titles and manual page breaks.
// Expected texts follow from the rule: a rule formula reads after the edit
// what the formula of a cell at the rule's new top-left would read.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/base/cf.h"
#include "engine/session.h"
#include "model/features/cond_format.h"
#include "model/features/validation.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace sheet_follow_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Sheet;
namespace features = quarn_model::features;

RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }

features::CondFormat expression_rule(std::string_view range, std::string formula) {
  features::CondFormat cf;
  cf.ranges = {R(range)};
  features::CfExpression e;
  e.formula = std::move(formula);
  e.style.fill = {quarn_model::style::PatternType::Solid, quarn_model::style::Color::rgb(0xFF0000),
                  quarn_model::style::Color()};
  cf.rule = features::CfRule(std::move(e));
  return cf;
}
features::CondFormat greater_rule(std::string_view range, std::string value) {
  features::CondFormat cf;
  cf.ranges = {R(range)};
  features::CfCellIs c;
  c.op = features::CfOperator::Greater;
  c.a = std::move(value);
  cf.rule = features::CfRule(std::move(c));
  return cf;
}
features::Validation list_rule(std::string_view range, std::string source) {
  features::Validation v;
  v.ranges = {R(range)};
  v.kind = features::ValidationKind::List;
  v.f1 = std::move(source);
  return v;
}

std::string ranges_text(const std::vector<RangeRef>& ranges) {
  std::string out;
  for (const RangeRef& r : ranges) out += (out.empty() ? "" : ",") + r.a1();
  return out;
}
std::string cf_formula(const features::CondFormat& cf) {
  if (const auto* e = std::get_if<features::CfExpression>(&cf.rule.v)) return e->formula;
  if (const auto* c = std::get_if<features::CfCellIs>(&cf.rule.v)) return c->a;
  return "";
}

// Numbers in A1:E20; an expression rule on A3:A8, a cell-value rule on
// C3:C8 and a list validation on B3:B8; on Sheet2 a validation and a rule
// reading Sheet1.
Workbook rules_workbook() {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 20; ++r)
    for (std::uint32_t c = 0; c < 5; ++c) s.set_value(r, c, Value::number(r * 5 + c));
  s.cond_formats = {expression_rule("A3:A8", "$B3>50"), greater_rule("C3:C8", "$E$10")};
  s.validations = {list_rule("B3:B8", "$E$1:$E$4")};
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  Sheet& other = *wb.sheet_mut(1);
  other.cond_formats = {expression_rule("A3:A4", "Sheet1!$B3>50")};
  other.validations = {list_rule("B1:B2", "=Sheet1!$E$1:$E$4")};
  return wb;
}

TEST(RuleFormulas, FollowEveryEditThatMovesWhatTheyRead) {
  struct Case {
    const char* id;
    nlohmann::json params;
    // Ranges and formula of the expression rule, the cell-value rule and
    // the validation on Sheet1, then the formulas on Sheet2.
    const char* expr_ranges;
    const char* expr;
    const char* cell_is_ranges;
    const char* cell_is;
    const char* list_ranges;
    const char* list;
    const char* other_expr;
    const char* other_list;
  };
  const Case cases[] = {
      {"home.insertRows", {{"rows", "1"}}, "A4:A9", "$B4>50", "C4:C9", "$E$11", "B4:B9", "$E$2:$E$5",
       "Sheet1!$B4>50", "=Sheet1!$E$2:$E$5"},
      {"home.insertColumns", {{"cols", "B"}}, "A3:A8", "$C3>50", "D3:D8", "$F$10", "C3:C8", "$F$1:$F$4",
       "Sheet1!$C3>50", "=Sheet1!$F$1:$F$4"},
      {"home.deleteRows", {{"rows", "1"}}, "A2:A7", "$B2>50", "C2:C7", "$E$9", "B2:B7", "$E$1:$E$3",
       "Sheet1!$B2>50", "=Sheet1!$E$1:$E$3"},
      {"home.deleteColumns", {{"cols", "E"}}, "A3:A8", "$B3>50", "C3:C8", "#REF!", "B3:B8", "#REF!", "Sheet1!$B3>50",
       "=#REF!"},
      // The rules' first row goes: the row below takes its place and keeps
      // reading its own row.
      {"home.deleteRows", {{"rows", "3"}}, "A3:A7", "$B3>50", "C3:C7", "$E$9", "B3:B7", "$E$1:$E$3",
       "#REF!>50", "=Sheet1!$E$1:$E$3"},
      {"home.deleteRows", {{"rows", "3,5"}}, "A3:A6", "$B3>50", "C3:C6", "$E$8", "B3:B6", "$E$1:$E$3",
       "#REF!>50", "=Sheet1!$E$1:$E$3"},
      // Cells of column B shift down under A3:A8, which stays: its rule
      // reads the cells it read where they went.
      {"home.insertCells", {{"range", "B1:B2"}, {"shift", "down"}}, "A3:A8", "$B5>50", "C3:C8", "$E$10", "B5:B10",
       "$E$1:$E$4", "Sheet1!$B5>50", "=Sheet1!$E$1:$E$4"},
      {"home.deleteCells", {{"range", "A1:E1"}, {"shift", "up"}}, "A2:A7", "$B2>50", "C2:C7", "$E$9", "B2:B7",
       "$E$1:$E$3", "Sheet1!$B2>50", "=Sheet1!$E$1:$E$3"},
      // Column B moved before E: the rule on A reads the moved cells, the
      // rule from C and the list from B move with their cells and still
      // read column E.
      {"sheet.moveColumns", {{"cols", "B"}, {"before", 4}}, "A3:A8", "$D3>50", "B3:B8", "$E$10", "D3:D8",
       "$E$1:$E$4", "Sheet1!$D3>50", "=Sheet1!$E$1:$E$4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    auto s = open(rules_workbook());
    ok(*s, c.id, c.params);
    const Sheet& out = sheet_of(*s);
    ASSERT_EQ(out.cond_formats.size(), 2u);
    ASSERT_EQ(out.validations.size(), 1u);
    EXPECT_EQ(ranges_text(out.cond_formats[0].ranges), c.expr_ranges);
    EXPECT_EQ(cf_formula(out.cond_formats[0]), c.expr);
    EXPECT_EQ(ranges_text(out.cond_formats[1].ranges), c.cell_is_ranges);
    EXPECT_EQ(cf_formula(out.cond_formats[1]), c.cell_is);
    EXPECT_EQ(ranges_text(out.validations[0].ranges), c.list_ranges);
    EXPECT_EQ(out.validations[0].f1, c.list);
    const Sheet& other = sheet_of(*s, 1);
    EXPECT_EQ(cf_formula(other.cond_formats.at(0)), c.other_expr);
    EXPECT_EQ(other.validations.at(0).f1, c.other_list);
  }
}

TEST(RuleFormulas, AnEditElsewhereLeavesTheTextAsWritten) {
  Workbook wb = rules_workbook();
  wb.sheet_mut(0)->cond_formats[0] = expression_rule("A3:A8", "=$b3 > 50");
  auto s = open(std::move(wb));
  ok(*s, "home.insertRows", {{"rows", "30"}});
  ok(*s, "home.insertRows", {{"rows", "1"}, {"sheet", "Sheet2"}});
  EXPECT_EQ(cf_formula(sheet_of(*s).cond_formats[0]), "=$b3 > 50");
  EXPECT_EQ(sheet_of(*s).validations[0].f1, "$E$1:$E$4");
}

// The drawing reads the rule as stored: after an insertion it still marks
// the row that holds the value the rule tests.
TEST(RuleFormulas, TheDrawnRowFollowsTheValue) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 8; ++r) sh.set_value(r, 1, Value::number(r == 3 ? 99 : 0));
  sh.cond_formats = {expression_rule("A3:A8", "$B3>50")};
  auto s = open(std::move(wb));
  const auto marked = [&] {
    cf::CfCache cache;
    std::vector<std::uint32_t> rows;
    for (std::uint32_t r = 0; r < 12; ++r) {
      const auto look = cache.look(*s->active_doc()->workbook, 0, r, 0);
      if (look && look->style_overrides) rows.push_back(r);
    }
    return rows;
  };
  EXPECT_EQ(marked(), std::vector<std::uint32_t>{3});
  ok(*s, "home.insertRows", {{"rows", "1"}});
  EXPECT_EQ(marked(), std::vector<std::uint32_t>{4});
  ok(*s, "home.deleteRows", {{"rows", "1:2"}});
  EXPECT_EQ(marked(), std::vector<std::uint32_t>{2});
}

TEST(PrintLines, TitlesAndBreaksFollowTheirLines) {
  struct Case {
    const char* id;
    nlohmann::json params;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> title_rows;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> title_cols;
    std::vector<std::uint32_t> row_breaks;
    std::vector<std::uint32_t> col_breaks;
  };
  using P = std::pair<std::uint32_t, std::uint32_t>;
  // Before: title rows 1:2, title column A, breaks above rows 5 and 10 and
  // left of column C (zero-based indexes).
  const Case cases[] = {
      {"home.insertRows", {{"rows", "1"}}, P{1, 2}, P{0, 0}, {5, 10}, {2}},
      {"home.insertRows", {{"rows", "2"}}, P{0, 2}, P{0, 0}, {5, 10}, {2}},
      {"home.insertRows", {{"rows", "5"}, {"count", 2}}, P{0, 1}, P{0, 0}, {6, 11}, {2}},
      {"home.deleteRows", {{"rows", "1"}}, P{0, 0}, P{0, 0}, {3, 8}, {2}},
      {"home.deleteRows", {{"rows", "5"}}, P{0, 1}, P{0, 0}, {8}, {2}},
      // The titles go; the break above row 5 would stand above the first
      // row, where no page begins.
      {"home.deleteRows", {{"rows", "1:4"}}, std::nullopt, P{0, 0}, {5}, {2}},
      {"home.insertColumns", {{"cols", "A"}}, P{0, 1}, P{1, 1}, {4, 9}, {3}},
      {"home.deleteColumns", {{"cols", "A"}}, P{0, 1}, std::nullopt, {4, 9}, {1}},
      {"home.deleteColumns", {{"cols", "C"}}, P{0, 1}, P{0, 0}, {4, 9}, {}},
      // A shift of cells moves no whole line.
      {"home.insertCells", {{"range", "A1:B2"}, {"shift", "down"}}, P{0, 1}, P{0, 0}, {4, 9}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    sh.set_value(0, 0, Value::text("Title"));
    sh.print.title_rows = P{0, 1};
    sh.print.title_cols = P{0, 0};
    sh.print.row_breaks = {4, 9};
    sh.print.col_breaks = {2};
    auto s = open(std::move(wb));
    ok(*s, c.id, c.params);
    const auto& print = sheet_of(*s).print;
    EXPECT_EQ(print.title_rows, c.title_rows);
    EXPECT_EQ(print.title_cols, c.title_cols);
    EXPECT_EQ(print.row_breaks, c.row_breaks);
    EXPECT_EQ(print.col_breaks, c.col_breaks);
  }
}

}  // namespace
}  // namespace sheet_follow_test
}  // namespace quarn_engine::testing
