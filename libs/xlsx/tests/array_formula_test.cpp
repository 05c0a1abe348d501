/*
 * Tests needs_array, which tells whether a formula has to be written as an array formula, and
 * positive_index. One test runs a table of formulas against a fixture workbook whose tables and
 * names give references something to resolve to; the other feeds in oversized or deeply nested
 * expressions. Where the result's shape cannot be known, as with INDIRECT(B1), true is expected.
 */
#include "xlsx/ooxml/sheet_write/array_formula.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "core/addr.h"

namespace quarn_xlsx::sheet_write::array_formula {
namespace array_formula_test {

// Fixtures name only the fields a case is about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using quarn_model::cell::Formula;
using quarn_model::workbook::Workbook;

// A workbook with a table Sales over B2:D10 (columns Region, Amount, Cost)
// on Sheet1, a second sheet, and a few names.
Workbook book() {
  Workbook wb;
  // A new workbook already holds sheet 0, so Last becomes sheet 1 and Sheet1:Last!A1 spans two
  // cells.
  wb.sheets.push_back(quarn_model::SheetRef::make("Last"));
  quarn_model::features::Table t;
  t.name = "Sales";
  t.range = *quarn_core::RangeRef::parse("B2:D10");
  for (const char* n : {"Region", "Amount", "Cost"}) t.columns.push_back({.name = n});
  wb.sheet_mut(0)->tables.push_back(t);
  // One row of a single-column table is one cell, so Solo[#This Row] needs no array.
  quarn_model::features::Table one;
  one.name = "Solo";
  one.range = *quarn_core::RangeRef::parse("F2:F9");
  one.columns.push_back({.name = "Only"});
  wb.sheet_mut(0)->tables.push_back(one);
  wb.names.push_back({.name = "Block", .formula = "Sheet1!$A$1:$A$3"});
  wb.names.push_back({.name = "One", .formula = "=Sheet1!$A$1"});
  // Loop refers to itself and Broken does not parse. Reached through a name, both give true, while
  // 1+ as the cell's own formula gives false.
  wb.names.push_back({.name = "Loop", .formula = "Loop+1"});
  wb.names.push_back({.name = "Broken", .formula = "1+"});
  wb.names.push_back({.name = "Twice", .formula = "LAMBDA(x,x*2)"});
  return wb;
}

TEST(ArrayFormula, NeedsArrayTable) {
  const Workbook wb = book();
  struct Case {
    const char* formula;
    bool want;
  };
  // Neighbouring rows often differ in one detail. INDEX(A1:A10,3) picks one cell, INDEX(A1:B10,3)
  // a row of two, and index 0 the whole column. SUMPRODUCT evaluates its arguments as arrays by
  // itself, so A1:A3*2 is false there but true inside SUM.
  const std::vector<Case> cases = {
      {"SUM(A1:A3)", false},
      {"SUM(A1:A3*2)", true},
      {"SUMPRODUCT(A1:A3*2)", false},
      {"A1:A3", true},
      {"ROW(A1:A3)", true},
      {"ROW(A1)", false},
      {"ABS(A1:A3)", true},
      {"ABS(A1)", false},
      {"A1+B1*2", false},
      {"A1+B1:B3", true},
      {"INDEX(A1:A10,3)", false},
      {"INDEX(A1:B10,3)", true},
      {"INDEX(A1:B10,3,2)", false},
      {"INDEX(A1:A10,MATCH(5,B1:B10,0))", false},
      {"INDEX(A1:A10,0)", true},
      {"OFFSET(A1,1,1)", false},
      {"OFFSET(A1,1,1,2)", true},
      {"OFFSET(A1:B2,1,1,1,1)", false},
      {"XLOOKUP(1,A1:A10,B1:B10)", false},
      {"XLOOKUP(1,A1:A10,B1:C10)", true},
      {"@A1", true},
      {"IF(A1,@B1:B3,0)", true},
      {"{1,2}", true},
      {"{1}", false},
      {"LET(x,A1:A3,SUM(x))", false},
      {"LET(x,A1:A3,x)", true},
      {"Sales[Amount]", true},
      {"Sales[@Amount]", false},
      {"Sales[[#Headers],[Region]]", false},
      {"SUM(Sales[Amount])", false},
      {"Solo[#This Row]", false},
      {"Block", true},
      {"One", false},
      {"SUM(Block)", false},
      {"Loop", true},
      {"Broken", true},
      {"Sales", true},
      {"Twice(3)", true},
      {"Sheet1:Last!A1", true},
      {"SEQUENCE(3)", true},
      {"INDIRECT(\"A1\")", false},
      {"INDIRECT(\"A1:A3\")", true},
      {"INDIRECT(B1)", true},
      {"IF(A1:A3>0,1,0)", true},
      {"VLOOKUP(1,A1:B9,2,0)", false},
      {"SUMIF(A1:A9,\">0\",B1:B9)", false},
      {"COUNTIFS(A1:A9,\">0\",B1:B9,\"x\")", false},
      {"MMULT(A1:B2,A1:B2*2)", true},
      {"1+", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_array(wb, 0, 4, 1, Formula::make(c.formula)), c.want) << c.formula;
}

TEST(ArrayFormula, BudgetAndDepthGiveTheSafeAnswer) {
  const Workbook wb = book();
  // A chain of 20,000 additions is unfolded without recursion and runs out
  // of budget; 70 nested parentheses pass the depth limit.
  const auto a1 = [] {
    quarn_formula::Reference r;
    r.kind = quarn_formula::RefKind::cell({});
    return quarn_formula::Expr::ref(r);
  };
  quarn_formula::Expr chain = a1();
  // Each step makes the chain so far the left operand, so the tree grows 20,000 levels deep. A
  // short sum of single cells gives false in the table above; the size is what turns this one
  // true.
  for (int i = 0; i < 20'000; ++i) chain = quarn_formula::Expr::binary(quarn_formula::BinOp::Add, chain, a1());
  EXPECT_TRUE(needs_array(wb, 0, 0, 0, Formula::from_expr(chain)));
  std::string deep = std::string(70, '(') + "A1" + std::string(70, ')');
  EXPECT_TRUE(needs_array(wb, 0, 0, 0, Formula::make(deep)));
  std::string shallow = std::string(20, '(') + "A1" + std::string(20, ')');
  EXPECT_FALSE(needs_array(wb, 0, 0, 0, Formula::make(shallow)));

  // INDEX reads 0 as a whole row or column, so an index must reach 1 to pick a position. NaN fails
  // every ordered comparison, so a check that merely rejects values below 1 would let it through.
  EXPECT_TRUE(positive_index(quarn_formula::Expr::number(1), nullptr));
  EXPECT_FALSE(positive_index(quarn_formula::Expr::number(0.5), nullptr));
  EXPECT_FALSE(positive_index(quarn_formula::Expr::number(std::nan("")), nullptr));
}

}  // namespace

#pragma GCC diagnostic pop

}  // namespace array_formula_test
}  // namespace quarn_xlsx::sheet_write::array_formula
