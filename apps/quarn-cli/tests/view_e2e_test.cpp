// The view and page-layout commands through the built binary: frozen panes,
// zoom, display flags, a theme, the print area and titles, page setup,
// breaks, headers and footers set with `run --cmd`, saved as XLSX and read
// back by quarn-cli and by openpyxl.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "binary.h"
#include "model/document.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/ooxml/read.h"

namespace quarn_cli::testing {
namespace view_e2e_test {
namespace {

using quarn_model::Sheet;
using quarn_model::workbook::Workbook;

// Applies one list of view and page-layout commands to a generated workbook and follows the
// settings into the XLSX. `laid_out` runs the commands and returns the saved package.
// `expect_layout` holds the expected model and is used twice, after the first save and after the
// binary has opened and saved the package again. Another test hands the package to openpyxl, and
// one covers refused commands and the listing. The commands name no sheet, so they act on the
// first one, while Notes shows that the settings stay there.
const std::vector<std::string> kLayout = {
    R"(view.freezePanes={"cell": "B3"})",
    R"(view.zoom={"percent": 150})",
    R"(view.gridlines={"on": false})",
    R"(pageLayout.theme={"name": "ocean", "majorFont": "Georgia"})",
    R"(pageLayout.printArea={"range": "A1:D20"})",
    R"(pageLayout.printTitles={"rows": "1:2", "cols": "A:A"})",
    R"(pageLayout.orientation={"orientation": "landscape"})",
    R"(pageLayout.size={"paper": "A4"})",
    R"(pageLayout.margins={"preset": "wide", "left": 0.5})",
    R"(pageLayout.scaleToFit={"scale": 80})",
    R"(pageLayout.breaks={"cell": "C11"})",
    R"(pageLayout.headerFooter={"part": "header", "section": "center", "text": "Report &[Page] of &[Pages]"})",
    R"(pageLayout.headerFooter={"footer": "&LConfidential&R&D", "differentFirst": true, "firstHeader": "&CCover"})",
};

// Two sheets with a little data, as a JSON document.
std::string fixture(TempDir& dir) {
  // Fills A1:D30 with 0 to 119, so the data reaches beyond the print area A1:D20 and both page
  // breaks fall within it. Notes stays empty.
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 30; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) s.set_value(r, c, quarn_core::Value::number(r * 4 + c));
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Notes")));
  auto text = quarn_model::document::save(wb);
  EXPECT_TRUE(text.has_value());
  return dir.write("book.json", text ? *text : "");
}

// Each command becomes its own --cmd pair, in list order. A failed run is recorded, but the path
// is returned all the same, so the caller then fails at reading the file.
std::string laid_out(TempDir& dir) {
  std::vector<std::string> args = {"run", "--quiet", "--in", fixture(dir), "--out", dir.path("layout.xlsx")};
  for (const auto& c : kLayout) {
    args.push_back("--cmd");
    args.push_back(c);
  }
  const Outcome r = run_cli(args);
  EXPECT_EQ(r.code, 0) << r.err;
  return dir.path("layout.xlsx");
}

// Change this together with `kLayout`: each value here follows from one of its commands. An ASSERT
// ends this function but not the test that called it.
void expect_layout(const Workbook& wb) {
  const Sheet& s = *wb.sheet(0);
  // Freezing at B3 keeps what lies above and to the left of it: two rows and one column.
  EXPECT_EQ(s.freeze, (std::pair<std::uint32_t, std::uint32_t>{2, 1}));
  EXPECT_EQ(s.zoom, 150);
  EXPECT_FALSE(s.show_gridlines);
  EXPECT_EQ(wb.theme.name, "ocean");
  EXPECT_EQ(wb.theme.colors[4], 0x1F78B4u);
  // The font comes from the `majorFont` option, which overrides the theme's own, while the name
  // and the colours still come from "ocean".
  EXPECT_EQ(wb.theme.major_font, "Georgia");
  const auto& p = s.print;
  // Checked first because the next line reads the optional's content.
  ASSERT_TRUE(p.print_area.has_value());
  EXPECT_EQ(p.print_area->a1(), "A1:D20");
  // First and last index, zero-based and both included: rows "1:2" become {0, 1}, and the single
  // column "A:A" becomes {0, 0}.
  EXPECT_EQ(p.title_rows, (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
  EXPECT_EQ(p.title_cols, (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(p.orientation, quarn_model::features::Orientation::Landscape);
  EXPECT_EQ(p.paper, "A4");
  // The left margin comes first. The command combines a preset with its own value for the left
  // side, and that value wins over the preset.
  EXPECT_EQ(p.margins, (std::array<double, 6>{0.5, 1, 1, 1, 0.5, 0.5}));
  EXPECT_EQ(p.scale, 80);
  // A break at C11 sets two, before row 11 and before column C, stored as the zero-based indexes
  // 10 and 2.
  EXPECT_EQ(p.row_breaks, std::vector<std::uint32_t>{10});
  EXPECT_EQ(p.col_breaks, std::vector<std::uint32_t>{2});
  // The bracketed names are stored as short codes, &[Page] as &P and &[Pages] as &N, and the
  // section "center" becomes the prefix &C. The later footer command must leave this header alone.
  EXPECT_EQ(p.header, "&CReport &P of &N");
  EXPECT_EQ(p.footer, "&LConfidential&R&D");
  EXPECT_TRUE(p.different_first);
  EXPECT_EQ(p.first_header, "&CCover");
  // The other sheet keeps the defaults.
  EXPECT_FALSE(wb.sheet(1)->freeze.has_value());
  // Neither the panes nor the header may spill over to Notes, which no command in the list names.
  EXPECT_EQ(wb.sheet(1)->print.header, "");
}

// The settings survive the package and a second pass through quarn-cli.
TEST(ViewE2e, LayoutTravelsThroughXlsx) {
  TempDir dir;
  // The package is read by the library and not by the binary, so the model's fields can be checked
  // directly.
  const std::string path = laid_out(dir);
  auto read = quarn_xlsx::read::read_xlsx(slurp(path), [](std::string_view) { return true; });
  ASSERT_TRUE(read.has_value());
  expect_layout(read->workbook);

  // Opened and saved again by the binary, with one more change.
  const Outcome again = run_cli({"run", "--quiet", "--in", path, "--out", dir.path("again.xlsx"), "--cmd",
                                 R"(view.freezePanes={"sheet": "Notes", "cell": "A2"})"});
  // The added command touches Notes alone, so anything that differs on the first sheet was lost in
  // reading or writing.
  ASSERT_EQ(again.code, 0) << again.err;
  auto second = quarn_xlsx::read::read_xlsx(slurp(dir.path("again.xlsx")), [](std::string_view) { return true; });
  ASSERT_TRUE(second.has_value());
  // Taken out of the result into a workbook of its own, because the test changes it below.
  Workbook wb = std::move(second->workbook);
  EXPECT_EQ(wb.sheet(1)->freeze, (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
  // `expect_layout` requires that Notes has no frozen panes, so the one deliberate change is
  // undone once it has been checked.
  wb.sheet_mut(1)->freeze.reset();
  expect_layout(wb);
}

// Refusals reach the user as the command's own words, and the file is not written.
TEST(ViewE2e, RefusalsNameTheProblem) {
  TempDir dir;
  const std::string in = fixture(dir);
  // The message must repeat the name as the user typed it.
  const Outcome r = run_cli(
      {"run", "--quiet", "--in", in, "--out", dir.path("bad.xlsx"), "--cmd", R"(pageLayout.theme={"name": "Sunset"})"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("unknown theme `Sunset`"), std::string::npos) << r.err;
  // The percentage is given as text, "150", and not as a number, and the command treats it as
  // absent.
  const Outcome z = run_cli({"run", "--quiet", "--in", in, "--cmd", R"(view.zoom={"percent": "150"})"});
  EXPECT_NE(z.code, 0);
  EXPECT_NE(z.err.find("missing `percent`"), std::string::npos) << z.err;
  const Outcome listed = run_cli({"commands"});
  ASSERT_EQ(listed.code, 0);
  // A sample of ids from both groups, looked up as plain text in the listing.
  for (const char* id : {"view.freezePanes", "pageLayout.headerFooter", "pageLayout.theme", "pageLayout.breaks"})
    EXPECT_NE(listed.out.find(id), std::string::npos) << id;
}

TEST(ViewE2e, OpenpyxlReadsPanesTitlesPageSetupHeaderAndTheme) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  const std::string path = laid_out(dir);
  // `print_area` may come back as a string or as a list, so the script joins a list, and then
  // drops the sheet name before the "!". The theme name is taken from the raw theme XML by a
  // regular expression.
  const std::string script =
      dir.write("read.py",
                "import re, sys, openpyxl\n"
                "wb = openpyxl.load_workbook(sys.argv[1])\n"
                "ws = wb.worksheets[0]\n"
                "print(ws.freeze_panes)\n"
                "print(ws.sheet_view.zoomScale, ws.sheet_view.showGridLines)\n"
                "print(ws.print_title_rows, ws.print_title_cols)\n"
                "pa = ws.print_area\n"
                "print((pa if isinstance(pa, str) else ','.join(pa)).split('!')[-1])\n"
                "print(ws.page_setup.orientation, ws.page_setup.paperSize, ws.page_setup.scale)\n"
                "print(ws.page_margins.left, ws.page_margins.top)\n"
                "print(ws.oddHeader.center.text)\n"
                "print(ws.oddFooter.left.text, ws.oddFooter.right.text)\n"
                "print([b.id for b in ws.row_breaks.brk], [b.id for b in ws.col_breaks.brk])\n"
                "print(re.search(rb'<a:theme [^>]*name=\"([^\"]*)\"', wb.loaded_theme).group(1).decode())\n");
  const std::string got = run_shell("/usr/bin/python3 " + script + " " + path + " 2>&1");
  // openpyxl names the top left cell that still scrolls, B3, just as the command did. A4 is paper
  // number 9 in the package. Break id 10 is the row above the break, counted from one, which
  // equals the zero-based index of the row below it. The sections appear without &C, &L and &R
  // because openpyxl splits the header and footer text at those codes.
  EXPECT_EQ(got,
            "B3\n"
            "150 False\n"
            "$1:$2 $A:$A\n"
            "$A$1:$D$20\n"
            "landscape 9 80\n"
            "0.5 1.0\n"
            "Report &P of &N\n"
            "Confidential &D\n"
            "[10] [2]\n"
            "ocean\n");
}

}  // namespace
}  // namespace view_e2e_test
}  // namespace quarn_cli::testing
