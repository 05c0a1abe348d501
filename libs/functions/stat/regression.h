#pragma once
// Least-squares regression: the handlers behind LINEST, LOGEST, TREND,
// GROWTH, FORECAST, STEYX and the covariances. Each receives the row's whole
// argument list and returns a number, an array or an error; the table
// finishes the outcome.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::stat::regression {

// Known values paired with their x variables (row-major order of known_ys).
struct Xy {
  std::vector<double> ys;
  std::vector<std::vector<double>> obs;  // n observations of k values each
  std::size_t k = 1;
  std::size_t rows = 0;  // shape of known_ys
  std::size_t cols = 0;
  bool ys_row = false;  // known_ys is one row of more than one column
};

// A least-squares fit. Statistics that cannot be formed (no residual degrees
// of freedom, no spread) are none and show as #NUM!.
struct Fit {
  std::vector<double> b;   // b1..bk, 0 for a dropped variable
  double b0 = 0;           // 0 without a constant
  std::vector<double> se;  // se1..sek, 0 for a dropped variable
  std::optional<double> se0;  // only with a constant
  std::optional<double> r2;
  std::optional<double> sey;
  std::optional<double> f;
  long long df = 0;
  double ssreg = 0;
  double ssresid = 0;
};

// One known value: numbers taken, errors returned, anything else #VALUE!.
std::expected<double, CellError> strict_num(const Value& v);
// Pairs known_ys with known_xs (null: the x values 1, 2, ..., n).
std::expected<Xy, CellError> parse_xy(const Value& known_ys, const Value* known_xs);
// The least-squares fit of y on the observations (lsq::fit); a variable
// that adds nothing beyond the earlier ones is dropped, its coefficient and
// standard error 0.
std::expected<Fit, CellError> regress(const std::vector<double>& ys, const std::vector<std::vector<double>>& obs,
                                      std::size_t k, bool constant);


// LINEST (exponential false) and LOGEST (true).
util::Outcome linest_impl(std::span<const Arg> args, bool exponential);
// TREND (exponential false) and GROWTH (true).
util::Outcome trend_impl(std::span<const Arg> args, bool exponential);
// FORECAST and FORECAST.LINEAR.
util::Outcome forecast(std::span<const Arg> args);
util::Outcome steyx(std::span<const Arg> args);
// COVARIANCE.P and COVAR (sample false), COVARIANCE.S (sample true).
util::Outcome covariance(std::span<const Arg> args, bool sample);

}  // namespace quarn_functions::stat::regression
