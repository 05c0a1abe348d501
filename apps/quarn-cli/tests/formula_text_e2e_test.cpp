// Formula texts across files through the binary: what quarn-cli writes
// reads back, in its own reader and in openpyxl, as the formula it read or
// was typed, and computes the same values.

#include <string>

#include <gtest/gtest.h>

#include "binary.h"

namespace quarn_cli::testing {
namespace formula_text_e2e_test {
namespace {

// A workbook as another producer writes it (openpyxl: plain formulas, no
// dynamic-array marks), with the file spellings of functions passed as
// values, an unknown function, a LET variable named like a function, a LET
// longer in the file than on screen, a legacy intersection and constants
// beyond fifteen digits.
constexpr const char* kBuild =
    "import openpyxl,sys\n"
    "from openpyxl.workbook.defined_name import DefinedName\n"
    "wb = openpyxl.Workbook(); ws = wb.active\n"
    "ws['A1'] = 2; ws['A2'] = 5\n"
    "ws['B1'] = '=_xlfn.BYROW({1,2;3,4},_xleta.SUM)'\n"
    "ws['B2'] = '=_xlfn.NEWFUNC(\"x\",A1:A2)'\n"
    "ws['B3'] = '=_xlfn.LET(_xlpm.sum,1,SUM(_xlpm.sum))'\n"
    "ws['B4'] = '=_xlfn.LET(_xlpm.x,A1,' + '+'.join(['_xlpm.x'] * 1400) + ')'\n"
    "ws['F1'] = '=A1:A2 A1:A2'\n"
    "ws['G1'] = '=123456789012345678-123456789012345600'\n"
    "wb.defined_names.append(DefinedName('Adder', attr_text='_xleta.SUM'))\n"
    "wb.defined_names.append(DefinedName('Later', attr_text='_xlfn.NEWFUNC(1)'))\n"
    "wb.save(sys.argv[1])\n";

// The formulas and names of the first sheet as openpyxl reads them, the
// long one by its length, and the raw cell element of F1.
constexpr const char* kRead =
    "import openpyxl,sys,zipfile,re\n"
    "wb = openpyxl.load_workbook(sys.argv[1]); ws = wb.worksheets[0]\n"
    "for c in ('B1','B2','B3','G1'): print(c, ws[c].value)\n"
    "print('B4', len(ws['B4'].value), ws['B4'].value[:30])\n"
    "for n in sorted(wb.defined_names.definedName, key=lambda n: n.name): print(n.name, n.attr_text)\n"
    "xml = zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode()\n"
    "print(re.search(r'<c r=\"F1\".*?</c>', xml).group(0).split('<v>')[0])\n";

// What a Python script printed, run on `arg` from a file in `dir`.
std::string python(const TempDir& dir, const std::string& script, const std::string& arg) {
  return run_shell("/usr/bin/python3 " + dir.write("script.py", script) + " " + arg + " 2>&1");
}

TEST(FormulaTextE2e, FileSpellingsSurviveAConvert) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  const std::string in = dir.path("in.xlsx"), out = dir.path("out.xlsx");
  ASSERT_EQ(python(dir, kBuild, in), "");
  const auto converted = run_cli({"convert", in, out});
  ASSERT_EQ(converted.code, 0) << converted.err;
  EXPECT_EQ(python(dir, kRead, out),
            "B1 =_xlfn.BYROW({1,2;3,4},_xleta.SUM)\n"
            "B2 =_xlfn.NEWFUNC(\"x\",A1:A2)\n"
            "B3 =_xlfn.LET(_xlpm.sum,1,SUM(_xlpm.sum))\n"
            "G1 =1.2345678901234568E+17-1.234567890123456E+17\n"
            "B4 11222 =_xlfn.LET(_xlpm.x,A1,_xlpm.x+\n"
            "Adder _xleta.SUM\n"
            "Later _xlfn.NEWFUNC(1)\n"
            "<c r=\"F1\"><f>A1:A2 A1:A2</f>\n");
  // The legacy intersection gives one value and spills nowhere; the
  // constants compute what their text says, before and after the save.
  for (const std::string& path : {in, out}) {
    const auto shown = run_cli({"cat", path, "--range", "F1:G2"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out, "2  80\n\n") << path;
  }
  // The long LET is a formula, not a kept text: it follows its input.
  const auto changed =
      run_cli({"run", "--in", out, "--cmd", R"j(cell.set={"cell":"A1","input":"3"})j", "--print", "B4", "--quiet"});
  ASSERT_EQ(changed.code, 0) << changed.err;
  EXPECT_EQ(changed.out, "4200\n");
  const auto check = run_cli({"check", out});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
}

TEST(FormulaTextE2e, TypedFormulasAreWrittenToReadBackTheSame) {
  QUARN_REQUIRE_OPENPYXL();
  TempDir dir;
  const std::string out = dir.path("typed.xlsx");
  const auto made = run_cli({"run", "--cmd", R"j(cell.set={"cell":"B1","input":"=BYROW({1,2;3,4},SUM)"})j", "--cmd",
                             R"j(cell.set={"cell":"C1","input":"=(0.1234567890123456-0.123456789012345)*1E16"})j",
                             "--cmd", R"j(cell.set={"cell":"D1","input":"=LET(sum,1,SUM(sum))"})j", "--out", out,
                             "--print", "B1:D1", "--quiet"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.out, "3  5.967448757  1\n");
  EXPECT_EQ(python(dir,
                   "import openpyxl,sys\n"
                   "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                   "for c in (\"B1\",\"C1\",\"D1\"): print(ws[c].value)\n",
                   out),
            "=_xlfn.BYROW({1,2;3,4},_xleta.SUM)\n"
            "=(0.1234567890123456-0.123456789012345)*1E+16\n"
            "=_xlfn.LET(_xlpm.sum,1,SUM(_xlpm.sum))\n");
  const auto reopened = run_cli({"cat", out, "--range", "B1:D1"});
  ASSERT_EQ(reopened.code, 0) << reopened.err;
  EXPECT_EQ(reopened.out, "3  5.967448757  1\n");
  // A second "=" is an operator without a left operand.
  const auto refused = run_cli({"run", "--cmd", R"j(cell.set={"cell":"A1","input":"==1"})j"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("There's a problem with this formula"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace formula_text_e2e_test
}  // namespace quarn_cli::testing
