// Formulas read from files of programs without dynamic arrays: where their
// implicit intersection goes, what they compute beside dynamic-array
// formulas, and that a whole column read for one cell costs one cell.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "calc/eval/legacy.h"
#include "eval_support.h"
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

// Columns of legacy formulas filled as runs (one record shared down the
// column, as a file's shared formula is read), built at random of single
// cells, rectangles with and without "$" and functions taking them whole
// or as one value: a full recalculation must store, in every cell, what
// the evaluator gives for that cell's own tree rewritten with its
// intersections. The cells of a run whose shared tree needs no rewrite
// where they stand compute by that tree, every other cell by its own.
TEST(RecalcLegacy, FilledRunsComputeAsEachCellsOwnRewrite) {
  constexpr uint32_t kRows = 16;
  std::mt19937 rng(20261228);
  const auto pick = [&](std::initializer_list<const char*> items) {
    return std::string(items.begin()[rng() % items.size()]);
  };
  const auto cell = [&] {
    return pick({"", "$"}) + pick({"A", "B", "C"}) + pick({"", "$"}) + std::to_string(1 + rng() % kRows);
  };
  const auto fixed = [&] { return pick({"$A$1:$B$16", "$A$1:$A$16", "$B$3:$C$9", "$A:$B", "$C$2:$C$3"}); };
  // Some stand for one cell in one row and several in the others (A$1:A1
  // on row 1 and below it).
  const auto loose = [&] {
    return pick({"A1:A4", "B1:C16", "$A1:$A16", "A$1:B$16", "C:C", "A$1:A1", "$B$2:B2", "B$1:B1", "$A$3:A3"});
  };
  const auto range = [&] { return rng() % 2 == 0 ? fixed() : loose(); };
  const auto part = [&]() -> std::string {
    switch (rng() % 12) {
      case 0: return cell();
      case 1: return "VLOOKUP(" + cell() + "," + fixed() + ",2,FALSE)";
      case 2: return "MATCH(" + cell() + "," + pick({"$A$1:$A$16", "A1:A16"}) + ",0)";
      case 3: return "SUM(" + range() + ")";
      case 4: return "COUNTIF(" + range() + "," + cell() + ")";
      case 5: return range();  // intersected with the formula's row or column
      case 6: return "IF(" + cell() + ">5," + range() + "," + cell() + ")";
      case 7: return "INDEX(" + range() + "," + cell() + "," + pick({"1", "2"}) + ")";
      case 8: return "ROW(" + range() + ")";
      case 9: return "ABS(" + range() + ")";
      case 10: return "SUM(" + range() + " " + range() + ")";  // their intersection
      default: return cell() + "&\"\"";
    }
  };
  for (int round = 0; round < 10; ++round) {
    Workbook wb = book();
    for (uint32_t r = 0; r < kRows; ++r) {
      put(wb, "A" + std::to_string(r + 1), std::to_string((r * 7 + 3) % kRows + 1));
      put(wb, "B" + std::to_string(r + 1), std::to_string(r * 10));
      if (r % 3 != 0) put(wb, "C" + std::to_string(r + 1), r % 3 == 1 ? std::to_string(r) : "t");
    }
    for (uint32_t c = 4; c < 16; ++c) {
      std::string text = part();
      if (rng() % 2 == 0) text += pick({"+", "*", "&"}) + part();
      Formula head = Formula::make(text);
      head.legacy = true;
      const auto run = quarn_model::FormulaRef::make(Formula::placed_from(head, {0, c}));
      for (uint32_t r = 0; r < kRows; ++r) wb.sheet_mut(0)->set_cell(r, c, quarn_model::Cell::with_formula(run));
    }
    Calc calc;
    calc.recalc_all(wb);
    quarn_calc::eval::testing::BookHost host(wb);
    for (const auto item : wb.sheet(0)->cells.iter()) {
      const auto& f = item.cell.formula;
      if (!f) continue;
      const auto own = f->expr_arc(item.pos);
      ASSERT_TRUE(own) << f->text_at(item.pos);
      const auto rewritten = quarn_calc::eval::legacy::tree(wb, 0, *own);
      Value want = quarn_calc::eval::evaluate_value(host, 0, item.pos.row, item.pos.col, rewritten);
      if (want.is_empty()) want = Value::number(0);
      ASSERT_EQ(item.cell.value, want) << "round " << round << " " << item.pos.a1() << " ="
                                       << f->text_at(item.pos) << ": " << item.cell.value.display() << " vs "
                                       << want.display();
    }
  }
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
