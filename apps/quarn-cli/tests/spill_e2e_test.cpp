// Dynamic-array results through `run`: formulas entered by a script spill
// over the sheet, and --print shows the spilled cells.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"

namespace quarn_cli::testing {
namespace spill_e2e_test {
namespace {

// Builds a script of `cell.set` lines, runs it with `--script` and compares the printed block
// D1:I5 character by character. `set` turns an address and an input into one such line, escaping
// quotes and backslashes so that the JSON stays valid. The formulas sit far enough apart to spill
// without meeting: FILTER needs F:G and GROUPBY needs H:I.
std::string set(const std::string& cell, const std::string& input) {
  std::string escaped;
  for (char c : input) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "cell.set {\"cell\": \"" + cell + "\", \"input\": \"" + escaped + "\"}\n";
}

TEST(SpillE2e, FilterSortUniqueGroupbyPrint) {
  TempDir dir;
  std::string script;
  const std::vector<std::pair<std::string, std::string>> data = {
      {"A1", "Region"}, {"B1", "Amount"}, {"A2", "North"}, {"B2", "10"}, {"A3", "South"},
      {"B3", "25"},     {"A4", "north"},  {"B4", "5"},     {"A5", "East"}, {"B5", "40"}};
  for (const auto& [cell, input] : data) script += set(cell, input);
  script += set("D1", "=SORT(B2:B5,,-1)");
  script += set("E1", "=UNIQUE(A2:A5)");
  script += set("F1", "=FILTER(A2:B5,B2:B5>=10)");
  script += set("H1", "=GROUPBY(A1:A5,B1:B5,SUM)");
  const std::string path = dir.write("spill.txt", script);
  Outcome r = run_cli({"run", "--quiet", "--script", path, "--print", "D1:I5"});
  EXPECT_EQ(r.code, 0) << r.err;
  // UNIQUE and GROUPBY ignore case, so "north" joins "North" and its sum is 10 + 5 = 15. FILTER
  // drops the row holding 5.
  EXPECT_EQ(r.out,
            "40  North  North  10  Region  Amount\n"
            "25  South  South  25  East        40\n"
            "10  East   East   40  North       15\n"
            " 5                    South       25\n"
            "                      Total       80\n");
}

}  // namespace
}  // namespace spill_e2e_test
}  // namespace quarn_cli::testing
