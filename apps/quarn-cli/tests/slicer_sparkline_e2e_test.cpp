// Slicers and sparklines through the built binary: a table filtered by a
// slicer toggled in two values, and line, column and win/loss sparklines,
// saved as XLSX; openpyxl loads the package, which holds the slicer,
// slicer-cache and drawing parts and the sparkline extension; quarn-cli
// reads them back with the same rows hidden, and refuses bad input with
// nothing saved.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "binary.h"
#include "model/features/slicer.h"
#include "model/features/sparkline.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "saved_book.h"

namespace quarn_cli::testing {
namespace slicer_sparkline_e2e_test {
namespace {

using quarn_core::CellRef;
using quarn_model::Sheet;
using quarn_model::features::Sparkline;
using quarn_model::features::SparklineKind;
using quarn_model::workbook::Workbook;

// "East" and "east" differ only in case, to show that the slicer treats them as one value. The
// file is saved as list.csv, and the sheet takes the name "list" from it, which the sparkline
// sources below rely on. Columns D to G hold the sparkline data, with negatives in the Ink row.
constexpr const char* kList =
    "Region,Product,Sales,Q1,Q2,Q3,Q4\n"
    "East,Pens,10,1,3,2,5\n"
    "West,Ink,20,4,-1,2,-3\n"
    "North,Pads,30,2,2,6,1\n"
    "east,Clips,40,0,1,0,1\n"
    "South,Tape,50,5,4,3,2\n";

// Order matters: the slicer needs the table, and the toggles need the slicer. The column is given
// as "region" although the heading is "Region". The second toggle has "multi", so North joins East
// instead of replacing it.
const std::vector<std::string> kCmds = {
    R"(insert.table={"range": "A1:G6", "name": "Sales"})",
    R"(insert.slicer={"table": "Sales", "column": "region", "columns": 2, "at": "J2"})",
    R"(slicer.toggle={"value": "East"})",
    R"(slicer.toggle={"value": "North", "multi": true})",
    R"(insert.sparkline={"range": "D2:G2", "location": "H2"})",
    R"(insert.sparkline={"range": "D3:G3", "location": "H3", "type": "column"})",
    R"(insert.sparkline={"range": "D4:G4", "location": "H4", "type": "winLoss", "markers": true})",
};

// The list is written afresh on each call, so a test starts from the same unfiltered data.
std::string run_and_save(TempDir& dir, const std::vector<std::string>& cmds, const std::string& name) {
  return run_and_save_to(dir.write("list.csv", kList), cmds, dir.path(name));
}

// Model rows count from 0, so 1 to 5 are the data rows below the heading, in the order of the
// list.
std::vector<bool> hidden(const Sheet& s) {
  std::vector<bool> out;
  for (std::uint32_t r = 1; r <= 5; ++r) out.push_back(s.is_row_hidden(r));
  return out;
}

TEST(SlicerSparklineE2e, SavedAndReadBack) {
  TempDir dir;
  const std::string path = run_and_save(dir, kCmds, "sliced.xlsx");
  // The true makes a reader warning a failure, so a part that is written but not understood on
  // reading is caught.
  const Workbook wb = read_saved_xlsx(path, true);
  const Sheet& s = *wb.sheet(0);
  // East (both spellings) and North show.
  EXPECT_EQ(hidden(s), (std::vector<bool>{false, true, false, false, true}));
  ASSERT_EQ(s.slicers.size(), 1u);
  const auto& sl = s.slicers[0];
  EXPECT_EQ(sl.table, "Sales");
  // The slicer keeps the heading's own spelling, not the one typed in the command.
  EXPECT_EQ(sl.column, "Region");
  EXPECT_EQ(sl.caption, "Region");
  EXPECT_EQ(sl.columns, 2u);
  // Both spellings of East are held as one selected value, though two rows match it.
  EXPECT_EQ(sl.selected, (std::vector<std::string>{"East", "North"}));
  // J2 as zero-based row and column: row 1, column 9.
  EXPECT_EQ(sl.anchor.cell, (CellRef{1, 9}));
  EXPECT_EQ(sl.anchor.width, 168);
  EXPECT_EQ(sl.anchor.height, 200);
  EXPECT_TRUE(wb.names.empty());  // the cache's name is not a name of the workbook

  const auto theme4 = quarn_model::style::Color::theme(4, 0);
  // The cells are H2, H3 and H4 as zero-based row and column. The source text carries the sheet
  // name although the commands gave a bare range, and only the last one was asked to show markers.
  const std::vector<Sparkline> lines = {
      {CellRef{1, 7}, "list!D2:G2", SparklineKind::Line, theme4, false},
      {CellRef{2, 7}, "list!D3:G3", SparklineKind::Column, theme4, false},
      {CellRef{3, 7}, "list!D4:G4", SparklineKind::WinLoss, theme4, true},
  };
  EXPECT_EQ(s.sparklines, lines);

  // The file read back is saved again the same way, and its slicer still
  // filters: toggling South alone shows South only.
  const Outcome again = run_cli({"run", "--quiet", "--in", path, "--cmd", R"(slicer.toggle={"value": "South"})",
                                 "--out", dir.path("again.xlsx")});
  ASSERT_EQ(again.code, 0) << again.err;
  const Workbook wb2 = read_saved_xlsx(dir.path("again.xlsx"), true);
  // South is the last of the five data rows, so the first four are now hidden.
  EXPECT_EQ(hidden(*wb2.sheet(0)), (std::vector<bool>{true, true, true, true, false}));
  ASSERT_EQ(wb2.sheet(0)->slicers.size(), 1u);
  // Without "multi" the toggle replaces the earlier selection of East and North.
  EXPECT_EQ(wb2.sheet(0)->slicers[0].selected, (std::vector<std::string>{"South"}));
  EXPECT_EQ(wb2.sheet(0)->sparklines, lines);
}

// Each case runs a valid setup followed by one bad command, and expects that command's message,
// exit code 1 and no output file, even though the setup commands had already succeeded.
TEST(SlicerSparklineE2e, RefusalsSaveNothing) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {R"(insert.slicer={"table": "Sales", "column": "Price"})",
       "invalid parameters for `insert.slicer`: table has no column `Price`"},
      {R"(insert.slicer={"table": "Nope"})", "invalid parameters for `insert.slicer`: no table named `Nope`"},
      {R"(insert.slicer={})", "Select a cell inside a table first, or pass `table`."},
      {R"(slicer.toggle={"slicer": 4242, "value": "East"})",
       "invalid parameters for `slicer`: no slicer on this sheet"},
      {R"(slicer.toggle={"value": "Mars"})", "invalid parameters for `slicer.toggle`: value is not in the column"},
      {R"(insert.sparkline={"range": "D2:G2", "location": "H2:H4"})",
       "invalid parameters for `cell`: invalid cell reference `H2:H4` for `location`"},
      {R"(insert.sparkline={"location": "H2"})", "invalid parameters for `insert.sparkline`: missing `range`"},
  };
  for (const auto& [cmd, message] : cases) {
    const std::string out = dir.path("refused.xlsx");
    // The selection is moved to K20, outside the table, so that the slicer command with empty
    // params has no table to fall back on and must ask for one.
    const Outcome r =
        run_cli({"run", "--quiet", "--in", dir.write("list.csv", kList), "--cmd",
                 R"(insert.table={"range": "A1:G6", "name": "Sales"})", "--cmd",
                 R"(insert.slicer={"table": "Sales"})", "--cmd", R"(selection.set={"range": "K20"})", "--cmd",
                 cmd, "--out", out});
    EXPECT_EQ(r.code, 1) << cmd;
    EXPECT_NE(r.err.find(message), std::string::npos) << cmd << ": " << r.err;
    // The cases share one output path, so a file saved by mistake would also make the later cases
    // fail.
    EXPECT_FALSE(std::filesystem::exists(out)) << cmd;
  }
}

// openpyxl loads the package; the parts it does not read are checked in
// the zip itself.
TEST(SlicerSparklineClients, OpenpyxlLoadsThePackage) {
  // The package is checked from outside with openpyxl and plain zip reads, so a mistake shared by
  // the program's own writer and reader would still show.
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  const std::string path = run_and_save(dir, kCmds, "sliced.xlsx");
  // The output is compared as a whole, so the order of the print calls must match the expected
  // text below.
  const std::string script = dir.write(
      "read.py",
      "import sys, re, zipfile, warnings, openpyxl\n"
      "warnings.simplefilter('ignore')\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "print(list(ws.tables), ws.tables['Sales'].autoFilter.filterColumn[0].filters.filter)\n"
      "print([r for r in range(2, 7) if ws.row_dimensions[r].hidden])\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "names = z.namelist()\n"
      "print([n for n in names if 'slicer' in n.lower()])\n"
      "types = z.read('[Content_Types].xml').decode()\n"
      "print('slicer+xml' in types, 'slicerCache+xml' in types)\n"
      "sheet = z.read('xl/worksheets/sheet1.xml').decode()\n"
      "print(re.findall(r'<x14:sparklineGroup [^>]*>', sheet))\n"
      "print(re.findall(r'<xm:f>[^<]*</xm:f><xm:sqref>[^<]*</xm:sqref>', sheet))\n"
      "print(re.findall(r'<x14:slicer r:id=\"[^\"]*\"/>', sheet) != [])\n"
      "print(re.findall(r'<slicer [^>]*>', z.read('xl/slicers/slicer1.xml').decode()))\n"
      "cache = z.read('xl/slicerCaches/slicerCache1.xml').decode()\n"
      "print(re.findall(r'sourceName=\"[^\"]*\"|<x15:tableSlicerCache [^>]*>', cache))\n"
      "book = z.read('xl/workbook.xml').decode()\n"
      "print(re.findall(r'<x14:slicerCache r:id=\"[^\"]*\"/>', book) != [], re.findall(r'<definedName [^<]*<', book))\n"
      "print(re.findall(r'<sle:slicer [^>]*>', z.read('xl/drawings/drawing1.xml').decode()))\n");
  // Rows 3 and 6 are the same rows as places 1 and 4 in hidden(), counted from 1 with the heading.
  // Win/loss is written as type "stacked", and a line sparkline has no type attribute because line
  // is the format's default. The workbook part does hold a Slicer_Region name, which the program's
  // reader leaves out of the workbook's names.
  EXPECT_EQ(run_shell("/usr/bin/python3 " + script + " " + path + " 2>&1"),
            "['Sales'] ['East', 'North']\n"
            "[3, 6]\n"
            "['xl/slicerCaches/slicerCache1.xml', 'xl/slicers/slicer1.xml']\n"
            "True True\n"
            "['<x14:sparklineGroup lineWeight=\"0.75\" displayEmptyCellsAs=\"gap\">', '<x14:sparklineGroup "
            "lineWeight=\"0.75\" displayEmptyCellsAs=\"gap\" type=\"column\">', '<x14:sparklineGroup lineWeight=\"0.75\" "
            "displayEmptyCellsAs=\"gap\" type=\"stacked\" markers=\"1\">']\n"
            "['<xm:f>list!D2:G2</xm:f><xm:sqref>H2</xm:sqref>', '<xm:f>list!D3:G3</xm:f><xm:sqref>H3</xm:sqref>', "
            "'<xm:f>list!D4:G4</xm:f><xm:sqref>H4</xm:sqref>']\n"
            "True\n"
            "['<slicer name=\"Region\" cache=\"Slicer_Region\" caption=\"Region\" columnCount=\"2\" "
            "rowHeight=\"241300\"/>']\n"
            "['sourceName=\"Region\"', '<x15:tableSlicerCache tableId=\"1\" column=\"1\"/>']\n"
            "True ['<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">list!$A$1:$G$6<', "
            "'<definedName name=\"Slicer_Region\">#N/A<']\n"
            "['<sle:slicer xmlns:sle=\"http://schemas.microsoft.com/office/drawing/2010/slicer\" name=\"Region\"/>']\n");
}

// soffice reads each group as written: its kind, line weight, markers,
// colours, source and cell. (Its PDF output still draws a line
// sparkline's markers only: version 7.4 strokes the line outside the
// cell it clips to, whoever wrote the file.)
TEST(SlicerSparklineClients, SofficeReadsTheGroups) {
  QUARN_REQUIRE_PROGRAM("soffice");
  TempDir dir;
  const std::string path = run_and_save(dir, kCmds, "lines.xlsx");
  const std::string report = soffice_convert(dir, path, "fods", "fods");
  const std::string flat = slurp(dir.path("fods") + "/lines.fods");
  // An empty text means that the conversion left no usable file, so the converter's own report is
  // shown.
  ASSERT_FALSE(flat.empty()) << report;
  const std::string kinds[] = {"line", "column", "stacked"};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kinds[i]);
    // The search goes on from at, which is moved past each group once it is cut out. The groups
    // must therefore appear in the order the commands made them.
    at = flat.find("<calcext:sparkline-group ", at);
    ASSERT_NE(at, std::string::npos);
    const std::string group = flat.substr(at, flat.find("</calcext:sparkline-group>", at) - at);
    at += group.size();
    // The elements are all std::string because a braced list in a range-for needs a single type.
    // The third group is checked for markers, the other two for how empty cells are shown. For i =
    // 0 the address line asks for H2 with the data D2:G2, so i + 2 is the sheet row.
    for (const std::string& want :
         {"calcext:type=\"" + kinds[i] + "\"", std::string("calcext:line-width=\"0.75pt\""),
          std::string(i == 2 ? "calcext:markers=\"true\"" : "calcext:display-empty-cells-as=\"gap\""),
          std::string("calcext:color-negative=\"#d00000\""),
          fmt::format("calcext:cell-address=\"list.H{0}\" calcext:data-range=\"list.D{0}:list.G{0}\"", i + 2)})
      EXPECT_NE(group.find(want), std::string::npos) << want << "\n" << group;
  }
}

}  // namespace
}  // namespace slicer_sparkline_e2e_test
}  // namespace quarn_cli::testing
