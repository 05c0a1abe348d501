// Which formulas a replay's cells compile to steps over numbers, and what
// the steps give: the evaluator's own values, or a run given up.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calc/recalc/compiled.h"
#include "recalc_support.h"

namespace {

using namespace recalc_test;
using quarn_calc::recalc::Calc;
using quarn_calc::recalc::Compiled;

// A1 and B1 the inputs; D1:D7 numbers, a text, an empty cell, a logical
// and cells computed from the inputs; E1:E7 ascending keys beside numbers
// (F), cells computed from the inputs (G) and texts among numbers (H);
// E10:H10 keys in a row; C1 the formula under test.
Workbook model(const std::string& formula, double a, double b) {
  Workbook wb = book();
  wb.sheet_mut(0)->set_value(0, 0, Value::number(a));
  wb.sheet_mut(0)->set_value(0, 1, Value::number(b));
  put(wb, "D1", "4");
  put(wb, "D2", "x");
  wb.sheet_mut(0)->set_value(3, 3, Value::boolean(true));
  put(wb, "D5", "-2");
  put(wb, "D6", "=A1*2");
  put(wb, "D7", "=B1-1");
  const char* keys[] = {"-100", "-1", "0", "1", "2", "3", "6"};
  for (int r = 0; r < 7; ++r) {
    const std::string row = std::to_string(r + 1);
    put(wb, "E" + row, keys[r]);
    put(wb, "F" + row, std::to_string(10 + r));
    put(wb, "G" + row, "=F" + row + "*$A$1");
    put(wb, "H" + row, r % 2 == 0 ? "row" : std::to_string(r));
  }
  // K1:K7 keys in no order, with a repeat, beside numbers (L).
  const char* unordered[] = {"5", "-1", "3", "3", "0", "9", "2"};
  for (int r = 0; r < 7; ++r) {
    put(wb, "K" + std::to_string(r + 1), unordered[r]);
    put(wb, "L" + std::to_string(r + 1), std::to_string(r * 2 + 1));
  }
  put(wb, "E10", "1");
  put(wb, "F10", "2");
  put(wb, "G10", "4");
  put(wb, "H10", "8");
  put(wb, "C1", "=" + formula);
  return wb;
}

// The formula cells of the model, which a change of A1 and B1 recomputes
// (or reads): the cells the steps are made for.
std::vector<CellKey> formula_cells() {
  std::vector<CellKey> cells{key("C1"), key("D6"), key("D7")};
  for (const char* a1 : {"G1", "G2", "G3", "G4", "G5", "G6", "G7"}) cells.push_back(key(a1));
  std::sort(cells.begin(), cells.end());
  return cells;
}

const std::vector<CellKey> kChanged{key("A1"), key("B1")};

// The steps compile; over the model's inputs they give the evaluator's
// value of C1 bit for bit, or give the run up where the evaluator gives
// no number (an error, a text, a logical).
void expect_steps_give_what_the_evaluator_gives(Workbook wb) {
  Calc calc;
  calc.recalc_all(wb);
  const std::vector<CellKey> cells = formula_cells();
  const auto compiled = Compiled::of(wb, cells, kChanged);
  ASSERT_TRUE(compiled);
  std::vector<double> values;
  const Value shown = val(wb, "C1");
  const bool ran = compiled->run(wb, values);
  EXPECT_EQ(ran, shown.is_number()) << shown.display();
  if (ran && shown.is_number()) {
    const auto at = std::lower_bound(cells.begin(), cells.end(), key("C1")) - cells.begin();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values[static_cast<std::size_t>(at)]),
              std::bit_cast<std::uint64_t>(shown.as_number()))
        << values[static_cast<std::size_t>(at)] << " against " << shown.display();
  }
}

TEST(Compiled, FormulasTheStepsCompute) {
  // Each compiles and gives what the evaluator gives, or gives up.
  struct Case {
    const char* formula;
    double a, b;
  };
  const Case cases[] = {
      {"A1*3-B1*0.5+D6*2-(A1-B1)/4", 1.25, 2.5},
      {"IF(A1>B1,A1*3,\"text\")", 2, 1},
      {"IF(A1>B1,A1*3,\"text\")", 1, 2},
      {"IF(A1,1/B1,2)", 0, 0},
      {"IF(A1,1/B1,2)", 1, 0},
      {"IF(A1<=B1,,2)+IF(A1>B1,5,1)", 1, 1},
      {"IF(A1<=B1,,2)+IF(A1>B1,5)", 2, 1},
      {"IF(A1>B1,5)", 1, 2},
      {"(A1=B1)*2+(A1<>B1)+(A1<B1)*4-(A1>=B1)", 1, 1.0000000000000002},
      {"IF(A1*3=B1,1,2)", 0.1, 0.30000000000000004},
      {"MIN(D1:D7,A1)+MAX(D1:D7)*10+MIN()", -5, 3},
      {"MIN(D2:D4)+MAX(D2:D4)", 1, 1},
      {"AVERAGE(D1:D7,A1,7)", 1.5, 2},
      {"AVERAGE(D2:D4)", 1, 1},
      {"VLOOKUP(A1,E1:G7,3)+VLOOKUP(B1,E1:F7,2,FALSE)", 2.5, 3},
      {"VLOOKUP(A1,E1:F7,2,FALSE)", 2.5, 3},
      {"VLOOKUP(A1,E1:F7,2)", -200, 3},
      {"VLOOKUP(A1,E1:H7,4,0)", 1, 0},
      {"VLOOKUP(A1,E1:H7,4,0)", 0, 0},
      {"VLOOKUP(A1,E1:F7,B1)", 0, 3},
      {"MATCH(A1,E1:E7,0)+MATCH(A1,E1:E7)*10+MATCH(-A1,E1:E7,-1)*100", 2, 0},
      {"MATCH(A1,E10:H10,1)", 5, 0},
      {"INDEX(F1:G7,B1,2)+INDEX(E10:H10,A1)+INDEX(E1:E7,3)", 2, 5},
      {"INDEX(F1:G7,B1,0)", 2, 5},
      {"INDEX(H1:H7,A1)", 1, 0},
      {"VLOOKUP(A1,K1:L7,2)+MATCH(A1,K1:K7,0)*10+MATCH(A1,K1:K7,-1)*100", 3, 0},
      {"VLOOKUP(A1,K1:L7,2)+MATCH(A1,K1:K7,0)*10+MATCH(A1,K1:K7,-1)*100", 2.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula + (" over " + std::to_string(c.a) + ", " + std::to_string(c.b)));
    expect_steps_give_what_the_evaluator_gives(model(c.formula, c.a, c.b));
  }
}

TEST(Compiled, LookupsOverKeysInOrderOrNotGiveTheEvaluatorsPosition) {
  // The searches over keys in order take a shortcut: pinned to the
  // evaluator over random keys, in order up or down or in none, with
  // repeats, and random values between and on them.
  std::mt19937 random(20261228);
  std::uniform_int_distribution<int> key(-5, 5), half(-12, 12), order(0, 3);
  for (int round = 0; round < 150; ++round) {
    std::vector<double> keys(9);
    for (double& k : keys) k = key(random);
    const int o = order(random);
    if (o <= 1) std::sort(keys.begin(), keys.end());
    if (o == 2) std::sort(keys.begin(), keys.end(), std::greater<double>());
    const double x = half(random) * 0.5;
    for (const char* formula : {"MATCH(A1,K1:K9)", "MATCH(A1,K1:K9,-1)", "MATCH(A1,K1:K9,0)", "VLOOKUP(A1,K1:L9,2)",
                                "VLOOKUP(A1,K1:L9,2,FALSE)"}) {
      Workbook wb = model(formula, x, 0);
      for (std::uint32_t r = 0; r < 9; ++r) {
        wb.sheet_mut(0)->set_value(r, 10, Value::number(keys[r]));
        wb.sheet_mut(0)->set_value(r, 11, Value::number(r + 1));
      }
      SCOPED_TRACE(std::string(formula) + " of " + std::to_string(x) + ", round " + std::to_string(round));
      expect_steps_give_what_the_evaluator_gives(std::move(wb));
    }
  }
}

TEST(Compiled, FormulasLeftToTheEvaluator) {
  // A logical result, or a logical where the steps would take it as a
  // number; a lookup over keys that are not all numbers, or that the runs
  // compute, or over more than one line; a match mode that is no literal;
  // IF of one argument; text operators.
  for (const char* formula : {"A1>B1", "SIN(A1>B1)", "(A1>B1)>0", "SUM(A1>B1)", "VLOOKUP(A1,H1:H7,1)",
                              "VLOOKUP(A1,G1:H7,2)", "MATCH(A1,E1:F7,0)", "VLOOKUP(A1,E1:F7,2,B1)",
                              "MATCH(A1,E1:E7,B1)", "IF(A1)", "A1&B1", "INDEX(F1:G7)", "MIN(A1,\"x\")"}) {
    SCOPED_TRACE(formula);
    Workbook wb = model(formula, 1, 2);
    Calc calc;
    calc.recalc_all(wb);
    EXPECT_FALSE(Compiled::of(wb, formula_cells(), kChanged));
  }
}

}  // namespace
