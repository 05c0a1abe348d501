/*
 * Turns worksheet arguments into a least-squares fit and lays the result out as cells. For LINEST,
 * LOGEST, TREND and GROWTH, parse_xy builds observations, regress transposes them into columns for
 * lsq::fit, and linest_impl or trend_impl arranges coefficients or predictions; the exponential
 * forms fit ln y and exponentiate afterwards. FORECAST, STEYX and the covariances skip the solver
 * and work from the moments of paired values. A call returns at its first failing step, so the
 * order of the steps decides which error a cell shows.
 */
#include "functions/stat/regression.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/try.h"
#include "functions/stat/descriptive.h"
#include "functions/stat/lsq.h"

namespace quarn_functions::stat::regression {

namespace {

using Args = std::span<const Arg>;
using util::Outcome;

constexpr std::size_t kMaxVariables = 255;
// With 255 variables k * k is 65,025, so 15,378 observations pass and 15,379 do not.
constexpr std::size_t kMaxWork = 1'000'000'000;

template <class T = Outcome>
T fail(CellError e) {
  return std::unexpected(e);
}

// n * k * k within the work cap (false also on overflow).
bool within_work(std::size_t n, std::size_t k) {
  std::size_t nk = 0;
  std::size_t nkk = 0;
  if (__builtin_mul_overflow(n, k, &nk) || __builtin_mul_overflow(nk, k, &nkk)) return false;
  return nkk <= kMaxWork;
}

// A missing statistic becomes a single #NUM! cell, so the rest of the LINEST array still shows.
Value opt_or_error(const std::optional<double>& x) {
  return x ? util::finish(*x) : Value::error(CellError::Num);
}

// The LOGEST and GROWTH change of variable: ln y, refusing y <= 0.
std::optional<CellError> take_logs(std::vector<double>& ys) {
  // Written as !(y > 0) so that NaN is refused too; the whole list is checked before any value
  // changes.
  for (double y : ys)
    if (!(y > 0)) return CellError::Num;
  for (double& y : ys) y = std::log(y);
  return std::nullopt;
}

}  // namespace

std::expected<double, CellError> strict_num(const Value& v) {
  if (v.is_number()) return v.as_number();
  if (v.is_error()) return std::unexpected(v.as_error());
  return std::unexpected(CellError::Value);
}

std::expected<Xy, CellError> parse_xy(const Value& known_ys, const Value* known_xs) {
  using R = std::expected<Xy, CellError>;
  const util::ArrayView ys = util::as_array(known_ys);
  Xy out;
  out.rows = ys.rows();
  out.cols = ys.cols();
  // A single cell counts as a column: 1x1 gives false, 1x5 gives true.
  out.ys_row = out.rows == 1 && out.cols > 1;
  const std::span<const Value> yd = ys.data();
  const std::size_t n = yd.size();
  out.ys.reserve(n);
  for (const Value& v : yd) {
    auto y = strict_num(v);
    if (!y) return fail<R>(y.error());
    out.ys.push_back(*y);
  }
  if (!known_xs) {
    out.k = 1;
    out.obs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.obs.push_back({static_cast<double>(i + 1)});
    return out;
  }
  const util::ArrayView xs = util::as_array(*known_xs);
  // Equal shapes mean one variable, even for blocks: 2x3 ys with 2x3 xs give six observations.
  // This is tested first because the row and column rule below would refuse such a block.
  if (xs.rows() == out.rows && xs.cols() == out.cols) {
    out.k = 1;
    const std::span<const Value> xd = xs.data();
    if (xd.size() != n) return fail<R>(CellError::Ref);
    out.obs.reserve(n);
    for (const Value& v : xd) {
      auto x = strict_num(v);
      if (!x) return fail<R>(x.error());
      out.obs.push_back({*x});
    }
    return out;
  }
  // Several variables: one per row of X beside a row of ys, else one per column.
  const bool by_columns = out.ys_row;
  // Ten ys in a column need ten rows of X, so 10x3 gives k = 3; ten ys in a row need 3x10.
  if (by_columns ? xs.cols() != n : xs.rows() != n) return fail<R>(CellError::Ref);
  out.k = by_columns ? xs.rows() : xs.cols();
  if (out.k > kMaxVariables) return fail<R>(CellError::Value);
  if (!within_work(n, out.k)) return fail<R>(CellError::Num);
  out.obs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> o;
    o.reserve(out.k);
    for (std::size_t j = 0; j < out.k; ++j) {
      const Value* v = by_columns ? xs.at(j, i) : xs.at(i, j);
      if (!v) return fail<R>(CellError::Ref);
      auto x = strict_num(*v);
      if (!x) return fail<R>(x.error());
      o.push_back(*x);
    }
    out.obs.push_back(std::move(o));
  }
  return out;
}

std::expected<Fit, CellError> regress(const std::vector<double>& ys, const std::vector<std::vector<double>>& obs,
                                      std::size_t k, bool constant) {
  using R = std::expected<Fit, CellError>;
  const std::size_t n = ys.size();
  if (n == 0 || obs.size() != n) return fail<R>(CellError::Value);
  if (k > kMaxVariables) return fail<R>(CellError::Value);
  if (!within_work(n, k)) return fail<R>(CellError::Num);
  // The transposition below indexes obs[i][j] for each j < k, so a short observation would be read
  // past its end.
  for (const auto& o : obs)
    if (o.size() != k) return fail<R>(CellError::Value);
  std::vector<std::vector<double>> columns(k, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < k; ++j) columns[j][i] = obs[i][j];
  const lsq::Solution s = lsq::fit(ys, columns, constant);

  Fit fit;
  fit.b = s.b;
  fit.b0 = s.b0;
  fit.se = s.se;
  fit.se0 = s.se0;
  fit.df = s.df;
  fit.ssreg = s.ss_reg;
  fit.ssresid = s.ss_resid;
  const double sstot = s.ss_reg + s.ss_resid;
  // With df = 0 this is infinity or NaN; the df > 0 tests below keep it out of the results.
  const double mse = s.ss_resid / static_cast<double>(s.df);
  const auto dfreg = static_cast<long long>(s.rank);
  if (sstot != 0) fit.r2 = s.ss_reg / sstot;
  if (s.df > 0) fit.sey = std::sqrt(mse);
  // A perfect fit has mse 0 and so no F. With ss_reg 80, ss_resid 20, rank 2 and df 10, r2 is 0.8,
  // mse is 2 and F is 40 / 2 = 20.
  if (dfreg > 0 && s.df > 0 && mse > 0) fit.f = (s.ss_reg / static_cast<double>(dfreg)) / mse;
  return fit;
}

namespace {

struct Flags {
  bool constant = true;
  bool stats = false;
};

// const at position ci and (when si is given) stats at si, each read only
// when given.
std::expected<Flags, CellError> read_flags(Args args, std::size_t ci, std::optional<std::size_t> si) {
  Flags f;
  if (util::given(args, ci)) {
    auto c = util::boolean(args, ci);
    QUARN_TRY(c);
    f.constant = *c;
  }
  if (si && util::given(args, *si)) {
    auto s = util::boolean(args, *si);
    QUARN_TRY(s);
    f.stats = *s;
  }
  return f;
}

std::expected<Xy, CellError> parse_args(Args args) {
  if (args.empty()) return std::unexpected(CellError::Value);
  const Value* xs = util::given(args, 1) ? &args[1].value : nullptr;
  return parse_xy(args[0].value, xs);
}

}  // namespace

Outcome linest_impl(Args args, bool exponential) {
  auto xy = parse_args(args);
  if (!xy) return fail(xy.error());
  if (exponential)
    if (auto e = take_logs(xy->ys)) return fail(*e);
  auto flags = read_flags(args, 2, 3);
  if (!flags) return fail(flags.error());
  auto fit = regress(xy->ys, xy->obs, xy->k, flags->constant);
  if (!fit) return fail(fit.error());

  const std::size_t k = xy->k;
  const std::size_t width = k + 1;
  // For LOGEST, ys 2, 4, 8 at xs 1, 2, 3 have logs on a line of slope ln 2 through 0, so the cells
  // show 2 and 1. A dropped variable's 0 becomes 1, a factor without effect.
  auto coef = [&](double b) { return util::finish(exponential ? std::exp(b) : b); };
  std::vector<Value> cells;
  cells.reserve(flags->stats ? 5 * width : width);
  // Coefficients run from the last variable to the first, then the constant. Testing j-- > 0 lets
  // the unsigned index stop after 0: k = 2 visits 1, then 0.
  for (std::size_t j = k; j-- > 0;) cells.push_back(coef(fit->b[j]));
  cells.push_back(coef(fit->b0));
  if (!flags->stats) return util::array_val(1, width, std::move(cells));

  const Value na = Value::error(CellError::NA);
  // The same reversed order puts each error under its coefficient; for LOGEST these stay on the
  // log scale.
  for (std::size_t j = k; j-- > 0;) cells.push_back(util::finish(fit->se[j]));
  cells.push_back(fit->se0 ? util::finish(*fit->se0) : na);
  // Pads a row of two statistics to the full width: k = 3 needs two #N/A cells.
  auto stat_row = [&](Value first, Value second) {
    cells.push_back(std::move(first));
    cells.push_back(std::move(second));
    for (std::size_t j = 2; j < width; ++j) cells.push_back(na);
  };
  stat_row(opt_or_error(fit->r2), opt_or_error(fit->sey));
  stat_row(opt_or_error(fit->f), util::finish(static_cast<double>(fit->df)));
  stat_row(util::finish(fit->ssreg), util::finish(fit->ssresid));
  return util::array_val(5, width, std::move(cells));
}

Outcome trend_impl(Args args, bool exponential) {
  auto xy = parse_args(args);
  if (!xy) return fail(xy.error());
  if (exponential)
    if (auto e = take_logs(xy->ys)) return fail(*e);
  // new_xs takes position 2 here, so const sits at 3, and there is no stats flag.
  auto flags = read_flags(args, 3, std::nullopt);
  if (!flags) return fail(flags.error());
  auto fit = regress(xy->ys, xy->obs, xy->k, flags->constant);
  if (!fit) return fail(fit.error());

  const std::size_t k = xy->k;
  auto value_at = [&](std::span<const double> x) {
    double s = fit->b0;
    for (std::size_t j = 0; j < k; ++j) s += fit->b[j] * x[j];
    return util::finish(exponential ? std::exp(s) : s);
  };

  if (!(args.size() >= 3 && util::given(args, 2))) {
    std::vector<Value> cells;
    cells.reserve(xy->obs.size());
    for (const auto& o : xy->obs) cells.push_back(value_at(o));
    return util::array_val(xy->rows, xy->cols, std::move(cells));
  }

  const util::ArrayView nx = util::as_array(args[2].value);
  std::vector<Value> cells;
  // One variable accepts new_xs of any shape and returns predictions in that shape.
  if (k == 1) {
    for (const Value& v : nx.data()) {
      if (v.is_error()) return fail(v.as_error());
      if (!v.is_number()) return fail(CellError::Value);
      const double x = v.as_number();
      cells.push_back(value_at(std::span<const double>(&x, 1)));
    }
    return util::array_val(nx.rows(), nx.cols(), std::move(cells));
  }
  const bool by_columns = xy->ys_row;
  // The orientation comes from known_ys, not new_xs: with ys in a column and k = 3, a 4x3 block
  // gives four predictions in a column.
  if (by_columns ? nx.rows() != k : nx.cols() != k) return fail(CellError::Ref);
  const std::size_t count = by_columns ? nx.cols() : nx.rows();
  std::vector<double> x(k);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      const Value* v = by_columns ? nx.at(j, i) : nx.at(i, j);
      if (!v) return fail(CellError::Ref);
      auto n = strict_num(*v);
      if (!n) return fail(n.error());
      x[j] = *n;
    }
    cells.push_back(value_at(x));
  }
  if (by_columns) return util::array_val(1, count, std::move(cells));
  return util::array_val(count, 1, std::move(cells));
}

namespace {

// The pairs' moments; NaN sums where either list is empty.
descriptive::Moments sums(const std::vector<double>& ys, const std::vector<double>& xs) {
  const auto m = descriptive::moments(ys, xs);
  // Each caller below answers an empty list with #DIV/0! before coming here.
  if (!m) return descriptive::Moments{NAN, NAN, NAN, NAN, NAN, NAN, NAN};
  return *m;
}

}  // namespace

Outcome forecast(Args args) {
  util::Num x = util::num(args, 0);
  if (!x) return fail(x.error());
  auto pairs = descriptive::arg_pairs(args, 1, 2);
  if (!pairs) return fail(pairs.error());
  if (pairs->first.empty()) return fail(CellError::Div0);
  const descriptive::Moments s = sums(pairs->first, pairs->second);
  if (s.sxx == 0) return fail(CellError::Div0);
  return util::finish(descriptive::line_at(s, s.sxy / s.sxx, *x));
}

Outcome steyx(Args args) {
  auto pairs = descriptive::arg_pairs(args, 0, 1);
  if (!pairs) return fail(pairs.error());
  // Slope and intercept use up two degrees of freedom, so n - 2 needs at least three pairs.
  if (pairs->first.size() < 3) return fail(CellError::Div0);
  const descriptive::Moments s = sums(pairs->first, pairs->second);
  if (s.sxx == 0) return fail(CellError::Div0);
  const auto n = static_cast<double>(pairs->first.size());
  // Rounding can push the residual sum slightly below 0, hence the max. For ys 1, 3, 2 at xs 1, 2,
  // 3, sxx and syy are 2 and sxy is 1, so the root of 1.5 / 1 is about 1.225.
  return util::finish(std::sqrt(std::max(0.0, (s.syy - s.sxy * s.sxy / s.sxx) / (n - 2))));
}

Outcome covariance(Args args, bool sample) {
  auto pairs = descriptive::arg_pairs(args, 0, 1);
  if (!pairs) return fail(pairs.error());
  const std::size_t count = pairs->first.size();
  // One pair would make the sample divisor n - 1 zero. With sxy 4 over three pairs, the sample
  // form gives 2 and the population form 4 / 3.
  if (count == 0 || (sample && count < 2)) return fail(CellError::Div0);
  const descriptive::Moments s = sums(pairs->first, pairs->second);
  const auto n = static_cast<double>(count);
  return util::finish(s.sxy / (sample ? n - 1 : n));
}

}  // namespace quarn_functions::stat::regression
