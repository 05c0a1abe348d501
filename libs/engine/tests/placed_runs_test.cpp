// Filled runs, each cell of a run holding the run's one placed formula
// record, through the edits that move, copy, sort and re-aim cells, beside
// the same formulas written one by one: after every step each cell holds
// the same formula there (text and flags) and the same value, and the
// values are those a full recalculation gives.

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace placed_runs_test {
namespace {

using quarn_core::CellRef;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::Sheet;
using quarn_model::SheetRef;

constexpr std::uint32_t kRows = 30;

// The first formula of a run at row 2, {0} its own row, {1} two rows
// down and {2} the row above.
constexpr std::string_view kShapes[] = {
    "A{0}+1",        "$A{0}*2",         "A$3+B{0}",         "SUM(A{0}:A{1})",   "SUM($A$1:A{0})", "C{2}+1",
    "Sheet2!A{0}",   "SUM(B{0}:B$30)",  "COUNT(A{0}:C{1})", "IF(A{0}>50,1,0)", "A{0}&\"x\"",     "ROW()+A{0}",
    "$B$2*A{2}",     "A{1}-A{0}",       "SUM(A:A)-A{0}"};

// Sheet1: numbers in A1:C30 and, in D..G, runs of one shape each (rows 2
// to 28); Sheet2 a few numbers and a formula reading a run. `filled`
// holds each run as one placed record, the other each formula alone.
Workbook book(std::mt19937& rng, bool filled) {
  Workbook wb;
  wb.sheets.push_back(SheetRef::make(Sheet("Sheet2")));
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) s.set_value(r, c, Value::number(static_cast<double>(rng() % 100)));
  for (std::uint32_t c = 3; c < 7; ++c) {
    const std::string first = fmt::format(fmt::runtime(kShapes[rng() % std::size(kShapes)]), 2, 4, 1);
    Formula head = Formula::make(first);
    head.legacy = rng() % 2 == 0;
    const FormulaRef run = FormulaRef::make(Formula::placed_from(head, {1, c}));
    for (std::uint32_t r = 1; r + 2 < kRows; ++r) {
      if (filled) {
        s.set_cell(r, c, Cell::with_formula(run));
      } else {
        Formula own = Formula::make(run->text_at({r, c}));
        own.legacy = head.legacy;
        s.set_cell(r, c, Cell::with_formula(std::move(own)));
      }
    }
  }
  Sheet& t = *wb.sheet_mut(1);
  for (std::uint32_t r = 0; r < 8; ++r) t.set_value(r, 0, Value::number(r));
  t.set_cell(0, 1, Cell::with_formula(Formula::make("SUM(Sheet1!D2:D20)")));
  return wb;
}

std::string a1(std::uint32_t row, std::uint32_t col) { return CellRef{row, col}.a1(); }

// One random step: its command and parameters.
std::pair<std::string, Json> step(std::mt19937& rng) {
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const std::uint32_t row = pick(kRows + 2);
  const std::uint32_t col = pick(7);
  const std::uint32_t n = pick(3) + 1;
  const std::string block = a1(row, col) + ":" + a1(row + n, col + pick(2));
  switch (pick(12)) {
    case 0: return {"home.insertRows", {{"rows", fmt::format("{}:{}", row + 1, row + n)}}};
    case 1: return {"home.deleteRows", {{"rows", fmt::format("{}:{}", row + 1, row + n)}}};
    case 2: return {"home.insertColumns", {{"cols", a1(0, col).substr(0, 1)}}};
    case 3: return {"home.deleteColumns", {{"cols", a1(0, col).substr(0, 1)}}};
    case 4: return {"home.insertCells", {{"range", block}, {"shift", pick(2) == 0 ? "down" : "right"}}};
    case 5: return {"home.deleteCells", {{"range", block}, {"shift", pick(2) == 0 ? "up" : "left"}}};
    case 6:
      return {"data.sort",
              {{"range", fmt::format("A1:G{}", kRows)}, {"header", false}, {"keys", {{{"column", pick(2)}}}}}};
    case 7: return {"cut", {{"range", block}, {"at", a1(pick(kRows), pick(8))}}};
    case 8: return {"copy", {{"range", block}, {"at", a1(pick(kRows), pick(8))}}};
    case 9: return {"edit.fillDown", {{"range", a1(row, 3 + pick(4)) + ":" + a1(row + 5, 3 + pick(4))}}};
    case 10: return {"sheet.moveColumns", {{"cols", a1(0, 3 + pick(4)).substr(0, 1)}, {"before", pick(8)}}};
    default: return {"edit.undo", Json::object()};
  }
}

// Runs the step; a cut or a copy is the copy or cut and its paste.
Result<Json> run(Session& s, const std::string& id, const Json& params) {
  if (id == "cut" || id == "copy") {
    auto taken = s.execute(id == "cut" ? "edit.cut" : "edit.copy", {{"range", params["range"]}});
    if (!taken) return taken;
    return s.execute("edit.paste", {{"at", params["at"]}});
  }
  return s.execute(id, params);
}

void expect_same(const Session& filled, const Session& single, const std::string& what) {
  const Workbook& a = *filled.active_doc()->workbook;
  const Workbook& b = *single.active_doc()->workbook;
  ASSERT_EQ(a.sheet_count(), b.sheet_count()) << what;
  for (std::size_t si = 0; si < a.sheet_count(); ++si) {
    const Sheet& x = *a.sheet(si);
    const Sheet& y = *b.sheet(si);
    ASSERT_EQ(x.cells.len(), y.cells.len()) << what << " sheet " << si;
    for (const auto item : y.cells.iter()) {
      const Cell* mine = x.cell(item.pos.row, item.pos.col);
      ASSERT_NE(mine, nullptr) << what << " " << item.pos.a1();
      ASSERT_EQ(static_cast<bool>(mine->formula), static_cast<bool>(item.cell.formula)) << what << " " << item.pos.a1();
      if (item.cell.formula) {
        ASSERT_TRUE(Formula::same_at(*mine->formula, *item.cell.formula, item.pos))
            << what << " " << item.pos.a1() << ": " << mine->formula->text_at(item.pos) << " / "
            << item.cell.formula->text_at(item.pos);
      }
      ASSERT_TRUE(mine->value.eq(item.cell.value))
          << what << " " << item.pos.a1() << ": " << mine->value.display() << " / " << item.cell.value.display();
    }
  }
  // And what a full recalculation gives.
  const DocState fresh(a.clone(), std::nullopt, "Fresh", session::Trust::Local);
  for (std::size_t si = 0; si < a.sheet_count(); ++si)
    for (const auto item : a.sheet(si)->cells.iter()) {
      if (!item.cell.formula) continue;
      ASSERT_TRUE(item.cell.value.eq(fresh.workbook->sheet(si)->value(item.pos.row, item.pos.col)))
          << what << " " << item.pos.a1() << " =" << item.cell.formula->text_at(item.pos) << " holds "
          << item.cell.value.display();
    }
}

TEST(PlacedRuns, EditsGiveWhatFormulasWrittenOneByOneGet) {
  std::mt19937 rng(20261220);
  int shared = 0;
  for (int round = 0; round < 8; ++round) {
    const std::uint32_t seed = static_cast<std::uint32_t>(rng());
    std::mt19937 a_rng(seed), b_rng(seed);
    auto filled = open(book(a_rng, true));
    auto single = open(book(b_rng, false));
    for (int n = 0; n < 14; ++n) {
      const auto [id, params] = step(rng);
      const std::string what = fmt::format("round {} step {}: {} {}", round, n, id, params.dump());
      const auto a = run(*filled, id, params);
      const auto b = run(*single, id, params);
      ASSERT_EQ(a.has_value(), b.has_value()) << what << ": " << (a ? b.error() : a.error()).to_string();
      expect_same(*filled, *single, what);
    }
    // The runs that no step cut still hold one record down their column.
    const Sheet& s = *filled->active_doc()->workbook->sheet(0);
    for (const auto item : s.cells.iter())
      if (item.cell.formula && item.pos.row > 0)
        if (const Cell* above = s.cell(item.pos.row - 1, item.pos.col); above && above->formula.same(item.cell.formula))
          ++shared;
  }
  EXPECT_GT(shared, 200);
}

}  // namespace
}  // namespace placed_runs_test
}  // namespace quarn_engine::testing
