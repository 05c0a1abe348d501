// The lambda calls of one recalculation share one budget of calls and of
// the work inside them: many cells of a recursive LAMBDA name cost no more
// than one, and the cells whose calls find it spent show #CALC!; a name's
// definition sees none of its user's bindings.

#include <gtest/gtest.h>

#include <string>

#include "recalc_support.h"

namespace recalc_lambda_budget_test {
namespace {

using namespace recalc_test;
using quarn_calc::Calc;

Workbook with_fib() {
  Workbook wb = book();
  wb.names.push_back({"fib", std::nullopt, "LAMBDA(n,IF(n<2,n,fib(n-1)+fib(n-2)))", "", false});
  return wb;
}

TEST(RecalcLambdaBudget, SharedByEveryCellOfOneRecalculation) {
  Workbook wb = with_fib();
  // fib(10) makes 177 calls: two cells fit in a budget of 400, the third not.
  put(wb, "A1", "=fib(10)");
  put(wb, "A2", "=fib(10)");
  put(wb, "A3", "=fib(10)");
  Calc calc;
  calc.lambdas.calls = 400;
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "A1"), 55);
  EXPECT_EQ(num(wb, "A2"), 55);
  EXPECT_TRUE(is_err(val(wb, "A3"), CellError::Calc)) << val(wb, "A3").display();
  // The next recalculation has the whole budget again.
  clear(wb, "A1");
  calc.recalc_all(wb);
  EXPECT_EQ(num(wb, "A2"), 55);
  EXPECT_EQ(num(wb, "A3"), 55);
}

// A recursion far beyond any budget ends at it: every cell that calls it
// shows #CALC!, and a cell with no lambda keeps its value.
TEST(RecalcLambdaBudget, HostileRecursionEndsAtTheBudget) {
  Workbook wb = with_fib();
  for (int r = 1; r <= 20; ++r) put(wb, "A" + std::to_string(r), "=fib(60)");
  put(wb, "B1", "=1+1");
  Calc calc;
  calc.lambdas.calls = 20'000;
  calc.recalc_all(wb);
  for (int r = 1; r <= 20; ++r) {
    const Value v = val(wb, "A" + std::to_string(r));
    EXPECT_TRUE(is_err(v, CellError::Calc)) << r << ": " << v.display();
  }
  EXPECT_EQ(num(wb, "B1"), 2);
}

// The work inside the calls is bounded too: a recursion whose body makes
// an array or reads a range at every step ends when the cells it made and
// read spend the pool, long before its calls would; a plain one of the
// same calls does not come near it.
TEST(RecalcLambdaBudget, WorkInsideTheCallsIsBounded) {
  Workbook wb = with_fib();
  wb.names.push_back({"heavy", std::nullopt, "LAMBDA(n,IF(n<2,n,heavy(n-1)+heavy(n-2)+0*SUM(SEQUENCE(100))))", "",
                      false});
  wb.names.push_back({"reader", std::nullopt, "LAMBDA(n,IF(n<1,0,reader(n-1)+SUMPRODUCT(B1:B100)))", "", false});
  for (int r = 1; r <= 100; ++r) put(wb, "B" + std::to_string(r), "1");
  // fib(10) and heavy(10) make 177 calls each, reader(40) 41.
  const auto run = [&](const std::string& formula, uint64_t work) {
    Workbook copy = wb;
    put(copy, "A1", formula);
    Calc calc;
    calc.lambdas.work = work;
    calc.recalc_all(copy);
    return val(copy, "A1");
  };
  EXPECT_EQ(run("=fib(10)", 5'000).as_number(), 55);
  EXPECT_TRUE(is_err(run("=heavy(10)", 5'000), CellError::Calc));
  EXPECT_EQ(run("=heavy(10)", 50'000).as_number(), 55);
  EXPECT_TRUE(is_err(run("=reader(40)", 2'000), CellError::Calc));
  EXPECT_EQ(run("=reader(40)", 50'000).as_number(), 4'000);
}

// The one-off evaluations that share a host (a conditional format's rule
// in each cell) share its budget too.
TEST(RecalcLambdaBudget, SharedByTheEvaluationsOfOneHost) {
  const Workbook wb = with_fib();
  quarn_calc::recalc::Evaluations evaluations(wb, {.calls = 400});
  EXPECT_EQ(evaluations.evaluate(0, 0, 0, "=fib(10)").as_number(), 55);
  EXPECT_EQ(evaluations.evaluate(0, 1, 0, "=fib(10)").as_number(), 55);
  EXPECT_TRUE(is_err(evaluations.evaluate(0, 2, 0, "=fib(10)"), CellError::Calc));
  EXPECT_EQ(evaluations.evaluate(0, 3, 0, "=1+1").as_number(), 2);
}

// A defined name means the same wherever it is used: the LET names and
// parameters of the formula using it are not seen by its definition, so a
// recursive LAMBDA name carries no growing list of its callers' bindings.
TEST(RecalcLambdaBudget, NamesSeeNotTheBindingsOfTheirUser) {
  Workbook wb = with_fib();
  wb.names.push_back({"x_plus", std::nullopt, "x+1", "", false});
  wb.names.push_back({"twice", std::nullopt, "LAMBDA(v,LET(x,v,2*x))", "", false});
  put(wb, "A1", "=LET(x,5,x_plus)");
  put(wb, "A2", "=LET(x,5,twice(x)+x)");
  put(wb, "A3", "=LET(n,100,fib(n-80))");
  put(wb, "A4", "=MAP({1,2,3},LAMBDA(n,fib(n+10)))");
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_TRUE(is_err(val(wb, "A1"), CellError::Name)) << val(wb, "A1").display();
  EXPECT_EQ(num(wb, "A2"), 15);
  EXPECT_EQ(num(wb, "A3"), 6765);
  EXPECT_EQ(num(wb, "A4"), 89);
}

}  // namespace
}  // namespace recalc_lambda_budget_test
