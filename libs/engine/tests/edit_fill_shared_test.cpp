#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calc/recalc/calc.h"
#include "core/addr.h"
#include "core/value.h"
#include "engine/io/read.h"
#include "engine/io/save.h"
#include "engine/session.h"
#include "formula/adjust.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_fill_shared_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Formula;
using quarn_model::Workbook;
using quarn_model::sheet::Sheet;

// A workbook both sessions start from: numbers for the formulas to read on
// three sheets and names with relative parts ("Below" is the cell under
// the one that reads it, "Right" the one to its right, "AddBelow" a lambda
// adding the cell under it).
std::unique_ptr<Session> seeded() {
  Workbook w;
  w.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  w.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet3")));
  for (std::uint32_t r = 0; r < 12; ++r)
    for (std::uint32_t c = 0; c < 8; ++c) {
      w.sheet_mut(0)->set_value(r + 20, c, Value::number(r * 8 + c));
      w.sheet_mut(1)->set_value(r, c, Value::number(100 + r - c));
      w.sheet_mut(2)->set_value(r, c, Value::number(r * c));
    }
  auto s = open(std::move(w));
  ok(*s, "selection.set", {{"range", "B2"}});
  ok(*s, "formulas.defineName", {{"name", "Below"}, {"refersTo", "=B3"}});
  ok(*s, "formulas.defineName", {{"name", "Right"}, {"refersTo", "=C2"}});
  ok(*s, "formulas.defineName", {{"name", "AddBelow"}, {"refersTo", "=LAMBDA(x,x+B3)"}});
  return s;
}

// What a document shows of one cell: the text entered, the value and the
// formula (text, tree by structure and flags).
struct Shown {
  std::string input;
  Value value;
  std::optional<Formula> formula;
  friend bool operator==(const Shown&, const Shown&) = default;
};
using Listing = std::map<std::pair<std::size_t, CellRef>, Shown>;

Listing listing(const Workbook& wb) {
  Listing out;
  for (std::size_t si = 0; si < wb.sheet_count(); ++si) {
    const Sheet* s = wb.sheet(si);
    for (const auto item : s->cells.iter()) {
      Shown shown{item.cell.input_text(item.pos), s->value(item.pos.row, item.pos.col), std::nullopt};
      if (item.cell.formula) shown.formula = *item.cell.formula;
      out.emplace(std::pair{si, item.pos}, std::move(shown));
    }
  }
  return out;
}

// `formulas`: the formulas compare whole, flags included (a formula read
// from a file comes back marked as one of a program without dynamic
// arrays).
void expect_same(const Session& filled, const Session& typed, const std::string& where, bool formulas = true) {
  const Listing a = listing(*filled.active_doc()->workbook);
  const Listing b = listing(*typed.active_doc()->workbook);
  EXPECT_EQ(a.size(), b.size()) << where;
  for (const auto& [key, shown] : a) {
    const auto it = b.find(key);
    if (it == b.end()) {
      ADD_FAILURE() << where << ": " << key.second.a1() << " only in the filled document";
      continue;
    }
    EXPECT_EQ(shown.input, it->second.input) << where << " " << key.first << "!" << key.second.a1();
    EXPECT_EQ(shown.value, it->second.value) << where << " " << key.first << "!" << key.second.a1() << " "
                                             << shown.input;
    if (formulas) {
      // What each formula is in its cell: a placed record and one of its
      // own may say the same.
      const auto& f = shown.formula;
      const auto& g = it->second.formula;
      EXPECT_TRUE(f.has_value() == g.has_value() && (!f || Formula::same_at(*f, *g, key.second)))
          << where << " " << key.second.a1();
    }
  }
}

// The text a typed cell at `at` gets: the input, written for `anchor`,
// moved to it as the fill moves it (wrapping at the edges).
std::string moved_input(std::string_view input, CellRef anchor, CellRef at) {
  const Formula f = Formula::make(input);
  const auto moved = quarn_formula::adjust::shift_relative_wrapping(
      *f.held_tree(), std::int64_t{at.row} - anchor.row, std::int64_t{at.col} - anchor.col);
  return "=" + Formula::from_expr(moved).text_at(at);
}

// Filled blocks against the same formulas entered cell by cell, then
// through edits that recalculate, move, rewrite, copy, save and undo them.
TEST(EditFillShared, BlocksComputeAndEditAsCellsEnteredOneByOne) {
  struct Case {
    const char* anchor;
    const char* range;
    const char* input;
  };
  const Case cases[] = {
      // A chain down each column, each cell reading the next.
      {"A1", "A1:D6", "=A2+1"},
      // Mixed and absolute parts; left of and above the anchor wraps.
      {"B2", "A1:C4", "=A21*$B$21+B$22-$A23"},
      {"B2", "A1:C3", "=A1+1"},
      {"C3", "B2:E6", "=SUM(A21:B22)+COUNT($A$21:A21)+SUM(A:A)+SUM(22:22)"},
      // Names are placed where they are read; sheets and spans of sheets.
      {"G20", "G20:H22", "=Below+Right*2+AddBelow(1)+G23"},
      {"B1", "B1:C4", "=Sheet2!A1+SUM(Sheet2:Sheet3!A1:B2)"},
      // Functions that take references, lambdas and INDIRECT's own text.
      {"B1", "B1:C4",
       "=SUMIF(A21:A24,\">8\",B21:B24)+IF(A21>1,OFFSET(A21,1,0),INDIRECT(\"A21\"))+ROW()+COLUMN(C21)+ROWS(A21:A23)"},
      {"C2", "B1:C3", "=LET(x,A21,LAMBDA(y,y+x+A22)(A23))+REDUCE(0,A21:B22,LAMBDA(t,v,t+v+A21))"},
      {"A1", "A1:D2", "=INDEX(A21:C23,2,2)+SUMPRODUCT((A21:A23>1)*B21:B23)"},
      // The grid's far corner: references wrap back to its start.
      {"XFD1048576", "XFA1048570:XFD1048576", "=B2+XFD1+$A$21"},
  };
  struct Step {
    const char* id;
    const char* params;
  };
  const Step steps[] = {
      {"cell.set", R"({"cell":"A22","input":"1000"})"},
      {"cell.set", R"({"cell":"Sheet2!B2","input":"7"})"},
      {"home.insertRows", R"({"rows":"2:2"})"},
      {"home.insertColumns", R"({"cols":"B:B"})"},
      {"home.deleteRows", R"({"rows":"4:4"})"},
      {"home.insertCells", R"({"range":"B2:C3","shift":"down"})"},
      {"data.sortDescending", R"({"range":"A1:A8"})"},
      {"edit.copy", R"({"range":"A1:D4"})"},
      {"edit.paste", R"({"at":"H30"})"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.input) + " over " + c.range;
    const CellRef anchor = *CellRef::parse(c.anchor);
    const RangeRef range = *RangeRef::parse(c.range);
    auto filled = seeded();
    auto typed = seeded();
    ok(*filled, "selection.set", {{"range", c.anchor}});
    ok(*filled, "range.fill", {{"range", c.range}, {"input", c.input}});
    for (const CellRef at : range.iter())
      ok(*typed, "cell.set", {{"cell", at.a1()}, {"input", moved_input(c.input, anchor, at)}});
    expect_same(*filled, *typed, name + ", filled");

    // Saved, the two write the same file, and it reads back the same.
    const auto file_filled = io::save_bytes(*filled->active_doc()->workbook, "fill.xlsx");
    const auto file_typed = io::save_bytes(*typed->active_doc()->workbook, "fill.xlsx");
    ASSERT_TRUE(file_filled && file_typed) << name;
    EXPECT_TRUE(*file_filled == *file_typed) << name;
    auto reopened = io::open_bytes("fill.xlsx", *file_filled);
    ASSERT_TRUE(reopened) << name;
    auto back = open(std::move(reopened->workbook));
    auto typed_back = open(std::move(io::open_bytes("fill.xlsx", *file_typed)->workbook));
    expect_same(*back, *typed_back, name + ", reopened");
    // The formulas read back compute as they were saved.
    ok(*back, "formulas.calculateNow");
    expect_same(*back, *typed, name + ", reopened and computed", false);

    const auto depth = [](const Session& s) { return s.active_doc()->undo.size(); };
    const std::size_t filled_depth = depth(*filled);
    const std::size_t typed_depth = depth(*typed);
    for (const Step& step : steps) {
      const Json params = Json::parse(step.params);
      // At the grid's corner some edits are refused, by both alike.
      const auto a = filled->execute_headless(step.id, params);
      const auto b = typed->execute_headless(step.id, params);
      ASSERT_EQ(a.has_value(), b.has_value()) << name << ", " << step.id;
      if (!a) {
        EXPECT_EQ(a.error().to_string(), b.error().to_string()) << name << ", " << step.id;
      }
      expect_same(*filled, *typed, name + ", after " + step.id + " " + step.params);
    }
    ASSERT_EQ(depth(*filled) - filled_depth, depth(*typed) - typed_depth) << name;
    while (depth(*filled) > filled_depth) {
      ok(*filled, "edit.undo");
      ok(*typed, "edit.undo");
      expect_same(*filled, *typed, name + ", undo to " + std::to_string(depth(*filled)));
    }
  }
}

// The cells of a filled block hold the anchor's one record, placed: each
// reads it moved by its position.
TEST(EditFillShared, ABlockHoldsOneRecord) {
  auto s = open();
  ok(*s, "range.fill", {{"range", "A1:C50"}, {"input", "=A2*2"}});
  const Sheet& sheet = *s->active_doc()->workbook->sheet(0);
  const quarn_model::FormulaRef& first = sheet.cell(0, 0)->formula;
  ASSERT_TRUE(first->is_placed());
  for (const CellRef at : RangeRef::parse("A1:C50")->iter()) {
    const quarn_model::FormulaRef& f = sheet.cell(at.row, at.col)->formula;
    EXPECT_TRUE(f.same(first)) << at.a1();
    const Formula::Tree t = f->tree_at(at);
    EXPECT_EQ(t.rows, static_cast<std::int32_t>(at.row)) << at.a1();
    EXPECT_EQ(t.cols, static_cast<std::int32_t>(at.col)) << at.a1();
  }
  EXPECT_EQ(sheet.cell(49, 2)->formula->text_at({49, 2}), "C51*2");
  EXPECT_EQ(sheet.value(49, 2), Value::number(0));
}

// Blocks whose cells read only cells after them compute from the back of
// the pass; what they read at the chain's end (a formula, a later spill, a
// value, nothing) gives what the cells entered one by one give, before and
// after the end changes.
TEST(EditFillShared, BlocksReadingAheadComputeAsEnteredOneByOne) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> setup;
    const char* range;
    const char* input;
    const char* end;  // a cell at the chain's end, changed afterwards
  };
  const std::vector<Case> cases = {
      {{{"A8", "=ROW()*10"}}, "A1:A7", "=A2+1", "A8"},
      {{{"A10", "=SEQUENCE(1,2)"}}, "A1:A5", "=A2+B6", "A10"},
      {{{"A7", "3"}}, "A1:B6", "=A2*2+B2", "B7"},
      {{{"C1", "4"}}, "A1:B5", "=A2-$C$1&\"\"", "C1"},
      {{}, "B1:C6", "=B2+A1", "A3"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.input) + " over " + c.range;
    const RangeRef range = *RangeRef::parse(c.range);
    auto filled = open();
    auto typed = open();
    for (const auto& [cell, input] : c.setup) {
      ok(*filled, "cell.set", {{"cell", cell}, {"input", input}});
      ok(*typed, "cell.set", {{"cell", cell}, {"input", input}});
    }
    ok(*filled, "range.fill", {{"range", c.range}, {"input", c.input}});
    for (const CellRef at : range.iter())
      ok(*typed, "cell.set", {{"cell", at.a1()}, {"input", moved_input(c.input, range.start, at)}});
    expect_same(*filled, *typed, name);
    for (Session* s : {filled.get(), typed.get()}) ok(*s, "cell.set", {{"cell", c.end}, {"input", "=7"}});
    expect_same(*filled, *typed, name + ", end changed");
  }
}

// A fill that writes over every formula of the workbook is computed in
// full, its graph built only when a later edit needs it; with a formula
// elsewhere the edit goes the incremental way, which keeps the graph.
TEST(EditFillShared, ALargeBlockOverEveryFormulaComputesInFull) {
  for (const bool other : {false, true}) {
    auto s = open();
    if (other) ok(*s, "cell.set", {{"cell", "Z1"}, {"input", "=SUM(A1:A3)"}});
    ok(*s, "cell.set", {{"cell", "A4"}, {"input", "=1"}});
    ok(*s, "range.fill", {{"range", "A1:P4096"}, {"input", "=A2+1"}});
    const auto& doc = *s->active_doc();
    EXPECT_EQ(doc.calc.get().graph_pending(), !other);
    const Sheet& sheet = *doc.workbook->sheet(0);
    EXPECT_EQ(sheet.value(0, 0), Value::number(4096));
    EXPECT_EQ(sheet.value(4095, 15), Value::number(1));
    if (other) {
      EXPECT_EQ(sheet.value(0, 25), Value::number(4096 + 4095 + 4094));
    }
    // Filled again: the pending graph is not built to find that nothing
    // else holds a formula.
    ok(*s, "range.fill", {{"range", "A1:P4096"}, {"input", "=A2+2"}});
    EXPECT_EQ(s->active_doc()->calc.get().graph_pending(), !other);
    EXPECT_EQ(s->active_doc()->workbook->sheet(0)->value(0, 0), Value::number(8192));
    ok(*s, "cell.set", {{"cell", "B4097"}, {"input", "10"}});
    const Sheet& after = *s->active_doc()->workbook->sheet(0);
    EXPECT_EQ(after.value(0, 1), Value::number(8202));
    EXPECT_EQ(after.value(0, 0), Value::number(8192));
    if (other) {
      EXPECT_EQ(after.value(0, 25), Value::number(8192 + 8190 + 8188));
    }
  }
}

}  // namespace
}  // namespace edit_fill_shared_test
}  // namespace quarn_engine::testing
