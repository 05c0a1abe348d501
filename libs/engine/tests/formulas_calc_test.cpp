/*
 * Drives the calculation, show-formulas, convert-to-number and AutoSum commands through a session
 * and compares the JSON reply with what the workbook then holds. The tests open a session, fill
 * cells, run the command in question and read values or formula text back from the active sheet.
 * Steps within a test can share one session, so their order matters: a later expectation may rest
 * on what an earlier step stored. Where a command must change nothing, the workbook pointer or the
 * undo stack is compared instead of the cells.
 */
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/value.h"
#include "engine/command.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace formulas_calc_test {
namespace {

using quarn_core::Value;
using quarn_model::Workbook;
using quarn_model::sheet::Sheet;

// Needs an open workbook. The reference lives no longer than the workbook it points into, so the
// tests fetch it again after a command instead of keeping it.
const Sheet& active(Session& s) { return *s.doc().value()->workbook->active(); }

// An empty result stands for a blank cell as well as for a cell with a plain value, which lets a
// test show that no formula was written. The formula text is asked for at the cell's own position
// and comes without its equals sign, so that is put back here.
std::string formula_at(Session& s, std::string_view a1) {
  const auto at = quarn_core::CellRef::parse(a1).value();
  const auto* c = active(s).cell(at.row, at.col);
  return c && c->formula ? "=" + c->formula->text_at(at) : std::string();
}

// The values are rows of cells laid out from the one cell given: [[1,2]] at A3 fills A3 and B3.
std::unique_ptr<Session> with(Json values, std::string_view at = "A1") {
  auto s = open();
  ok(*s, "range.setValues", {{"range", std::string(at)}, {"values", std::move(values)}});
  return s;
}

TEST(FormulasCalculationOptions, ReadsAndStoresTheSettings) {
  auto s = open();
  const Json defaults = Json::parse(R"({"iterative":false,"maxChange":0.001,"maxIterations":100,"mode":"Automatic"})");
  // Without parameters the command only reads, so it must leave no undo step.
  EXPECT_EQ(ok(*s, "formulas.calculationOptions"), defaults);
  EXPECT_TRUE(s->doc().value()->undo.empty());
  struct Case {
    Json params;
    std::string_view key;
    Json want;
  };
  // These run in order on one session. 0 is raised to 1, while 40000 and also -5 end at the upper
  // limit 32767; a negative change of -0.5 loses its sign. "Manual" with a capital is ignored,
  // which shows only while the mode is still Automatic, so it must come before "manual". In the
  // same way the null for `iterative` must come before the case that turns it on.
  const Case cases[] = {
      {{{"maxIterations", 0}}, "maxIterations", 1},          {{{"maxIterations", 40000}}, "maxIterations", 32767},
      {{{"maxIterations", -5}}, "maxIterations", 32767},
      {{{"maxChange", -0.5}}, "maxChange", 0.5},              {{{"mode", "Manual"}}, "mode", "Automatic"},
      {{{"mode", "manual"}}, "mode", "Manual"},               {{{"mode", "automaticExceptTables"}}, "mode",
                                                              "AutomaticExceptTables"},
      {{{"iterative", nullptr}}, "iterative", false},         {{{"iterative", true}}, "iterative", true},
  };
  EXPECT_EQ(fail(*s, "formulas.calculationOptions", {{"iterative", "yes"}}).to_string(),
            "invalid parameters for `formulas.calculationOptions`: `iterative` cannot be \"yes\"; it takes: true, false");
  // A fraction is refused rather than leaving the count as it was.
  EXPECT_EQ(fail(*s, "formulas.calculationOptions", {{"maxIterations", 12.5}}).to_string(),
            "invalid parameters for `formulas.calculationOptions`: `maxIterations` cannot be 12.5; it takes: a whole number");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(ok(*s, "formulas.calculationOptions", c.params)[c.key], c.want);
  }
  // The count left by the -5 case is still stored, because the cases after it set other keys.
  EXPECT_EQ(s->doc().value()->workbook->calc.max_iterations, 32767u);
}

TEST(FormulasCalculationOptions, ManualModeStoresWithoutRecalculating) {
  auto s = with(Json::parse(R"([[1,"=A1"]])"));
  ok(*s, "formulas.calculationOptions", {{"mode", "manual"}});
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "2"}});
  // Storing another option while the mode is manual must not calculate either: A1 is already 2,
  // but B1 still shows the 1 it had before.
  ok(*s, "formulas.calculationOptions", {{"iterative", true}});
  EXPECT_EQ(active(*s).value(0, 1), Value::number(1));
  // Going back to automatic brings the waiting cells up to date, without a separate calculate
  // command.
  ok(*s, "formulas.calculationOptions", {{"mode", "automatic"}});
  EXPECT_EQ(active(*s).value(0, 1), Value::number(2));
}

TEST(FormulasCalculateNow, EvaluatesEverySheetInEveryMode) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Two")));
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Three")));
  auto s = open(std::move(wb));
  // Each sheet gets A1 = 2 and B1 = 4, which makes six formula cells over three sheets.
  for (const char* sheet : {"Sheet1", "Two", "Three"})
    ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([["=1+1","=A1*2"]])")}, {"sheet", sheet}});
  ok(*s, "formulas.calculationOptions", {{"mode", "manual"}});
  // Both commands must reach all three sheets, calculateSheet included, hence at least 6 cells in
  // either reply.
  for (const char* id : {"formulas.calculateNow", "formulas.calculateSheet"}) {
    const Json r = ok(*s, id);
    EXPECT_GE(r["cells"].get<int>(), 6) << id;
  }
  // Index 2 is "Three", which was never made the active sheet.
  EXPECT_EQ(s->doc().value()->workbook->sheet(2)->value(0, 1).as_number(), 4.0);
}

// What CELL reports of a cell's format and its column's width follows a
// format or width command, and its undo and redo; other volatile formulas
// are not computed again for it.
TEST(FormulasCalculateNow, CellInfoFollowsFormatsAndWidths) {
  auto s = open();
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1.5"}});
  ok(*s, "cell.set", {{"cell", "B1"}, {"input", "=CELL(\"format\",A1)"}});
  ok(*s, "cell.set", {{"cell", "C1"}, {"input", "=CELL(\"width\",A1)"}});
  ok(*s, "cell.set", {{"cell", "D1"}, {"input", "=B1&\"/\"&C1"}});
  ok(*s, "cell.set", {{"cell", "E1"}, {"input", "=CELL(\"protect\",A1)"}});
  ok(*s, "cell.set", {{"cell", "F1"}, {"input", "=RAND()"}});
  // F1 is left out because its value is random; it is compared with a saved copy instead.
  const auto shown = [&] {
    const Sheet& sh = active(*s);
    return std::vector<Value>{sh.value(0, 1), sh.value(0, 2), sh.value(0, 3), sh.value(0, 4)};
  };
  const auto text = [](std::string t) { return Value::text(std::move(t)); };
  const std::vector<Value> start = {text("G"), Value::number(8), text("G/8"), Value::number(1)};
  ASSERT_EQ(shown(), start);
  // If a format or width command computed RAND() again, the comparison with this copy at the end
  // would fail.
  const Value random = active(*s).value(0, 5);
  ok(*s, "home.numberFormat", {{"range", "A1"}, {"code", "0.00"}});
  const std::vector<Value> formatted = {text("F2"), Value::number(8), text("F2/8"), Value::number(1)};
  EXPECT_EQ(shown(), formatted);
  ok(*s, "home.columnWidth", {{"cols", "A"}, {"chars", 20}});
  const std::vector<Value> wide = {text("F2"), Value::number(20), text("F2/20"), Value::number(1)};
  EXPECT_EQ(shown(), wide);
  // A1 starts out locked (1), so this call unlocks it and CELL("protect") turns to 0.
  ok(*s, "home.lockCell", {{"range", "A1"}});
  EXPECT_EQ(active(*s).value(0, 4), Value::number(0));
  // The three undos go back through the lock, the width and the format, and the formulas must
  // follow each time, including D1, which sees A1 only through B1 and C1.
  ok(*s, "edit.undo");
  EXPECT_EQ(shown(), wide);
  ok(*s, "edit.undo");
  EXPECT_EQ(shown(), formatted);
  ok(*s, "edit.undo");
  EXPECT_EQ(shown(), start);
  // One redo restores the format alone, so the width is still 8.
  ok(*s, "edit.redo");
  EXPECT_EQ(shown(), formatted);
  EXPECT_EQ(active(*s).value(0, 5), random);
}

TEST(FormulasShowFormulas, TogglesOrSetsTheSheetFlag) {
  auto s = open();
  EXPECT_EQ(ok(*s, "formulas.showFormulas"), (Json{{"on", true}}));
  EXPECT_TRUE(active(*s).show_formulas);
  EXPECT_EQ(ok(*s, "formulas.showFormulas"), (Json{{"on", false}}));
  EXPECT_EQ(ok(*s, "formulas.showFormulas", {{"on", true}}), (Json{{"on", true}}));
  // Repeating the call shows that an explicit `on` sets the flag; a toggle would have turned it
  // off again.
  EXPECT_EQ(ok(*s, "formulas.showFormulas", {{"on", true}}), (Json{{"on", true}}));
  // A text is not refused here, unlike `iterative` in the calculation options, and the flag ends
  // up off.
  EXPECT_EQ(ok(*s, "formulas.showFormulas", {{"on", "no"}}), (Json{{"on", false}}));
}

TEST(FormulasConvertToNumber, NumbersStoredAsTextBecomeNumbers) {
  auto s = open();
  ok(*s, "home.numberFormat", {{"range", "A1:A2"}, {"code", "0.00"}});
  // The texts are put straight into a copy of the workbook, because typed input such as "2" is
  // stored as a number. The copy then replaces the session's workbook, so `sh` must not be used
  // after that.
  Workbook next = s->doc().value()->workbook->clone();
  Sheet& sh = *next.sheet_mut(0);
  sh.set_value(0, 0, Value::text(" 42 "));
  sh.set_value(1, 0, Value::text("(7)"));
  sh.set_value(2, 0, Value::text("abc"));
  s->doc().value()->workbook = std::make_shared<Workbook>(std::move(next));
  ok(*s, "cell.set", {{"cell", "A4"}, {"input", "=\"5\""}});
  ok(*s, "cell.set", {{"cell", "B1"}, {"input", "=A1+1"}});
  const auto style = active(*s).style_id(0, 0);

  // Only A1 and A2 count. A3 is no number, A4 holds a formula whose result is text, and the second
  // area repeats cells already converted, which must not be counted twice.
  EXPECT_EQ(ok(*s, "formulas.convertToNumber", {{"range", "A1:A4,A1:A2"}}), (Json{{"converted", 2}}));
  EXPECT_EQ(active(*s).value(0, 0), Value::number(42));
  // Parentheses mean a negative number, as in accounting notation.
  EXPECT_EQ(active(*s).value(1, 0), Value::number(-7));
  EXPECT_EQ(active(*s).value(2, 0), Value::text("abc"));
  EXPECT_EQ(active(*s).style_id(0, 0), style);
  // B1 is calculated again from the converted A1: 42 + 1.
  EXPECT_EQ(active(*s).value(0, 1), Value::number(43));
  EXPECT_EQ(ok(*s, "formulas.convertToNumber", {{"range", "Z100:Z200"}}), (Json{{"converted", 0}}));
  EXPECT_EQ(fail(*s, "formulas.convertToNumber", {{"range", "nowhere!"}}).kind(), ErrorKind::InvalidParams);
}

TEST(FormulasAutoSum, OneCellSumsUpwardsOrLeftwards) {
  struct Case {
    Json values;  // from B1 down
    std::string target;
    std::string want;
  };
  // The search goes up from the target first. A text ends it, so "head" leaves B2:B5. One blank is
  // bridged, but two in a row end it, which leaves only B5. E1 has nothing above it, so the search
  // turns left and finds B1:D1.
  const Case cases[] = {
      {Json::parse("[[1],[2],[3],[4],[5]]"), "B6", "=SUM(B1:B5)"},
      {Json::parse(R"([["head"],[2],[3],[4],[5]])"), "B6", "=SUM(B2:B5)"},
      {Json::parse("[[1],[2],[null],[4],[5]]"), "B6", "=SUM(B1:B5)"},
      {Json::parse("[[1],[2],[null],[null],[5]]"), "B6", "=SUM(B5)"},
      {Json::parse("[[1,2,3]]"), "E1", "=SUM(B1:D1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto s = with(c.values, "B1");
    // The command is given no range, so it must work from the selection.
    ok(*s, "selection.set", {{"range", c.target}});
    EXPECT_EQ(ok(*s, "formulas.autoSum"), (Json{{"formula", c.want}}));
    EXPECT_EQ(formula_at(*s, c.target), c.want);
  }

  auto s = with(Json::parse("[[1,2]]"), "A3");
  EXPECT_EQ(ok(*s, "formulas.autoSum", {{"range", "C3"}, {"function", "average"}}),
            (Json{{"formula", "=AVERAGE(A3:B3)"}}));
  // Run as a front end with a user interface runs it, so the requests stay.
  s->ui_requests.clear();
  // Nothing lies directly above or to the left of D4, so there is no range to propose: the reply
  // is null and the editor opens on an empty call.
  EXPECT_EQ(*s->execute("formulas.autoSum", {{"range", "D4"}, {"enter", false}, {"function", "max"}}), Json(nullptr));
  ASSERT_EQ(s->ui_requests.size(), 1u);
  EXPECT_EQ(std::get<session::UiEditCell>(s->ui_requests[0]).text, std::optional<std::string>("=MAX()"));
  s->ui_requests.clear();
  const auto before = s->doc().value()->workbook;
  // With `enter` false the formula is proposed in the reply and the edit request, but not written
  // to the sheet.
  EXPECT_EQ(*s->execute("formulas.autoSum", {{"range", "A4"}, {"enter", false}}), (Json{{"formula", "=SUM(A3)"}}));
  EXPECT_EQ(s->doc().value()->workbook, before);
  EXPECT_EQ(s->ui_requests.size(), 1u);
}

TEST(FormulasAutoSum, ASelectionTakesColumnRowAndCornerTotals) {
  {
    auto s = with(Json::parse("[[1,2,3],[4,5,6],[7,8,9]]"));
    // The selection already includes the blank row 4, so the totals go there and column D stays
    // untouched.
    EXPECT_TRUE(ok(*s, "formulas.autoSum", {{"range", "A1:C4"}}).is_null());
    EXPECT_EQ(formula_at(*s, "A4"), "=SUM(A1:A3)");
    EXPECT_EQ(formula_at(*s, "C4"), "=SUM(C1:C3)");
    EXPECT_EQ(formula_at(*s, "D1"), "");
  }
  {
    auto s = with(Json::parse("[[1,2,3],[4,5,6],[7,8,9]]"));
    // A blank row and a blank column both take totals, and the corner sums the whole block: 1 to 9
    // make 45.
    ok(*s, "formulas.autoSum", {{"range", "A1:D4"}});
    EXPECT_EQ(formula_at(*s, "C4"), "=SUM(C1:C3)");
    EXPECT_EQ(formula_at(*s, "D2"), "=SUM(A2:C2)");
    EXPECT_EQ(formula_at(*s, "D4"), "=SUM(A1:C3)");
    EXPECT_EQ(active(*s).value(3, 3).as_number(), 45.0);
  }
  {
    auto s = with(Json::parse("[[1,2,3],[4,5,6],[7,8,9]]"));
    // With no blank edge in the selection, the totals go into the row below it.
    ok(*s, "formulas.autoSum", {{"range", "A1:C3"}});
    EXPECT_EQ(formula_at(*s, "B4"), "=SUM(B1:B3)");
  }
  {
    auto s = with(Json::parse("[[1,2,3]]"));
    ok(*s, "formulas.autoSum", {{"range", "A1:C1"}});
    EXPECT_EQ(formula_at(*s, "D1"), "=SUM(A1:C1)");
    // A blank last cell in a single row takes the total itself; a full row puts it one cell to the
    // right.
    auto t = with(Json::parse("[[1,2,null]]"));
    ok(*t, "formulas.autoSum", {{"range", "A1:C1"}});
    EXPECT_EQ(formula_at(*t, "C1"), "=SUM(A1:B1)");
  }
}

TEST(FormulasAutoSum, NoRoomAndNothingToSum) {
  auto s = open();
  const auto before = s->doc().value()->workbook;
  EXPECT_TRUE(ok(*s, "formulas.autoSum", {{"range", "A1:C4"}}).is_null());
  EXPECT_EQ(s->doc().value()->workbook, before);

  // The block fills the last two rows, so totals would need a row past 1048576. The next one ends
  // at XFD, the last column, and a single row needs its total to the right.
  ok(*s, "range.setValues", {{"range", "A1048575"}, {"values", Json::parse("[[1,2],[3,4]]")}});
  EXPECT_EQ(fail(*s, "formulas.autoSum", {{"range", "A1048575:B1048576"}}),
            EngineError::message("There's no room below the selection for the totals."));
  ok(*s, "range.setValues", {{"range", "XFC1"}, {"values", Json::parse("[[1,2]]")}});
  EXPECT_EQ(fail(*s, "formulas.autoSum", {{"range", "XFC1:XFD1"}}),
            EngineError::message("There's no room to the right of the selection for the total."));
  const auto filled = s->doc().value()->workbook;
  // COUNTIF is not accepted as a total function, and the refusal must come before anything is
  // written.
  EXPECT_EQ(fail(*s, "formulas.autoSum", {{"range", "A1:B2"}, {"function", "COUNTIF"}}).kind(), ErrorKind::Message);
  EXPECT_EQ(s->doc().value()->workbook, filled);
}

}  // namespace
}  // namespace formulas_calc_test
}  // namespace quarn_engine::testing
