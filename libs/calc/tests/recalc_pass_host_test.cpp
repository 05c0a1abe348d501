// The pass host: one-off evaluation, reading cells and rectangles through
// stored cells, stored spills and this pass's spills, the sparse visit, spill
// rectangles, the used-range cache and the spill helpers.

#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

#include "eval_support.h"
#include "model/features/filter.h"
#include "recalc_support.h"

namespace recalc_pass_host_test {
namespace {

using namespace recalc_test;
using quarn_calc::recalc::evaluate;
using quarn_calc::recalc::fit_to_range;
using quarn_calc::recalc::Formulas;
using quarn_calc::recalc::PassHost;
using quarn_calc::recalc::spill_is_blocked;
using quarn_calc::recalc::spills_as_before;
using quarn_core::Array;

// The result of make is dereferenced without a test, so data must hold exactly rows * cols values,
// listed row by row: a 2 by 3 array takes six.
Value arr(std::size_t rows, std::size_t cols, std::vector<Value> data) {
  return Value::array(*Array::make(rows, cols, std::move(data)));
}
Value n(double x) { return Value::number(x); }

TEST(RecalcOneOff, EvaluatesTextAgainstTheStoredWorkbook) {
  Workbook wb = book();
  put(wb, "A1", "=1+1");  // never calculated: the stored value is Empty
  // Only the value is replaced and the formula stays. 41 differs from the 2 that =1+1 would give,
  // so the 42 expected below can come from nothing but the stored value.
  wb.sheet_mut(0)->cells.get_mut(0, 0)->value = n(41);
  EXPECT_EQ(evaluate(wb, 0, 0, 0, "1+1"), n(2));
  EXPECT_EQ(evaluate(wb, 0, 0, 0, "=1+1"), n(2));
  // Text that does not parse, text that is empty and bytes that are not UTF-8 all have to come
  // back as a #NAME? value.
  EXPECT_TRUE(is_err(evaluate(wb, 0, 0, 0, "1+"), CellError::Name));
  EXPECT_TRUE(is_err(evaluate(wb, 0, 0, 0, ""), CellError::Name));
  EXPECT_TRUE(is_err(evaluate(wb, 0, 0, 0, "\xff\xfe"), CellError::Name));
  // A formula cell is read as stored, stale or not.
  EXPECT_EQ(evaluate(wb, 0, 5, 5, "A1+1"), n(42));
  // A sheet index outside the list reads as empty, never fails.
  EXPECT_TRUE(evaluate(wb, 9, 0, 0, "A1").is_empty());
}

// A stored array read as written may claim a shape far beyond its data.
// Beyond the cell limit formulas read it as #NUM!, through every way a cell
// is read; within it the claimed shape holds and missing elements are #N/A.
TEST(RecalcPassHost, StoredArraysClaimingMoreCellsThanTheLimit) {
  Workbook wb = book();
  auto* s = wb.sheet_mut(0);
  const std::size_t k = std::size_t{1} << 32;
  // With a 64-bit size_t, 2^32 * 2^32 wraps round to 0, so a limit check that simply multiplied
  // the two sides would take this for an empty array.
  s->set_value(0, 0, Value::array(Array::unchecked(k, k, {n(1)})));
  // Here the product does not overflow, so this row tests the plain comparison with the limit, and
  // does so with no data at all.
  s->set_value(1, 0, Value::array(Array::unchecked(100'000'000, 1, {})));
  // Six positions are claimed and three values are there: REDUCE below has to take six steps,
  // while SUM gives 1 + 2 + 3 = 6.
  s->set_value(2, 0, Value::array(Array::unchecked(3, 2, {n(1), n(2), n(3)})));
  put(wb, "B1", "=A1");
  for (const char* f : {"A1", "A2", "A1+1", "SUM(A1:A3)", "SUM(A2:B2)"})
    EXPECT_TRUE(is_err(evaluate(wb, 0, 9, 9, f), CellError::Num)) << f;
  // A1 is read as one #NUM! value and no longer as an array, so BYROW sees a single row and the
  // sum of its row counts is 1. REDUCE over A2 takes one step for the same reason.
  EXPECT_EQ(evaluate(wb, 0, 9, 9, "SUM(BYROW(A1,LAMBDA(r,ROWS(r))))"), n(1));
  EXPECT_EQ(evaluate(wb, 0, 9, 9, "REDUCE(0,A2,LAMBDA(a,b,a+1))"), n(1));
  EXPECT_EQ(evaluate(wb, 0, 9, 9, "IFERROR(A1,7)"), n(7));
  // Within the limit.
  EXPECT_EQ(evaluate(wb, 0, 9, 9, "SUM(A3)"), n(6));
  EXPECT_EQ(evaluate(wb, 0, 9, 9, "ROWS(A3+0)"), n(3));
  EXPECT_EQ(evaluate(wb, 0, 9, 9, "REDUCE(0,A3,LAMBDA(a,b,a+1))"), n(6));

  // B1 holds =A1, so a full pass must store #NUM! there as well, the same answer as the one-off
  // evaluations gave.
  quarn_calc::recalc::Calc calc;
  calc.recalc_all(wb);
  EXPECT_TRUE(is_err(val(wb, "B1"), CellError::Num));
}

TEST(RecalcPassHost, StoredCellsWinOverStoredSpillsAndPassSpillsWinOverBoth) {
  Workbook wb = book();
  auto* s = wb.sheet_mut(0);
  // The spill of A1 is written by hand, with no formula behind it. A2 ends up with both a spilled
  // 20 and a typed text, which shows which of them wins; A3 has just the spilled 30, and A1 has
  // neither a cell nor a spilled value.
  s->spill_values[at("A2")] = n(20);
  s->spill_values[at("A3")] = n(30);
  s->spill_ranges[at("A1")] = rng("A1:A3");
  put(wb, "A2", "text");
  Formulas none;
  // The host keeps its random state in the caller's variable, so the variable has to outlive the
  // host. Its value does not matter here, as no random number is drawn.
  uint64_t state = 7;
  PassHost host(wb, none, state, 0);
  auto v = host.range_values(0, rng("A1:A3"));
  ASSERT_EQ(v.size(), 3u);
  EXPECT_TRUE(v[0].is_empty());
  EXPECT_EQ(v[1], Value::text("text"));
  EXPECT_EQ(v[2], n(30));
  EXPECT_EQ(host.cell_value(0, 2, 0), n(30));

  // A spill of this pass covers everything stored: A2 now reads 2 in place of its text and A3
  // reads 3 in place of the stored 30.
  host.set_spill({0, at("A1")}, arr(3, 1, {n(1), n(2), n(3)}));
  v = host.range_values(0, rng("A1:A3"));
  EXPECT_EQ(v[1], n(2));
  EXPECT_EQ(host.cell_value(0, 2, 0), n(3));

  // An unknown sheet still gives one value for each position, 2 * 2 = 4, so a caller may index the
  // result by the shape it asked for.
  EXPECT_EQ(host.range_values(5, rng("A1:B2")).size(), 4u);
  EXPECT_TRUE(host.cell_value(5, 0, 0).is_empty());
}

TEST(RecalcPassHost, VisitRangeRefusesSpillsAndUnknownSheets) {
  Workbook wb = book();
  put(wb, "A1", "1");
  put(wb, "A2", "2");
  Formulas none;
  uint64_t state = 7;
  PassHost host(wb, none, state, 0);
  double sum = 0;
  int calls = 0;
  auto add = [&](const Value& v) {
    ++calls;
    if (v.is_number()) sum += v.as_number();
    return true;
  };
  EXPECT_TRUE(host.visit_range(0, rng("A1:A10"), add));
  EXPECT_EQ(sum, 3);
  // The count restarts so that the zero at the end proves both refusals came before the first
  // callback. A visit that gave up halfway would leave a caller with some cells already added.
  calls = 0;
  EXPECT_FALSE(host.visit_range(4, rng("A1:A10"), add));
  // One spilled value inside the rectangle is enough for a refusal, although A1 and A2 could still
  // be visited.
  wb.sheet_mut(0)->spill_values[at("A5")] = n(1);
  EXPECT_FALSE(host.visit_range(0, rng("A1:A10"), add));
  EXPECT_EQ(calls, 0);
}

TEST(RecalcPassHost, SpillRangesUsedRangesAndStackTop) {
  Workbook wb = book();
  put(wb, "A1", "5");
  put(wb, "C1", "={1;2}");
  // This is the last row of the sheet, so the second element of {1;2} has no row to go to and no
  // spill rectangle is expected.
  put(wb, "D1048576", "={1;2}");
  Formulas formulas;
  // Positions count from zero: C1 is {0, 2} and D1048576 is {1048575, 3}.
  formulas[key("C1")] = *wb.sheet(0)->cell(0, 2)->formula->expr_arc({0, 2});
  formulas[key("D1048576")] = *wb.sheet(0)->cell(1048575, 3)->formula->expr_arc({1048575, 3});
  uint64_t state = 7;
  PassHost host(wb, formulas, state, 0);
  EXPECT_FALSE(host.spill_range(0, 0, 0));
  // No recalculation has run and no spill is stored, so C1:C2 has to be worked out from the
  // formula itself.
  EXPECT_EQ(host.spill_range(0, 0, 2), rng("C1:C2"));
  EXPECT_FALSE(host.spill_range(0, 1048575, 3));
  EXPECT_FALSE(host.spill_range(3, 0, 0));
  EXPECT_FALSE(host.stack_top());

  // The first answer is taken before the sheet changes. D1048576 already stretches it to the last
  // row, so it is the far column of the cell added below that would widen a fresh answer.
  auto first = host.used_range(0);
  host.calculate(key("C1"));
  wb.sheet_mut(0)->set_value(2000, 2000, n(1));  // not seen: answers are kept
  EXPECT_EQ(host.used_range(0), first);
  EXPECT_FALSE(host.used_range(8));
}

TEST(RecalcPassHost, RandomNumbersContinueOneSequence) {
  Workbook wb = book();
  Formulas none;
  uint64_t state = quarn_calc::recalc::kCalcSeed;
  PassHost host(wb, none, state, 0);
  double a = host.random();
  double b = host.random();
  EXPECT_NE(a, b);
  EXPECT_GE(a, 0.0);
  EXPECT_LT(a, 1.0);
  // A second variable is needed because the first host has already advanced state. The same seed
  // must give the same first number.
  uint64_t again = quarn_calc::recalc::kCalcSeed;
  PassHost other(wb, none, again, 0);
  EXPECT_EQ(other.random(), a);
  EXPECT_NE(state, quarn_calc::recalc::kCalcSeed);
}

TEST(RecalcSpill, FitToRange) {
  struct Case {
    const char* what;
    Value in;
    const char* range;
    Value want;
  };
  // An array one row high repeats down and one a single column wide repeats across; positions past
  // the other side become #N/A. A range of one cell gives a plain value, not a 1 by 1 array.
  const Case cases[] = {
      {"scalar over one cell", n(4), "A1", n(4)},
      {"scalar repeated", n(4), "A1:B2", arr(2, 2, {n(4), n(4), n(4), n(4)})},
      {"array over one cell takes its first", arr(1, 2, {n(1), n(2)}), "A1", n(1)},
      {"row broadcast down, #N/A past its end", arr(1, 2, {n(1), n(2)}), "A1:C2",
       arr(2, 3, {n(1), n(2), Value::error(CellError::NA), n(1), n(2), Value::error(CellError::NA)})},
      {"column broadcast right", arr(2, 1, {n(1), n(2)}), "A1:B2", arr(2, 2, {n(1), n(1), n(2), n(2)})},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_to_range(c.in, rng(c.range)), c.want) << c.what;
  // 26 columns by 1,000,000 rows is 26 million cells, which must give #NUM! and not an array of
  // that size.
  EXPECT_TRUE(is_err(fit_to_range(n(1), rng("A1:Z1000000")), CellError::Num));
}

TEST(RecalcSpill, SpillsAsBeforeAndBlockedTests) {
  Workbook wb = book();
  auto* s = wb.sheet_mut(0);
  // Only A2 and A3 get entries. The anchor A1 has none, and the comparison below must still hold
  // for an array whose first element is 1.
  s->spill_values[at("A2")] = n(2);
  s->spill_values[at("A3")] = n(3);
  Value same = arr(3, 1, {n(1), n(2), n(3)});
  EXPECT_TRUE(spills_as_before(*s, 0, 0, rng("A1:A3"), same));
  EXPECT_FALSE(spills_as_before(*s, 0, 0, rng("A1:A3"), arr(3, 1, {n(1), n(2), n(4)})));
  EXPECT_FALSE(spills_as_before(*s, 0, 0, rng("A1:A3"), arr(4, 1, {n(1), n(2), n(3), n(4)})));
  // A2 and A3 hold spilled values but no cells, and that alone must count as blocked.
  EXPECT_TRUE(spill_is_blocked(*s, at("A1"), rng("A1:A3")));
  EXPECT_FALSE(spill_is_blocked(*s, at("B1"), rng("B1:B3")));
  // This gives B2 a style and no content, which must not block a spill.
  s->set_style(1, 1, 3);
  EXPECT_FALSE(spill_is_blocked(*s, at("B1"), rng("B1:B3")));
  put(wb, "A3", "typed");
  EXPECT_FALSE(spills_as_before(*wb.sheet(0), 0, 0, rng("A1:A3"), same));
}

// SUBTOTAL and AGGREGATE walk the cells the pass host holds instead of
// every position: the same results as the position-by-position reading,
// over numbers, texts, logicals, errors, blanks, formulas, nested
// subtotals and hidden and filtered rows, for every function and option.
TEST(RecalcPassHost, SubtotalsWalkingTheCellsReadAsEveryPosition) {
  Workbook wb = book();
  quarn_model::Sheet& s = *wb.sheet_mut(0);
  const char* inputs[] = {"3", "x", "TRUE", "=1/0", "", "=A1*2", "2.5", "=SUBTOTAL(9,A1:A3)", "-4", "=B2&\"!\""};
  // 7 and 10 share no factor, so each column runs through all ten inputs every ten rows, and the c
  // * 3 shifts the columns against each other. The empty input is skipped and leaves a real blank.
  for (std::uint32_t r = 0; r < 40; ++r)
    for (std::uint32_t c = 0; c < 3; ++c)
      if (const char* in = inputs[(r * 7 + c * 3) % std::size(inputs)]; *in != '\0')
        put(wb, CellRef{r, c}.a1(), in);
  // These are sheet rows 5, 6, 18 and 31. The filter set below covers rows 4 to 25, so the first
  // three lie inside it and row 31 is hidden outside it.
  for (std::uint32_t r : {4u, 5u, 17u, 30u}) s.rows.edit(r)->hidden = true;
  s.autofilter = quarn_model::features::AutoFilter{rng("A4:C25"), {{0, quarn_model::features::FilterCriterion{}}}};
  quarn_calc::recalc::Calc calc;
  // Both sides of the comparison read stored values, so the formulas have to be calculated first.
  calc.recalc_all(wb);
  std::vector<std::string> formulas;
  for (int f = 1; f <= 11; ++f) {
    formulas.push_back("SUBTOTAL(" + std::to_string(f) + ",A1:C40)");
    formulas.push_back("SUBTOTAL(" + std::to_string(f + 100) + ",A2:B40,C1:C9)");
  }
  for (int f = 1; f <= 13; ++f)
    for (int o = 0; o <= 7; ++o) formulas.push_back(fmt::format("AGGREGATE({},{},A1:C40)", f, o));
  // Function 14 takes a further argument, here 2, so it cannot share the loop above.
  for (int o : {0, 3, 6}) formulas.push_back(fmt::format("AGGREGATE(14,{},A1:C40,2)", o));
  for (const std::string& f : formulas) {
    quarn_calc::eval::testing::BookHost positions(wb);
    const auto tree = quarn_formula::parse(f);
    ASSERT_TRUE(tree) << f;
    // The formula is placed at F51, outside A1:C40, so it never reads its own cell.
    const Value want = quarn_calc::eval::evaluate_value(positions, 0, 50, 5, *tree);
    EXPECT_EQ(quarn_calc::eval::testing::render(evaluate(wb, 0, 50, 5, f)), quarn_calc::eval::testing::render(want)) << f;
  }
}

}  // namespace
}  // namespace recalc_pass_host_test
