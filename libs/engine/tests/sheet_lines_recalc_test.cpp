// Whole rows and columns inserted and deleted, and blocks sorted, among
// formulas that read across, beside and around the moved lines, on their
// own sheet and from another one, through names and ranges of every shape:
// after each step the values must be those a full recalculation of the
// same workbook gives, and later edits must still reach every formula that
// reads them.

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "formula/printer.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace sheet_lines_recalc_test {
namespace {

using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Sheet;
using quarn_model::SheetRef;

constexpr std::uint32_t kRows = 40;

// Formula texts over the value block A1:C40 of Sheet1, {0} {1} {2} being
// random rows (one-based, {1} not above {0}) and {3} a random formula row.
constexpr std::string_view kOwnSheet[] = {
    "SUM(A{0}:A{1})",        "A{0}*2",           "SUBTOTAL(9,B{0}:C{1})", "ROW()",         "ROW(A{2})",
    "SUM(A:A)",              "COUNTBLANK(A{0}:C{1})", "ROWS(A{0}:A{1})", "D{3}+1",    "INDEX(B:B,{2})",
    "COLUMN()",              "SUM($A$1:B{1})",   "Sheet2!A1*3",           "SUM(Total)",    "COUNTA(3:5)",
    "IF(A{0}>50,D{3},E{3})", "SUM(A{0},C{1},B{2})", "FORMULATEXT(D{3})",  "SUM(D{0}:D{1})"};
constexpr std::string_view kOtherSheet[] = {"SUM(Sheet1!A{0}:A{1})", "COUNT(Sheet1!A:A)", "Sheet1!D{3}",
                                           "Sheet1!B{2}+Sheet1!E{3}", "SUM(Sheet1!{0}:{1})"};

std::string fill(std::string_view tmpl, std::mt19937& rng) {
  const auto row = [&] { return static_cast<std::uint32_t>(rng() % kRows) + 1; };
  std::uint32_t a = row(), b = row();
  if (a > b) std::swap(a, b);
  return fmt::format(fmt::runtime(tmpl), a, b, row(), row());
}

Workbook random_workbook(std::mt19937& rng) {
  Workbook wb;
  wb.sheets.push_back(SheetRef::make(Sheet("Sheet2")));
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < 3; ++c)
      if (rng() % 5 != 0) s.set_value(r, c, Value::number(static_cast<double>(rng() % 100)));
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 3; c < 6; ++c)
      if (rng() % 3 != 0)
        s.set_cell(r, c, Cell::with_formula(Formula::make(fill(kOwnSheet[rng() % std::size(kOwnSheet)], rng))));
  Sheet& t = *wb.sheet_mut(1);
  for (std::uint32_t r = 0; r < 8; ++r)
    t.set_cell(r, 0, Cell::with_formula(Formula::make(fill(kOtherSheet[rng() % std::size(kOtherSheet)], rng))));
  quarn_model::DefinedName total;
  total.name = "Total";
  total.formula = "Sheet1!$B$5:$B$30";
  wb.names.push_back(total);
  return wb;
}

const Sheet& sheet_of_doc(const Session& s, std::size_t i) { return *s.active_doc()->workbook->sheet(i); }

// Every stored value of the session's workbook against a full
// recalculation of a copy of it.
void expect_fully_calculated(const Session& s, const std::string& step) {
  const Workbook& now = *s.active_doc()->workbook;
  const DocState fresh(now.clone(), std::nullopt, "Fresh", session::Trust::Local);
  for (std::size_t si = 0; si < now.sheet_count(); ++si)
    for (const auto item : now.sheet(si)->cells.iter()) {
      if (!item.cell.formula) continue;
      const Value want = fresh.workbook->sheet(si)->value(item.pos.row, item.pos.col);
      ASSERT_TRUE(item.cell.value.eq(want)) << step << ": sheet " << si << " " << item.pos.a1() << " ="
                                            << item.cell.formula->text_at(item.pos) << " holds "
                                            << item.cell.value.display()
                                            << ", a full recalculation gives " << want.display();
    }
}

TEST(LinesRecalc, InsertsAndDeletesMatchAFullRecalculation) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 10; ++round) {
    auto s = open(random_workbook(rng));
    for (int step = 0; step < 12; ++step) {
      const std::uint32_t at = static_cast<std::uint32_t>(rng() % (kRows + 4)) + 1;
      const std::uint32_t n = static_cast<std::uint32_t>(rng() % 3) + 1;
      const int sheet = rng() % 6 == 0 ? 1 : 0;
      std::string what;
      switch (rng() % 6) {
        case 0:
        case 1:
          what = fmt::format("insert rows {}:{}", at, at + n - 1);
          ok(*s, "home.insertRows", Json{{"rows", fmt::format("{}:{}", at, at + n - 1)}, {"sheet", sheet}});
          break;
        case 2:
          what = fmt::format("delete rows {}:{}", at, at + n - 1);
          ok(*s, "home.deleteRows", Json{{"rows", fmt::format("{}:{}", at, at + n - 1)}, {"sheet", sheet}});
          break;
        case 3: {
          const char col = static_cast<char>('A' + rng() % 6);
          what = fmt::format("insert column {}", col);
          ok(*s, "home.insertColumns", Json{{"cols", fmt::format("{}:{}", col, col)}, {"sheet", sheet}});
          break;
        }
        case 4: {
          const char col = static_cast<char>('A' + rng() % 6);
          what = fmt::format("delete column {}", col);
          ok(*s, "home.deleteColumns", Json{{"cols", fmt::format("{}:{}", col, col)}, {"sheet", sheet}});
          break;
        }
        default: {
          // A later edit must reach whatever reads the cell now.
          const std::string cell = fmt::format("{}{}", static_cast<char>('A' + rng() % 3), at);
          what = "set " + cell;
          ok(*s, "cell.set", Json{{"cell", cell}, {"input", std::to_string(rng() % 100)}, {"sheet", 0}});
          break;
        }
      }
      expect_fully_calculated(*s, fmt::format("round {} step {}: {}", round, step, what));
    }
    ok(*s, "edit.undo", Json{{"steps", 3}});
    expect_fully_calculated(*s, fmt::format("round {}: undone", round));
  }
}

// Filled columns (one tree per run, each cell a moved copy, as a fill or a
// file's shared formulas store them) beside the same formulas written one
// by one: after every insertion and deletion both hold the same texts
// where they stand, and the filled one the values a full recalculation
// gives.
constexpr std::string_view kFilled[] = {"A{0}+1",         "$A{0}*2",          "A$3+B{0}",        "SUM(A{0}:A{1})",
                                        "SUM($A$1:A{0})", "D{2}+1",           "ROW()+A{0}",      "Sheet2!A{0}",
                                        "SUM(B{0}:B$40)", "COUNTBLANK(A{0}:C{1})", "E{2}*2+A{0}", "IF(A{0}>50,1,0)"};

TEST(LinesRecalc, FilledRunsMoveAsFormulasWrittenOneByOne) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 6; ++round) {
    Workbook filled;
    filled.sheets.push_back(SheetRef::make(Sheet("Sheet2")));
    Sheet& s = *filled.sheet_mut(0);
    for (std::uint32_t r = 0; r < kRows; ++r)
      for (std::uint32_t c = 0; c < 3; ++c) s.set_value(r, c, Value::number(static_cast<double>(rng() % 100)));
    for (std::uint32_t r = 0; r < 8; ++r) filled.sheet_mut(1)->set_value(r, 0, Value::number(r));
    Workbook single = filled.clone();
    for (std::uint32_t c = 3; c < 6; ++c) {
      // Rows 2..kRows-1 of the column read, relative to their own row, the
      // row itself ({0}), two rows down ({1}) and the row above ({2}).
      const std::string first = fmt::format(fmt::runtime(kFilled[rng() % std::size(kFilled)]), 2, 4, 1);
      const quarn_model::FormulaRef run =
          quarn_model::FormulaRef::make(Formula::placed_from(Formula::make(first), {1, c}));
      for (std::uint32_t r = 1; r + 2 < kRows; ++r) {
        single.sheet_mut(0)->set_cell(r, c, Cell::with_formula(Formula::make(run->text_at({r, c}))));
        filled.sheet_mut(0)->set_cell(r, c, Cell::with_formula(run));
      }
    }
    auto a = open(std::move(filled));
    auto b = open(std::move(single));
    for (int step = 0; step < 10; ++step) {
      const std::uint32_t at = static_cast<std::uint32_t>(rng() % (kRows + 2)) + 1;
      const std::uint32_t n = static_cast<std::uint32_t>(rng() % 3) + 1;
      const int sheet = rng() % 5 == 0 ? 1 : 0;
      const char col = static_cast<char>('A' + rng() % 6);
      const char* ids[] = {"home.insertRows", "home.deleteRows", "home.insertColumns", "home.deleteColumns"};
      const int kind = static_cast<int>(rng() % 4);
      const Json params = kind < 2 ? Json{{"rows", fmt::format("{}:{}", at, at + n - 1)}, {"sheet", sheet}}
                                   : Json{{"cols", fmt::format("{}:{}", col, col)}, {"sheet", sheet}};
      const std::string what = fmt::format("round {} step {}: {} {}", round, step, ids[kind], params.dump());
      ok(*a, ids[kind], params);
      ok(*b, ids[kind], params);
      for (std::size_t si = 0; si < 2; ++si)
        for (const auto item : sheet_of_doc(*b, si).cells.iter()) {
          if (!item.cell.formula) continue;
          const quarn_model::Cell* mine = sheet_of_doc(*a, si).cell(item.pos.row, item.pos.col);
          ASSERT_TRUE(mine != nullptr && mine->formula) << what << " " << item.pos.a1();
          ASSERT_EQ(mine->formula->text_at(item.pos), item.cell.formula->text_at(item.pos))
              << what << " " << item.pos.a1();
          ASSERT_EQ(quarn_formula::printer::print(*mine->formula->expr_arc(item.pos)),
                    mine->formula->text_at(item.pos))
              << what;
        }
      expect_fully_calculated(*a, what);
    }
  }
}

// Sorts of random blocks, by rows and by columns, over the values and the
// formulas (which move, re-anchored, with their lines), with volatile
// readers and absolute references beside them; a later edit must still
// reach whatever reads the moved cells.
TEST(LinesRecalc, SortsMatchAFullRecalculation) {
  constexpr std::string_view kBeside[] = {"OFFSET(A{0},1,1)", "INDIRECT(\"B{2}\")", "SUM($A${0}:$C${1})",
                                          "$D${2}*2",         "FORMULATEXT(E{3})",  "MAX(Sheet1!A{0}:F{1})"};
  std::mt19937 rng(20261217);
  const auto row = [&] { return static_cast<std::uint32_t>(rng() % kRows) + 1; };
  for (int round = 0; round < 10; ++round) {
    Workbook wb = random_workbook(rng);
    for (std::uint32_t r = 0; r < 10; ++r)
      wb.sheet_mut(0)->set_cell(r, 7,
                                Cell::with_formula(Formula::make(fill(kBeside[rng() % std::size(kBeside)], rng))));
    auto s = open(std::move(wb));
    for (int step = 0; step < 10; ++step) {
      std::uint32_t r0 = row(), r1 = row();
      if (r0 > r1) std::swap(r0, r1);
      const char c0 = static_cast<char>('A' + rng() % 6);
      const char c1 = static_cast<char>(c0 + rng() % static_cast<unsigned>('G' - c0));
      const std::string range = fmt::format("{}{}:{}{}", c0, r0, c1, r1);
      std::string what;
      if (rng() % 4 == 0) {
        what = fmt::format("sort columns of {}", range);
        ok(*s, "data.sort",
           Json{{"range", range}, {"header", false}, {"orientation", "columns"},
                {"keys", Json::array({Json{{"row", row()}, {"order", rng() % 2 ? "desc" : "asc"}}})}});
      } else if (rng() % 5 == 0) {
        const std::string cell = fmt::format("{}{}", static_cast<char>('A' + rng() % 3), row());
        what = "set " + cell;
        ok(*s, "cell.set", Json{{"cell", cell}, {"input", std::to_string(rng() % 100)}, {"sheet", 0}});
      } else {
        what = fmt::format("sort rows of {}", range);
        Json keys = Json::array();
        for (std::uint32_t k = 0, n = 1 + rng() % 2; k < n; ++k)
          keys.push_back(Json{{"column", std::string(1, static_cast<char>('A' + rng() % 7))},
                              {"order", rng() % 2 ? "desc" : "asc"}});
        ok(*s, "data.sort", Json{{"range", range}, {"header", false}, {"keys", keys}});
      }
      expect_fully_calculated(*s, fmt::format("round {} step {}: {}", round, step, what));
    }
    ok(*s, "edit.undo", Json{{"steps", 3}});
    expect_fully_calculated(*s, fmt::format("round {}: undone", round));
  }
}

// Grouping leaves every value alone; ungrouping that shows hidden rows
// again changes what SUBTOTAL leaves out.
TEST(LinesRecalc, GroupingRecalculatesOnlyWhenRowsShowAgain) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 6; ++r) s.set_value(r, 0, Value::number(r + 1));
  s.set_cell(7, 0, Cell::with_formula(Formula::make("SUBTOTAL(109,A1:A6)")));
  auto session = open(std::move(wb));
  ok(*session, "data.group", Json{{"rows", "2:3"}});
  ok(*session, "data.hideDetail", Json{{"rows", "2:3"}});
  EXPECT_EQ(session->active_doc()->workbook->sheet(0)->value(7, 0).as_number(), 16);
  ok(*session, "data.group", Json{{"rows", "4:5"}});
  expect_fully_calculated(*session, "group");
  ok(*session, "data.ungroup", Json{{"rows", "2:3"}});
  EXPECT_EQ(session->active_doc()->workbook->sheet(0)->value(7, 0).as_number(), 21);
}

}  // namespace
}  // namespace sheet_lines_recalc_test
}  // namespace quarn_engine::testing
