// The clipboard, paste special, the format painter and Fill Series through
// `run --script`: a block with formulas and formats copied to another
// sheet, values pasted with an operation, a transposed paste, a cut and
// paste that references elsewhere follow, painted formats and a date series
// by months, printed at the end.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"

namespace quarn_cli::testing {
namespace clipboard_e2e_test {
namespace {

// A JSON workbook with the sheets Sheet1 and Report, made by the binary.
std::string two_sheets(const TempDir& dir) {
  const std::string one = dir.path("one.json");
  const std::string script = dir.write("empty.txt", "selection.set {\"range\": \"A1\"}\n");
  Outcome made = run_cli({"run", "--quiet", "--script", script, "--out", one});
  EXPECT_EQ(made.code, 0) << made.err;
  nlohmann::json doc = nlohmann::json::parse(slurp(one));
  nlohmann::json report = doc["sheets"][0];
  report["name"] = "Report";
  doc["sheets"].push_back(report);
  return dir.write("two.json", doc.dump());
}

TEST(ClipboardE2e, CopyPasteMovePaintAndFill) {
  TempDir dir;
  const std::string in = two_sheets(dir);
  const std::string steps = R"script(range.setValues {"range": "A1", "values": [[10, "=A1*2"], [20, "=A2*2"], [30, "=A3*2"]]}
cell.set {"cell": "C1", "input": "=SUM(A1:A3)"}
home.bold {"range": "A1:B1"}
home.numberFormat {"range": "B1:B3", "code": "0.00"}
edit.copy {"range": "A1:B3"}
edit.pasteSpecial {"sheet": "Report", "at": "A1"}
edit.copy {"range": "A1:A3"}
edit.pasteSpecial {"sheet": "Report", "at": "A1", "what": "values", "operation": "add"}
edit.pasteSpecial {"at": "D1", "transpose": true}
edit.cut {"range": "A1:A3"}
edit.paste {"at": "A5"}
selection.set {"range": "B1"}
edit.formatPainter {}
edit.formatPainter {"apply": "D1:F1"}
cell.set {"cell": "H1", "input": "1/31/2025"}
edit.fillSeries {"range": "H1:H4", "type": "date", "dateUnit": "month"}
)script";
  const std::string script = dir.write("clip.txt", steps);
  Outcome r = run_cli({"run", "--quiet", "--in", in, "--script", script, "--print", "A1:H7", "--print", "Report!A1:B3"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Sheet1: B1:B3 follow the moved A cells, C1 sums them, D1:F1 hold the
  // transposed copy with B1's painted format, H1:H4 step by months. Report:
  // the copied block, its values raised by the pasted ones.
  EXPECT_EQ(r.out,
            "    20.00  60  10.00  20.00  30.00    1/31/2025\n"
            "    40.00                             2/28/2025\n"
            "    60.00                             3/31/2025\n"
            "                                      4/30/2025\n"
            "10\n"
            "20\n"
            "30\n"
            "20   40.00\n"
            "40   80.00\n"
            "60  120.00\n");
  r = run_cli({"run", "--quiet", "--in", in, "--script", script, "--print", "A1:C7", "--formulas"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("=A5*2  =SUM(A5:A7)"), std::string::npos) << r.out;

  // A pasted cut empties the clipboard: a second paste is refused.
  const std::string again = dir.write("again.txt", steps + "edit.pasteSpecial {\"at\": \"J1\"}\n");
  r = run_cli({"run", "--quiet", "--in", in, "--script", again});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("the clipboard is empty"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace clipboard_e2e_test
}  // namespace quarn_cli::testing
