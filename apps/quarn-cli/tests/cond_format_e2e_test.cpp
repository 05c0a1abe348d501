// Conditional formats end to end through the binary: a colour scale, a data
// bar, an icon set and two formula rules made by commands, saved as XLSX,
// read by openpyxl (types, ranges, formulas, priorities) and read back by
// quarn-cli with the same rules; a refused rule stops the script and saves
// nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "binary.h"

namespace quarn_cli::testing {
namespace cond_format_e2e_test {
namespace {

using Json = nlohmann::json;

// Six steps: the first fills A1:D4, the other five each add a rule. Neighbouring literals without
// a comma between them join into one step, so a comma put there would cut a rule in two. The order
// matters, since a later rule gets a higher priority in the saved file.
const std::vector<std::string> kRules = {
    R"(range.setValues={"range": "A1", "values": [[1, 10, 5, 1], [2, 20, 6, 2], [3, 30, 7, 3], [4, 40, 8, 4]]})",
    R"(home.conditionalFormat={"range": "A1:A4", "rule": {"type": "colorScale", "colors": ["#F8696B", "#63BE7B"]}})",
    R"(home.conditionalFormat={"range": "B1:B4", "rule": {"type": "dataBar", "color": "#5B9BD5"}})",
    R"(home.conditionalFormat={"range": "C1:C4", "rule": {"type": "iconSet", "set": "3Arrows"}})",
    R"(home.conditionalFormat={"range": "D1:D4", "rule": {"type": "expression", "formula": "=D1>$A$2",)"
    R"( "style": {"fill": "#FFEB9C", "font": {"bold": true}}}})",
    R"(home.conditionalFormat={"range": "A1:D1,A3:D3", "rule": {"operator": "between", "value": 2, "value2": "=B1",)"
    R"( "preset": "greenFill"}})",
};

// The result of the last step of that id among the printed step lines.
Json result_of(const std::string& out, const std::string& id) {
  // Stays null when no line matches, so a comparison with a real result then fails.
  Json found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a line that isn't JSON gives a discarded value. That is no
    // object, so the line is passed over.
    auto j = Json::parse(line, nullptr, false);
    // A later match replaces an earlier one, which is how the caller gets the fifth of five
    // results for the same command.
    if (j.is_object() && j.value("command", "") == id) found = j["result"];
  }
  return found;
}

// Takes its own copy of the arguments and returns it extended. The listing shows the rules made by
// the steps before it, so it has to be added after them.
std::vector<std::string> with_listing(std::vector<std::string> args) {
  args.push_back("--cmd");
  args.push_back("home.manageRules");
  return args;
}

TEST(CondFormatE2e, RulesSurviveXlsxForOpenpyxlAndQuarn) {
  TempDir dir;
  const std::string path = dir.path("rules.xlsx");
  std::vector<std::string> args = {"run"};
  for (const std::string& step : kRules) {
    args.push_back("--cmd");
    args.push_back(step);
  }
  args = with_listing(args);
  args.push_back("--out");
  args.push_back(path);
  const Outcome made = run_cli(args);
  ASSERT_EQ(made.code, 0) << made.err;
  // Each rule step reports how many rules the sheet holds by then, so the last one says 5.
  EXPECT_EQ(result_of(made.out, "home.conditionalFormat"), Json({{"rules", 5}}));
  const Json listed = result_of(made.out, "home.manageRules");
  // Stops the test here if the count is wrong, because the code below reaches into the list by
  // index.
  ASSERT_EQ(listed["rules"].size(), 5u) << made.out;

  // A second process that gets nothing but the saved file, so what it lists must have come from
  // there.
  const Outcome reopened = run_cli({"run", "--in", path, "--cmd", "home.manageRules"});
  ASSERT_EQ(reopened.code, 0) << reopened.err;
  // The file spells out the thresholds an icon set takes by default.
  Json expected = listed;
  // Index 2 is the icon set, the third of the five rules. Its three arrows start at 0, 33 and 67
  // percent; the other rules have to come back exactly as they were listed.
  expected["rules"][2]["rule"]["IconSet"]["thresholds"] =
      Json::parse(R"([{"Percent": 0.0}, {"Percent": 33.0}, {"Percent": 67.0}])");
  EXPECT_EQ(result_of(reopened.out, "home.manageRules"), expected);

  // Stands after the tool's own round trip, so that part is checked before openpyxl is needed.
  QUARN_REQUIRE_OPENPYXL();
  // Prints one line per rule, sorted by priority, with one detail that depends on the type. A data
  // bar has no such detail, which is why its expected line ends in a space.
  const std::string script = dir.write("read.py",
                                       "import sys, openpyxl\n"
                                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                       "rows = []\n"
                                       "for cf in ws.conditional_formatting:\n"
                                       "    for r in cf.rules:\n"
                                       "        extra = ''\n"
                                       "        if r.type == 'iconSet': extra = r.iconSet.iconSet\n"
                                       "        if r.type == 'colorScale': extra = len(r.colorScale.cfvo)\n"
                                       "        if r.type == 'cellIs': extra = r.operator\n"
                                       "        if r.type == 'expression': extra = r.dxf.font.b\n"
                                       "        rows.append((r.priority, r.type, str(cf.sqref), r.formula, extra))\n"
                                       "for row in sorted(rows): print(*row)\n");
  // Error output is merged in, so a Python failure shows up in the comparison. The rule added last
  // has priority 1 and the first one 5. The two ranges are separated by a space here, not a comma,
  // and "=B1" appears without its equals sign.
  EXPECT_EQ(run_shell("/usr/bin/python3 " + script + " " + path + " 2>&1"),
            "1 cellIs A1:D1 A3:D3 ['2', 'B1'] between\n"
            "2 expression D1:D4 ['D1>$A$2'] True\n"
            "3 iconSet C1:C4 [] 3Arrows\n"
            "4 dataBar B1:B4 [] \n"
            "5 colorScale A1:A4 [] 2\n");
}

TEST(CondFormatE2e, ARefusedRuleSavesNothing) {
  TempDir dir;
  const std::string path = dir.path("never.xlsx");
  // The formula ends in an open bracket and can't be parsed. An output path is given as well, so a
  // run that carried on after the refusal would leave a file behind.
  const Outcome r = run_cli(
      {"run", "--cmd", R"(home.conditionalFormat={"range": "A1", "rule": {"type": "expression", "formula": "A1>("}})",
       "--out", path});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("invalid parameters for `home.conditionalFormat`: invalid rule formula `A1>(` \u2014 it does "
                       "not parse; spreadsheet programs would reject the saved file"),
            std::string::npos)
      << r.err;
  // The exit code alone wouldn't show this: the file has to be absent too, not empty or saved
  // without the rule.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace cond_format_e2e_test
}  // namespace quarn_cli::testing
