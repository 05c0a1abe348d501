// The Solver through the built binary: `run --cmd` solves a model with each
// method, writes reports and the model column, and saves them; the command
// listing and MCP reach every Solver row.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "core/value.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "saved_book.h"

namespace quarn_cli::testing {
namespace solver_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_core::CellRef;

// Runs the built binary as a separate process and judges it by exit code, output text and the
// saved XLSX. One test drives `run --cmd`, where the commands of a call act in order on one
// workbook, so a solve must come before the report and the saved model that draw on it. The other
// test looks the commands up in the listing and then sends a similar model through `mcp` as
// JSON-RPC lines, matching replies to calls by position. This linear model, shared by the `run`
// solve, has its variables in B1:B2 and its objective in C1.
constexpr const char* kModel = R"(range.setValues={"range": "A1", "values": [["Doors", 1, "=3*B1+5*B2", "=2*B2"], )"
                               R"(["Windows", 1, "=B1*B2", "=3*B1+2*B2"]]})";

// Both the parse result and the number are taken unchecked, so pass a valid A1 address of a cell
// that holds a number.
double number(const quarn_model::Sheet& s, std::string_view a1) {
  const CellRef c = *CellRef::parse(a1);
  return s.value(c.row, c.col).as_number();
}

TEST(SolverE2e, RunSolvesReportsAndSaves) {
  TempDir dir;
  // Maximises 3*B1+5*B2 under B1 <= 4, 2*B2 <= 12 and 3*B1+2*B2 <= 18. The last two bind, giving
  // B2 = 6 and B1 = 2. The limits report is requested by a later command, so the solve's result
  // has to outlast its own command.
  const quarn_model::workbook::Workbook wb = read_saved_xlsx(run_and_save_to(
      "",
      {kModel,
       R"(data.solver={"objective": "C1", "variables": "B1:B2", "method": "simplex", )"
       R"("constraints": ["B1 <= 4", "D1 <= 12", "D2 <= 18"], "reports": ["answer", "sensitivity"]})",
       R"(data.solverSaveModel={"to": "H1"})",
       R"(data.solverReport={"reports": ["limits"]})"},
      dir.path("solved.xlsx")));
  // Three reports plus the model make four sheets. Each report lands in front of the model sheet,
  // which therefore ends at index 3.
  ASSERT_EQ(wb.sheet_count(), 4u);
  EXPECT_EQ(wb.sheet(0)->name, "Answer Report 1");
  EXPECT_EQ(wb.sheet(1)->name, "Sensitivity Report 1");
  EXPECT_EQ(wb.sheet(2)->name, "Limits Report 1");
  const auto& model = *wb.sheet(3);
  EXPECT_NEAR(number(model, "B1"), 2, 1e-9);
  EXPECT_NEAR(number(model, "B2"), 6, 1e-9);
  // Row and column are zero-based, so {0, 7} is H1, the top of the saved model. The solve named no
  // goal, and the saved formula shows that this means maximise.
  const auto* h1 = model.cell(0, 7);
  ASSERT_TRUE(h1 != nullptr && h1->formula);
  EXPECT_EQ(h1->formula->text_at({0, 7}), "MAX($C$1)");
  // Raising the limit from 12 to 13 moves the optimum to B2 = 6.5 and B1 = 5/3, and the objective
  // from 36 to 37.5, hence 1.5.
  EXPECT_NEAR(number(*wb.sheet(1), "E11"), 1.5, 1e-9);  // the shadow price of D1 <= 12

  // GRG Nonlinear and Evolutionary from the command line; a refusal exits 1.
  const Outcome grg = run_cli({"run", "--cmd",
                               R"(range.setValues={"range": "A1", "values": [[3, "=(A1-2)^2+1"]]})", "--cmd",
                               R"(data.solver={"objective": "B1", "goal": "min", "variables": "A1"})", "--cmd",
                               R"(data.solver={"objective": "B1", "goal": "min", "variables": "A1", )"
                               R"("method": "evolutionary", "constraints": ["A1 <= 5"], "randomSeed": 3})"});
  EXPECT_EQ(grg.code, 0) << grg.err;
  // (A1-2)^2+1 is smallest at A1 = 2. The first solve names no method, and the search starts from
  // 3.
  EXPECT_NE(grg.out.find(R"("status":"converged","values":{"A1":2.0})"), std::string::npos) << grg.out;
  EXPECT_NE(grg.out.find(R"("method":"evolutionary")"), std::string::npos) << grg.out;
  // The same model without a constraint on A1, which the evolutionary solve above did have.
  const Outcome bad = run_cli({"run", "--quiet", "--cmd",
                               R"(range.setValues={"range": "A1", "values": [[3, "=(A1-2)^2+1"]]})", "--cmd",
                               R"(data.solver={"objective": "B1", "variables": "A1", "method": "evolutionary"})"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("The Evolutionary method needs a lower and an upper bound"), std::string::npos) << bad.err;
  // No objective and no dialog to ask for one: refused, saying what is
  // missing.
  const Outcome none = run_cli({"run", "--quiet", "--cmd", R"(range.setValues={"range": "A1", "values": [[3]]})",
                                "--cmd", "data.solver={}"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("missing `objective` (or `saved: true` for the sheet's saved model)"), std::string::npos)
      << none.err;
}

TEST(SolverE2e, CommandsListAndMcpReachThem) {
  const Outcome listed = run_cli({"commands", "--json", "--search", "data.solver"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  std::vector<std::string> ids;
  for (const Json& c : Json::parse(listed.out)) ids.push_back(c["id"]);
  // Each id is looked up on its own, so further matches in the listing do no harm.
  for (const char* id : {"data.solver", "data.solverReport", "data.solverSaveModel", "data.solverLoadModel",
                         "data.solverReset"}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  }

  TempDir dir;
  // Builds one request per line. `params` is spliced in as raw JSON, so it must already be valid,
  // and the closing newline separates it from the next request.
  const auto call = [](int id, const std::string& command, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"execute_command","arguments":{"command":")" + command +
           R"(","params":)" + params + "}}}\n";
  };
  // The order matters because the calls share one session: the model is solved, saved to H1,
  // reset, loaded back from H1 and then reported. The last call passes empty parameters, and the
  // loaded model does not stand in for the missing objective.
  const std::string calls =
      call(1, "range.setValues", R"({"range":"A1","values":[[1,"=3*A1+5*A2","=2*A2"],[1,"=A1*A2","=3*A1+2*A2"]]})") +
      call(2, "data.solver",
           R"({"objective":"B1","variables":"A1:A2","method":"simplex","constraints":["A1 <= 4","C1 <= 12","C2 <= 18"]})") +
      call(3, "data.solverSaveModel", R"({"to":"H1"})") + call(4, "data.solverReset", "{}") +
      call(5, "data.solverLoadModel", R"({"from":"H1"})") + call(6, "data.solverReport", R"({"reports":["answer"]})") +
      call(7, "data.solver", "{}");
  const Outcome m = run_cli({"mcp"}, dir.write("calls.jsonl", calls));
  ASSERT_EQ(m.code, 0) << m.err;
  std::vector<Json> replies;
  std::size_t at = 0;
  // Splits the output at newlines and parses each piece; a last line without a newline runs to the
  // end of the output.
  while (at < m.out.size()) {
    const std::size_t nl = m.out.find('\n', at);
    replies.push_back(Json::parse(m.out.substr(at, nl - at)));
    at = nl == std::string::npos ? m.out.size() : nl + 1;
  }
  ASSERT_EQ(replies.size(), 7u) << m.out;
  // Index i answers call i + 1. A refused command is flagged by `isError` inside its reply, so the
  // process still exits 0 although the seventh call fails.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(replies[i]["result"].value("isError", false)) << replies[i].dump();
  // Without an objective there is no dialog to open: the call is refused.
  EXPECT_TRUE(replies[6]["result"].value("isError", false)) << replies[6].dump();
  EXPECT_NE(replies[6].dump().find("missing `objective`"), std::string::npos) << replies[6].dump();
  EXPECT_NE(replies[1].dump().find("optimal"), std::string::npos) << replies[1].dump();
  EXPECT_NE(replies[2].dump().find("H1:H6"), std::string::npos) << replies[2].dump();
  EXPECT_NE(replies[3].dump().find("removed"), std::string::npos) << replies[3].dump();
  EXPECT_NE(replies[5].dump().find("Answer Report 1"), std::string::npos) << replies[5].dump();
}

}  // namespace
}  // namespace solver_e2e_test
}  // namespace quarn_cli::testing
