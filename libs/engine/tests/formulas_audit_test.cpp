/*
 * Runs the formula auditing commands (tracing references, tracing errors, error checking and
 * step-by-step evaluation) against in-memory workbooks and compares their JSON replies. Each test
 * builds its own session with `sheets`, fills cells through commands, and then queries the same
 * session, so later expectations depend on the cells and active sheet left by earlier lines. The
 * long inputs pin the limits on arrows, listed errors and evaluation steps.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/value.h"
#include "engine/command.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace formulas_audit_test {
namespace {

using quarn_model::Workbook;
using quarn_model::sheet::Sheet;

// Needs at least one name, since `names[0]` is read unchecked and renames the sheet a new Workbook
// already has; the rest are appended in order.
std::unique_ptr<Session> sheets(std::vector<std::string> names) {
  Workbook wb;
  wb.sheet_mut(0)->name = names[0];
  for (std::size_t i = 1; i < names.size(); ++i) wb.sheets.push_back(quarn_model::SheetRef::make(Sheet(names[i])));
  return open(std::move(wb));
}

// A formula that yields an error value, such as =1/0, still counts as a successful `cell.set`. A
// cell without a sheet name goes to the active sheet.
void put(Session& s, std::string_view cell, std::string_view input) {
  ok(s, "cell.set", {{"cell", std::string(cell)}, {"input", std::string(input)}});
}

TEST(FormulasTrace, PrecedentsAndDependentsOneLevel) {
  auto s = sheets({"Sheet1", "Sheet2", "Sheet3"});
  // The repeated SUM(D1:D3) must give two entries: precedents follow the formula's reference order
  // and are not merged.
  put(*s, "A1", "=Sheet2!B5+Sheet3!C1+SUM(D1:D3)+SUM(D1:D3)+SUM(E:E)");
  EXPECT_EQ(ok(*s, "formulas.tracePrecedents", {{"cell", "A1"}}), Json::parse(R"([
      {"range":"B5","sheet":"Sheet2"},{"range":"C1","sheet":"Sheet3"},{"range":"D1:D3","sheet":"Sheet1"},
      {"range":"D1:D3","sheet":"Sheet1"},{"range":"E:E","sheet":"Sheet1"}])"));
  EXPECT_EQ(ok(*s, "formulas.tracePrecedents", {{"cell", "B1"}}), Json::array());

  // Dependents on the first and third sheet of a cell of the second.
  ok(*s, "cell.set", {{"cell", "Sheet3!B2"}, {"input", "=Sheet2!A1"}});
  // C9 is written before B9 but expected after it, so dependents come in sheet and cell order, not
  // the order of writing.
  ok(*s, "cell.set", {{"cell", "Sheet1!C9"}, {"input", "=Sheet2!A1*2"}});
  // Two references to the same cell still make B9 a single dependent.
  ok(*s, "cell.set", {{"cell", "Sheet1!B9"}, {"input", "=Sheet2!A1+Sheet2!A1"}});
  // From here a plain A1 means Sheet2!A1.
  ok(*s, "sheet.activate", {{"sheet", "Sheet2"}});
  EXPECT_EQ(ok(*s, "formulas.traceDependents", {{"cell", "A1"}}), Json::parse(R"([
      {"cell":"B9","sheet":"Sheet1"},{"cell":"C9","sheet":"Sheet1"},{"cell":"B2","sheet":"Sheet3"}])"));
  // A selection covers one sheet, so Sheet3!B2 is left out and the command moves the active sheet
  // from Sheet2 to Sheet1.
  EXPECT_EQ(ok(*s, "formulas.selectDependents", {{"cell", "A1"}}),
            (Json{{"active", "C9"}, {"selection", "B9,C9"}}));
  EXPECT_EQ(s->doc().value()->workbook->active_index(), std::optional<std::size_t>(0));
}

TEST(FormulasTrace, SelectOneLevelOrEveryLevel) {
  auto s = sheets({"Sheet1"});
  put(*s, "A1", "=B1");
  put(*s, "A3", "7");
  put(*s, "C1", "=SUM(A1:A3)+SUM(A1:A3)");
  put(*s, "B1", "5");
  // The string "true" is not the boolean, so only one level is selected. The range named twice in
  // C1 appears once.
  EXPECT_EQ(ok(*s, "formulas.selectPrecedents", {{"cell", "C1"}, {"all", "true"}}),
            (Json{{"active", "A1"}, {"selection", "A1:A3"}}));
  // All levels gives single cells: A1 and A3 from the range, without the blank A2, then B1 through
  // A1's formula.
  EXPECT_EQ(ok(*s, "formulas.selectPrecedents", {{"cell", "C1"}, {"all", true}}),
            (Json{{"active", "B1"}, {"selection", "A1,A3,B1"}}));
  EXPECT_EQ(ok(*s, "formulas.selectDependents", {{"cell", "B1"}, {"all", true}}),
            (Json{{"active", "C1"}, {"selection", "A1,C1"}}));
  // A3 holds the constant 7. Selecting fails when there is nothing to select, whereas tracing
  // returns an empty array.
  EXPECT_EQ(fail(*s, "formulas.selectPrecedents", {{"cell", "A3"}}), error::bad("cell", "No precedent cells."));
  EXPECT_EQ(fail(*s, "formulas.selectDependents", {{"cell", "C1"}}), error::bad("cell", "No dependent cells."));
  EXPECT_EQ(fail(*s, "formulas.tracePrecedents", {{"cell", "Other!A1"}}).kind(), ErrorKind::InvalidParams);
}

TEST(FormulasTrace, CyclesEndAndTheStartIsNotSelected) {
  auto s = sheets({"Sheet1"});
  put(*s, "A1", "=B1");
  put(*s, "B1", "=A1+A10+A2");
  put(*s, "A10", "1");
  put(*s, "A2", "2");
  // The walk goes A1, B1, then back to A1, which is dropped. A10 comes before A2 because the
  // addresses are ordered as text, not by row.
  EXPECT_EQ(ok(*s, "formulas.selectPrecedents", {{"cell", "A1"}, {"all", true}}),
            (Json{{"active", "B1"}, {"selection", "A10,A2,B1"}}));
  EXPECT_EQ(ok(*s, "formulas.selectDependents", {{"cell", "A1"}, {"all", true}}),
            (Json{{"active", "B1"}, {"selection", "B1"}}));
}

TEST(FormulasTraceError, FollowsTheSameErrorToItsSource) {
  auto s = sheets({"Sheet1"});
  put(*s, "A1", "=1/0");
  put(*s, "B1", "=A1");
  put(*s, "C1", "=B1");
  EXPECT_EQ(ok(*s, "formulas.traceError", {{"cell", "C1"}}), Json::parse(R"({
      "arrows":[{"from":{"range":"A1","sheet":"Sheet1"},"kind":"error","to":{"cell":"B1","sheet":"Sheet1"}},
                {"from":{"range":"B1","sheet":"Sheet1"},"kind":"error","to":{"cell":"C1","sheet":"Sheet1"}}],
      "cell":"C1","error":"#DIV/0!","sheet":"Sheet1","source":{"cell":"A1","sheet":"Sheet1"},"truncated":false})"));

  // Only the same error continues a chain; a range goes to its first cell showing it.
  put(*s, "A2", "=1/0");
  put(*s, "A3", "#N/A");
  put(*s, "A4", "#N/A");
  // INDEX picks the second cell, A3, so D1 shows #N/A. The trace passes over A2, which shows
  // #DIV/0!, and stops at A3 before reaching A4.
  put(*s, "D1", "=INDEX(A2:A4,2)");
  const Json na = ok(*s, "formulas.traceError", {{"cell", "D1"}});
  EXPECT_EQ(na["source"], (Json{{"cell", "A3"}, {"sheet", "Sheet1"}}));
  EXPECT_EQ(na["error"], "#N/A");
  ASSERT_EQ(na["arrows"].size(), 1u);

  // The source's own references lead into it.
  put(*s, "E1", "=F1:F2+G1");
  // Text in an addition makes E1 #VALUE! while no referenced cell holds an error, so E1 is its own
  // source.
  put(*s, "F1", "x");
  const Json own = ok(*s, "formulas.traceError", {{"cell", "E1"}});
  EXPECT_EQ(own["source"], (Json{{"cell", "E1"}, {"sheet", "Sheet1"}}));
  EXPECT_EQ(own["arrows"][0]["kind"], "precedent");
  EXPECT_EQ(own["arrows"][0]["from"]["range"], "F1:F2");

  // A cell without an error is a successful trace with null fields, not a failure.
  const Json none = ok(*s, "formulas.traceError", {{"cell", "F1"}});
  EXPECT_TRUE(none["error"].is_null());
  EXPECT_TRUE(none["source"].is_null());
  EXPECT_TRUE(none["arrows"].empty());
}

TEST(FormulasTraceError, SpilledPositionsFollowTheirAnchor) {
  auto s = sheets({"Sheet1"});
  put(*s, "A1", "1");
  put(*s, "A2", "2");
  put(*s, "A3", "=1+\"x\"");
  put(*s, "C1", "=A1:A3*1");
  // C3 has no formula of its own; it is filled by the spill from C1. C1 shows 1, yet its reference
  // A1:A3 leads to the #VALUE! in A3.
  const Json r = ok(*s, "formulas.traceError", {{"cell", "C3"}});
  EXPECT_EQ(r["error"], "#VALUE!");
  EXPECT_EQ(r["source"], (Json{{"cell", "A3"}, {"sheet", "Sheet1"}}));
}

TEST(FormulasTraceError, LongChainsAreCut) {
  // 10,002 links: the chain stops at 10,000 with no source.
  auto s = sheets({"Sheet1"});
  Json col = Json::array();
  col.push_back(Json::array({"=1/0"}));
  for (int r = 2; r <= 10'003; ++r) col.push_back(Json::array({"=A" + std::to_string(r - 1)}));
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", col}});
  // The 10,000th arrow runs from A3 to A4, two links short of the =1/0 in A1.
  const Json r = ok(*s, "formulas.traceError", {{"cell", "A10003"}});
  EXPECT_TRUE(r["truncated"].get<bool>());
  EXPECT_TRUE(r["source"].is_null());
  EXPECT_EQ(r["arrows"].size(), 10'000u);
}

TEST(FormulasErrorChecking, ListsStoredErrorCellsUpToTenThousand) {
  auto s = sheets({"My Sheet", "Two"});
  put(*s, "C1", "#N/A");
  put(*s, "C2", "=1/0");
  const Json r = ok(*s, "formulas.errorChecking");
  // An error typed as a value has a null formula; a calculated one carries its text.
  EXPECT_EQ(r, Json::parse(R"({"circular":[],"errors":[
      {"cell":"C1","error":"#N/A","formula":null,"sheet":"My Sheet"},
      {"cell":"C2","error":"#DIV/0!","formula":"=1/0","sheet":"My Sheet"}]})"));

  Json many = Json::array();
  for (int row = 0; row < 10'050; ++row) many.push_back(Json::array({"#N/A"}));
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", many}, {"sheet", "Two"}});
  const Json capped = ok(*s, "formulas.errorChecking");
  ASSERT_EQ(capped["errors"].size(), 10'000u);
  // The limit is shared by all sheets: "My Sheet" takes entries 0 and 1, so index 9,999 is row
  // 9,998 of "Two".
  EXPECT_EQ(capped["errors"][9'999], (Json{{"cell", "A9998"}, {"error", "#N/A"}, {"formula", nullptr},
                                          {"sheet", "Two"}}));
}

TEST(FormulasErrorChecking, NamesCircularCellsWithTheirSheet) {
  auto s = sheets({"My Sheet"});
  put(*s, "A1", "=B1");
  put(*s, "B1", "=A1");
  // Which cells of the cycle the engine lists is its own choice.
  const auto circular = ok(*s, "formulas.errorChecking")["circular"].get<std::vector<std::string>>();
  // Without this check an empty list would pass the loop below unnoticed.
  ASSERT_FALSE(circular.empty());
  for (const auto& text : circular) EXPECT_TRUE(text == "'My Sheet'!A1" || text == "'My Sheet'!B1") << text;
  // Iterative calculation empties the list although the two formulas still refer to each other.
  ok(*s, "formulas.calculationOptions", {{"iterative", true}});
  EXPECT_EQ(ok(*s, "formulas.errorChecking")["circular"], Json::array());
}

TEST(FormulasEvaluateFormula, StepsFromTheInnermostOutwards) {
  auto s = sheets({"Sheet1"});
  // The rows differ in length: the first fills B1 and C1 with 1 and 4, the others only B2 and B3.
  ok(*s, "range.setValues", {{"range", "B1"}, {"values", Json::parse("[[1,4],[2],[3]]")}});
  put(*s, "A1", "=SUM(B1:B3)*2+C1");
  // Each part precedes the expression containing it: 1+2+3 is 6, times 2 is 12, plus 4 is 16. The
  // literal 2 gets no step.
  EXPECT_EQ(ok(*s, "formulas.evaluateFormula", {{"cell", "A1"}}), Json::parse(R"js({
      "formula":"=SUM(B1:B3)*2+C1","result":16,"steps":[
        {"expression":"C1","value":4},{"expression":"B1:B3","value":[[1],[2],[3]]},
        {"expression":"SUM(B1:B3)","value":6},{"expression":"SUM(B1:B3)*2","value":12},
        {"expression":"SUM(B1:B3)*2+C1","value":16}]})js"));

  EXPECT_EQ(ok(*s, "formulas.evaluateFormula", {{"formula", "==1+2"}}),
            Json::parse(R"({"formula":"=1+2","result":3,"steps":[{"expression":"1+2","value":3}]})"));
  EXPECT_EQ(ok(*s, "formulas.evaluateFormula", {{"formula", "=-5"}})["steps"], Json::array());
  // A numeric `formula` is ignored, so the command falls back to B1, which holds a constant.
  EXPECT_EQ(fail(*s, "formulas.evaluateFormula", {{"cell", "B1"}, {"formula", 5}}),
            EngineError::message("The cell has no formula."));
  EXPECT_EQ(fail(*s, "formulas.evaluateFormula", {{"formula", "=(1"}}).kind(), ErrorKind::Message);

  std::string sum = "=1";
  for (int i = 0; i < 250; ++i) sum += "+1";
  const Json capped = ok(*s, "formulas.evaluateFormula", {{"formula", sum}});
  EXPECT_EQ(capped["steps"].size(), 200u);
  EXPECT_EQ(capped["result"], 251);
  // Of 250 additions the innermost 200 are kept, so the last step is 1+200, while the result still
  // covers the whole formula.
  EXPECT_EQ(capped["steps"][199]["value"], 201);

  // 8,192 characters parse; one more is refused by the parser.
  std::string longest = "=1";
  while (longest.size() < 8'193) longest += "+1";
  longest.resize(8'193);
  // Lengths grow 2, 4, and so on to 8,194, so cutting to 8,193 leaves a trailing plus. Replacing
  // it ends the formula in 11 and keeps it valid. The leading equals sign is not counted in the
  // 8,192.
  if (longest.back() == '+') longest.back() = '1';
  EXPECT_TRUE(ok(*s, "formulas.evaluateFormula", {{"formula", longest}})["steps"].size() == 200u);
  EXPECT_EQ(fail(*s, "formulas.evaluateFormula", {{"formula", longest + "1"}}).kind(), ErrorKind::Message);
}

}  // namespace
}  // namespace formulas_audit_test
}  // namespace quarn_engine::testing
