/*
 * Calls MMULT, MDETERM, MINVERSE and MUNIT by name through call_fn and compares the returned Value
 * with worked answers. One helper builds an array Value from plain numbers, and another checks an
 * array result's shape before its elements; scalar and error results go through run_cases or
 * matches. Fixed cases come first. The seeded random test at the end feeds results of one function
 * into another and relies on algebraic identities, so it needs no stored answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "math_calls.h"

namespace math_matrix_test {
namespace {

using namespace math_test;
using CE = CellError;

// The numbers are given row by row and must count rows * cols: mat(2, 3, {1, 2, 3, 4, 5, 6}) has
// the rows 1 2 3 and 4 5 6.
Value mat(std::size_t rows, std::size_t cols, std::vector<double> xs) {
  std::vector<Value> v;
  for (double x : xs) v.push_back(num(x));
  return arr(rows, cols, std::move(v));
}

// Elements of an array result, each within 15 significant digits.
void expect_matrix(const Value& got, std::size_t rows, std::size_t cols, std::vector<double> want) {
  // A failed ASSERT returns from this helper only, so as_array() is not reached for an error
  // value, while the calling test carries on with its next check.
  ASSERT_TRUE(got.is_array()) << show(got);
  ASSERT_EQ(got.as_array().rows(), rows);
  ASSERT_EQ(got.as_array().cols(), cols);
  // The loop runs over want, so callers list all rows * cols elements, again row by row.
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(matches(got.as_array().data()[i], n(want[i]))) << "element " << i;
}

TEST(MathMatrix, Mmult) {
  // 1*5 + 2*6 = 17 and 3*5 + 4*6 = 39.
  expect_matrix(call_fn("MMULT", {ref(mat(2, 2, {1, 2, 3, 4})), ref(mat(2, 1, {5, 6}))}), 2, 1, {17, 39});
  // Single numbers count as 1 x 1 matrices, and the result is still an array.
  expect_matrix(call_fn("MMULT", {ref(num(3)), ref(num(4))}), 1, 1, {12});
  // 1*1 + 0*3 + 2*5 = 11 and 1*2 + 0*4 + 2*6 = 14, with the matrices passed as values instead of
  // references.
  expect_matrix(call_fn("MMULT", {val(mat(1, 3, {1, 0, 2})), val(mat(3, 2, {1, 2, 3, 4, 5, 6}))}), 1, 2, {11, 14});
  // Blank, text and boolean cells are refused, even text that reads as a number, and an error cell
  // comes back as itself. The last row combines text, two different errors and sizes that don't
  // fit, and expects #VALUE!.
  run_cases({
      {"MMULT", {ref(mat(2, 3, {1, 2, 3, 4, 5, 6})), ref(mat(2, 3, {1, 2, 3, 4, 5, 6}))}, e(CE::Value)},
      {"MMULT", {ref(arr(1, 2, {num(1), empty()})), ref(mat(2, 1, {1, 2}))}, e(CE::Value)},
      {"MMULT", {ref(mat(1, 2, {1, 2})), ref(arr(2, 1, {num(1), txt("2")}))}, e(CE::Value)},
      {"MMULT", {ref(mat(1, 2, {1, 2})), ref(arr(2, 1, {boolean(true), num(1)}))}, e(CE::Value)},
      {"MMULT", {ref(arr(1, 2, {num(1), err(CE::Div0)})), ref(mat(2, 1, {1, 2}))}, e(CE::Div0)},
      {"MMULT", {ref(arr(1, 2, {txt("a"), err(CE::Div0)})), ref(arr(1, 1, {err(CE::NA)}))}, e(CE::Value)},
  });
  // An overflowing product is a single #NUM!, not an array that spills it,
  // whether one element overflows or all do.
  run_cases({
      {"MMULT", {val(mat(2, 1, {1e308, 1})), val(mat(1, 1, {10}))}, e(CE::Num)},
      {"MMULT", {ref(mat(2, 2, {1e200, 3.24e200, 1.23e200, 5.23e200})),
                 ref(mat(2, 2, {3.65e200, 3.55e200, 2.35e200, 3.65e200}))},
       e(CE::Num)},
  });
}

TEST(MathMatrix, MmultSizeLimitsRefuseBeforeWorking) {
  // 3,000 x 201 times 201 x 3,333: under ten million cells, but just over
  // two thousand million multiply-adds.
  const Value a = arr(3000, 201, Value::from_elem(num(1), 3000 * 201));
  // The result would have 3,000 * 3,333 = 9,999,000 cells and need 201 times as many
  // multiply-adds, 2,009,799,000. With ones everywhere each element would be 201, so overflow
  // cannot be the cause of the #NUM!.
  const Value b = arr(201, 3333, Value::from_elem(num(1), 201 * 3333));
  EXPECT_TRUE(matches(call_fn("MMULT", {ref(a), ref(b)}), e(CE::Num)));
  // 1 x 10,000,001 cells as a result.
  const Value col_v = arr(3163, 1, Value::from_elem(num(1), 3163));
  // 3,163 * 3,163 = 10,004,569 result cells with one multiplication each, so here the cell count
  // is what is refused, not the work.
  const Value row_v = arr(1, 3163, Value::from_elem(num(1), 3163));
  EXPECT_TRUE(matches(call_fn("MMULT", {ref(col_v), ref(row_v)}), e(CE::Num)));
}

TEST(MathMatrix, Mdeterm) {
  // The matrix {0, 1, 1, 0} has a zero in its top left corner, so elimination has to swap rows and
  // flip the sign. The first 3 x 3 expands to 2*4 + 3*11 + 1*8 = 49. In the last row 1e300 * 1e300
  // is beyond a double.
  run_cases({
      {"MDETERM", {ref(mat(2, 2, {1, 2, 2, 4}))}, n(0)},
      {"MDETERM", {ref(mat(2, 2, {0, 1, 1, 0}))}, n(-1)},
      {"MDETERM", {ref(mat(1, 1, {7.5}))}, n(7.5)},
      {"MDETERM", {a(-3)}, n(-3)},
      {"MDETERM", {ref(mat(3, 3, {2, -3, 1, 2, 0, -1, 1, 4, 5}))}, n(49)},
      {"MDETERM", {ref(mat(3, 3, {1, 3, 8, 5, 2, 4, 3, 6, 1}))}, n(191)},
      {"MDETERM", {ref(mat(3, 2, {1, 2, 3, 4, 5, 6}))}, e(CE::Value)},
      {"MDETERM", {ref(arr(1, 1, {txt("1")}))}, e(CE::Value)},
      {"MDETERM", {ref(mat(2, 2, {1e300, 0, 0, 1e300}))}, e(CE::Num)},
  });
  // The determinant of an all-zero matrix would be 0, so #NUM! here can only come from the refusal
  // of its size.
  const Value huge = arr(2001, 2001, Value::from_elem(num(0), 2001 * 2001));
  EXPECT_TRUE(matches(call_fn("MDETERM", {ref(huge)}), e(CE::Num)));
}

TEST(MathMatrix, Minverse) {
  expect_matrix(call_fn("MINVERSE", {ref(mat(2, 2, {2, 0, 0, 4}))}), 2, 2, {0.5, 0, 0, 0.25});
  // The determinant is 4*6 - 7*2 = 10, so the inverse is {6, -7, -2, 4} / 10.
  expect_matrix(call_fn("MINVERSE", {ref(mat(2, 2, {4, 7, 2, 6}))}), 2, 2, {0.6, -0.7, -0.2, 0.4});
  // A tiny entry alone does not make a matrix singular.
  expect_matrix(call_fn("MINVERSE", {ref(mat(1, 1, {1e-20}))}), 1, 1, {1e20});
  // Round-off entries come out as exact zeros.
  const Value inv = call_fn("MINVERSE", {ref(mat(3, 3, {1, 2, 3, 0, 1, 4, 5, 6, 0}))});
  // The determinant is 1, so the exact inverse consists of whole numbers.
  expect_matrix(inv, 3, 3, {-24, 18, 5, 20, -15, -4, -5, 4, 1});
  run_cases({
      {"MINVERSE", {ref(mat(2, 2, {1, 2, 2, 4}))}, e(CE::Num)},
      {"MINVERSE", {ref(mat(2, 3, {1, 2, 3, 4, 5, 6}))}, e(CE::Value)},
      {"MINVERSE", {ref(arr(1, 1, {err(CE::Ref)}))}, e(CE::Ref)},
      {"MINVERSE", {a(0)}, e(CE::Num)},
  });
  const Value huge = arr(2001, 2001, Value::from_elem(num(0), 2001 * 2001));
  EXPECT_TRUE(matches(call_fn("MINVERSE", {ref(huge)}), e(CE::Num)));
}

// Singularity is judged in each row's and column's own units: a matrix
// whose rows or columns differ in scale by many orders is still inverted,
// while one whose rows are proportional stays #NUM! at any scale.
TEST(MathMatrix, MinverseOfScaledMatrices) {
  expect_matrix(call_fn("MINVERSE", {ref(mat(2, 2, {1e-6, 0, 0, 1e9}))}), 2, 2, {1e6, 0, 0, 1e-9});
  // The determinant is 1e-6*2e9 - 1e-6*1e9 = 1000, and dividing {2e9, -1e-6, -1e9, 1e-6} by it
  // gives the expected elements. Here the rows differ in scale; in the next case the columns do.
  expect_matrix(call_fn("MINVERSE", {ref(mat(2, 2, {1e-6, 1e-6, 1e9, 2e9}))}), 2, 2, {2e6, -1e-9, -1e6, 1e-9});
  expect_matrix(call_fn("MINVERSE", {ref(mat(2, 2, {1e-6, 1e9, 2e-6, 3e9}))}), 2, 2, {3e6, -1e6, -2e-9, 1e-9});
  // The largest and smallest entries are a factor of 1e400 apart, a ratio that no double can hold.
  expect_matrix(call_fn("MINVERSE", {ref(mat(3, 3, {1e-200, 0, 0, 0, 1, 0, 0, 0, 1e200}))}), 3, 3,
                {1e200, 0, 0, 0, 1, 0, 0, 0, 1e-200});
  // In the 3 x 3 case no two rows are proportional, but in their own units the third is the sum of
  // the others: 1+4, 2+5, 3+6 gives 5, 7, 9.
  run_cases({
      {"MINVERSE", {ref(mat(2, 2, {1e-6, 2e-6, 1e9, 2e9}))}, e(CE::Num)},
      {"MINVERSE", {ref(mat(2, 2, {1e-12, 2e-12, 3e-12, 6e-12}))}, e(CE::Num)},
      {"MINVERSE", {ref(mat(3, 3, {1e-9, 2e-9, 3e-9, 4, 5, 6, 5e9, 7e9, 9e9}))}, e(CE::Num)},
      {"MINVERSE", {ref(mat(2, 2, {0, 0, 0, 1e9}))}, e(CE::Num)},
  });
}

TEST(MathMatrix, Munit) {
  expect_matrix(call_fn("MUNIT", {a(3)}), 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  // The size is cut to a whole number, so 2.9 gives order 2.
  expect_matrix(call_fn("MUNIT", {a(2.9)}), 2, 2, {1, 0, 0, 1});
  expect_matrix(call_fn("MUNIT", {a(1)}), 1, 1, {1});
  // Sizes below 1 are #VALUE!, while sizes that are too large are #NUM!: 3163 would need
  // 10,004,569 cells, and 1e300 fits no integer type.
  run_cases({
      {"MUNIT", {a(0)}, e(CE::Value)},
      {"MUNIT", {a(-2)}, e(CE::Value)},
      {"MUNIT", {a(3163)}, e(CE::Num)},
      {"MUNIT", {a(1e300)}, e(CE::Num)},
      {"MUNIT", {s("x")}, e(CE::Value)},
      {"MUNIT", {er(CE::NA)}, e(CE::NA)},
  });
}

}  // namespace

namespace {

// Random well-conditioned matrices (diagonally dominant), fixed seed: the
// inverse times the matrix is the identity, and determinants multiply.
TEST(MathMatrix, RandomInversesAndDeterminants) {
  // The standard fixes the engine's sequence but not how the distribution maps it, so the matrices
  // may differ between standard libraries. The checks must therefore hold for any draw.
  std::mt19937 rng(20261215);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    // Orders run 1 to 7 and start again, so trial 7 is back at order 1.
    const std::size_t order = 1 + static_cast<std::size_t>(trial % 7);
    // Adding 2 * order keeps each diagonal entry above the sum of the others in its row, so no
    // draw is singular. At order 3 the diagonal is at least 5 and the other two add up to at most
    // 2.
    const auto random_matrix = [&] {
      std::vector<double> xs(order * order);
      for (std::size_t i = 0; i < order; ++i)
        for (std::size_t j = 0; j < order; ++j) xs[i * order + j] = dist(rng) + (i == j ? 2.0 * static_cast<double>(order) : 0.0);
      return mat(order, order, xs);
    };
    const Value m1 = random_matrix();
    const Value m2 = random_matrix();
    const Value inv = call_fn("MINVERSE", {ref(m1)});
    ASSERT_TRUE(inv.is_array());
    const Value id = call_fn("MMULT", {val(inv), ref(m1)});
    ASSERT_TRUE(id.is_array());
    // The tolerance is absolute because the expected value off the diagonal is 0.
    for (std::size_t i = 0; i < order; ++i)
      for (std::size_t j = 0; j < order; ++j)
        EXPECT_NEAR(id.as_array().at(i, j)->as_number(), i == j ? 1.0 : 0.0, 1e-12) << trial;
    const double d1 = call_fn("MDETERM", {ref(m1)}).as_number();
    const double d2 = call_fn("MDETERM", {ref(m2)}).as_number();
    const Value prod = call_fn("MMULT", {ref(m1), ref(m2)});
    const double d12 = call_fn("MDETERM", {val(prod)}).as_number();
    // The tolerance is relative because determinants grow quickly with the order: at order 7 the
    // diagonal entries are near 14, and d1 * d2 is around 1e16.
    EXPECT_NEAR(d12, d1 * d2, 1e-10 * std::fabs(d1 * d2)) << trial;
  }
}

}  // namespace
}  // namespace math_matrix_test
