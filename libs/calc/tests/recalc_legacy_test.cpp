// Formulas read from files of programs without dynamic arrays: where their
// implicit intersection goes, what they compute beside dynamic-array
// formulas, and that a whole column read for one cell costs one cell.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/eval/legacy.h"
#include "formula/printer.h"
#include "recalc_support.h"

namespace recalc_legacy_test {
namespace {

using namespace recalc_test;
using quarn_calc::Calc;
using quarn_model::Formula;

// A formula as the XLSX reader stores one written without the dynamic-array mark.
void put_legacy(Workbook& wb, std::string_view a1, std::string_view text, std::size_t sheet = 0) {
  Formula f = Formula::make(text);
  f.legacy = true;
  CellRef p = at(a1);
  wb.sheet_mut(sheet)->set_cell(p.row, p.col, quarn_model::Cell::with_formula(std::move(f)));
}

std::string shown(const Workbook& wb, std::string_view text) {
  Formula f = Formula::make(text);
  f.legacy = true;
  return quarn_calc::eval::legacy::shown_text(wb, 0, {}, f);
}

TEST(RecalcLegacy, IntersectionStandsWhereOnlyOneValueIsTaken) {
  Workbook wb = book();
  wb.names.push_back({"Rate", std::nullopt, "=Sheet1!$B$1", "", false});
  wb.names.push_back({"Block", std::nullopt, "=Sheet1!$A$1:$A$9", "", false});
  struct Case {
    const char* formula;
    const char* want;
  };
  const Case cases[] = {
      // A multi-cell reference in a one-value place, and a many-valued result.
      {"A:A&\"/\"&B:B", "@A:A&\"/\"&@B:B"},
      {"FLOOR($A3,$AD$47:$AH$47)", "FLOOR($A3,@$AD$47:$AH$47)"},
      {"A3:A14", "@A3:A14"},
      {"ROW(L3:Q8)", "@ROW(L3:Q8)"},
      {"SUM(ROW(A1:A3))", "SUM(@ROW(A1:A3))"},
      {"COLUMN(1:2)", "@COLUMN(1:2)"},
      {"SUM(A1:A3*2)", "SUM(@A1:A3*2)"},
      {"IF(A1:A3>1,B1:B3,0)", "IF(@A1:A3>1,@B1:B3,0)"},
      {"SUM(IFERROR(A1:A3,0))", "SUM(IFERROR(@A1:A3,0))"},
      {"VLOOKUP(A:A,C:D,2,FALSE)", "VLOOKUP(@A:A,C:D,2,FALSE)"},
      {"COUNTIF(A:A,B:B)", "COUNTIF(A:A,@B:B)"},
      {"Block*2", "@Block*2"},
      {"INDEX(A1:B5,0,1)", "@INDEX(A1:B5,0,1)"},
      {"INDEX(A1:B5,D7,2)", "@INDEX(A1:B5,D7,2)"},
      {"T(H12:J12)", "@T(H12:J12)"},
      {"N(H12:J12)+1", "@N(H12:J12)+1"},
      {"OFFSET(A1,1,0,3)", "@OFFSET(A1,1,0,3)"},
      {"OFFSET(A1,1,0)+INDEX(A1:A5,2)", "OFFSET(A1,1,0)+INDEX(A1:A5,2)"},
      // Nothing to intersect: the stored text stays.
      {"SUM(A1:A3)+Rate", "SUM(A1:A3)+Rate"},
      {"SUMPRODUCT(A1:A3*B1:B3)", "SUMPRODUCT(A1:A3*B1:B3)"},
      {"SUM(IF(A1>0,B1:B3,C1:C3))", "SUM(IF(A1>0,B1:B3,C1:C3))"},
      {"LOOKUP(2,1/(A1:A3=1),B1:B3)", "LOOKUP(2,1/(A1:A3=1),B1:B3)"},
      {"AGGREGATE(14,6,A1:A9/(B1:B9=1),1)", "AGGREGATE(14,6,A1:A9/(B1:B9=1),1)"},
      {"INDEX(A1:B5,MATCH(7,C1:C5,0),2)", "INDEX(A1:B5,MATCH(7,C1:C5,0),2)"},
      {"@A1:A3+1", "@A1:A3+1"},
      {"A1:B1 B1:B9", "A1:B1 B1:B9"},
      {"A1:A2 A1:A2", "_xlfn.SINGLE(A1:A2 A1:A2)"},
      {"SUM(A1:A2 A1:A2)", "SUM(A1:A2 A1:A2)"},
      {"A:A 1:2", "_xlfn.SINGLE(A:A 1:2)"},
      {"SUM(A1,(A1:A3,C1))", "SUM(A1,(A1:A3,C1))"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(wb, c.formula), c.want) << c.formula;
  // One memo shared by all of them, as a pass shares it, rewrites the same;
  // its entries are replaced as it fills up.
  quarn_calc::eval::legacy::Memo memo;
  for (int round = 0; round < 3; ++round)
    for (const Case& c : cases) {
      const Formula f = Formula::make(c.formula);
      const auto tree = f.expr_arc({});
      ASSERT_TRUE(tree) << c.formula;
      const auto rewritten = quarn_calc::eval::legacy::tree(wb, 0, *tree, memo);
      EXPECT_EQ(rewritten.same_node(*tree) ? f.text_at({}) : quarn_formula::printer::print(rewritten), c.want)
          << c.formula;
    }

  // A long sum is rewritten without recursing down its chain.
  std::string sum = "A1:A2";
  for (int i = 0; i < 1000; ++i) sum += "+1";
  EXPECT_TRUE(shown(wb, sum).starts_with("@A1:A2+1+1"));
}

TEST(RecalcLegacy, LegacyFormulasIntersectAndDynamicOnesSpill) {
  Workbook wb = book();
  for (int r = 1; r <= 6; ++r) {
    put(wb, "A" + std::to_string(r), std::string(1, static_cast<char>('a' + r - 1)));
    put(wb, "B" + std::to_string(r), std::to_string(r * 10));
  }
  put(wb, "AD47", "3");
  put(wb, "AE47", "4");
  put_legacy(wb, "C3", "A:A&\"/\"&B:B");
  put_legacy(wb, "D3", "A3:A6");
  put_legacy(wb, "E8", "A3:A6");            // outside the rows of its column
  put_legacy(wb, "F3", "ROW(L3:Q8)");
  put_legacy(wb, "G3", "SUM(B1:B6*2)");     // intersects inside SUM: 30 * 2
  put_legacy(wb, "H3", "SUMPRODUCT(B1:B6*2)");
  put_legacy(wb, "AE1", "FLOOR(23,AD47:AE47)");  // column AE meets the row
  put_legacy(wb, "I1", "{7,8,9}");
  put_legacy(wb, "L9", "T(A2:A4)");         // the first cell, not the one in line
  put_legacy(wb, "M3", "N(B2:B4)");
  put_legacy(wb, "N3", "INDEX(A1:B6,Z1,2)");  // a blank row number: the whole column, met in row 3
  put_legacy(wb, "N9", "INDEX(A1:B6,Z1,2)");  // ... and missed below it
  // The same texts entered in this program spill.
  put(wb, "J1", "=A3:A6");
  put(wb, "K1", "=SUM(B1:B6*2)");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(val(wb, "C3"), Value::text("c/30"));
  EXPECT_EQ(val(wb, "D3"), Value::text("c"));
  EXPECT_TRUE(is_err(val(wb, "E8"), CellError::Value));
  EXPECT_EQ(num(wb, "F3"), 3);
  EXPECT_EQ(num(wb, "G3"), 60);
  EXPECT_EQ(num(wb, "H3"), 420);
  EXPECT_EQ(num(wb, "AE1"), 20);
  EXPECT_EQ(num(wb, "I1"), 7);
  EXPECT_EQ(val(wb, "L9"), Value::text("b"));
  EXPECT_EQ(num(wb, "M3"), 20);
  EXPECT_EQ(num(wb, "N3"), 30);
  EXPECT_TRUE(is_err(val(wb, "N9"), CellError::Value));
  EXPECT_TRUE(val(wb, "J2").is_empty() == false);
  EXPECT_EQ(val(wb, "J4"), Value::text("f"));
  EXPECT_EQ(num(wb, "K1"), 420);
  // Nothing of the legacy cells spilled.
  EXPECT_TRUE(val(wb, "D4").is_empty());
  EXPECT_TRUE(val(wb, "I2").is_empty() && val(wb, "J5").is_empty());
}

TEST(RecalcLegacy, WholeColumnsWithOneFarCellReadOneCellEach) {
  // A value in the grid's second-last row makes every whole-column read
  // span a million rows: legacy formulas read their own row only. The
  // formulas below would each build two arrays of 1,048,575 values.
  Workbook wb = book();
  put(wb, "A1048575", "far");
  for (int r = 1; r <= 90; ++r) {
    put(wb, "A" + std::to_string(r), "a" + std::to_string(r));
    put(wb, "B" + std::to_string(r), std::to_string(r));
    put_legacy(wb, "C" + std::to_string(r), "A:A&\"/\"&B:B");
  }
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(val(wb, "C1"), Value::text("a1/1"));
  EXPECT_EQ(val(wb, "C90"), Value::text("a90/90"));
  EXPECT_EQ(calc.evaluated, 90u);
  // An edit in the column recomputes its readers, one cell each.
  put(wb, "B7", "700");
  calc.recalc_all(wb);
  EXPECT_EQ(val(wb, "C7"), Value::text("a7/700"));
}

}  // namespace
}  // namespace recalc_legacy_test
