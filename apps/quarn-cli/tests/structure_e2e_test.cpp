// Changing a workbook's shape through the built binary: rows, columns,
// cells, sheets, column moves and copied cells inserted, each group on a
// workbook with formulas on other sheets, a defined name, a table, a merge,
// a rule and a chart, saved as XLSX and read back; then the same package in
// openpyxl and ssconvert, which must see the formulas and values quarn-cli
// wrote.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/document.h"
#include "model/features/chart.h"
#include "model/features/cond_format.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "saved_book.h"

namespace quarn_cli::testing {
namespace structure_e2e_test {
namespace {

using Json = nlohmann::json;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Sheet;
using quarn_model::workbook::Workbook;
namespace features = quarn_model::features;

// Builds one small workbook in memory, saves it as JSON, lets the binary reshape it by commands,
// and reads the resulting XLSX back to see whether everything that refers to the moved cells
// followed. `fixture` makes the input, `run_and_save` applies the commands, and `check` compares
// formulas, name, table, merge, rule and chart with an `Expect`. Further tests cover refusals, the
// command listing and `mcp`. The last two hand a reshaped package to openpyxl and ssconvert.
// Column A of Data holds its own row number, so a value tells which original row it came from.
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
// Sets the name and leaves the other members at their defaults.
features::TableColumn column(std::string name) {
  features::TableColumn c;
  c.name = std::move(name);
  return c;
}

// Data: 1..10 in A1:A10, the table Sales on D1:E4, a merge on G1:H1, a
// rule on A1:A10 and a chart of A1:A10. Report: formulas into Data, the
// name Total and the table; A6 reads the sheet Extra.
std::string fixture(TempDir& dir) {
  // The cells are chosen for easy sums: A1:A10 adds up to 55 and Sales[Qty] to 4 + 6 + 8 = 18. A
  // changed value here shifts the expected numbers in the tests below.
  Workbook wb;
  Sheet& data = *wb.sheet_mut(0);
  data.name = "Data";
  for (std::uint32_t r = 0; r < 10; ++r) data.set_value(r, 0, Value::number(r + 1));
  const char* items[] = {"Item", "Qty", "pens", "4", "ink", "6", "pads", "8"};
  // Item i goes to row i / 2 and to column D or E by its parity. Odd items after the header pair
  // are stored as numbers: item 3, "4", becomes the number in E2.
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::string text = items[i];
    data.set_value(i / 2, 3 + i % 2, i >= 2 && i % 2 == 1 ? Value::number(std::stod(text)) : Value::text(text));
  }
  features::Table table;
  table.id = 1;
  table.name = "Sales";
  // The range includes the header row, and the two columns must bear the names written in D1 and
  // E1, because Report refers to Sales[Qty].
  table.range = R("D1:E4");
  table.columns = {column("Item"), column("Qty")};
  data.tables = {table};
  data.merges = {R("G1:H1")};
  features::CondFormat rule;
  rule.ranges = {R("A1:A10")};
  rule.rule = features::CfRule{features::CfExpression{"A1>5", {}}};
  data.cond_formats = {rule};
  features::Chart chart;
  chart.id = 2;
  chart.anchor.cell = CellRef{1, 9};
  chart.anchor.width = 300;
  chart.anchor.height = 200;
  features::Series series;
  // The sheet name is part of this text, so a rename of Data has to rewrite it as well as shift
  // the cells.
  series.values = "Data!$A$1:$A$10";
  chart.series = {series};
  data.charts = {chart};

  // Report and Extra must be added in this order, since the code below reaches them by index 1 and
  // 2.
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Report")));
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Extra")));
  Sheet& report = *wb.sheet_mut(1);
  // Each row tests another kind of reference: a range, a single cell, a defined name, a cell
  // within an expression, a table column and a cell on a second sheet. The formulas are stored
  // without a leading "=".
  const char* formulas[] = {"SUM(Data!A1:A10)", "Data!A5", "SUM(Total)", "Data!A3*2", "SUM(Sales[Qty])", "Extra!A1+1"};
  for (std::uint32_t r = 0; r < 6; ++r) report.set_cell(r, 0, Cell::with_formula(Formula::make(formulas[r])));
  wb.sheet_mut(2)->set_value(0, 0, Value::number(7));
  wb.names.push_back({"Total", std::nullopt, "Data!$A$1:$A$10", "", false});
  wb.set_active_sheet(0);
  // If saving fails, the failure is recorded and an empty file is written, so the caller still
  // gets a path.
  auto text = quarn_model::document::save(wb);
  EXPECT_TRUE(text.has_value());
  return dir.write("book.json", text ? *text : "");
}

// Runs the commands on the fixture and saves the result as a package.
std::string run_and_save(TempDir& dir, const std::vector<std::string>& cmds, const std::string& name) {
  // Each call writes the fixture anew, so earlier commands in the same directory leave no trace in
  // the input.
  return run_and_save_to(fixture(dir), cmds, dir.path(name));
}

// An unknown name records a failure and falls back to the first sheet, so the caller gets a valid
// reference instead of reading an empty optional. The reference points into `wb`, which must
// outlive it.
const Sheet& named(const Workbook& wb, std::string_view name) {
  const auto i = wb.sheet_index(name);
  EXPECT_TRUE(i.has_value()) << name;
  return *wb.sheet(i ? *i : 0);
}

// Gives the text as it reads at that cell, without "=". A missing cell and a cell without a
// formula both give an empty string.
std::string formula(const Sheet& s, std::string_view a1) {
  const CellRef c = *CellRef::parse(a1);
  const Cell* cell = s.cell(c.row, c.col);
  return cell && cell->formula ? cell->formula->text_at(c) : "";
}

// `Value` keeps its kind, so a test can compare with an error such as #REF! as well as with a
// number.
Value value(const Sheet& s, std::string_view a1) {
  const CellRef c = *CellRef::parse(a1);
  return s.value(c.row, c.col);
}

// What follows the cells on Data, checked on the package read back.
struct Expect {
  std::vector<std::string> report;  // Report!A1:A6 formulas
  std::string total;                // the name's formula
  // Positions on the data sheet; the table range counts its header row.
  RangeRef table, merge, rule;
  // The chart series' reference, including the sheet name.
  std::string series;
};

// Pass `data` when the commands rename the sheet. An ASSERT here leaves this function but not the
// calling test, which goes on to its own expectations.
void check(const Workbook& wb, const Expect& want, std::string_view data = "Data") {
  const Sheet& report = named(wb, "Report");
  for (std::size_t i = 0; i < want.report.size(); ++i)
    EXPECT_EQ(formula(report, "A" + std::to_string(i + 1)), want.report[i]) << "Report!A" << i + 1;
  // The sizes are asserted before the first element is read. They also catch a reshape that splits
  // or duplicates the name, table, rule or chart.
  ASSERT_EQ(wb.names.size(), 1u);
  EXPECT_EQ(wb.names[0].formula, want.total);
  const Sheet& d = named(wb, data);
  ASSERT_EQ(d.tables.size(), 1u);
  EXPECT_EQ(d.tables[0].range, want.table);
  EXPECT_EQ(d.merges, std::vector<RangeRef>{want.merge});
  ASSERT_EQ(d.cond_formats.size(), 1u);
  EXPECT_EQ(d.cond_formats[0].ranges, std::vector<RangeRef>{want.rule});
  ASSERT_EQ(d.charts.size(), 1u);
  ASSERT_EQ(d.charts[0].series.size(), 1u);
  EXPECT_EQ(d.charts[0].series[0].values, want.series);
}

TEST(StructureE2e, RowsAndColumns) {
  TempDir dir;
  // The commands run in order, so row 6 is counted after the insertion at row 3 and holds the
  // original row 5. The range grows to A1:A11, shrinks to A1:A10, and the new column A moves it to
  // B1:B10.
  const auto out = run_and_save(dir,
                                {R"(home.insertRows={"rows": "3", "sheet": "Data"})",
                                 R"(home.deleteRows={"rows": "6", "sheet": "Data"})",
                                 R"(home.insertColumns={"cols": "A", "sheet": "Data"})"},
                                "lines.xlsx");
  const Workbook wb = read_saved_xlsx(out);
  // Data!A5 pointed at the deleted row and becomes #REF!, while Data!A3 goes to A4 and then B4.
  // The table gains the inserted row, D1:E4 to D1:E5, and moves one column to E1:F5.
  check(wb, {{"SUM(Data!B1:B10)", "#REF!", "SUM(Total)", "Data!B4*2", "SUM(Sales[Qty])", "Extra!A1+1"},
             "Data!$B$1:$B$10", R("E1:F5"), R("H1:I1"), R("B1:B10"), "Data!$B$1:$B$10"});
  const Sheet& report = named(wb, "Report");
  EXPECT_EQ(value(report, "A1"), Value::number(50));  // 5 was on the deleted row
  EXPECT_EQ(value(report, "A2"), Value::error(quarn_core::CellError::Ref));
  // B4 holds the original 3, and 3 * 2 = 6.
  EXPECT_EQ(value(report, "A4"), Value::number(6));
}

TEST(StructureE2e, CellsShiftAndRefuseThroughATable) {
  TempDir dir;
  // Inserting at A2 and then deleting A1 moves column A down and up again, so the references end
  // with their first text although the cells beneath changed. The table in D:E is not in the
  // shifted column. The third command pushes the merge from G1:H1 to I1:J1.
  const auto out = run_and_save(dir,
                                {R"(home.insertCells={"range": "Data!A2", "shift": "down"})",
                                 R"(home.deleteCells={"range": "Data!A1", "shift": "up"})",
                                 R"(home.insertCells={"range": "Data!G1:H1", "shift": "right"})"},
                                "cells.xlsx");
  const Workbook wb = read_saved_xlsx(out);
  check(wb, {{"SUM(Data!A1:A10)", "Data!A5", "SUM(Total)", "Data!A3*2", "SUM(Sales[Qty])", "Extra!A1+1"},
             "Data!$A$1:$A$10", R("D1:E4"), R("I1:J1"), R("A1:A10"), "Data!$A$1:$A$10"});
  EXPECT_EQ(value(named(wb, "Report"), "A1"), Value::number(54));  // the 1 in A1 was deleted
  // The original 5 went from A5 to A6 and back, and the reference went with it.
  EXPECT_EQ(value(named(wb, "Report"), "A2"), Value::number(5));

  // A shift through part of the table: the exact message, nothing saved.
  const std::string refused = dir.path("refused.xlsx");
  // D3 lies inside Sales (D1:E4), and a shift to the right would move one row of the table without
  // the others.
  const Outcome r = run_cli({"run", "--quiet", "--in", fixture(dir), "--out", refused, "--cmd",
                             R"(home.insertCells={"range": "Data!D3", "shift": "right"})"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("This operation isn't allowed: it would shift cells in a table on your worksheet."),
            std::string::npos)
      << r.err;
  // The refusal must come before any output is written: `--out` was given, yet the file may not
  // exist.
  EXPECT_FALSE(std::filesystem::exists(refused));
}

TEST(StructureE2e, SheetsInsertedRenamedAndDeleted) {
  TempDir dir;
  // The blanks around "  Numbers " are expected to be trimmed. The formula that read the deleted
  // sheet Extra keeps its "+1" and loses just the reference.
  const auto out = run_and_save(dir,
                                {R"(home.insertSheet={"name": "Notes", "before": 0})",
                                 R"(sheet.rename={"sheet": "Data", "name": "  Numbers "})",
                                 R"(home.deleteSheet={"sheet": "Extra"})"},
                                "sheets.xlsx");
  const Workbook wb = read_saved_xlsx(out);
  // Three sheets became four with Notes and three again without Extra.
  ASSERT_EQ(wb.sheet_count(), 3u);
  EXPECT_EQ(wb.sheet(0)->name, "Notes");
  check(wb,
        {{"SUM(Numbers!A1:A10)", "Numbers!A5", "SUM(Total)", "Numbers!A3*2", "SUM(Sales[Qty])", "#REF!+1"},
         "Numbers!$A$1:$A$10", R("D1:E4"), R("G1:H1"), R("A1:A10"), "Numbers!$A$1:$A$10"},
        "Numbers");
  // No cell moved, so the sum is still 1 + 2 + ... + 10.
  EXPECT_EQ(value(named(wb, "Report"), "A1"), Value::number(55));

  // Names that clash or break the rules: the checker's sentence each time.
  struct Bad {
    std::string cmd, message;
  };
  // "REPORT" clashes with Report, so the comparison ignores case. The long name has 26 letters and
  // 6 digits, 32 characters and one above the limit. The name made of three spaces counts as
  // blank.
  const Bad bad[] = {
      {R"(sheet.rename={"sheet": "Data", "name": "REPORT"})", "That name is already taken. Try a different one."},
      {R"(sheet.rename={"sheet": "Data", "name": "a/b"})",
       "A sheet name can't contain any of these characters: : \\ / ? * [ ]"},
      {R"(home.insertSheet={"name": "abcdefghijklmnopqrstuvwxyz123456"})",
       "A sheet name can't be longer than 31 characters."},
      {R"(sheet.rename={"sheet": "Data", "name": "   "})", "A sheet name can't be blank."},
  };
  // Each name is tried on a fresh fixture in its own process, so one refusal cannot affect the
  // next.
  for (const Bad& b : bad) {
    const Outcome r = run_cli({"run", "--quiet", "--in", fixture(dir), "--cmd", b.cmd});
    EXPECT_EQ(r.code, 1) << b.cmd;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << b.cmd << ": " << r.err;
  }
}

TEST(StructureE2e, ColumnMoves) {
  TempDir dir;
  const std::string in = fixture(dir);
  const std::string out = dir.path("moved.xlsx");
  // `before` is a zero-based index counted before the move, so 3 means in front of D. Once A is
  // taken out, B and C slide left and it lands in C, which is why the result says C:C. There is no
  // --quiet here because the test reads that result from the output.
  const Outcome r = run_cli({"run", "--in", in, "--out", out, "--cmd",
                             R"(sheet.moveColumns={"cols": "A", "before": 3, "sheet": "Data"})"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("result":{"cols":"C:C"})"), std::string::npos) << r.out;
  const Workbook wb = read_saved_xlsx(out);
  // Columns from D onwards keep their place, so the table and the merge are unchanged.
  check(wb, {{"SUM(Data!C1:C10)", "Data!C5", "SUM(Total)", "Data!C3*2", "SUM(Sales[Qty])", "Extra!A1+1"},
             "Data!$C$1:$C$10", R("D1:E4"), R("G1:H1"), R("C1:C10"), "Data!$C$1:$C$10"});
  EXPECT_EQ(value(named(wb, "Data"), "C10"), Value::number(10));
  EXPECT_EQ(value(named(wb, "Report"), "A1"), Value::number(55));
}

TEST(StructureE2e, InsertCopiedCells) {
  TempDir dir;
  // "2:3" and "A8" name no sheet, so Data is activated first. Copying whole rows makes the
  // insertion shift whole rows too: rows 8 to 10 move down to 10 to 12.
  const auto out = run_and_save(dir,
                                {R"(sheet.activate={"sheet": "Data"})", R"(edit.copy={"range": "2:3"})",
                                 R"(home.insertCopiedCells={"at": "A8"})"},
                                "copied.xlsx");
  const Workbook wb = read_saved_xlsx(out);
  // The insertion falls inside A1:A10 and stretches it to A1:A12, while the table, which ends at
  // row 4, and the merge in row 1 stay.
  check(wb, {{"SUM(Data!A1:A12)", "Data!A5", "SUM(Total)", "Data!A3*2", "SUM(Sales[Qty])", "Extra!A1+1"},
             "Data!$A$1:$A$12", R("D1:E4"), R("G1:H1"), R("A1:A12"), "Data!$A$1:$A$12"});
  const Sheet& data = named(wb, "Data");
  EXPECT_EQ(value(data, "A8"), Value::number(2));
  EXPECT_EQ(value(data, "A9"), Value::number(3));
  // The original 8, pushed down by the two inserted rows.
  EXPECT_EQ(value(data, "A10"), Value::number(8));
  // The copies of 2 and 3 fall within the range: 55 + 5 = 60.
  EXPECT_EQ(value(named(wb, "Report"), "A1"), Value::number(60));
}

TEST(StructureE2e, CommandsListAndMcpReachTheStructureCommands) {
  const Outcome listed = run_cli({"commands", "--json", "--search", "sheet"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  const Json list = Json::parse(listed.out);
  // The flag makes the test fail if the row is missing; without it, the loop would pass without
  // having compared anything.
  bool saw_move = false;
  for (const Json& c : list)
    if (c["id"] == "sheet.moveColumns") {
      saw_move = true;
      EXPECT_EQ(c["params"], "{cols?: \"B:C\", before: zero-based column index}");
    }
  EXPECT_TRUE(saw_move);

  TempDir dir;
  // Two requests in one session: the second reads Report after the first has inserted a row in
  // Data, so it must see the rewritten formulas.
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"execute_command","arguments":)"
      R"({"command":"home.insertRows","params":{"rows":"3","sheet":"Data"}}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_range","arguments":)"
      R"({"range":"A1:A2","sheet":"Report","formulas":true}}})"
      "\n";
  const Outcome m = run_cli({"mcp", "--in", fixture(dir)}, dir.write("calls.jsonl", call));
  ASSERT_EQ(m.code, 0) << m.err;
  // Row 3 lies inside A1:A10, which becomes A1:A11, and A5 moves to A6. With `formulas` set, the
  // texts come back with a leading "=".
  EXPECT_NE(m.out.find("=SUM(Data!A1:A11)"), std::string::npos) << m.out;
  EXPECT_NE(m.out.find("=Data!A6"), std::string::npos) << m.out;
}

// ---- real clients ----

// Cross-sheet formulas after rows inserted and deleted and a sheet renamed.
std::string reshaped(TempDir& dir) {
  // Inserting rows 2:3 moves each original row from 2 on down by two, so row 9 then holds the 7,
  // which is deleted. The range goes from A1:A10 to A1:A12 and back to A1:A11, A5 goes to A7 and
  // A3 to A5. The new name has a space, so references to it need quotes.
  return run_and_save(dir,
                      {R"(home.insertRows={"rows": "2:3", "sheet": "Data"})",
                       R"(home.deleteRows={"rows": "9", "sheet": "Data"})",
                       R"(sheet.rename={"sheet": "Data", "name": "Q1 Data"})"},
                      "reshaped.xlsx");
}

TEST(StructureClients, OpenpyxlReadsTheFormulasAUserExpects) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  const std::string path = reshaped(dir);
  // openpyxl returns formulas rather than stored values when loaded this way, so the script prints
  // what quarn-cli wrote for A1:A6 and for the name Total.
  const std::string script = dir.write("read.py",
                                       "import sys, openpyxl\n"
                                       "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                       "print(wb.sheetnames)\n"
                                       "for row in wb['Report']['A1:A6']:\n"
                                       "    print(row[0].value)\n"
                                       "print(wb.defined_names['Total'].attr_text)\n");
  // Errors are merged into the output, so a Python traceback shows up in the failed comparison.
  const std::string got = run_shell("/usr/bin/python3 " + script + " " + path + " 2>&1");
  EXPECT_EQ(got,
            "['Q1 Data', 'Report', 'Extra']\n"
            "=SUM('Q1 Data'!A1:A11)\n"
            "='Q1 Data'!A7\n"
            "=SUM(Total)\n"
            "='Q1 Data'!A5*2\n"
            "=SUM(Sales[Qty])\n"
            "=Extra!A1+1\n"
            "'Q1 Data'!$A$1:$A$11\n");
}

TEST(StructureClients, SsconvertComputesTheSameValues) {
  // A missing tool fails the test where CI is set, so the comparison cannot drop out there
  // unnoticed; elsewhere it is skipped.
  if (!have("ssconvert")) {
    if (std::getenv("CI")) FAIL() << "ssconvert is missing (scripts/setup installs it)";
    GTEST_SKIP() << "ssconvert is not installed (scripts/setup installs it)";
  }
  TempDir dir;
  const std::string path = reshaped(dir);
  const Outcome ours = run_cli({"cat", path, "--sheet", "Report", "--range", "A1:A6", "--csv"});
  ASSERT_EQ(ours.code, 0) << ours.err;
  const std::string csv = dir.path("report.csv");
  // --recalc makes ssconvert compute the formulas itself rather than hand back the values
  // quarn-cli stored.
  run_shell("ssconvert --recalc -O 'sheet=Report' " + path + " " + csv + " >/dev/null 2>&1");
  std::string theirs = slurp(csv);
  // Nothing readable came from the first call, so a second form of the command is tried.
  if (theirs.empty()) {
    // Older ssconvert versions name one file per sheet.
    run_shell("ssconvert --recalc -S " + path + " " + dir.path("sheet.%s.csv") + " >/dev/null 2>&1");
    theirs = slurp(dir.path("sheet.Report.csv"));
  }
  // The sum is 55 - 7 = 48 both directly and through Total. The others are 5, 3 * 2 = 6, 4 + 6 + 8
  // = 18 and 7 + 1 = 8.
  EXPECT_EQ(ours.out, "48\n5\n48\n6\n18\n8\n");
  std::string normalised;
  // Line ends and quoting may differ between the two programs without the values differing, so
  // both are stripped.
  for (char c : theirs)
    if (c != '\r' && c != '"') normalised += c;
  // ssconvert does not read structured references: it shows the fifth
  // formula's text, so that line is left out of the comparison.
  const auto without_fifth = [](const std::string& lines) {
    std::string out;
    std::size_t at = 0;
    // `i` counts lines from zero, so 4 is the fifth. `end` lies past the newline, which keeps each
    // copied line whole and always moves `at` forward.
    for (int i = 0; at < lines.size(); ++i) {
      const std::size_t nl = lines.find('\n', at);
      const std::size_t end = nl == std::string::npos ? lines.size() : nl + 1;
      if (i != 4) out += lines.substr(at, end - at);
      at = end;
    }
    return out;
  };
  EXPECT_EQ(without_fifth(normalised), without_fifth(ours.out));
}

}  // namespace
}  // namespace structure_e2e_test
}  // namespace quarn_cli::testing
