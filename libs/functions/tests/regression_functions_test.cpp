// LINEST, LOGEST, TREND, GROWTH, FORECAST, STEYX and the covariances, called
// by name through the registry; expected values are exact least-squares
// solutions computed with rational arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/numtext.h"
#include "fn_test_support.h"
#include "functions/registry.h"

namespace regression_functions_test {
namespace {

using namespace fn_test;
using quarn_core::CellError;

// Expected cells: a number (relative 1e-13) or an error.
struct Cell {
  // Selects the member that counts: e when true, x when false. The helpers n and e fill the other
  // one with a placeholder that is not read.
  bool is_error;
  double x;
  CellError e;
};
Cell n(double x) { return {false, x, CellError::Null}; }
Cell e(CellError c) { return {true, 0, c}; }

// Compares cells in row-major order. The list want must not hold more than rows * cols entries; a
// shorter one would leave the remaining cells unchecked. A failed ASSERT leaves only this helper,
// so the calling test goes on.
void expect_array(const Value& got, std::size_t rows, std::size_t cols, const std::vector<Cell>& want,
                  const char* label) {
  ASSERT_TRUE(got.is_array()) << label << ": got " << show(got);
  const Array& a = got.as_array();
  ASSERT_EQ(a.rows(), rows) << label;
  ASSERT_EQ(a.cols(), cols) << label;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Value& v = a.data()[i];
    if (want[i].is_error) {
      EXPECT_TRUE(v == err(want[i].e)) << label << " cell " << i << ": got " << show(v);
    } else {
      ASSERT_TRUE(v.is_number()) << label << " cell " << i << ": got " << show(v);
      // The tolerance is relative above 1 and absolute below it: 121.5 may be off by about
      // 1.2e-11, 0.16 by 1e-13.
      EXPECT_NEAR(v.as_number(), want[i].x, 1e-13 * std::max(1.0, std::fabs(want[i].x))) << label << " cell " << i;
    }
  }
}

// The rows hold slope and intercept, their standard errors, R squared and the residual standard
// error, F and the degrees of freedom, then the regression and residual sums of squares. Here the
// slope is 18 / 10 = 1.8 and the intercept 4.6 - 1.8 * 3 = -0.8. F is 32.4 / (0.8 / 3) = 121.5.
TEST(RegressionFunctions, LinestStatisticsBlockOneVariable) {
  const Value got = call_fn("LINEST", {val(col({1, 3, 4, 7, 8})), val(col({1, 2, 3, 4, 5})), val(boolean(true)),
                                       val(boolean(true))});
  expect_array(got, 5, 2,
               {n(1.8), n(-0.8), n(0.16329931618554522), n(0.5416025603090641), n(0.9759036144578314),
                n(0.5163977794943222), n(121.5), n(3), n(32.4), n(0.8)},
               "one variable");
}

// Coefficients come out in reverse, the last x column first and the constant at the end. Six
// points less three coefficients leave 3 degrees of freedom.
TEST(RegressionFunctions, LinestTwoVariables) {
  const Value xs = arr(6, 2, {num(1), num(2), num(2), num(1), num(3), num(4), num(4), num(3), num(5), num(7), num(6),
                              num(5)});
  const Value got =
      call_fn("LINEST", {val(col({1, 2, 4, 3, 6, 7})), val(xs), val(empty()), val(boolean(true))});
  // The lower three rows have only two figures each, so the third column is filled with #N/A.
  const auto NA = e(CellError::NA);
  expect_array(got, 5, 3,
               {n(0.3358862144420131), n(0.8643326039387309), n(-0.4234135667396061), n(0.2652242161196875),
                n(0.3062545451446181), n(0.738919843099737), n(0.9315411065958112), n(0.7825131109329166), NA,
                n(20.410958904109588), n(3), NA, n(24.9963530269876), n(1.836980306345733), NA},
               "two variables, empty const place fits a constant");
}

TEST(RegressionFunctions, LinestShapesAndDegenerateFits) {
  const auto NUM = e(CellError::Num);
  const auto NA = e(CellError::NA);
  // Missing xs stand for 1, 2, 3, which gives y = 2x.
  expect_array(call_fn("LINEST", {val(row({2, 4, 6}))}), 1, 2, {n(2), n(0)}, "x omitted");
  {
    // Through the origin the slope is sum(xy) / sum(x²) = (1 + 6 + 15) / (1 + 4 + 9) = 22 / 14.
    const Value got = call_fn("LINEST", {val(row({1, 3, 5})), val(row({1, 2, 3})), val(boolean(false))});
    expect_array(got, 1, 2, {n(22.0 / 14.0), n(0)}, "no constant");
    // The helper would accept an intercept within 1e-13 of zero; without a constant it has to be
    // zero itself.
    EXPECT_EQ(got.as_array().data()[1].as_number(), 0.0);
  }
  // An empty cell as const counts as given and reads FALSE.
  expect_array(call_fn("LINEST", {val(row({1, 3, 5})), val(row({1, 2, 3})), ref(empty())}), 1, 2,
               {n(22.0 / 14.0), n(0)}, "empty const cell");
  // Two identical x columns: the second is dropped.
  const Value twin = arr(3, 2, {num(1), num(1), num(2), num(2), num(4), num(4)});
  // The points lie on y = 2x + 1. The dropped column comes first in the output, with coefficient
  // and error 0, and uses up no degree of freedom: 3 - 2 = 1. F is #NUM! because the residual is
  // 0.
  expect_array(call_fn("LINEST", {val(col({3, 5, 9})), val(twin), val(boolean(true)), val(boolean(true))}), 5, 3,
               {n(0), n(2), n(1), n(0), n(0), n(0), n(1), n(0), NA, NUM, n(1), NA, n(18.0 + 2.0 / 3.0), n(0), NA},
               "collinear column dropped");
  // An x of one value throughout is the constant again: dropped, not fitted
  // with coefficients of 1e15 that cancel.
  expect_array(call_fn("LINEST", {val(col({1, 2, 1.5, 2.5})), val(col({1, 1, 1, 1}))}), 1, 2, {n(0), n(1.75)},
               "constant x column dropped");
  // Two points: exact line, no residual degrees of freedom.
  expect_array(call_fn("LINEST", {val(row({1, 3})), val(row({1, 2})), val(boolean(true)), val(boolean(true))}), 5, 2,
               {n(2), n(-1), NUM, NUM, n(1), NUM, NUM, n(0), n(2), n(0)}, "two points");
  // Without a constant the intercept's error is #N/A.
  const Value nc = call_fn("LINEST", {val(row({1, 3, 5})), val(row({1, 2, 3})), val(boolean(false)), val(boolean(true))});
  // Guards the as_array call below, since LINEST may also return a single error value.
  ASSERT_TRUE(nc.is_array());
  // Index 3 is the second row and second column of the 5 x 2 block.
  EXPECT_TRUE(nc.as_array().data()[3] == err(CellError::NA));
  // A row of ys beside two rows of xs fits two variables.
  const Value xs2 = arr(2, 5, {num(1), num(2), num(3), num(4), num(5), num(2), num(1), num(4), num(3), num(7)});
  const Value w = call_fn("LINEST", {val(row({1, 2, 4, 3, 6})), val(xs2)});
  ASSERT_TRUE(w.is_array());
  // Two slopes and the constant make three columns.
  EXPECT_EQ(w.as_array().cols(), 3u);
}

TEST(RegressionFunctions, LogestAndGrowth) {
  // The model is y = b * m^x with x = 1 to 4: 0.5 * 2^1 = 1 up to 0.5 * 2^4 = 8.
  expect_array(call_fn("LOGEST", {val(row({1, 2, 4, 8}))}), 1, 2, {n(2), n(0.5)}, "base and constant");
  // The fit works on ln y, so a zero or negative y gives #NUM! for the whole call.
  EXPECT_TRUE(call_fn("LOGEST", {val(row({1, 0, 4}))}) == err(CellError::Num));
  // The empty second argument falls back to xs of 1, 2, 3; the prediction at x = 4 is 0.5 * 2^4 =
  // 8.
  const Value g = call_fn("GROWTH", {val(row({1, 2, 4})), val(empty()), val(row({4}))});
  expect_array(g, 1, 1, {n(8)}, "growth");
  EXPECT_TRUE(call_fn("GROWTH", {val(row({1, -2, 4}))}) == err(CellError::Num));
}

TEST(RegressionFunctions, TrendShapes) {
  expect_array(call_fn("TREND", {val(row({1, 2, 3})), val(row({1, 2, 3})), val(row({4, 5}))}), 1, 2, {n(4), n(5)},
               "new xs");
  expect_array(call_fn("TREND", {val(col({2, 4, 6}))}), 3, 1, {n(2), n(4), n(6)}, "fitted values keep ys shape");
  const Value xs = arr(5, 2, {num(1), num(2), num(2), num(1), num(3), num(4), num(4), num(3), num(5), num(7)});
  const Value ys = col({1, 2, 4, 3, 6});
  const Value nx = arr(2, 2, {num(1), num(2), num(6), num(6)});
  // With two x columns, each row of the new xs is one point, so the 2 x 2 input yields a 2 x 1
  // column.
  const Value got = call_fn("TREND", {val(ys), val(xs), val(nx)});
  ASSERT_TRUE(got.is_array());
  EXPECT_EQ(got.as_array().rows(), 2u);
  EXPECT_EQ(got.as_array().cols(), 1u);
  const Value nx3 = arr(2, 3, {num(1), num(2), num(3), num(4), num(5), num(6)});
  // Three new columns cannot be matched to two fitted variables.
  EXPECT_TRUE(call_fn("TREND", {val(ys), val(xs), val(nx3)}) == err(CellError::Ref));
  EXPECT_TRUE(call_fn("TREND", {val(row({1, 2})), val(row({1, 2})), val(arr(1, 2, {num(1), txt("a")}))}) ==
              err(CellError::Value));
}

// These functions do not skip bad cells: text and empty cells in the ys give #VALUE!, and an error
// cell is passed on unchanged.
TEST(RegressionFunctions, KnownValueErrors) {
  // Four xs for three ys is #REF! here, while STEYX answers a size mismatch with #N/A.
  EXPECT_TRUE(call_fn("LINEST", {val(col({1, 2, 3})), val(col({1, 2, 3, 4}))}) == err(CellError::Ref));
  EXPECT_TRUE(call_fn("LINEST", {val(arr(3, 1, {num(1), txt("a"), num(3)}))}) == err(CellError::Value));
  EXPECT_TRUE(call_fn("LINEST", {val(arr(2, 1, {num(1), err(CellError::Name)}))}) == err(CellError::Name));
  EXPECT_TRUE(call_fn("TREND", {val(arr(2, 1, {num(1), empty()}))}) == err(CellError::Value));
  // More than 255 x variables.
  std::vector<Value> wide(256, num(1));
  // With a single y, the 1 x 256 row is one observation of 256 variables, one above the limit.
  EXPECT_TRUE(call_fn("LINEST", {val(num(1)), val(arr(1, 256, wide))}) == err(CellError::Value));
}

TEST(RegressionFunctions, ForecastSteyxCovariance) {
  struct C {
    const char* label;
    const char* fn;
    std::vector<Arg> args;
    Value want;
  };
  // Unlike LINEST, FORECAST drops a pair that holds text, so the text case has no pairs left and
  // divides by zero. STEYX divides by n - 2 and COVARIANCE.S by n - 1, which is why two pairs and
  // one pair fail. For the covariances the products of deviations add up to 1, giving 1/3 over n
  // and 1/2 over n - 1.
  const std::vector<C> cases = {
      {"forecast", "FORECAST", {val(num(4)), val(row({2, 4, 6})), val(row({1, 2, 3}))}, num(8)},
      {"forecast linear", "FORECAST.LINEAR", {val(num(6)), val(col({1, 3, 4, 7, 8})), val(col({1, 2, 3, 4, 5}))},
       num(1.8 * 6 - 0.8)},
      {"forecast equal xs", "FORECAST", {val(num(4)), val(row({2, 4})), val(row({1, 1}))}, err(CellError::Div0)},
      {"forecast no pairs", "FORECAST", {val(num(4)), val(row({2})), val(arr(1, 1, {txt("a")}))}, err(CellError::Div0)},
      {"forecast x error", "FORECAST", {val(err(CellError::Ref)), val(row({2})), val(row({1}))}, err(CellError::Ref)},
      {"steyx", "STEYX", {val(col({1, 3, 4, 7, 8})), val(col({1, 2, 3, 4, 5}))}, num(0.5163977794943222)},
      {"steyx two pairs", "STEYX", {val(row({1, 2})), val(row({1, 2}))}, err(CellError::Div0)},
      {"steyx size mismatch", "STEYX", {val(row({1, 2, 3})), val(row({1, 2}))}, err(CellError::NA)},
      {"covariance p", "COVARIANCE.P", {val(row({1, 2, 4})), val(row({1, 3, 2}))}, num(1.0 / 3.0)},
      {"covar", "COVAR", {val(row({1, 2, 4})), val(row({1, 3, 2}))}, num(1.0 / 3.0)},
      {"covariance s", "COVARIANCE.S", {val(row({1, 2, 4})), val(row({1, 3, 2}))}, num(0.5)},
      {"covariance s one pair", "COVARIANCE.S", {val(row({1})), val(row({2}))}, err(CellError::Div0)},
      {"covariance p one pair", "COVARIANCE.P", {val(row({1})), val(row({2}))}, num(0)},
  };
  for (const auto& c : cases) {
    const Value got = call_fn(c.fn, c.args);
    // Numbers are compared with a tolerance, errors for equality. The ASSERT keeps as_number from
    // being called on an error value.
    if (c.want.is_number()) {
      ASSERT_TRUE(got.is_number()) << c.label << ": got " << show(got);
      EXPECT_NEAR(got.as_number(), c.want.as_number(), 1e-14 * std::max(1.0, std::fabs(c.want.as_number())))
          << c.label;
    } else {
      EXPECT_TRUE(got == c.want) << c.label << ": got " << show(got);
    }
  }
}

}  // namespace
}  // namespace regression_functions_test
