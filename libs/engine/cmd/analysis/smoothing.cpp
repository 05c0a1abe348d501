// Moving Average and Exponential Smoothing: forecasts over one row or
// column of numbers with their standard errors.
#include <cmath>

#include "engine/cmd/analysis/tools.h"

#include "core/try.h"

namespace quarn_engine::cmd::analysis {

namespace {

Result<std::vector<double>> series(Session& session, const Json& params) {
  auto in = input_range(session, params, {"range", "input"});
  QUARN_TRY(in);
  const RangeRef range = in->second;
  if (range.width() > 1 && range.height() > 1) return std::unexpected(say("Input range must be a single row or column."));
  auto vars = variables(session, in->first, range, range.width() > 1, flag(params, "labels"),
                        [](std::size_t) { return std::string(); });
  QUARN_TRY(vars);
  return numbers(vars->front().cells, false);
}

// Writes the forecasts in column 0 and, on request, in column 1 the root mean square of the last w
// forecast errors. Q is the running sum of their squares and c counts the errors in it. For 1, 3,
// 5, 7 with w = 2 the forecasts are none, 2, 4, 6, each error is 1, and the rows read NA, NA, 1,
// 1.
Grid forecast_grid(const std::vector<double>& x, const std::vector<std::optional<double>>& f, std::size_t w,
                   const Json& params) {
  Grid g;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const auto r = static_cast<std::uint32_t>(i);
    if (f[i]) g.num(r, 0, *f[i]);
    else g.err(r, 0, CellError::NA);
  }
  if (!flag(params, "standardErrors") || f.empty()) return g;
  double Q = 0;
  std::size_t c = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const auto r = static_cast<std::uint32_t>(i);
    if (i < x.size() && f[i]) {
      const double e = x[i] - *f[i];
      Q += e * e;
      ++c;
      if (c < w) {
        g.err(r, 1, CellError::NA);
        continue;
      }
      if (c > w) {
        // The window is full, so the error from w rows back leaves the sum as the new one enters,
        // and c goes back to w.
        if (i >= w && f[i - w]) {
          const double old = x[i - w] - *f[i - w];
          Q -= old * old;
        }
        c = w;
      }
      // Repeated adding and subtracting can leave Q slightly below zero, whose square root would
      // be NaN.
      g.num(r, 1, std::sqrt(std::max(Q, 0.0) / static_cast<double>(w)));
    } else {
      // A row without a forecast empties the window, so errors from before a gap don't mix with
      // later ones.
      Q = 0;
      c = 0;
      g.err(r, 1, CellError::NA);
    }
  }
  return g;
}

}  // namespace

Result<Grid> moving_average(Session& session, const Json& params) {
  auto x = series(session, params);
  QUARN_TRY(x);
  const double k = num(params, "interval").value_or(3);
  if (k < 1 || k != std::floor(k) || k > static_cast<double>(x->size()))
    return std::unexpected(say("The interval must be a whole number from 1 to the number of data points."));
  const auto w = static_cast<std::size_t>(k);
  std::vector<std::optional<double>> f(x->size());
  double S = 0;
  // Keeps a running sum instead of adding up each window anew. With an interval of 3 the first
  // average appears at index 2; earlier rows have none.
  for (std::size_t i = 0; i < x->size(); ++i) {
    S += (*x)[i];
    if (i >= w) S -= (*x)[i - w];
    if (i + 1 >= w) f[i] = S / k;
  }
  return forecast_grid(*x, f, w, params);
}

Result<Grid> exponential_smoothing(Session& session, const Json& params) {
  auto x = series(session, params);
  QUARN_TRY(x);
  const double d = num(params, "damping").value_or(0.3);
  if (d < 0 || d > 1) return std::unexpected(say("The damping factor must be between 0 and 1."));
  std::vector<std::optional<double>> f(x->size());
  // The first value serves as the first forecast, made for the second row; row 0 has nothing
  // before it and stays empty.
  if (f.size() > 1) f[1] = (*x)[0];
  // The damping factor weighs the previous forecast, not the new value: for 10, 20 and a factor of
  // 0.3, the third row gets 20 * 0.7 + 10 * 0.3 = 17.
  for (std::size_t i = 2; i < f.size(); ++i)
    if (f[i - 1]) f[i] = (*x)[i - 1] * (1 - d) + *f[i - 1] * d;
  // The error window is fixed at three, so the first standard error stands in the fourth row.
  return forecast_grid(*x, f, 3, params);
}

}  // namespace quarn_engine::cmd::analysis
