// The sample workbooks through the built binary: `run --sample` saves each
// as XLSX for openpyxl to load (sheet, table, charts, pictures), and
// `mcp --sample` serves one.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"

namespace quarn_cli::testing {
namespace sample_e2e_test {
namespace {

// Warnings are silenced because standard error is joined to the output, which is compared exactly.
// Chart kinds are sorted, so their order in the file does not matter. A sheet without tables
// prints no table line, as the budget case shows.
const std::string kRead =
    "import sys, warnings, openpyxl\n"
    "warnings.simplefilter('ignore')  # sparkline groups are an extension openpyxl drops\n"
    "wb = openpyxl.load_workbook(sys.argv[1])\n"
    "ws = wb.active\n"
    "print(wb.sheetnames, ws.freeze_panes)\n"
    "for t in ws.tables.values():\n"
    "    print(t.name, t.ref, t.tableStyleInfo.name, t.totalsRowCount)\n"
    "print(sorted(c.tagname for c in ws._charts), len(ws._images))\n"
    "print(len(ws.conditional_formatting))\n";

TEST(SampleE2e, OpenpyxlLoadsEachSample) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  const std::string script = dir.write("read.py", kRead);
  const struct {
    const char* name;
    const char* read;
  } cases[] = {
      {"sales",
       "['Sales'] None\nSales B4:I11 TableStyleMedium2 1\n['barChart', 'pieChart'] 0\n2\n"},
      {"budget", "['Budget'] A5\n['barChart'] 0\n2\n"},
      {"grades", "['Grades'] None\nGrades A1:G9 TableStyleLight9 None\n[] 0\n2\n"},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.path(std::string(c.name) + ".xlsx");
    const Outcome r = run_cli({"run", "--quiet", "--sample", c.name, "--out", out});
    // Just this message is forgiven; another failure goes on to the assertion below.
    if (r.code != 0 && r.err.find("unknown sample") != std::string::npos) {
      // A sample whose steps use commands this version lacks is not handed out.
      skipped = true;
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(run_shell("/usr/bin/python3 " + script + " " + out + " 2>&1"), c.read);
  }
  // The skip waits until after the loop, so one missing sample does not keep the others from being
  // checked.
  if (skipped) GTEST_SKIP() << "a sample needs insert.sparkline, home.conditionalFormat or review.newNote";
}

TEST(SampleE2e, McpServesASample) {
  TempDir dir;
  // The tool is called without an initialize request before it, and the server is expected to
  // answer.
  const std::string input = dir.write(
      "in.jsonl",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_range","arguments":{"range":"A1:B2"}}})"
      "\n");
  const Outcome r = run_cli({"mcp", "--sample", "grades"}, input);
  if (r.code != 0 && r.err.find("unknown sample") != std::string::npos)
    GTEST_SKIP() << "the grades sample needs home.conditionalFormat";
  ASSERT_EQ(r.code, 0) << r.err;
  // The tool's answer is JSON carried as a string inside the JSON-RPC line, so its quotes arrive
  // with backslashes, and the raw strings here match those backslashes literally.
  EXPECT_NE(r.out.find(R"(\"sheet\":\"Grades\")"), std::string::npos) << r.out;
  // The name and the score stand side by side because the range is read row by row, and the score
  // is written with its decimal.
  EXPECT_NE(r.out.find(R"(\"Ardin Polsey\",92.0)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace sample_e2e_test
}  // namespace quarn_cli::testing
