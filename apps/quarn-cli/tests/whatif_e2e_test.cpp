// The what-if tools through the built binary: the command listing and MCP
// reach them, scenarios survive an XLSX save and reopen, an Advanced Filter
// keeps the rows pandas selects with the same conditions, and ssconvert
// recalculates a forecast sheet to the values quarn-cli shows.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "core/value.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "saved_book.h"
#include "engine/cmd/forecast/forecast.h"
#include "engine/cmd/whatif.h"
#include "listed_commands.h"

namespace quarn_cli::testing {
namespace whatif_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_model::Sheet;
using quarn_model::workbook::Workbook;

// Lines that are not JSON are skipped, because the parse is told not to throw. If a command ran
// more than once, its last result wins; if it never ran, the caller gets a null Json, whose size
// is 0 and whose get<double> throws.
Json result_of(const std::string& out, const std::string& id) {
  Json found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.value("command", "") == id) found = j["result"];
  }
  return found;
}

// Puts each command behind its own --cmd flag, after the leading arguments and in the given order:
// {"run"} with two commands becomes run --cmd A --cmd B. All of them go to one process, so a later
// command can build on cells an earlier one wrote.
Outcome run_cmds(const std::vector<std::string>& pre, const std::vector<std::string>& cmds) {
  std::vector<std::string> args = pre;
  for (const auto& c : cmds) {
    args.push_back("--cmd");
    args.push_back(c);
  }
  return run_cli(args);
}

TEST(WhatIfE2e, CommandsListAndMcpReachThem) {
  const Outcome listed = run_cli({"commands", "--json", "--search", "data."});
  ASSERT_EQ(listed.code, 0) << listed.err;
  // Every what-if and forecast row is found by the search, built.
  expect_listed_and_built(listed_commands({"--search", "data."}),
                          {quarn_engine::cmd::whatif::specs(), quarn_engine::cmd::forecast::specs()});
  // Fails if a "later" key directly follows the label in this entry. The label ends in the single
  // character U+2026, not in three dots.
  EXPECT_EQ(listed.out.find("data.goalSeek\",\"label\":\"Goal Seek\u2026\",\"later\""), std::string::npos);

  TempDir dir;
  // One JSON-RPC request per line. The second depends on the first having put =A1*A1 in B1, so
  // their order matters and both must reach the same session.
  const std::string calls =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"execute_command","arguments":)"
      R"({"command":"range.setValues","params":{"range":"A1","values":[[2,"=A1*A1"]]}}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"execute_command","arguments":)"
      R"({"command":"data.goalSeek","params":{"set":"B1","to":49,"changing":"A1"}}}})"
      "\n";
  const Outcome m = run_cli({"mcp"}, dir.write("calls.jsonl", calls));
  ASSERT_EQ(m.code, 0) << m.err;
  EXPECT_NE(m.out.find("converged"), std::string::npos) << m.out;
  // MCP reports a failed tool call inside an ordinary result, so a zero exit code alone would not
  // show it.
  EXPECT_EQ(m.out.find("isError\":true"), std::string::npos) << m.out;

  const Outcome seek = run_cmds({"run"}, {R"(range.setValues={"range":"A1","values":[[2,"=A1*A1"]]})",
                                          R"(data.goalSeek={"set":"B1","to":49,"changing":"A1"})"});
  ASSERT_EQ(seek.code, 0) << seek.err;
  // The search starts at A1 = 2 and 49 has two roots, 7 and -7; the positive one is expected. It
  // is approached numerically, hence the tolerance.
  EXPECT_NEAR(result_of(seek.out, "data.goalSeek")["value"].get<double>(), 7, 1e-3);
}

TEST(WhatIfE2e, ScenariosSurviveAnXlsxSave) {
  TempDir dir;
  const std::string path = dir.path("scenarios.xlsx");
  const Outcome made = run_cmds(
      {"run", "--out", path},
      {R"(range.setValues={"range":"B2","values":[[1],[2],["=B2*B3"]]})",
       R"(data.scenarioAdd={"name":"Low \"case\" \u00e9","changing":"B2:B3","values":[0.5,"10%"],"comment":"first"})",
       R"(data.scenarioAdd={"name":"High","changing":"B2,B3","values":[)" + std::string(300, '9') + R"(,3]})"});
  ASSERT_EQ(made.code, 0) << made.err;
  // A second process knows the scenarios only from the file. It asks for them in a different
  // letter case than they were stored in, and has no --out, so showing them does not alter the
  // saved book.
  const Outcome reopened = run_cmds({"run", "--in", path},
                                    {R"(data.scenarioManager={"sheet":"*"})", R"(data.scenarioShow={"name":"low \"CASE\" \u00e9"})",
                                     R"(data.scenarioShow={"name":"high"})"});
  ASSERT_EQ(reopened.code, 0) << reopened.err;
  const Json list = result_of(reopened.out, "data.scenarioManager")["scenarios"];
  // Must stop the test on failure, since the checks below index both entries.
  ASSERT_EQ(list.size(), 2u) << reopened.out;
  EXPECT_EQ(list[0]["name"], "Low \"case\" \u00e9");
  // The number comes back as a number and "10%" as the text that was typed, not as 0.1.
  EXPECT_EQ(list[0]["values"], Json::parse(R"([0.5,"10%"])"));
  EXPECT_EQ(list[0]["comment"], "first");
  // The cell list keeps its typed form and is not merged into B2:B3.
  EXPECT_EQ(list[1]["changing"], "B2,B3");
  // The stored name is hidden in the package, and ssconvert opens it.
  const Workbook wb = read_saved_xlsx(path, true);
  bool hidden = false;
  for (const auto& n : wb.names) hidden |= n.name == "_sc_scenarios" && n.hidden && !n.scope;
  EXPECT_TRUE(hidden);
  QUARN_REQUIRE_PROGRAM("ssconvert");
  run_shell("ssconvert " + path + " " + dir.path("s.csv") + " >/dev/null 2>&1");
  // The cells still hold their own values, 1, 2 and 1*2 = 2, as adding a scenario does not apply
  // it. These are the first six bytes of the export.
  EXPECT_EQ(slurp(dir.path("s.csv")).substr(0, 6), "1\n2\n2\n");
}

TEST(WhatIfE2e, AdvancedFilterKeepsWhatPandasSelects) {
  TempDir dir;
  // The standard fixes the sequence of mt19937 for a given seed, so each run filters the same
  // random numbers.
  std::mt19937 rng(20261217);
  const std::vector<std::string> names = {"apple", "Avocado", "banana", "cherry", "apricot", "date", "Almond"};
  std::string csv = "Name,Qty,Price\n";
  for (int i = 0; i < 300; ++i)
    csv += names[rng() % names.size()] + "," + std::to_string(rng() % 30) + "," + std::to_string(static_cast<double>(rng() % 5000) / 100) +
           "\n";
  const std::string list = dir.write("list.csv", csv);
  const std::string path = dir.path("filtered.xlsx");
  // Conditions in one criteria row must all hold, and the rows are alternatives: the name begins
  // with "a" in either case and Qty is above 10, or Price is at most 20. A null leaves its cell
  // blank, which sets no condition. The 300 data rows and the header fill A1:C301.
  const Outcome made = run_cmds(
      {"run", "--in", list, "--out", path},
      {R"(range.setValues={"range":"H1","values":[["Name","Qty","Price"],["a",">10",null],[null,null,"<=20"]]})",
       R"(data.advancedFilter={"range":"A1:C301","criteria":"H1:J3"})"});
  ASSERT_EQ(made.code, 0) << made.err;
  const Workbook wb = read_saved_xlsx(path);
  // Row indexes are zero-based and 0 is the header, so the first data row has r = 1 and is listed
  // as sheet row 2. The script prints i + 2 for the same row, whose pandas index is 0.
  std::string shown;
  for (std::uint32_t r = 1; r <= 300; ++r)
    if (!wb.sheet(0)->is_row_hidden(r)) shown += (shown.empty() ? "" : " ") + std::to_string(r + 1);
  // Keeps the comparison below from passing on two empty selections.
  EXPECT_NE(result_of(made.out, "data.advancedFilter")["matched"], 0);

  // A successful import prints nothing, so output of any kind means pandas cannot be used. That
  // fails the test under CI and skips it elsewhere.
  if (!have("/usr/bin/python3") || run_shell("/usr/bin/python3 -c 'import pandas' 2>&1") != "") {
    if (std::getenv("CI")) FAIL() << "pandas is missing (scripts/setup installs python3-pandas)";
    GTEST_SKIP() << "pandas is not installed";
  }
  const std::string script = dir.write(
      "select.py",
      "import sys, pandas\n"
      "df = pandas.read_csv(sys.argv[1])\n"
      "sel = df[(df.Name.str.lower().str.startswith('a') & (df.Qty > 10)) | (df.Price <= 20)]\n"
      "print(' '.join(str(i + 2) for i in sel.index))\n");
  // Standard error is merged in, so a Python traceback shows up in the mismatch.
  EXPECT_EQ(run_shell("/usr/bin/python3 " + script + " " + list + " 2>&1"), shown + "\n");
}

TEST(WhatIfE2e, SsconvertRecalculatesTheForecastSheet) {
  TempDir dir;
  // A rising line with a 12-month and a 5-month pattern on it. Month 14 (i = 13) sells 200 + 39 +
  // 4 - 3 = 240.
  std::string csv = "Month,Sales\n";
  for (int i = 0; i < 36; ++i)
    csv += std::to_string(i + 1) + "," + std::to_string(200 + 3 * i + (i % 12) * 4 - (i % 5)) + "\n";
  const std::string path = dir.path("forecast.xlsx");
  const Outcome made = run_cmds({"run", "--in", dir.write("sales.csv", csv), "--out", path},
                                {R"(data.forecastSheet={"range":"A1:B37","periods":6,"seasonality":0})"});
  ASSERT_EQ(made.code, 0) << made.err;
  const Workbook wb = read_saved_xlsx(path);
  const Sheet& sh = *wb.sheet(0);
  QUARN_REQUIRE_PROGRAM("ssconvert");
  const std::string name = result_of(made.out, "data.forecastSheet").value("sheet", "");
  // With --recalc the values come from ssconvert's own calculation, not from those stored in the
  // file. The sheet is picked by the name the command returned.
  run_shell("ssconvert --recalc -O 'sheet=" + name + "' " + path + " " + dir.path("f.csv") + " >/dev/null 2>&1");
  // ssconvert has no exponential-smoothing functions: it shows #NAME? for
  // them and computes the rest, which must match quarn-cli's values.
  std::istringstream lines(slurp(dir.path("f.csv")));
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("Month,Sales,Forecast(Sales),\"Lower Confidence Bound(Sales)\",")) << line;
  // The header was row 0 and has been read, so counting starts at 1, in step with the row index of
  // the sheet.
  std::uint32_t row = 1, compared = 0, unknown = 0;
  for (; std::getline(lines, line); ++row) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    // A plain split at commas is enough for these rows of numbers; a trailing empty field is
    // dropped, so the loop below also checks the field count.
    for (std::string f; std::getline(parts, f, ',');) fields.push_back(f);
    for (std::uint32_t col = 0; col < 5 && col < fields.size(); ++col) {
      const auto v = sh.value(row, col);
      // Blank cells, such as the forecast columns beside most of the history, are left out of both
      // counts.
      if (!v.is_number()) continue;
      if (fields[col] == "#NAME?") {
        ++unknown;
        continue;
      }
      // The tolerance is relative for values above 1 and a flat 1e-6 below that.
      EXPECT_NEAR(std::stod(fields[col]), v.as_number(), 1e-6 * std::max(1.0, std::abs(v.as_number())))
          << "row " << row + 1 << " column " << col;
      ++compared;
    }
  }
  // 1 + 36 months of history + 6 forecast periods = 43.
  EXPECT_EQ(row, 43u);
  // 72 history cells, 6 future months, 3 cells in the row joining history to forecast, and 6 * 3
  // forecast and bound cells: 99 in all. Up to 18 of them may be #NAME?.
  EXPECT_EQ(compared + unknown, 36u * 2 + 6 + 3 + 6 * 3);
  EXPECT_GE(compared, 36u * 2 + 6 + 3);  // the history, the future timeline and the connection row
}

}  // namespace
}  // namespace whatif_e2e_test
}  // namespace quarn_cli::testing
