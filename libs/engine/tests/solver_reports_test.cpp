// Solver reports: the Answer, Limits and Sensitivity sheets written by
// data.solver before the model's sheet in its one undo step, their figures
// on a textbook linear model and a small nonlinear one, and
// data.solverReport on values the caller gives, with its refusals.

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/cmd/solver/reports.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace solver_reports_test {
namespace {

using quarn_core::Value;

// Checks the report sheets on models small enough to solve by hand. Most tests fill a sheet
// through production(), pass lp() with a few changed keys to data.solver or data.solverReport, and
// read fixed cells of the sheets written, so a moved row or column in a report breaks them.
// sheet_named() dereferences the looked-up index unchecked, so the sheet must exist. It returns a
// reference into the workbook the document holds at that moment, which is why the tests look a
// sheet up again after a further command.
const quarn_model::Sheet& sheet_named(const Session& s, std::string_view name) {
  const auto& wb = *s.active_doc()->workbook;
  return *wb.sheet(*wb.sheet_index(name));
}

// The address must parse, since the result is dereferenced unchecked; the parsed row and column go
// straight to the sheet.
Value at(const quarn_model::Sheet& sh, std::string_view a1) {
  const auto c = *quarn_core::CellRef::parse(a1);
  return sh.value(c.row, c.col);
}

// The placeholder makes a number or blank fail the text comparison with a readable message instead
// of being read as text.
std::string text_at(const quarn_model::Sheet& sh, std::string_view a1) {
  const Value v = at(sh, a1);
  return v.is_text() ? std::string(v.as_text()) : "<not text>";
}

double num_at(const quarn_model::Sheet& sh, std::string_view a1) { return at(sh, a1).as_number(); }

// Maximise 3·B1 + 5·B2 with B1 <= 4, 2·B2 <= 12, 3·B1 + 2·B2 <= 18; labels
// name the cells.
std::unique_ptr<Session> production() {
  // Both variables start at 1, so the objective C1 starts at 3 + 5 = 8, D1 at 2 and D2 at 5.
  // Column A holds the labels that the reports show as cell names.
  auto s = open();
  ok(*s, "range.setValues",
     {{"range", "A1"},
      {"values", Json::parse(R"j([["Doors", 1, "=3*B1+5*B2", "=2*B2"], ["Windows", 1, "=B1*B2", "=3*B1+2*B2"]])j")}});
  return s;
}

// Keys in extra replace whole entries: passing constraints drops all three rows rather than adding
// to them. No goal is given, so the model relies on maximising being the default.
Json lp(Json extra = Json::object()) {
  Json p{{"objective", "C1"},
         {"variables", "B1:B2"},
         {"constraints", Json::array({"B1 <= 4", "D1 <= 12", "D2 <= 18"})},
         {"method", "simplex"}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

TEST(SolverReports, AnswerAndLimitsBeforeTheModelSheet) {
  auto s = production();
  // Counted after the cells are filled, so the differences below belong to the solve alone.
  const auto history = s->active_doc()->undo.size();
  const auto selections = s->active_doc()->sheet_selections.size();
  // Kinds are matched without regard to case or outer spaces, and the repeated "limits" adds no
  // second sheet. The result lists the names in the order asked for.
  const Json r = ok(*s, "data.solver", lp({{"reports", Json::array({"Limits", " answer ", "limits"})}}));
  EXPECT_EQ(r["reports"], Json::array({"Limits Report 1", "Answer Report 1"}));
  const auto& wb = *s->active_doc()->workbook;
  ASSERT_EQ(wb.sheet_count(), 3u);
  // The two new sheets take indexes 0 and 1 and push the model's sheet to 2. The active index has
  // to move with it, and each new sheet needs its own selection entry.
  EXPECT_EQ(wb.sheet(2)->name, "Sheet1");
  EXPECT_EQ(wb.active_sheet(), 2u);
  EXPECT_EQ(s->active_doc()->sheet_selections.size(), selections + 2);
  EXPECT_EQ(num_at(*wb.sheet(2), "B2"), 6);
  EXPECT_EQ(s->active_doc()->undo.size(), history + 1);
  // The model's names moved with its sheet.
  EXPECT_EQ(s->execute("data.solver", Json::object()).value()["model"]["objective"], "C1");

  const auto& answer = sheet_named(*s, "Answer Report 1");
  EXPECT_EQ(text_at(answer, "A1"), "Quarn Answer Report");
  EXPECT_EQ(text_at(answer, "A2"), "Worksheet: Sheet1");
  EXPECT_EQ(text_at(answer, "A4"), "Result: Solver found an optimal solution. All constraints are satisfied.");
  EXPECT_EQ(text_at(answer, "A5"), "Engine: Simplex LP");
  EXPECT_EQ(text_at(answer, "A7"), "Objective Cell (Max)");
  EXPECT_EQ(text_at(answer, "B9"), "$C$1");
  EXPECT_EQ(text_at(answer, "C9"), "Doors");
  // Column D holds the original value and E the final one: 8 at the start, then 3·2 + 5·6 = 36.
  EXPECT_EQ(num_at(answer, "D9"), 8);
  EXPECT_NEAR(num_at(answer, "E9"), 36, 1e-9);
  EXPECT_EQ(text_at(answer, "A11"), "Variable Cells");
  EXPECT_EQ(text_at(answer, "F12"), "Integer");
  EXPECT_EQ(text_at(answer, "B14"), "$B$2");
  EXPECT_EQ(text_at(answer, "C14"), "Windows");
  EXPECT_EQ(num_at(answer, "D14"), 1);
  EXPECT_NEAR(num_at(answer, "E14"), 6, 1e-9);
  EXPECT_EQ(text_at(answer, "F14"), "Contin");
  EXPECT_EQ(text_at(answer, "A16"), "Constraints");
  EXPECT_EQ(text_at(answer, "E18"), "$B$1<=4");
  EXPECT_EQ(text_at(answer, "F18"), "Not Binding");
  // The slack is the distance to the limit: B1 ends at 2 under a limit of 4, so 2 is left. D1 ends
  // at 2·6 = 12, its limit, so that row is binding and its slack is exactly 0.
  EXPECT_NEAR(num_at(answer, "G18"), 2, 1e-9);
  EXPECT_EQ(text_at(answer, "E19"), "$D$1<=12");
  EXPECT_EQ(text_at(answer, "F19"), "Binding");
  EXPECT_EQ(num_at(answer, "G19"), 0);

  // Each variable alone, the other held at its final value.
  const auto& limits = sheet_named(*s, "Limits Report 1");
  EXPECT_EQ(text_at(limits, "A1"), "Quarn Limits Report");
  EXPECT_EQ(text_at(limits, "B4"), "Objective Cell");
  EXPECT_NEAR(num_at(limits, "D5"), 36, 1e-9);
  EXPECT_EQ(text_at(limits, "H7"), "Objective Result");
  EXPECT_EQ(text_at(limits, "B8"), "$B$1");
  // With B2 held at 6, B1 can fall to 0, where the objective is 5·6 = 30. It can rise only until
  // 3·B1 + 12 reaches 18, so its upper limit is 2 and not the 4 of its own constraint.
  EXPECT_NEAR(num_at(limits, "E8"), 0, 1e-9);
  EXPECT_NEAR(num_at(limits, "F8"), 30, 1e-9);
  EXPECT_NEAR(num_at(limits, "G8"), 2, 1e-9);
  EXPECT_NEAR(num_at(limits, "H8"), 36, 1e-9);
  // With B1 held at 2, both rows stop B2 at 6: 2·B2 <= 12 and 6 + 2·B2 <= 18.
  EXPECT_NEAR(num_at(limits, "G9"), 6, 1e-9);

  // No solution, no report; names never clash, ignoring case.
  const Json none = ok(*s, "data.solver", lp({{"constraints", Json::array({"B1 >= 5", "B1 <= 3"})},
                                              {"reports", Json::array({"answer"})}}));
  EXPECT_FALSE(none.contains("reports"));
  EXPECT_EQ(s->active_doc()->workbook->sheet_count(), 3u);
  // Takes the next free answer number in lower case on another sheet, so the next Answer report
  // has to skip to 3.
  ok(*s, "sheet.rename", {{"sheet", "Limits Report 1"}, {"name", "answer report 2"}});
  ok(*s, "sheet.activate", {{"sheet", "Sheet1"}});
  EXPECT_EQ(ok(*s, "data.solver", lp({{"reports", Json::array({"answer"})}}))["reports"],
            Json::array({"Answer Report 3"}));
  // The new sheet again goes directly before the model's sheet, which was at index 2 and is now at
  // 3.
  EXPECT_EQ(s->active_doc()->workbook->sheet(2)->name, "Answer Report 3");

  // Four undos reach back past the first solve, whose single step added both report sheets, so
  // only the model's sheet is left.
  for (int i = 0; i < 4; ++i) ok(*s, "edit.undo");
  EXPECT_EQ(s->active_doc()->workbook->sheet_count(), 1u);
}

TEST(SolverReports, SensitivityFigures) {
  auto s = production();
  // The textbook figures: shadow prices 1.5 and 1, the first objective
  // coefficient may rise 4.5 or fall 3, each right side move 6 either way.
  ok(*s, "data.solver", lp({{"reports", Json::array({"sensitivity"})}}));
  const auto& lin = sheet_named(*s, "Sensitivity Report 1");
  EXPECT_EQ(text_at(lin, "A1"), "Quarn Sensitivity Report");
  EXPECT_EQ(text_at(lin, "A4"), "Variable Cells");
  EXPECT_EQ(text_at(lin, "E5"), "Reduced Cost");
  EXPECT_EQ(num_at(lin, "E6"), 0);
  // Columns F, G and H hold the coefficient and how far it may rise and fall. With coefficient c
  // on B1, the shadow prices are (5 − 2c/3)/2 for D1 and c/3 for D2. Both stay at or above 0 for c
  // from 0 to 7.5, so 3 may rise 4.5 or fall 3.
  EXPECT_NEAR(num_at(lin, "F6"), 3, 1e-9);
  EXPECT_NEAR(num_at(lin, "G6"), 4.5, 1e-9);
  EXPECT_NEAR(num_at(lin, "H6"), 3, 1e-9);
  EXPECT_NEAR(num_at(lin, "F7"), 5, 1e-9);
  // 1e30 stands for no limit: raising the coefficient of B2 never moves the optimum. It can fall
  // from 5 to 2, where the shadow price of D1, (5 − 2)/2 = 1.5, reaches 0.
  EXPECT_EQ(num_at(lin, "G7"), 1e30);
  EXPECT_NEAR(num_at(lin, "H7"), 3, 1e-9);
  EXPECT_EQ(text_at(lin, "A9"), "Constraints");
  EXPECT_EQ(text_at(lin, "E10"), "Shadow Price");
  // The first row is D1, because B1 <= 4 is a bound on a variable cell and gets no row here,
  // though the Answer report does list it.
  EXPECT_EQ(text_at(lin, "B11"), "$D$1");
  EXPECT_NEAR(num_at(lin, "E11"), 1.5, 1e-9);
  EXPECT_NEAR(num_at(lin, "F11"), 12, 1e-9);
  // At the optimum B1 = (18 − b)/3 for a right side b on D1. B1 must stay between 0 and 4, so b
  // may run from 6 to 18, which is 6 either way from 12.
  EXPECT_NEAR(num_at(lin, "G11"), 6, 1e-9);
  EXPECT_NEAR(num_at(lin, "H11"), 6, 1e-9);
  EXPECT_NEAR(num_at(lin, "E12"), 1, 1e-9);

  // min B1² + B2² with B1 + B2 >= 2: the multiplier is the optimum's rate
  // of change with the right side, 2.
  ok(*s, "range.setValues", {{"range", "E1"}, {"values", Json::parse(R"j([["=B1^2+B2^2", "=B1+B2"]])j")}});
  // No method is given, so the default GRG Nonlinear runs, and the report changes its headings to
  // Reduced Gradient and Lagrange Multiplier. For a right side r the optimum is r²/2, whose slope
  // at 2 is 2. The figures come from an iterative search, hence the wider tolerances.
  const Json r = ok(*s, "data.solver",
                    {{"objective", "E1"}, {"goal", "min"}, {"variables", "B1:B2"},
                     {"constraints", Json::array({"F1 >= 2"})}, {"reports", Json::array({"sensitivity"})}});
  EXPECT_EQ(r["status"], "converged");
  const auto& nl = sheet_named(*s, "Sensitivity Report 2");
  EXPECT_EQ(text_at(nl, "E5"), "Reduced Gradient");
  EXPECT_NEAR(num_at(nl, "E6"), 0, 1e-4);
  EXPECT_EQ(text_at(nl, "E10"), "Lagrange Multiplier");
  EXPECT_NEAR(num_at(nl, "E11"), 2, 1e-3);
}

TEST(SolverReports, Refusals) {
  auto s = production();
  // Kept to show at the end that none of the refused calls changed the document.
  const auto before = s->active_doc()->workbook;
  struct Case {
    Json params;
    const char* message;
  };
  // The first three break a rule about when Sensitivity applies and give a plain message; the last
  // three are malformed reports values and carry the "invalid parameters" prefix. The evolutionary
  // case also lacks an upper bound on B2, so it shows that the report check comes before the
  // bounds check.
  const Case cases[] = {
      {lp({{"constraints", Json::array({"B1 int", "D1 <= 12"})}, {"reports", Json::array({"sensitivity"})}}),
       "The Sensitivity report doesn't apply to models with integer or binary constraints."},
      {lp({{"method", "evolutionary"}, {"reports", Json::array({"sensitivity"})}}),
       "The Sensitivity report is available for Simplex LP and GRG Nonlinear."},
      {lp({{"goal", "value"}, {"value", 5}, {"reports", Json::array({"sensitivity"})}}),
       "The Sensitivity report needs an objective to maximise or minimise."},
      {lp({{"reports", Json::array({5})}}),
       "invalid parameters for `data.solver`: unknown report 5 (answer, sensitivity or limits)"},
      {lp({{"reports", Json::array({"answr"})}}),
       "invalid parameters for `data.solver`: unknown report \"answr\" (answer, sensitivity or limits)"},
      {lp({{"reports", "answer"}}),
       "invalid parameters for `data.solver`: `reports` must be an array of answer, sensitivity and limits"},
  };
  for (const auto& c : cases) {
    const auto r = s->execute("data.solver", c.params);
    // Stops the test here if a call succeeds, since the next line reads the error.
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  EXPECT_EQ(s->active_doc()->workbook, before);

  // Sensitivity at values that are not the optimum: refused by
  // data.solverReport unless skipNotOptimal leaves it out.
  ok(*s, "data.solver", lp({{"keep", false}}));
  const Json at_start = Json{{"reports", Json::array({"sensitivity"})}};
  EXPECT_EQ(s->execute("data.solverReport", at_start).error().first(),
            "The Sensitivity report needs an optimal solution: these values are not optimal for the model. Solve it "
            "first.");
  Json skip = at_start;
  skip["skipNotOptimal"] = true;
  const Json skipped = ok(*s, "data.solverReport", skip);
  // With the only kind asked for left out, the call still succeeds: no sheet is written and the
  // reason is moved to skippedReports.
  EXPECT_EQ(skipped["sheets"], Json::array());
  ASSERT_EQ(skipped["skippedReports"].size(), 1u);
  EXPECT_EQ(skipped["skippedReports"][0]["report"], "sensitivity");
}

TEST(SolverReports, SkippedAndProtected) {
  auto s = production();
  // A run stopped at its limit is not optimal: the Answer report is
  // written, Sensitivity is listed as skipped.
  ok(*s, "range.setValues", {{"range", "E1"}, {"values", Json::parse(R"j([["=(B1-3)^2+(B2-1)^2"]])j")}});
  // Five evaluations are too few to reach the minimum at (3, 1) from (1, 1).
  const Json cut = ok(*s, "data.solver",
                      {{"objective", "E1"}, {"goal", "min"}, {"variables", "B1:B2"}, {"maxEvaluations", 5},
                       {"reports", Json::array({"answer", "sensitivity"})}});
  EXPECT_EQ(cut["status"], "iterationLimit");
  EXPECT_EQ(cut["reports"], Json::array({"Answer Report 1"}));
  EXPECT_EQ(cut["skippedReports"],
            Json::parse(R"j([{"report": "sensitivity", "reason": "Solver did not reach an optimal solution, so the )j"
                        R"j(Sensitivity report was not written."}])j"));
  // Takes back the run together with its report sheet, so the copy below holds only the model's
  // sheet.
  ok(*s, "edit.undo");

  // A protected workbook structure refuses a report before anything runs.
  quarn_model::Workbook w = *s->active_doc()->workbook;
  w.protected_structure = true;
  auto shut = open(std::move(w));
  const auto before = shut->active_doc()->workbook;
  EXPECT_EQ(shut->execute("data.solver", lp({{"reports", Json::array({"answer"})}})).error().first(),
            "The workbook is protected and cannot be changed.");
  EXPECT_EQ(shut->active_doc()->workbook, before);
}

TEST(SolverReports, ReportCommand) {
  auto s = production();
  const Json solved = ok(*s, "data.solver", lp({{"keep", false}}));
  // A data.solver result is accepted as it is, with the kinds added.
  Json again = solved;
  // The solve asked for no reports, so this key is added to its result; the values in that result,
  // 2 and 6, are what make the point optimal for Sensitivity.
  again["reports"] = Json::array({"answer", "sensitivity"});
  const Json r = ok(*s, "data.solverReport", again);
  EXPECT_EQ(r["sheets"], Json::array({"Answer Report 1", "Sensitivity Report 1"}));
  EXPECT_FALSE(r.contains("skippedReports"));
  const auto& answer = sheet_named(*s, "Answer Report 1");
  // The objective is worked out at the given values, not read from C1, which still shows 8.
  EXPECT_NEAR(num_at(answer, "E9"), 36, 1e-9);
  EXPECT_EQ(num_at(*s->active_doc()->workbook->sheet(2), "B1"), 1);  // the cells stay as they were

  // Keys lose their "$" signs and case; a long message is cut to 500.
  const Json own = ok(*s, "data.solverReport",
                      {{"reports", Json::array({"answer"})},
                       {"values", {{"$B$1", 2}, {"b2", 6}}},
                       {"original", {{"B2", 3}}},
                       {"message", std::string(600, 'x')}});
  // The name is taken from the result because an Answer report already exists and the number
  // depends on that.
  const auto& mine = sheet_named(*s, own["sheets"][0].get<std::string>());
  // The limit counts the message alone; the "Result: " label comes on top of the 500 characters.
  EXPECT_EQ(text_at(mine, "A4"), "Result: " + std::string(500, 'x'));
  EXPECT_EQ(num_at(mine, "D13"), 1);  // original B1: the cell's own value
  EXPECT_EQ(num_at(mine, "D14"), 3);
  EXPECT_NEAR(num_at(mine, "E9"), 36, 1e-9);

  struct Case {
    Json params;
    const char* message;
  };
  // A key must be one plain cell among the variables: a sheet prefix is refused even for the
  // model's own sheet, and so are a range and the objective C1. A missing reports key and an empty
  // list get different messages. The inner {"answer"} becomes a JSON array of one string.
  const Case cases[] = {
      {Json::object(), "missing `reports` (answer, sensitivity, limits)"},
      {{{"reports", Json::array()}}, "`reports` is empty (answer, sensitivity, limits)"},
      {{{"reports", {"answer"}}, {"values", 5}}, "`values` must map cells to numbers"},
      {{{"reports", {"answer"}}, {"values", {{"Sheet1!B2", 1}}}}, "not a cell: `Sheet1!B2`"},
      {{{"reports", {"answer"}}, {"values", {{"B2:B3", 1}}}}, "not a cell: `B2:B3`"},
      {{{"reports", {"answer"}}, {"values", {{"C1", 1}}}}, "`C1` is not a variable cell"},
      {{{"reports", {"answer"}}, {"original", {{"B2", nullptr}}}}, "`original.B2` must be a number"},
      {{{"reports", {"answer"}}, {"model", 3}}, "`model` must be data.solver params"},
  };
  for (const auto& c : cases) {
    const auto got = s->execute("data.solverReport", c.params);
    ASSERT_FALSE(got) << c.params.dump();
    EXPECT_EQ(got.error().to_string(), std::string("invalid parameters for `data.solverReport`: ") + c.message);
  }
}

TEST(SolverReports, CellNames) {
  auto s = open();
  ok(*s, "range.setValues",
     {{"range", "A1"}, {"values", Json::parse(R"j([[null, null, "Week 1"], ["Price", 5, 7], ["  ", 3, 4]])j")}});
  const auto& sh = *s->active_doc()->workbook->sheet(0);
  namespace reports = cmd::solver::reports;
  // Rows and columns count from 0, so (1, 2) is C2. Its name joins the text to its left, "Price",
  // and the text above it, "Week 1", with the row label first.
  EXPECT_EQ(reports::cell_name(sh, 1, 2), "Price Week 1");
  // B3 has only spaces to its left and no text above it in column B, so its name is empty rather
  // than blank characters.
  EXPECT_EQ(reports::cell_name(sh, 2, 1), "");
  // Row 4 and column 2, counted from 0, give row 5 and column C.
  EXPECT_EQ(reports::abs_ref(4, 2), "$C$5");
}

}  // namespace
}  // namespace solver_reports_test
}  // namespace quarn_engine::testing
