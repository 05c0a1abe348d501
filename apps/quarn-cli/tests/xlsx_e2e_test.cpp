// OOXML workbooks of the shared corpus through the built binary: what
// `cat`, `info`, `eval --in`, `convert` and file.open show of them, checked
// by hand against each file's XML.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"
#include "xlsx/tests/corpus/corpus_files.h"

namespace quarn_cli::testing {
namespace xlsx_e2e_test {

namespace fs = std::filesystem;

// A file of the corpus, by its path below the corpus folder.
std::string file(const fs::path& corpus, std::string_view rel) { return (corpus / rel).string(); }

struct Case {
  std::vector<std::string> args;
  std::string out;
};

TEST(XlsxFiles, CatShowsFormulasAndValuesAsStored) {
  QUARN_NEED_CORPUS(corpus);
  const Case cases[] = {
      // Shared formulas: masters B1 (over B1:D2), I1 (I1:K1) and F2 (F2:F4),
      // dependants moved by their offset from the master.
      {{"cat", "--formulas", file(corpus, "calamine-tests/issue_565_multi_axis_shared.xlsx")},
       "=A1  =B1  =C1  =D1    =A1    =A1  =B1  =C1  =D1\n"
       "=A2  =B2  =C2  =D2    =A2\n"
       "                      =A3\n"
       "                      =A4\n"},
      // Absolute rows stay where they are.
      {{"cat", "--formulas", file(corpus, "calamine-tests/issue_567_absolute_shared.xlsx")},
       "=A$1  =B$1  =C$1  =D$1  =E$1\n=A$1  =B$1  =C$1  =D$1  =E$1\n=A$1  =B$1  =C$1  =D$1  =E$1\n"},
      // A legacy array formula over A1:A3: the formula in A1, the members
      // computed again.
      {{"cat", "--formulas", file(corpus, "xlsxwriter-tests/array_formula01.xlsx")},
       "=SUM(B1:C1*B2:C2)  0  0\n0                  0  0\n0                  0  0\n"},
      // A rich string of three runs (a, bold bc, defg) reads as its text.
      {{"cat", file(corpus, "xlsxwriter-tests/rich_string01.xlsx")}, "Foo\nBar\nabcdefg\n"},
      // 44197 in the 1900 system and 42735 in the 1904 system are one date.
      {{"cat", file(corpus, "calamine-tests/date.xlsx")}, "2021-01-01  15\n2021-01-02  16\n 255:10:10  17\n"},
      {{"cat", file(corpus, "calamine-tests/date_1904.xlsx")}, "2021-01-01  15\n2021-01-02  16\n 255:10:10  17\n"},
      // ISO date cells (t="d") and inline strings.
      {{"cat", "--range", "A1:A4", file(corpus, "calamine-tests/date_iso.xlsx")},
       "                                 2021-01-01\n"
       "                        2021-01-01 10:10:10\n"
       "                                   10:10:10\n"
       "This workbook contains datetime in ISO 8601\n"},
      // Error values and the formulas that give them.
      {{"cat", "--csv", "--range", "A1:A6", file(corpus, "calamine-tests/errors.xlsx")},
       "#DIV/0!\n#NAME?\n#VALUE!\n#NULL!\n#REF!\n#NUM!\n"},
      {{"cat", "--formulas", "--csv", "--range", "A1:A6", file(corpus, "calamine-tests/errors.xlsx")},
       "=5/0\n=A0\n\"=AVERAGE(\"\"a\"\",\"\"b\"\")\"\n=A1:B1 D1:D9\n=[1]Feuil8!A1\n=SQRT(-4)\n"},
  };
  for (const Case& c : cases) {
    auto r = run_cli(c.args);
    EXPECT_EQ(r.code, 0) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

TEST(XlsxFiles, EveryEntryPointOpensPackages) {
  QUARN_NEED_CORPUS(corpus);
  TempDir dir;
  // A package under another extension is still read as one.
  const std::string renamed = dir.path("errors.dat");
  fs::copy_file(file(corpus, "calamine-tests/errors.xlsx"), renamed);
  auto cat = run_cli({"cat", "--range", "A1:A2", renamed});
  EXPECT_EQ(cat.out, "#DIV/0!\n#NAME?\n");

  auto info = run_cli({"info", file(corpus, "calamine-tests/pivots.xlsx")});
  EXPECT_EQ(info.code, 0);
  EXPECT_NE(info.out.find("DataSheet: used A1:J11, 110 cells"), std::string::npos) << info.out;

  auto eval = run_cli({"eval", "=SUM(B1:B3)", "--in", file(corpus, "calamine-tests/date.xlsx")});
  EXPECT_EQ(eval.out, "48\n");

  const std::string csv = dir.path("d.csv");
  auto convert = run_cli({"convert", file(corpus, "calamine-tests/date_1904.xlsx"), csv});
  EXPECT_EQ(convert.code, 0) << convert.err;
  EXPECT_EQ(slurp(csv), "2021-01-01,15\r\n2021-01-02,16\r\n255:10:10,17\r\n");

  auto open = run_cli({"run", "--cmd", "file.open={\"path\":\"" + file(corpus, "calamine-tests/errors.xlsx") + "\"}"});
  EXPECT_NE(open.out.find(R"("sheets":["Feuil1","Feuil2","Feuil3"])"), std::string::npos) << open.out;

  // A damaged package is refused with the reader's words.
  auto bad = run_cli({"cat", file(corpus, "calamine-tests/issue252.xlsx")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("We can't open '"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("': the file is not a valid zip package: "), std::string::npos) << bad.err;
}

// A chart sheet named by --sheet converts to a web page or a PDF page of
// its chart, and prints as a page of it among the worksheets.
TEST(XlsxFiles, ChartSheetsConvertToTheirChart) {
  QUARN_NEED_CORPUS(corpus);
  TempDir dir;
  const std::string book = file(corpus, "poi-test-data/47813.xlsx");
  const std::string html = dir.path("chart.html");
  auto page = run_cli({"convert", book, html, "--sheet", "chart"});
  EXPECT_EQ(page.code, 0) << page.err;
  const std::string text = slurp(html);
  EXPECT_NE(text.find("<title>Chart</title>"), std::string::npos);
  EXPECT_NE(text.find(">Cosine</text>"), std::string::npos) << text.substr(0, 500);
  const std::string one = dir.path("chart.pdf");
  auto printed = run_cli({"convert", book, one, "--sheet", "Chart"});
  EXPECT_EQ(printed.code, 0) << printed.err;
  EXPECT_NE(printed.err.find("1 pages)"), std::string::npos) << printed.err;
  EXPECT_NE(slurp(one).find("/MediaBox [0 0 792 612]"), std::string::npos);
  // A worksheet's name still converts the worksheet.
  auto sheet = run_cli({"convert", book, html, "--sheet", "Numbers"});
  EXPECT_EQ(sheet.code, 0) << sheet.err;
  EXPECT_NE(slurp(html).find("<table"), std::string::npos);
  auto pdf = run_cli({"run", "--in", book, "--cmd",
                      "file.exportPdf={\"sheets\":\"all\",\"path\":\"" + dir.path("all.pdf") + "\"}"});
  EXPECT_NE(pdf.out.find("\"pages\":17"), std::string::npos) << pdf.out << pdf.err;
}

}  // namespace xlsx_e2e_test
}  // namespace quarn_cli::testing
