// Small workbooks that ask for far more than their size, end to end through
// the built binary: each answers at once, with an error where it must,
// instead of growing to the memory limit or running for minutes.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "binary.h"
#include "core/value.h"
#include "engine/io/save.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_cli::testing {
namespace hostile_e2e_test {
namespace {

using quarn_core::Value;
using quarn_model::Workbook;

std::string saved(const TempDir& dir, const std::string& name, const Workbook& wb) {
  auto bytes = quarn_engine::io::save_bytes(wb, name);
  EXPECT_TRUE(bytes) << bytes.error().first();
  return dir.write(name, bytes ? *bytes : std::string());
}

// Array results made of long texts are refused past their text budget,
// copies of one text are not.
TEST(HostileE2e, ArraysOfLongTextsAreRefusedAtTheirBudget) {
  for (const char* formula : {R"(=ROWS(MAKEARRAY(1048576,1,LAMBDA(r,c,REPT("x",32767)))))",
                              R"(=ROWS(SEQUENCE(1000000)&REPT("a",32000)))"}) {
    Outcome r = run_cli({"eval", formula});
    EXPECT_EQ(r.code, 0) << formula << r.err;
    EXPECT_EQ(r.out, "#NUM!\n") << formula << r.err;
  }
  Outcome copies = run_cli({"eval", R"(=ROWS(LET(x,REPT("x",32767),MAKEARRAY(100000,1,LAMBDA(r,c,x)))))"});
  EXPECT_EQ(copies.out, "100000\n") << copies.err;
}

// A workbook storing only its two corner cells: printing it whole is
// refused with a part to print, which prints.
TEST(HostileE2e, CornerCellsArePrintedInParts) {
  TempDir dir;
  Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
  wb.sheet_mut(0)->set_value(1'048'575, 16'383, Value::text("far"));
  const std::string path = saved(dir, "corners.xlsx", wb);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"cat", path}, std::vector<std::string>{"cat", path, "--csv"},
        std::vector<std::string>{"run", "--in", path, "--print", "used"}}) {
    Outcome r = run_cli(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_NE(r.err.find("more than the 50,000,000 one print takes: print it in parts with --range"),
              std::string::npos)
        << r.err;
  }
  Outcome part = run_cli({"cat", path, "--csv", "--range", "XFC1048576:XFD1048576"});
  EXPECT_EQ(part.code, 0) << part.err;
  EXPECT_EQ(part.out, ",far\n");
}

// Whole-column criteria lifted from a column used to row 30,000 (four
// values in it): each criteria range is counted once, each criterion
// looked up.
TEST(HostileE2e, WholeColumnCriteriaCountTheirRangeOnce) {
  TempDir dir;
  Workbook wb;
  for (std::uint32_t r = 0; r < 4; ++r) wb.sheet_mut(0)->set_value(r, 0, Value::number((r + 1) % 4));
  wb.sheet_mut(0)->set_value(29'999, 1, Value::number(0));
  const std::string path = saved(dir, "columns.xlsx", wb);
  Outcome sums = run_cli({"eval", "=SUM(SUMIFS(A:A,A:A,A:A))", "--in", path});
  EXPECT_EQ(sums.out, "6\n") << sums.err;
  // Every empty criterion counts the one 0 of the column.
  Outcome counts = run_cli({"eval", "=SUM(COUNTIFS(A:A,A:A))", "--in", path});
  EXPECT_EQ(counts.out, "30000\n") << counts.err;
  Outcome ranks = run_cli({"eval", "=SUM(RANK(A1:A4,A:A))", "--in", path});
  EXPECT_EQ(ranks.out, "10\n") << ranks.err;
}

// 300 cells showing one 32,767-character text print what the page shows
// of each, and save the text once.
TEST(HostileE2e, OneLongSharedTextIsWrittenOnce) {
  TempDir dir;
  Workbook wb;
  std::string text;
  while (text.size() < 32'767) text += "word ";
  text.resize(32'767);
  const Value shared = Value::text(text);
  for (std::uint32_t r = 0; r < 300; ++r) wb.sheet_mut(0)->set_value(r, 0, shared);
  const std::string path = saved(dir, "long.xlsx", wb);
  EXPECT_LT(slurp(path).size(), 100'000u);
  const std::string pdf = dir.path("long.pdf");
  Outcome r = run_cli({"convert", path, pdf});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_LT(slurp(pdf).size(), 1'000'000u);
}

}  // namespace
}  // namespace hostile_e2e_test
}  // namespace quarn_cli::testing
