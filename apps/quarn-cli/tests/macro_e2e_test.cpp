// Recording a macro through the binary: a session enters a header over a
// block of data, makes it bold, turns the block into a table, sorts it and
// adds a total row while recording; the macro is saved with the workbook as
// XLSX and comes back unchanged when the file is opened again, where the
// macro commands list, show, rename and delete it. The rows answer over MCP
// and `commands` lists them as built.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "model/document.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "engine/cmd/macros.h"
#include "listed_commands.h"

namespace quarn_cli::testing {
namespace macro_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_model::workbook::Workbook;

// Sales rows below an empty header row, in B3:D8.
std::string block_book(TempDir& dir) {
  Workbook wb;
  auto& s = *wb.sheet_mut(0);
  const char* names[] = {"Ann", "Bob", "Cy", "Di", "Ed", "Flo"};
  const char* regions[] = {"East", "West", "East", "North", "West", "East"};
  const double amounts[] = {120, 75, 310, 42, 198, 5};
  for (std::uint32_t i = 0; i < 6; ++i) {
    s.set_value(2 + i, 1, quarn_core::Value::text(names[i]));
    s.set_value(2 + i, 2, quarn_core::Value::text(regions[i]));
    s.set_value(2 + i, 3, quarn_core::Value::number(amounts[i]));
  }
  auto text = quarn_model::document::save(wb);
  EXPECT_TRUE(text.has_value());
  return dir.write("block.json", text ? *text : "");
}

Outcome run(const std::string& in, const std::string& out, const std::vector<std::string>& cmds) {
  std::vector<std::string> args = {"run", "--in", in};
  if (!out.empty()) args.insert(args.end(), {"--out", out});
  for (const auto& c : cmds) args.insert(args.end(), {"--cmd", c});
  return run_cli(args);
}

// The results the run printed of the commands with this id, in order.
std::vector<Json> results(const std::string& out, std::string_view id) {
  std::vector<Json> found;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    auto line = Json::parse(out.substr(at, nl - at), nullptr, false);
    if (line.is_object() && line.value("command", "") == id && line.contains("result")) found.push_back(line["result"]);
    at = nl + 1;
  }
  return found;
}

const std::vector<std::string> kRecorded = {
    R"(selection.set={"range": "B2:D8"})",
    R"(macro.record={"name": "Tidy", "shortcut": "Q", "description": "Header, table, sort and total"})",
    R"(range.setValues={"range": "B2:D2", "values": [["Name", "Region", "Amount"]]})",
    R"(home.bold={"range": "B2:D2"})",
    R"(insert.table={"range": "B2:D8", "header": true})",
    R"(data.sort={"range": "B2:D8", "header": true, "keys": [{"column": "D", "order": "desc"}]})",
    R"(table.totalRow={"on": true})",
    R"(macro.record={"stop": true})",
    R"(macro.get={"name": "Tidy"})",
};

TEST(MacroE2e, RecordedMacroTravelsThroughXlsx) {
  TempDir dir;
  const std::string saved = dir.path("tidy.xlsx");
  const Outcome first = run(block_book(dir), saved, kRecorded);
  ASSERT_EQ(first.code, 0) << first.err;
  const auto record = results(first.out, "macro.record");
  ASSERT_EQ(record.size(), 2u) << first.out;
  EXPECT_EQ(record[0], Json::parse(R"({"input":"B2:D8","name":"Tidy","recording":true,"relative":true})"));
  const Json& stopped = record[1];
  EXPECT_EQ(stopped["saved"], "Tidy");
  EXPECT_EQ(stopped["inputs"], Json::parse(R"(["Input"])"));
  EXPECT_EQ(stopped["dropped"], 0);
  EXPECT_EQ(stopped["skipped"], Json::array());
  const auto got = results(first.out, "macro.get");
  ASSERT_EQ(got.size(), 1u) << first.out;
  const Json recorded = got[0];
  EXPECT_EQ(recorded["shortcut"], "Ctrl+Shift+Q");
  EXPECT_EQ(recorded["description"], "Header, table, sort and total");
  // Every reference lies in the block: the steps read it as the input.
  std::vector<std::string> ids;
  for (const auto& step : recorded["steps"]) ids.push_back(step["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"range.setValues", "home.bold", "insert.table", "data.sort",
                                           "table.totalRow"}));
  EXPECT_EQ(recorded["steps"][0]["params"]["range"], "Input.row(1)");
  EXPECT_EQ(recorded["steps"][2]["params"]["range"], "Input");
  EXPECT_EQ(recorded["steps"][3]["params"]["range"], "Input");
  // The header row was empty when recording started: no header.
  EXPECT_EQ(recorded["inputs"], Json::parse(R"([{"colTypes":["text","text","number"],"cols":[3,3],"header":false,
    "kind":"range","name":"Input","nonEmpty":false,"rows":[1,0]}])"));

  // Opened again, the macro is the same; it can be renamed and deleted,
  // each as its own undo step.
  const Outcome again =
      run(saved, dir.path("again.xlsx"),
          {R"(macro.list={})", R"(macro.get={"name": "tidy"})", R"(macro.rename={"name": "Tidy", "to": "Report"})",
           R"(macro.save={"name": "Blank", "steps": []})", R"(macro.delete={"name": "Report"})", R"(edit.undo={})",
           R"(macro.list={})"});
  ASSERT_EQ(again.code, 0) << again.err;
  const auto listed = results(again.out, "macro.list");
  ASSERT_EQ(listed.size(), 2u) << again.out;
  EXPECT_EQ(listed[0], Json::parse(R"([{"description":"Header, table, sort and total","inputs":["Input"],"name":"Tidy",
    "onConflict":"ask","permissions":[],"shortcut":"Ctrl+Shift+Q","steps":5}])"));
  EXPECT_EQ(results(again.out, "macro.get"), std::vector<Json>{recorded});
  EXPECT_EQ(listed[1].size(), 2u);
  EXPECT_EQ(listed[1][0]["name"], "Report");
  EXPECT_EQ(listed[1][1]["name"], "Blank");

  // A refused call exits with the message and writes nothing.
  const Outcome refused = run(saved, dir.path("never.xlsx"), {R"(macro.rename={"name": "Tidy", "to": "Tidy"})",
                                                            R"(macro.save={"name": "TIDY"})"});
  EXPECT_NE(refused.code, 0);
  EXPECT_NE(refused.err.find("A macro called 'Tidy' already exists. Pass `replace: true` to replace it."),
            std::string::npos)
      << refused.err;
}

TEST(MacroE2e, CommandsAndMcpReachTheRows) {
  // The search finds the macro rows, in table order, each one built.
  const Listed listed = listed_commands({"--search", "macro."});
  EXPECT_EQ(listed.ids, row_ids({quarn_engine::cmd::macros::specs()}));
  expect_listed_and_built(listed, {quarn_engine::cmd::macros::specs()});

  TempDir dir;
  const std::string calls =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"execute_command","arguments":)"
      R"({"command":"macro.save","params":{"name":"Mark","steps":[{"type":"command","id":"cell.set","params":{"cell":"A1","input":"x"}}]}}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"execute_command","arguments":)"
      R"({"command":"macro.list","params":{}}}})"
      "\n";
  const Outcome m = run_cli({"mcp", "--in", block_book(dir)}, dir.write("calls.jsonl", calls));
  ASSERT_EQ(m.code, 0) << m.err;
  const auto nl = m.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << m.out;
  const Json reply = Json::parse(m.out.substr(nl + 1, m.out.find('\n', nl + 1) - nl - 1));
  EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
  EXPECT_NE(reply["result"]["content"][0]["text"].get<std::string>().find("\"Mark\""), std::string::npos)
      << reply.dump();
}

}  // namespace
}  // namespace macro_e2e_test
}  // namespace quarn_cli::testing
