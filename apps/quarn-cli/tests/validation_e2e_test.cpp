// Data validation through the built binary: rules of every kind set by
// data.validation, saved as XLSX (openpyxl reads each rule's type, operator,
// formulas, ranges and alert texts) and read back by quarn-cli to the same
// rules, with data.validate and data.circleInvalid answering alike before
// and after the round trip.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "engine/io/read.h"
#include "model/features/validation.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_cli::testing {
namespace validation_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_model::features::Validation;

// Applies one set of rules by `data.validation`, saves it as both JSON and XLSX, and compares the
// rules read from the two files. The same probes in `kChecks` then run once directly after the
// commands and once on the reopened package, and their output must match. A second test prints the
// rules as openpyxl sees them. Order counts in this list: the first two steps write the cells that
// the rules and probes refer to, and the remaining nine each make one rule, in the order in which
// both tests expect them.
const std::vector<std::string> kRules = {
    R"(range.setValues={"range": "A1", "values": [["Red"], ["Green"], ["Blue"]]})",
    R"(range.setValues={"range": "B2", "values": [["Maybe", "Green", 12, "2023-05-01", "x"], )"
    R"(["Yes", "Pink", "=1+1", "2024-02-01", "x"]]})",
    R"(data.validation={"range": "B2:B20", "type": "list", "formula1": "Yes,No", "inputTitle": "Answer", )"
    R"("inputMessage": "Yes or No?", "errorTitle": "Pick one", "errorMessage": "Yes or No only"})",
    R"(data.validation={"range": "C2:C20", "type": "list", "formula1": "=$A$1:$A$3", "dropdown": false})",
    R"(data.validation={"range": "D2:D20", "type": "whole", "formula1": "1", "formula2": "10", )"
    R"("errorStyle": "warning"})",
    R"(data.validation={"range": "E2:E20", "type": "date", "operator": "greaterThan", "formula1": "2024-01-01"})",
    R"(data.validation={"range": "F2:F20", "type": "custom", "formula1": "COUNTIF($F$2:$F$20,F2)=1", )"
    R"("ignoreBlank": false, "errorStyle": "information"})",
    R"(data.validation={"range": "G2:G20", "type": "decimal", "operator": "lessOrEqual", "formula1": "2.5"})",
    R"(data.validation={"range": "H2:H20", "type": "time", "operator": "notBetween", "formula1": "9:00", )"
    R"x("formula2": "=TIME(17,0,0)"})x",
    R"(data.validation={"range": "I2:I20,K1", "type": "textLength", "operator": "less", "formula1": "5"})",
    R"(data.validation={"range": "J2", "type": "any", "inputMessage": "Anything\n<goes> & \"stays\""})",
};

// The answers are listed in this order in the test below. "no" and "blue" pass although the
// sources say "No" and "Blue"; "2024-01-01" fails because the rule wants a later date; "8:00"
// passes because it lies outside 9:00 to 17:00. "longer" has six characters where fewer than five
// are allowed, and probes K1, the second area of its rule.
const std::vector<std::string> kChecks = {
    R"(data.validate={"cell": "B2", "input": "no"})",
    R"(data.validate={"cell": "B2", "input": "Maybe"})",
    R"(data.validate={"cell": "C2", "input": "blue"})",
    R"(data.validate={"cell": "D2", "input": "11"})",
    R"(data.validate={"cell": "E2", "input": "2024-01-01"})",
    R"(data.validate={"cell": "F2", "input": "y"})",
    R"(data.validate={"cell": "H2", "input": "8:00"})",
    R"(data.validate={"cell": "K1", "input": "longer"})",
    R"(data.circleInvalid)",
};

// Puts "run" first, then the options, then one --cmd pair per step in the given order. `args` is a
// copy, so the caller's list is untouched. Leave out --quiet when the steps' answers are to be
// read from the output.
Outcome run_steps(const std::vector<std::string>& cmds, std::vector<std::string> args) {
  args.insert(args.begin(), "run");
  for (const auto& c : cmds) args.insert(args.end(), {"--cmd", c});
  return run_cli(args);
}

// Reads the first sheet's rules by the engine itself, not through the binary. A file that does not
// open records a failure and gives an empty list. `name` is passed along with the bytes, so keep
// its extension in line with the content.
std::vector<Validation> rules_in(const std::string& path, std::string_view name) {
  auto opened = quarn_engine::io::open_bytes(name, slurp(path));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
  return opened ? opened->workbook.sheet(0)->validations : std::vector<Validation>{};
}

TEST(ValidationE2e, RulesRoundTripAndAnswerAlike) {
  TempDir dir;
  // The commands run twice, once for each format, so the JSON document can serve as the yardstick
  // for what the package kept.
  const Outcome made = run_steps(kRules, {"--quiet", "--out", dir.path("rules.xlsx")});
  ASSERT_EQ(made.code, 0) << made.err;
  ASSERT_EQ(run_steps(kRules, {"--quiet", "--out", dir.path("rules.json")}).code, 0);

  // quarn-cli reads back the rules it wrote; a list source comes back
  // written as a formula ("=" in front), which means the same source.
  std::vector<Validation> direct = rules_in(dir.path("rules.json"), "rules.json");
  const std::vector<Validation> read = rules_in(dir.path("rules.xlsx"), "rules.xlsx");
  // Nine rules for nine `data.validation` steps. Asserting it first also makes the access to
  // `direct[1]` below valid.
  ASSERT_EQ(direct.size(), 9u);
  // Index 1 is the rule on C2:C20, whose source is a range. The literal list at index 0 needs no
  // such change.
  direct[1].f1 = "=" + direct[1].f1;
  EXPECT_EQ(read, direct);

  std::vector<std::string> with_checks = kRules;
  with_checks.insert(with_checks.end(), kChecks.begin(), kChecks.end());
  // `before` has neither an input nor an output file: rules and probes run on a new workbook in a
  // single process. `after` gets both cells and rules from the package and runs just the probes.
  const Outcome before = run_steps(with_checks, {});
  const Outcome after = run_steps(kChecks, {"--in", dir.path("rules.xlsx")});
  ASSERT_EQ(before.code, 0) << before.err;
  ASSERT_EQ(after.code, 0) << after.err;
  // The first two lines answer the range.setValues steps.
  const std::size_t checks_at = before.out.find('\n', before.out.find('\n') + 1) + 1;
  // The nine `data.validation` steps print no line of their own, so the probes' answers follow
  // straight after those two.
  EXPECT_EQ(after.out, before.out.substr(checks_at));
  const std::string expected =
      R"({"command":"data.validate","result":{"ok":true}})"
      "\n"
      R"({"command":"data.validate","result":{"message":"Yes or No only","ok":false,"style":"Stop","title":"Pick one"}})"
      "\n"
      R"({"command":"data.validate","result":{"ok":true}})"
      "\n"
      R"({"command":"data.validate","result":{"message":"This value doesn't match the data validation restrictions )"
      R"(defined for this cell.","ok":false,"style":"Warning","title":""}})"
      "\n"
      R"({"command":"data.validate","result":{"message":"This value doesn't match the data validation restrictions )"
      R"(defined for this cell.","ok":false,"style":"Stop","title":""}})"
      "\n"
      R"({"command":"data.validate","result":{"ok":true}})"
      "\n"
      R"({"command":"data.validate","result":{"ok":true}})"
      "\n"
      R"({"command":"data.validate","result":{"message":"This value doesn't match the data validation restrictions )"
      R"(defined for this cell.","ok":false,"style":"Stop","title":""}})"
      "\n"
      R"({"command":"data.circleInvalid","result":{"invalid":["B2","C3","D2","D3","E2","F2","F3"]}})"
      "\n";
  // The texts are spelled out as well, since two equal outputs could both be wrong. F2 accepts "y"
  // because the formula is judged with the new input in place: COUNTIF then finds one "y". As
  // stored, F2 and F3 both hold "x", the count is 2, and both are circled.
  EXPECT_EQ(after.out, expected);
}

TEST(ValidationClients, OpenpyxlReadsTheRules) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  ASSERT_EQ(run_steps(kRules, {"--quiet", "--out", dir.path("rules.xlsx")}).code, 0);
  // Prints twelve attributes for each rule, joined by "|", in the order the package stores the
  // rules. An absent attribute appears as None.
  const std::string script = dir.write("read.py",
                                       "import sys, openpyxl\n"
                                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                       "for v in ws.data_validations.dataValidation:\n"
                                       "    print('|'.join(str(x) for x in (v.sqref, v.type, v.operator, v.formula1,\n"
                                       "        v.formula2, v.allow_blank, v.showDropDown, v.errorStyle,\n"
                                       "        v.errorTitle, v.error, v.promptTitle, v.prompt)))\n");
  // Python's errors go into the same text, so a failing script shows its traceback in the
  // comparison.
  const std::string got = run_shell("/usr/bin/python3 " + script + " " + dir.path("rules.xlsx") + " 2>&1");
  // The package leaves defaults out, so "between" and the Stop style appear as None. 2024-01-01
  // becomes the serial 45292, and 9:00 becomes 9 / 24 = 0.375. The `showDropDown` attribute works
  // in reverse: True on C2:C20 hides the arrow, matching `"dropdown": false`. Areas are separated
  // by a space instead of a comma, and the message on J2 contains a line break, so its rule takes
  // two lines.
  EXPECT_EQ(got,
            "B2:B20|list|None|\"Yes,No\"|None|True|None|None|Pick one|Yes or No only|Answer|Yes or No?\n"
            "C2:C20|list|None|$A$1:$A$3|None|True|True|None|None|None|None|None\n"
            "D2:D20|whole|None|1|10|True|None|warning|None|None|None|None\n"
            "E2:E20|date|greaterThan|45292|None|True|None|None|None|None|None|None\n"
            "F2:F20|custom|None|COUNTIF($F$2:$F$20,F2)=1|None|False|None|information|None|None|None|None\n"
            "G2:G20|decimal|lessThanOrEqual|2.5|None|True|None|None|None|None|None|None\n"
            "H2:H20|time|notBetween|0.375|TIME(17,0,0)|True|None|None|None|None|None|None\n"
            "I2:I20 K1|textLength|lessThan|5|None|True|None|None|None|None|None|None\n"
            "J2|None|None|None|None|True|None|None|None|None|None|Anything\n<goes> & \"stays\"\n");
}

}  // namespace
}  // namespace validation_e2e_test
}  // namespace quarn_cli::testing
