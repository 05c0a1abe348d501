// The outline, subtotals and text to columns through the built binary:
// a sorted list subtotalled, a group folded, the summary columns moved to
// the left and a column grouped, saved as XLSX; openpyxl reads the levels,
// hidden rows, summary settings and SUBTOTAL formulas, and quarn-cli reads
// the same outline back. Refusals leave no file.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/ooxml/read.h"

namespace quarn_cli::testing {
namespace outline_e2e_test {
namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::Sheet;
using quarn_model::workbook::Workbook;

// Already sorted by region, so each region is one run of rows: East in rows 2 and 3, West in rows
// 4 to 6. The row numbers and formulas expected below all follow from this layout.
constexpr const char* kList =
    "Region,Rep,Amount\n"
    "East,Ann,10\n"
    "East,Bo,20\n"
    "West,Cy,30\n"
    "West,Di,40\n"
    "West,Ed,50\n";

// The commands build on each other. The subtotals insert rows, which puts the East total in row 4,
// the West total in row 8 and the grand total in row 9. Row 2 then names the East group to fold,
// and E1 must be filled before it is split at the semicolons into E1, F1 and G1.
const std::vector<std::string> kReport = {
    R"(data.subtotal={"range": "A1:C6", "groupBy": "A", "columns": ["C"]})",
    R"(data.hideDetail={"rows": "2"})",
    R"(data.outlineSettings={"summaryRight": false})",
    R"(data.group={"cols": "B"})",
    R"(cell.set={"cell": "E1", "input": "x;7;=1+1"})",
    R"(data.textToColumns={"range": "E1", "delimiters": [";"]})",
};

// Writes the list afresh for each run, so no run sees the changes of another. The commands are
// passed on in the order given.
Outcome run_on_list(TempDir& dir, const std::vector<std::string>& cmds, const std::string& out) {
  std::vector<std::string> args = {"run", "--quiet", "--in", dir.write("list.csv", kList), "--out", out};
  for (const auto& c : cmds) {
    args.push_back("--cmd");
    args.push_back(c);
  }
  return run_cli(args);
}

// Gives an empty string for a cell that does not exist. `a1` must be a valid reference, since the
// parsed result is used without a check.
std::string input(const Sheet& s, std::string_view a1) {
  const CellRef c = *CellRef::parse(a1);
  const quarn_model::Cell* cell = s.cell(c.row, c.col);
  return cell ? cell->input_text(c) : std::string();
}

TEST(OutlineE2e, SubtotalReportReadsBack) {
  TempDir dir;
  const std::string path = dir.path("report.xlsx");
  const Outcome r = run_on_list(dir, kReport, path);
  ASSERT_EQ(r.code, 0) << r.err;
  auto read = quarn_xlsx::read::read_xlsx(slurp(path), [](std::string_view) { return true; });
  ASSERT_TRUE(read.has_value());
  // Refers into `read`, which has to stay alive as long as `s` is used.
  const Sheet& s = *read->workbook.sheet(0);
  EXPECT_EQ(input(s, "A4"), "East Total");
  EXPECT_EQ(input(s, "C4"), "=SUBTOTAL(9,C2:C3)");
  EXPECT_EQ(input(s, "C8"), "=SUBTOTAL(9,C5:C7)");
  EXPECT_EQ(input(s, "A9"), "Grand Total");
  // The range takes in the East total in C4 and the West total in C8. SUBTOTAL leaves out other
  // SUBTOTAL cells, so the sum is 150 and not 300.
  EXPECT_EQ(input(s, "C9"), "=SUBTOTAL(9,C2:C8)");
  std::string rows;
  for (std::uint32_t r0 = 0; r0 < 9; ++r0) {
    const auto l = s.rows.get(r0);
    // One word per row: its level, then "h" if hidden and "c" if collapsed. The indexes start at
    // 0, so the fourth word, "0c", is row 4: the fold is marked on the summary row below the
    // group, while rows 2 and 3 are the hidden ones.
    rows += std::to_string(l.outline) + (l.hidden ? "h" : "") + (l.collapsed ? "c" : "") + " ";
  }
  EXPECT_EQ(rows, "0 1h 1h 0c 1 1 1 0 0 ");
  EXPECT_TRUE(s.summary_below);
  // Only this setting was changed by the report; the one for rows keeps its value.
  EXPECT_FALSE(s.summary_right);
  EXPECT_EQ(s.cols.get(1).outline, 1);
  // Row 0, column 4 is E1. The pieces are entered as if typed: the second becomes a number and the
  // third a formula.
  EXPECT_EQ(s.value(0, 4), Value::text("x"));
  EXPECT_EQ(s.value(0, 5), Value::number(7));
  EXPECT_EQ(input(s, "G1"), "=1+1");
}

TEST(OutlineE2e, OpenpyxlReadsTheOutline) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  const std::string path = dir.path("report.xlsx");
  const Outcome r = run_on_list(dir, kReport, path);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string script = dir.write("read.py",
                                       "import sys, openpyxl\n"
                                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                       "print([ws.row_dimensions[r].outline_level for r in range(1, 10)])\n"
                                       "print([r for r in range(1, 10) if ws.row_dimensions[r].hidden])\n"
                                       "print(ws.row_dimensions[4].collapsed)\n"
                                       "pr = ws.sheet_properties.outlinePr\n"
                                       "print(pr.summaryBelow is not False, pr.summaryRight)\n"
                                       "print(ws.column_dimensions['B'].outline_level)\n"
                                       "print(ws['A4'].value, ws['C4'].value, ws['A8'].value, ws['C8'].value)\n"
                                       "print(ws['A9'].value, ws['C9'].value, ws['C2'].value)\n"
                                       "print(ws['E1'].value, ws['F1'].value, ws['G1'].value)\n");
  // Error output is merged in, so a Python traceback appears in the failed comparison. openpyxl
  // counts rows from 1 and by default returns formulas as text, not their results.
  EXPECT_EQ(run_shell("/usr/bin/python3 " + script + " " + path + " 2>&1"),
            "[0, 1, 1, 0, 1, 1, 1, 0, 0]\n"
            "[2, 3]\n"
            "True\n"
            "True False\n"
            "1\n"
            "East Total =SUBTOTAL(9,C2:C3) West Total =SUBTOTAL(9,C5:C7)\n"
            "Grand Total =SUBTOTAL(9,C2:C8) 10\n"
            "x 7 =1+1\n");
}

TEST(OutlineE2e, BadInputChangesNothing) {
  TempDir dir;
  // Seven groupings of one row reach level 7; an eighth is refused by name.
  std::vector<std::string> eight(8, R"(data.group={"rows": "2"})");
  const std::string deep = dir.path("deep.xlsx");
  const Outcome refused_eighth = run_on_list(dir, eight, deep);
  EXPECT_EQ(refused_eighth.code, 1);
  EXPECT_NE(refused_eighth.err.find("an outline holds at most 7 levels of groups"), std::string::npos)
      << refused_eighth.err;
  // Drops one grouping and uses the same path again, so the refusal above is down to the eighth
  // level alone.
  eight.pop_back();
  const Outcome ok = run_on_list(dir, eight, deep);
  ASSERT_EQ(ok.code, 0) << ok.err;
  auto read = quarn_xlsx::read::read_xlsx(slurp(deep), [](std::string_view) { return true; });
  ASSERT_TRUE(read.has_value());
  // Index 1 is row 2, the row grouped by each command.
  EXPECT_EQ(read->workbook.sheet(0)->rows.get(1).outline, 7);

  // The first range holds nothing but the header row. In the last case a width of 1 cuts "East"
  // into "E" and "ast"; XFD is the last column of the sheet, so the second piece has no cell to go
  // to.
  const std::pair<const char*, const char*> refused[] = {
      {R"(data.subtotal={"range": "A1:C1"})", "The range has no rows of data to subtotal."},
      {R"(data.showLevels={})",
       "invalid parameters for `data.showLevels`: give `rows` or `cols`: the outline level to show"},
      {R"(data.textToColumns={"range": "A2", "destination": "XFD2", "fixedWidths": [1]})",
       "Text to Columns can't place the pieces: some would fall past the last row or column of the sheet."},
  };
  const std::string out = dir.path("refused.xlsx");
  for (const auto& [cmd, message] : refused) {
    const Outcome r = run_on_list(dir, {cmd}, out);
    EXPECT_EQ(r.code, 1) << cmd;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // The cases share one output path, so a file written by any of them would fail its own check
    // and those after it.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace outline_e2e_test
}  // namespace quarn_cli::testing
