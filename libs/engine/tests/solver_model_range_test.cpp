// A Solver model as a column of formulas (written and read back), the Save
// Model, Load Model and Reset All commands with their refusals, and a model
// kept through an XLSX file that soffice opens too.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/cmd/solver/model_formulas.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"
#include "engine/tests/shell_support.h"

namespace quarn_engine::testing {
namespace solver_model_range_test {
namespace {

namespace fs = std::filesystem;
namespace model = cmd::solver::model;

// One small linear sheet for the tests below: with B1 and B2 both 1, C1 is 3*1 + 5*1 = 8, D1 is 2,
// C2 is 1 and D2 is 5. The XLSX test looks for these starting values, so changing them changes
// what it must expect.
std::unique_ptr<Session> production() {
  auto s = open();
  ok(*s, "range.setValues",
     {{"range", "B1"}, {"values", Json::parse(R"j([[1, "=3*B1+5*B2", "=2*B2"], [1, "=B1*B2", "=3*B1+2*B2"]])j")}});
  return s;
}

// Gives no goal, and the saved formula further down is =MAX($C$1), so maximising is the default.
// The optimum is B1 = 2 and B2 = 6 with objective 3*2 + 5*6 = 36, but keep is false, so a solve
// leaves the sheet at its starting values.
Json lp() {
  return {{"objective", "C1"},
          {"variables", "B1:B2"},
          {"constraints", Json::array({"B1 <= 4", "D1 <= 12", "D2 <= 18"})},
          {"method", "simplex"},
          {"keep", false}};
}

// Reads from the first sheet and puts back the leading "=". A missing cell and a cell without a
// formula both give an empty string, which is how the tests check that a row was cleared. The
// address is dereferenced unchecked, so it must be a valid one.
std::string formula(const Session& s, std::string_view a1) {
  const auto c = *quarn_core::CellRef::parse(a1);
  const auto* cell = s.active_doc()->workbook->sheet(0)->cell(c.row, c.col);
  return cell != nullptr && cell->formula ? "=" + cell->formula->text_at(c) : "";
}

TEST(SolverModelFormulas, WrittenAndReadBack) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "B5"}, {"values", Json::parse(R"j([["=B2+B3+B4"]])j")}});
  const auto parsed = model::parse_model(*s, {{"objective", "B5"},
                                              {"variables", "B2:B4"},
                                              {"constraints", Json::array({"B2:B4 <= 10", "B2 int"})}});
  ASSERT_TRUE(parsed);
  const auto texts = model::model_formulas(*parsed);
  ASSERT_TRUE(texts);
  // The order of the rows is the format: objective, variables, one row per constraint, then the
  // options array last. The reader depends on this order too.
  EXPECT_EQ(*texts, (std::vector<std::string>{"=MAX($B$5)", "=COUNT($B$2:$B$4)", "=AND($B$2:$B$4<=10)",
                                              "=AND($B$2=INT($B$2))", "={1,1,100,0.075,0,1,0.0001,50,20000,0}"}));
  // Reading back gives data.solver's own parameters: relative addresses, the goal from MAX, and
  // "int" from the comparison of a cell with its own INT.
  const auto back = model::parse_model_formulas(*texts);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["objective"], "B5");
  EXPECT_EQ((*back)["goal"], "max");
  EXPECT_EQ((*back)["variables"], "B2:B4");
  EXPECT_EQ((*back)["constraints"], Json::array({"B2:B4 <= 10", "B2 int"}));
  EXPECT_EQ((*back)["method"], "grg");
  EXPECT_EQ((*back)["populationSize"], 100.0);

  // Readings of hand-written and odd texts.
  struct Case {
    std::vector<std::string> texts;
    // The JSON type picks the check: a string is the expected refusal, an array the expected
    // constraints.
    Json want;  // the constraints, or the refusal's text
  };
  const std::string no_model = "The range doesn't hold a Solver model saved with Save Model.";
  const std::string short_options =
      "The model's options row doesn't hold the 8 or more numbers Save Model writes, so the range isn't a complete "
      "model saved with Save Model.";
  // The accepted texts vary in spacing, letter case, relative addresses, quoted bounds and
  // semicolons in the array, and the first has no options row at all. The refused ones break the
  // structure: INT of a different cell, an objective that isn't MAX, a constraint after the
  // options, an empty row between, no variables row, or options that are too few or not numeric.
  const Case cases[] = {
      {{"= MAX ( $B$5 )", "=COUNT($B$2:$B$4,$D$2)", "=AND(($C$1=0)+($C$1=1))", "=AND(C1=INT(C1))"},
       Json::array({"C1 bin", "C1 int"})},
      {{"=max($b$5)", "=count(b2)", "=AND(B2<=\"10\")", "=AND(B2=\"binary\")", "={1;1;100;0.075;0;1;0.0001;50}"},
       Json::array({"B2 <= 10", "B2 bin"})},
      {{"=MAX(B5)", "=COUNT(B2)", "=AND(C1=INT(C2))"}, no_model},
      {{"=SUM(B5)", "=COUNT(B2)"}, no_model},
      {{"=MAX(B5)", "=COUNT(B2)", "={1,1,100,0,0,1,0,50}", "=AND(B2<=1)"}, no_model},
      {{"=MAX(B5)", "=COUNT(B2)", "", "={1,1,100,0,0,1,0,50}"}, no_model},
      {{"=MAX(B5)"}, no_model},
      {{"=MAX(B5)", "=COUNT(B2)", "={1,1,100}"}, short_options},
      {{"=MAX(B5)", "=COUNT(B2)", "={1,x,3,4,5,6,7,8}"}, short_options},
  };
  for (const auto& c : cases) {
    const auto r = model::parse_model_formulas(c.texts);
    if (c.want.is_string()) {
      ASSERT_FALSE(r) << c.texts[0];
      EXPECT_EQ(r.error().first(), c.want.get<std::string>());
    } else {
      ASSERT_TRUE(r) << r.error().first();
      EXPECT_EQ((*r)["constraints"], c.want);
    }
  }
  // A target value is saved as an equality, so =$B$5=100 reads back as goal "value" with 100. A
  // COUNT over several areas gives a comma-separated variable list.
  const auto first = model::parse_model_formulas({"=$B$5=100", "=COUNT($B$2:$B$4,$D$2)"});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["goal"], "value");
  EXPECT_EQ((*first)["value"], 100.0);
  EXPECT_EQ((*first)["variables"], "B2:B4,D2");

  // The parser accepts a constraint over B2,B3, but the refusal comes when formulas are written,
  // because one side there must be a single range.
  const auto split = model::parse_model(*s, {{"objective", "B5"},
                                             {"variables", "B2:B4"},
                                             {"constraints", Json::array({"B2,B3 <= 10"})}});
  ASSERT_TRUE(split);
  EXPECT_EQ(model::model_formulas(*split).error().first(), "Save Model needs each side of a constraint to be one range.");
}

// One session runs through the whole test, so the order matters: later steps load what earlier
// ones saved in column H, and the refusals depend on the model still stored with the sheet.
TEST(SolverModelRange, SaveLoadAndReset) {
  auto s = production();
  ok(*s, "data.solver", lp());
  // Taken after the solve, so the check below shows that a save is exactly one undo step, however
  // many cells it writes.
  const auto history = s->active_doc()->undo.size();
  // Six rows: objective, variables, three constraints and options.
  EXPECT_EQ(ok(*s, "data.solverSaveModel", {{"to", "H1"}}), (Json{{"range", "H1:H6"}}));
  EXPECT_EQ(s->active_doc()->undo.size(), history + 1);
  EXPECT_EQ(formula(*s, "H1"), "=MAX($C$1)");
  EXPECT_EQ(formula(*s, "H3"), "=AND($B$1<=4)");
  // Row and column are zero-based here, so (5, 8) is I6, the second number of the array whose
  // formula sits in H6.
  EXPECT_EQ(formula(*s, "H6").substr(0, 4), "={2,");
  // The options spill to the right.
  EXPECT_EQ(s->active_doc()->workbook->sheet(0)->value(5, 8).as_number(), 1);  // I6: non-negative

  const std::string held =
      "The range H1:H6 already holds data (H1 isn't empty); pass overwrite: true to replace it.";
  EXPECT_EQ(s->execute("data.solverSaveModel", {{"to", "H1"}}).error().first(), held);
  EXPECT_TRUE(s->execute("data.solverSaveModel", {{"to", "H1"}, {"overwrite", true}}));

  // A shorter model over the longer one clears its lower rows.
  Json two = lp();
  // One constraint makes four rows, so the options move up to H4, and H5 and H6, left from the
  // six-row save, must end up empty.
  two["constraints"] = Json::array({"D2 <= 18"});
  ok(*s, "data.solverSaveModel", {{"to", "H1"}, {"model", two}, {"overwrite", true}});
  EXPECT_EQ(formula(*s, "H4").substr(0, 2), "={");
  EXPECT_EQ(formula(*s, "H5"), "");
  EXPECT_EQ(formula(*s, "H6"), "");

  struct Refusal {
    Json params;
    std::string message;
  };
  ok(*s, "range.setValues", {{"range", "M10"}, {"values", Json::parse("[[7]]")}});
  // These use the sheet's own three-constraint model, not the shorter one just passed in, hence
  // six rows from each start. From H5 the options land in H10 and spill over I10:Q10, where the 7
  // in M10 blocks them.
  const Refusal refusals[] = {
      {{{"to", "C1"}}, "C1:C6 overlaps the model's cells; choose another place to save it."},
      {{{"to", "H1048575"}}, "The saved model doesn't fit below that cell."},
      {{{"to", "XFD1"}}, "The saved model's options need 10 cells to the right from XFD6; choose another place to save it."},
      {{{"to", "H5"}}, "The saved model's options fill I10:Q10, but M10 isn't empty; choose another place to save it."},
      {{{"model", 3}, {"to", "H1"}}, "invalid parameters for `data.solverSaveModel`: `model` must be data.solver params"},
      {Json::object(), "invalid parameters for `data.solverSaveModel`: missing `to` (the first cell of the saved model)"},
  };
  for (const auto& r : refusals) {
    const auto got = s->execute("data.solverSaveModel", r.params);
    ASSERT_FALSE(got) << r.params.dump();
    EXPECT_EQ(got.error().to_string(), r.message);
  }

  // Load Model: from one cell down to the options row, or a range that may
  // end in empty cells; the loaded model becomes the sheet's.
  ok(*s, "data.solverReset");
  // Calling data.solver with no parameters returns the stored model without needing one to solve,
  // and null once it is reset.
  EXPECT_EQ(s->execute("data.solver", Json::object()).value()["model"], nullptr);
  const Json loaded = ok(*s, "data.solverLoadModel", {{"from", "H1"}});
  EXPECT_EQ(loaded["model"]["constraints"], Json::array({"D2 <= 18"}));
  EXPECT_EQ(ok(*s, "data.solverLoadModel", {{"from", "Sheet1!H1:H20"}})["model"]["objective"], "C1");
  // A1:Z100 is 2600 cells, well over the limit of 1003.
  const Refusal loads[] = {
      // Read down from H2: the options row ends it, but no objective row starts it.
      {{{"from", "H2"}}, "The range doesn't hold a Solver model saved with Save Model."},
      {{{"from", "J1"}},
       "J1 holds no formula before the model's options row, so J1 doesn't start a complete model saved with Save Model."},
      {{{"from", "Other!H1"}}, "Load Model reads a model saved on the active sheet."},
      {{{"from", "A1:Z100"}}, "The range is too large for a saved model (at most 1003 cells)."},
      {{{"from", "H0"}}, "invalid parameters for `data.solverLoadModel`: not a range: `H0`"},
      {Json::object(), "invalid parameters for `data.solverLoadModel`: missing `from` (the saved model's range)"},
  };
  for (const auto& r : loads) {
    const auto got = s->execute("data.solverLoadModel", r.params);
    ASSERT_FALSE(got) << r.params.dump();
    EXPECT_EQ(got.error().to_string(), r.message);
  }
  // A gap before the options row in a range.
  ok(*s, "range.setValues", {{"range", "H2"}, {"values", Json::parse("[[null]]")}});
  // With a range given, the gap is reported by its cell, while the empty cells after the options
  // row were accepted above.
  EXPECT_EQ(s->execute("data.solverLoadModel", {{"from", "H1:H20"}}).error().first(),
            "H2 holds no formula, so the range isn't a model saved with Save Model.");
  // A refused load must leave the model loaded earlier in place.
  EXPECT_EQ(s->execute("data.solver", Json::object()).value()["model"]["objective"], "C1");  // still there

  // Reset All: the names go; a second reset changes nothing.
  const Json reset = ok(*s, "data.solverReset");
  EXPECT_GT(reset["removed"].get<int>(), 10);
  EXPECT_EQ(reset["masked"], false);
  const auto steps = s->active_doc()->undo.size();
  // With nothing left to remove, the reset must not add an undo step either.
  EXPECT_EQ(ok(*s, "data.solverReset"), (Json{{"removed", 0}, {"masked", false}}));
  EXPECT_EQ(s->active_doc()->undo.size(), steps);
}

TEST(SolverModelRange, ResetMasksAWorkbookModel) {
  auto first = production();
  ok(*first, "data.solver", lp());
  // The same names workbook-wide: every sheet sees the model.
  quarn_model::Workbook w = *first->active_doc()->workbook;
  // An empty scope makes a name workbook-wide; names the solver stores itself belong to one sheet.
  for (auto& n : w.names) n.scope.reset();
  auto s = open(std::move(w));
  // The reset leaves workbook-wide names alone, so it removes none and hides them from this sheet
  // instead, and the sheet then reports no model.
  EXPECT_EQ(ok(*s, "data.solverReset"), (Json{{"removed", 0}, {"masked", true}}));
  EXPECT_EQ(s->execute("data.solver", Json::object()).value()["model"], nullptr);
  // The one name counted here can only have come from the first reset, and the workbook's model
  // stays hidden afterwards.
  EXPECT_EQ(ok(*s, "data.solverReset"), (Json{{"removed", 1}, {"masked", true}}));
}

std::pair<std::string, int> run(const std::string& command) { return quarn_engine::testing::shell(command); }

TEST(SolverModelRange, KeptThroughXlsx) {
  // mkdtemp fills in the X's in place, so this must be a writable array, and the path is read only
  // after the call.
  char tmp[] = "/tmp/quarn-solver-xlsx-XXXXXX";
  ASSERT_NE(::mkdtemp(tmp), nullptr);
  const fs::path dir = tmp;
  const std::string path = (dir / "model.xlsx").string();
  auto s = production();
  Json evo = lp();
  evo["method"] = "evolutionary";
  // Three shapes of constraint: a range against a number, a cell against a cell, and a
  // whole-number cell.
  evo["constraints"] = Json::array({"B1:B2 <= 6", "D2 <= C2", "B1 int"});
  evo["randomSeed"] = 9;
  evo["maxEvaluations"] = 300;
  ok(*s, "data.solver", evo);
  ok(*s, "data.solverSaveModel", {{"to", "H1"}});
  const Json before = s->execute("data.solver", Json::object()).value()["model"];
  ok(*s, "file.saveAs", {{"path", path}});

  // A fresh session, so whatever it knows of the model came from the file.
  Session again;
  ok(again, "file.open", {{"path", path}});
  EXPECT_EQ(again.execute("data.solver", Json::object()).value()["model"], before);
  std::vector<std::string> names;
  for (const auto& n : again.active_doc()->workbook->names) {
    if (n.name.starts_with("solver_") || n.name.starts_with("quarn_solver_")) {
      EXPECT_TRUE(n.hidden) << n.name;
      EXPECT_EQ(n.scope, 0u) << n.name;
      names.push_back(n.name);
    }
  }
  std::vector<std::string> had;
  for (const auto& n : s->active_doc()->workbook->names) had.push_back(n.name);
  // Compares against all names of the first workbook, in order, so a name lost, added or moved by
  // the file fails the test.
  EXPECT_EQ(names, had);
  // The cells and the hidden names are two separate records of the model, and both must give the
  // same one after the round trip.
  EXPECT_EQ(ok(again, "data.solverLoadModel", {{"from", "H1"}})["model"], before);

  const bool soffice = run("command -v soffice >/dev/null 2>&1").second == 0;
  if (soffice) {
    // The profile lives in the temporary directory, apart from the user's own. The status is that
    // of cat, so a failed conversion shows up as a missing model.csv.
    const auto [log, status] =
        run("cd " + dir.string() + " && timeout 120 soffice -env:UserInstallation=file://" + dir.string() +
            "/profile --headless --convert-to csv model.xlsx >/dev/null 2>&1; cat model.csv");
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("1,8,2"), std::string::npos) << log;  // B1, C1 and D1 as soffice shows them
  } else if (std::getenv("CI")) {
    FAIL() << "soffice is missing";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace solver_model_range_test
}  // namespace quarn_engine::testing
