/*
 * Turns a values array and a timeline array into an evenly stepped series, fits an additive level,
 * trend and season smoothing model to it, and answers four worksheet functions from the result. A
 * worksheet function reads its options first and then asks model_for for a series, which prepare
 * builds by finding the axis, grouping points by step, filling gaps and settling the season
 * length. The smoothing fit is made on first request and then stays with its series, so season
 * length and step size are answered without it. Positions are counted in steps from the first
 * point, horizons from the last. The state shared between calls is a short per-thread list of
 * recent models.
 */
#include "functions/ets/ets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "core/try.h"
#include "functions/special/special.h"
#include "functions/util.h"

namespace quarn_functions::ets {

namespace {

using Args = std::span<const Arg>;
using util::Outcome;
namespace qd = quarn_core::date;

// Starting value for minimum searches, and the score of a parameter set whose squared error is not
// finite, so that it loses to any finite score.
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class T>
std::expected<T, CellError> fail(CellError e) {
  return std::unexpected(e);
}

// Days in the month, February 1900 counting 29 in the 1900 system.
uint32_t month_length(DateSystem ds, int32_t year, uint32_t month) { return qd::days_in_month_in(ds, year, month); }

// Least-squares line of ys on xs; slope 0 when the xs do not vary.
std::pair<double, double> line(std::span<const double> xs, std::span<const double> ys) {
  // Works from deviations around the two means. For xs 1, 2, 3 and ys 2, 4, 6 the means are 2 and
  // 4, sxy is 4 and sxx is 2, so the slope is 2 and the intercept 0. The length comes from ys, so
  // xs must be at least as long, and ys must not be empty because the means divide by its size.
  const auto n = static_cast<double>(ys.size());
  double mx = 0;
  double my = 0;
  for (std::size_t i = 0; i < ys.size(); ++i) {
    mx += xs[i];
    my += ys[i];
  }
  mx /= n;
  my /= n;
  double sxx = 0;
  double sxy = 0;
  for (std::size_t i = 0; i < ys.size(); ++i) {
    sxx += (xs[i] - mx) * (xs[i] - mx);
    sxy += (xs[i] - mx) * (ys[i] - my);
  }
  const double slope = sxx == 0 ? 0 : sxy / sxx;
  return {my - slope * mx, slope};
}

std::vector<double> iota(std::size_t n, double first) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = first + static_cast<double>(i);
  return v;
}

}  // namespace

// --- Axis and timeline -------------------------------------------------------------

std::optional<double> Axis::position(double x) const {
  // A numeric axis needs no calendar: the position is the distance from the first point in steps,
  // fractional between steps and negative before the origin.
  if (kind == Kind::Numeric) return (x - origin) / step;
  if (!std::isfinite(x)) return std::nullopt;
  // The whole part finds the calendar day; the fraction is added back below as part of a day, so a
  // time of day moves the position slightly forward.
  const double fl = std::floor(x);
  std::optional<qd::DateTime> d = qd::datetime_from_serial(date_system, fl);
  if (!d || d->day == 0) return std::nullopt;
  const uint32_t dim = month_length(date_system, d->year, d->month);
  if (dim == 0) return std::nullopt;
  // The day that counts as exactly on the step. An axis on day 31 uses day 30 in April, which
  // keeps short months on whole positions.
  const uint32_t anchor = kind == Kind::MonthDay ? std::min(day, dim) : dim;
  // Months are numbered 12 * year + month - 1, so March 2024 is 24290. With an origin of January
  // 2024 (24288), day 15 as anchor and a step of 1, 30 March lies at 2 + 15/31, about 2.48.
  const double mi = 12.0 * d->year + static_cast<double>(d->month) - 1;
  return ((mi - origin) + (static_cast<double>(d->day) - static_cast<double>(anchor) + (x - fl)) / dim) / step;
}

// Expects the points sorted ascending without duplicates, as both callers pass them. An even
// numeric spacing is tried first and calendar months are only the fallback, so dates seven days
// apart give a numeric axis.
std::expected<Axis, CellError> detect_axis(std::span<const double> points, DateSystem ds) {
  if (points.size() < 2) return fail<Axis>(CellError::Num);
  // The smallest gap is the candidate step; wider gaps may then be explained as skipped steps.
  double step = kInf;
  for (std::size_t i = 1; i < points.size(); ++i) step = std::min(step, points[i] - points[i - 1]);
  if (step > 0 && std::isfinite(step)) {
    bool regular = true;
    for (std::size_t i = 1; i < points.size() && regular; ++i) {
      // Each gap must be a whole number of steps within 1e-6. Points 1, 3, 9 pass with step 2
      // (ratios 1 and 3); 1, 3, 6 fail because 3 / 2 is 1.5. The first days of January to March
      // 2023 fail too, at 31 / 28, and go on to the month test.
      const double q = (points[i] - points[i - 1]) / step;
      regular = std::fabs(q - std::round(q)) <= 1e-6;
    }
    if (regular) {
      Axis a;
      a.kind = Axis::Kind::Numeric;
      a.origin = points[0];
      a.step = step;
      a.date_system = ds;
      return a;
    }
  }
  // Otherwise whole months: every point a date on one day of month, or at
  // the end of its month.
  bool same_day = true;
  // Tracked beside same_day because month ends fall on different days: 31 January, 28 February and
  // 31 March fail same_day but pass this one.
  bool month_end = true;
  uint32_t first_day = 0;
  std::vector<int64_t> months;
  months.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double p = points[i];
    if (p != std::floor(p)) return fail<Axis>(CellError::Num);
    std::optional<qd::DateTime> d = qd::datetime_from_serial(ds, p);
    if (!d || d->day == 0) return fail<Axis>(CellError::Num);
    if (i == 0) first_day = d->day;
    if (d->day != first_day) same_day = false;
    if (d->day != month_length(ds, d->year, d->month)) month_end = false;
    months.push_back(12 * static_cast<int64_t>(d->year) + d->month - 1);
  }
  if (!same_day && !month_end) return fail<Axis>(CellError::Num);
  int64_t g = 0;
  for (std::size_t i = 1; i < months.size(); ++i) {
    const int64_t gap = months[i] - months[i - 1];
    if (gap <= 0) return fail<Axis>(CellError::Num);
    // The step is the greatest common divisor of the month gaps, so each point lands on a whole
    // step: gaps of 2 and 4 months give 2, while gaps of 2 and 3 give 1. Starting from 0 works
    // because gcd(0, gap) is gap.
    g = std::gcd(g, gap);
  }
  if (g == 0) return fail<Axis>(CellError::Num);
  Axis a;
  // Both tests can hold, as for 31 January, 31 March and 31 May; the fixed day then wins. The day
  // stored next is not used by a month-end axis, which anchors on the length of each month.
  a.kind = same_day ? Axis::Kind::MonthDay : Axis::Kind::MonthEnd;
  a.day = first_day;
  a.origin = static_cast<double>(months[0]);
  a.step = static_cast<double>(g);
  a.date_system = ds;
  return a;
}

// Finds the axis of raw points in any order, duplicates allowed, and gives none where prepare
// would report an error. No values are involved, only the spacing.
std::optional<Timeline> Timeline::detect(std::span<const double> points, DateSystem ds) {
  std::vector<double> p(points.begin(), points.end());
  for (double x : p)
    if (!std::isfinite(x)) return std::nullopt;
  // Sorting and removing duplicates meets what detect_axis expects; a repeated point would
  // otherwise make the smallest gap 0.
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  auto axis = detect_axis(p, ds);
  if (!axis) return std::nullopt;
  std::optional<double> pos = axis->position(p.back());
  if (!pos || !std::isfinite(*pos)) return std::nullopt;
  // The last point sits on a whole step up to rounding error, which this removes before the
  // position becomes a count.
  const double last = std::round(*pos);
  if (!(last >= 0 && last < static_cast<double>(kMaxSteps))) return std::nullopt;
  // There are last + 1 steps, and at most 30 percent may lack a point. With 10 steps, 7 points are
  // accepted and 6 are refused.
  if ((last + 1 - static_cast<double>(p.size())) > 0.3 * (last + 1)) return std::nullopt;
  return Timeline{*axis, static_cast<int64_t>(last)};
}

// The inverse of Axis::position for whole steps: the axis value k steps past the last point. None
// when the step count overflows or the result leaves the supported range.
std::optional<double> Timeline::after_last(uint32_t k) const {
  int64_t i = 0;
  if (__builtin_add_overflow(last, static_cast<int64_t>(k), &i)) return std::nullopt;
  if (axis.kind == Axis::Kind::Numeric) {
    const double x = axis.origin + static_cast<double>(i) * axis.step;
    if (!std::isfinite(x)) return std::nullopt;
    return x;
  }
  const auto step = static_cast<int64_t>(axis.step);
  const auto origin = static_cast<int64_t>(axis.origin);
  int64_t m = 0;
  if (__builtin_mul_overflow(i, step, &m) || __builtin_add_overflow(m, origin, &m)) return std::nullopt;
  // Division rounded down, also for negative month numbers, so that the month below stays within 1
  // to 12. For m = -1 the year is -1 and the month 12; plain division would give year 0 and month
  // 0.
  const int64_t year = m >= 0 ? m / 12 : -((-m + 11) / 12);
  // Tested before the year is narrowed to 32 bits for month_length, where a larger value would
  // wrap.
  if (year < std::numeric_limits<int32_t>::min() || year > std::numeric_limits<int32_t>::max()) return std::nullopt;
  const auto month = static_cast<uint32_t>(m - year * 12 + 1);
  if (year < 1900) return std::nullopt;
  const uint32_t dim = month_length(axis.date_system, static_cast<int32_t>(year), month);
  // Mirrors the anchor in Axis::position, so a date made here maps back to a whole step.
  const uint32_t day = axis.kind == Axis::Kind::MonthDay ? std::min(axis.day, dim) : dim;
  return qd::serial_from_ymd(axis.date_system, year, month, day);
}

// Fractional between steps and negative before the last point; unlike horizon, it leaves the
// judgement of a negative distance to the caller.
std::optional<double> Timeline::steps_after_last(double x) const {
  std::optional<double> p = axis.position(x);
  if (!p) return std::nullopt;
  const double d = *p - static_cast<double>(last);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// --- Options and series ---------------------------------------------------------------

std::expected<EtsOptions, CellError> options(Args args, std::optional<std::size_t> season_pos,
                                             std::size_t completion_pos, std::size_t aggregation_pos) {
  using R = std::expected<EtsOptions, CellError>;
  // A present option, truncated; none when omitted.
  auto read = [&](std::size_t i) -> std::expected<std::optional<double>, CellError> {
    // An omitted option stays distinct from a given 0, because the two differ for seasonality and
    // completion: omitted means 1 there.
    if (!util::given(args, i)) return std::optional<double>();
    util::Num v = util::num(args, i);
    QUARN_TRY(v);
    if (!std::isfinite(*v)) return std::unexpected(CellError::Num);
    return std::optional<double>(std::trunc(*v));
  };
  EtsOptions o;
  // Without a seasonality argument the season field keeps the default of EtsOptions.
  if (season_pos) {
    auto s = read(*season_pos);
    if (!s) return fail<EtsOptions>(s.error());
    if (!*s || **s == 1) {
      o.season = SeasonMode::Detect;
    } else if (**s == 0) {
      // Zero switches the season off, while 1 or an omitted argument asks for detection.
      // Truncation comes first, so 1.9 also detects; a negative number of -1 or below is an error.
      o.season = SeasonMode::None;
    } else if (**s >= 2 && **s <= static_cast<double>(kMaxSeason)) {
      o.season = SeasonMode::Fixed;
      o.season_length = static_cast<std::size_t>(**s);
    } else {
      return fail<EtsOptions>(CellError::Num);
    }
  }
  auto c = read(completion_pos);
  if (!c) return fail<EtsOptions>(c.error());
  if (!*c || **c == 1)
    o.complete = true;
  else if (**c == 0)
    o.complete = false;
  else
    return fail<EtsOptions>(CellError::Num);
  auto a = read(aggregation_pos);
  if (!a) return fail<EtsOptions>(a.error());
  const double agg = *a ? **a : 0;
  // Indexed directly by the option number: 0 and 1 both mean average, 2 and 3 both count. An
  // omitted option was turned into 0 above.
  static constexpr std::array<Aggregation, 8> kAgg = {Aggregation::Average, Aggregation::Average, Aggregation::Count,
                                                      Aggregation::Count,   Aggregation::Maximum, Aggregation::Median,
                                                      Aggregation::Minimum, Aggregation::Sum};
  // Must come before the cast to an index. Written as a negated range so that whatever is not
  // inside 0 to 7 is refused.
  if (!(agg >= 0 && agg <= 7)) return R(std::unexpected(CellError::Num));
  o.aggregation = kAgg[static_cast<std::size_t>(agg)];
  return o;
}

// Fills gaps on a straight line between the known neighbours and repeats the nearest known value
// at the two ends. None, 2, none, none, 8, none becomes 2, 2, 4, 6, 8, 8. With no known value at
// all the result is all zeros.
std::vector<double> interpolate(const std::vector<std::optional<double>>& xs) {
  std::vector<double> out(xs.size(), 0.0);
  std::optional<std::size_t> prev;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!xs[i]) continue;
    out[i] = *xs[i];
    if (!prev) {
      for (std::size_t j = 0; j < i; ++j) out[j] = *xs[i];
    } else {
      const std::size_t p = *prev;
      const double span = static_cast<double>(i - p);
      for (std::size_t j = p + 1; j < i; ++j)
        out[j] = *xs[p] + (*xs[i] - *xs[p]) * (static_cast<double>(j - p) / span);
    }
    prev = i;
  }
  if (prev)
    for (std::size_t j = *prev + 1; j < xs.size(); ++j) out[j] = *xs[*prev];
  return out;
}

// Removes the linear trend, correlates what is left with itself at each lag, and returns the lag
// of the highest local peak above a noise threshold, or 0 when there is none. The trend must go
// first, since it would correlate strongly at every short lag and hide the peaks.
std::size_t detect_season(std::span<const double> y) {
  const std::size_t n = y.size();
  if (n <= 3) return 0;
  const std::vector<double> t = iota(n, 0);
  const auto [b0, b1] = line(t, y);
  std::vector<double> r(n);
  double ssr = 0;
  double syy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = y[i] - (b0 + b1 * t[i]);
    ssr += r[i] * r[i];
    syy += y[i] * y[i];
  }
  // When the residuals are only rounding noise beside the size of the data, the series is a
  // straight line and has no season. This also keeps ssr from being zero in the division below.
  if (!std::isfinite(ssr) || ssr <= std::max(syy, 2.2250738585072014e-308) * 1e-20) return 0;
  // A season must fit at least twice into the series. One lag more is computed, where possible,
  // because the peak test looks at the right-hand neighbour: 24 values give lags up to 12 as
  // candidates and lag 13 for comparison.
  const std::size_t m = std::min(n / 2, kMaxSeason);
  const std::size_t top = std::min(m + 1, n - 1);
  std::vector<double> acf(top + 1, 0.0);
  for (std::size_t k = 0; k <= top; ++k) {
    double s = 0;
    for (std::size_t i = 0; i + k < n; ++i) s += r[i] * r[i + k];
    acf[k] = s / ssr;
  }
  // Twice the approximate standard error of a correlation in pure noise; for 24 values it is about
  // 0.41.
  double threshold = 2 / std::sqrt(static_cast<double>(n));
  std::size_t best = 0;
  for (std::size_t k = 2; k <= m && k + 1 <= top; ++k) {
    // A peak must rise from the left and not be exceeded on the right. Since the threshold is
    // raised to each accepted peak, a longer lag replaces a shorter one only when strictly higher,
    // so equal peaks at 6 and 12 give 6.
    if (acf[k - 1] < acf[k] && acf[k] > threshold && acf[k + 1] <= acf[k]) {
      best = k;
      threshold = acf[k];
    }
  }
  return best;
}

// Order matters here: pairs are validated and sorted, the axis is found from the distinct times,
// values are grouped by step, missing steps are counted, and only then are gaps filled and the
// season detected. The first failing stage decides the error.
std::expected<EtsSeries, CellError> prepare(Args args, CallContext& ctx, std::size_t values_pos, std::size_t timeline_pos,
                                            const EtsOptions& opts) {
  using R = EtsSeries;
  if (values_pos >= args.size() || timeline_pos >= args.size()) return fail<R>(CellError::Value);
  const util::ArrayView vals = util::as_array(args[values_pos].value);
  const util::ArrayView times = util::as_array(args[timeline_pos].value);
  const std::span<const Value> vd = vals.data();
  const std::span<const Value> td = times.data();
  if (vd.size() != td.size()) return fail<R>(CellError::NA);
  if (vd.size() > kMaxSteps) return fail<R>(CellError::Num);

  struct Pair {
    double t;
    std::optional<double> v;
  };
  std::vector<Pair> pairs;
  pairs.reserve(vd.size());
  for (std::size_t i = 0; i < vd.size(); ++i) {
    const Value& t = td[i];
    const Value& v = vd[i];
    if (t.is_error()) return fail<R>(t.as_error());
    if (v.is_empty()) {
      // A row empty on both sides is ignored. A time without a value is kept, so it still shapes
      // the axis but adds nothing to its group.
      if (t.is_empty()) continue;
      if (!t.is_number()) return fail<R>(CellError::Value);
      if (!std::isfinite(t.as_number())) return fail<R>(CellError::Value);
      pairs.push_back({t.as_number(), std::nullopt});
      continue;
    }
    if (v.is_error()) return fail<R>(v.as_error());
    if (!v.is_number() || !t.is_number()) return fail<R>(CellError::Value);
    if (!std::isfinite(t.as_number())) return fail<R>(CellError::Value);
    pairs.push_back({t.as_number(), v.as_number()});
  }
  if (pairs.empty()) return fail<R>(CellError::Num);
  // Sorted times make the pairs of one step neighbours, which the grouping loop relies on.
  // Stability keeps the input order among equal times.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.t < b.t; });
  std::vector<double> distinct;
  for (const Pair& p : pairs)
    if (distinct.empty() || distinct.back() != p.t) distinct.push_back(p.t);
  if (distinct.size() < 2) return fail<R>(CellError::Num);
  auto axis = detect_axis(distinct, ctx.date_system());
  if (!axis) return fail<R>(axis.error());

  std::optional<double> lp = axis->position(distinct.back());
  if (!lp || !std::isfinite(*lp)) return fail<R>(CellError::Num);
  const double last = std::round(*lp);
  // At least two steps are needed, which also keeps the average step size below from dividing by
  // zero.
  if (!(last >= 1 && last < static_cast<double>(kMaxSteps))) return fail<R>(CellError::Num);
  const auto steps = static_cast<std::size_t>(last) + 1;

  std::vector<std::optional<double>> cells(steps);
  std::vector<double> group;
  for (std::size_t i = 0; i < pairs.size();) {
    std::optional<double> pos = axis->position(pairs[i].t);
    if (!pos || !std::isfinite(*pos)) return fail<R>(CellError::Num);
    // Rounded because division by the step can leave a position slightly off a whole number;
    // following pairs that round to the same step join the group.
    const double idx = std::round(*pos);
    if (!(idx >= 0 && idx < static_cast<double>(steps))) return fail<R>(CellError::Num);
    group.clear();
    std::size_t j = i;
    for (; j < pairs.size(); ++j) {
      std::optional<double> pj = j == i ? pos : axis->position(pairs[j].t);
      if (!pj || std::round(*pj) != idx) break;
      if (pairs[j].v) group.push_back(*pairs[j].v);
    }
    i = j;
    const auto at = static_cast<std::size_t>(idx);
    // Counting is settled before the empty-group test: a step whose times carry no values counts
    // as 0, whereas for the other aggregations it remains missing. Steps without any time stay
    // missing in both cases.
    if (opts.aggregation == Aggregation::Count) {
      cells[at] = static_cast<double>(group.size());
      continue;
    }
    if (group.empty()) continue;
    double agg = 0;
    switch (opts.aggregation) {
      case Aggregation::Average:
        for (double x : group) agg += x;
        agg /= static_cast<double>(group.size());
        break;
      case Aggregation::Maximum:
        agg = *std::max_element(group.begin(), group.end());
        break;
      case Aggregation::Minimum:
        agg = *std::min_element(group.begin(), group.end());
        break;
      case Aggregation::Sum:
        for (double x : group) agg += x;
        break;
      case Aggregation::Median: {
        std::sort(group.begin(), group.end());
        const std::size_t h = group.size() / 2;
        // An even group takes the mean of the two middle values: 1, 4, 10, 20 gives 7.
        agg = group.size() % 2 == 1 ? group[h] : (group[h - 1] + group[h]) / 2;
        break;
      }
      case Aggregation::Count:
        break;
    }
    cells[at] = agg;
  }
  // Counted before filling, since afterwards a filled step looks like a measured one. The 30
  // percent limit is the same as in Timeline::detect.
  std::size_t missing = 0;
  for (const auto& c : cells)
    if (!c) ++missing;
  if (missing == steps) return fail<R>(CellError::Num);
  if (static_cast<double>(missing) > 0.3 * static_cast<double>(steps)) return fail<R>(CellError::Num);

  EtsSeries s;
  if (opts.complete) {
    s.values = interpolate(cells);
  } else {
    s.values.resize(steps);
    for (std::size_t i = 0; i < steps; ++i) s.values[i] = cells[i].value_or(0.0);
  }
  s.axis = *axis;
  // Months differ in length, so a monthly axis reports the average days per step: 1 January to 1
  // March 2023 spans 59 days in 2 steps, giving 29.5.
  s.step_size = axis->monthly() ? (distinct.back() - distinct.front()) / last : axis->step;
  switch (opts.season) {
    case SeasonMode::None:
      s.season = 0;
      break;
    case SeasonMode::Fixed:
      s.season = opts.season_length;
      break;
    case SeasonMode::Detect:
      // Detection sees the filled series, so the choice between interpolation and zeros can change
      // the season found.
      s.season = detect_season(s.values);
      break;
  }
  return s;
}

// --- Model ---------------------------------------------------------------------------

namespace {

// The running state of the smoothing. The season offset of step t is in slot t % seasonal.size();
// an empty vector means no season. run changes the state in place and leaves it as it stands after
// the last value.
struct State {
  std::vector<double> seasonal;
  double level = 0;
  double trend = 0;
};

// One pass of the error-correction recursion; fills `errors` when given.
double run(std::span<const double> y, State& st, double alpha, double beta, double gamma,
           std::vector<double>* errors) {
  const std::size_t m = st.seasonal.size();
  double sse = 0;
  for (std::size_t t = 0; t < y.size(); ++t) {
    double* s = m > 0 ? &st.seasonal[t % m] : nullptr;
    // The one-step forecast uses the state from before y[t] is seen, which makes the errors honest
    // forecast errors and not residuals of a curve already adjusted to the value.
    const double f = st.level + st.trend + (s ? *s : 0);
    const double e = y[t] - f;
    if (s) *s += gamma * e;
    // The level must be updated before the trend because it needs the old one. With level 10,
    // trend 1, no season, alpha and beta 0.5 and a value of 13, the forecast is 11 and the error
    // 2, so the level becomes 12 and the trend 1.5.
    st.level = st.level + st.trend + alpha * e;
    st.trend += alpha * beta * e;
    sse += e * e;
    if (errors) errors->push_back(e);
  }
  return sse;
}

// Estimates the season offsets first, then fits a line to the first values with those offsets
// taken out. The parameters under search play no part, so one starting state serves every trial.
State initial_state(std::span<const double> y, std::size_t m) {
  const std::size_t n = y.size();
  State st;
  if (m > 0) {
    std::vector<double> sum(m, 0.0);
    std::vector<std::size_t> count(m, 0);
    // With less than two full cycles a moving average would not reach every slot, so the offsets
    // are mean deviations from a straight line.
    if (n < 2 * m) {
      const std::vector<double> t = iota(n, 0);
      const auto [b0, b1] = line(t, y);
      for (std::size_t i = 0; i < n; ++i) {
        sum[i % m] += y[i] - (b0 + b1 * t[i]);
        ++count[i % m];
      }
    } else {
      // At most the first four cycles are used, as this is only the starting point. Each value is
      // compared with an average over one full cycle centred on it, in which the season cancels
      // out.
      const std::size_t top = std::min(n, 4 * m);
      const std::size_t u = m / 2;
      for (std::size_t c = u; c + u < top; ++c) {
        double avg = 0;
        if (m % 2 == 1) {
          for (std::size_t i = c - u; i <= c + u; ++i) avg += y[i];
          avg /= static_cast<double>(m);
        } else {
          // An even cycle has no middle value, so m + 1 values are used with the two ends at half
          // weight. For m = 4 and c = 2 this is (y0/2 + y1 + y2 + y3 + y4/2) / 4.
          avg = y[c - u] / 2 + y[c + u] / 2;
          for (std::size_t i = c - u + 1; i < c + u; ++i) avg += y[i];
          avg /= static_cast<double>(m);
        }
        sum[c % m] += y[c] - avg;
        ++count[c % m];
      }
    }
    st.seasonal.assign(m, 0.0);
    double mean = 0;
    for (std::size_t j = 0; j < m; ++j) {
      st.seasonal[j] = count[j] > 0 ? sum[j] / static_cast<double>(count[j]) : 0;
      mean += st.seasonal[j];
    }
    // The offsets are shifted to sum to zero, leaving the average height of the series to the
    // level alone.
    mean /= static_cast<double>(m);
    for (double& s : st.seasonal) s -= mean;
  }
  const std::size_t k = std::min<std::size_t>(n, 10);
  std::vector<double> z(k);
  for (std::size_t i = 0; i < k; ++i) z[i] = y[i] - (m > 0 ? st.seasonal[i % m] : 0);
  // Numbering from 1 puts the intercept one step before the first value, where run expects its
  // level. Values 5, 7, 9 give level 3 and trend 2, so the first forecast is 5.
  const std::vector<double> x = iota(k, 1);
  const auto [b0, b1] = line(x, z);
  st.level = b0;
  st.trend = b1;
  return st;
}

}  // namespace

// Works on a fresh copy of the starting state, so that trials do not influence each other. An
// overflowing or undefined error becomes infinity, which keeps comparisons in the search
// meaningful.
double objective(std::span<const double> y, std::span<const double> seasonal, double level, double trend, double alpha,
                 double beta, double gamma) {
  State st{std::vector<double>(seasonal.begin(), seasonal.end()), level, trend};
  const double sse = run(y, st, alpha, beta, gamma, nullptr);
  return std::isfinite(sse) ? sse : kInf;
}

// Searches alpha, beta and gamma for the least sum of squared one-step errors: a coarse grid finds
// the region, a simplex search refines it, and a final pass with the winner collects errors and
// end state. The values must not be empty.
Fit fit(std::span<const double> y, std::size_t m) {
  // A season of one step would be just a constant offset, so it is treated as no season.
  if (m < 2) m = 0;
  const State start = initial_state(y, m);
  const bool seasonal = m > 0;
  const std::size_t dim = seasonal ? 3 : 2;
  using Point = std::array<double, 3>;
  // Keeps each trial inside 0 to 1 and holds gamma at 0 without a season, so evaluated points are
  // always permitted parameters.
  auto clamp = [&](Point p) {
    for (std::size_t i = 0; i < 3; ++i) p[i] = std::clamp(p[i], 0.0, 1.0);
    if (!seasonal) p[2] = 0;
    return p;
  };
  auto eval = [&](const Point& p) { return objective(y, start.seasonal, start.level, start.trend, p[0], p[1], p[2]); };

  // Coarse grid first.
  static constexpr std::array<double, 5> kGrid = {0.05, 0.25, 0.5, 0.75, 0.95};
  // The starting point should no grid point give a finite error.
  Point best = {0.5, 0.1, seasonal ? 0.1 : 0.0};
  double best_sse = kInf;
  for (double a : kGrid)
    for (double b : kGrid)
      for (std::size_t gi = 0; gi < (seasonal ? kGrid.size() : 1); ++gi) {
        const Point p = {a, b, seasonal ? kGrid[gi] : 0.0};
        const double f = eval(p);
        // Strictly smaller, so among equal scores the earlier grid point stays and the result is
        // repeatable.
        if (std::isfinite(f) && f < best_sse) {
          best_sse = f;
          best = p;
        }
      }

  // Nelder-Mead refinement from the grid's best point.
  struct Vertex {
    Point p;
    double f;
  };
  std::vector<Vertex> v;
  v.push_back({best, std::isfinite(best_sse) ? best_sse : eval(best)});
  for (std::size_t i = 0; i < dim; ++i) {
    Point p = best;
    // Each further corner moves one parameter towards the middle, as from 0.95 to 0.85 or from
    // 0.05 to 0.15. A step outwards could be cut off at the border and flatten the simplex.
    p[i] += p[i] <= 0.5 ? 0.1 : -0.1;
    p = clamp(p);
    v.push_back({p, eval(p)});
  }
  auto by_f = [](const Vertex& a, const Vertex& b) { return a.f < b.f; };
  for (int iter = 0; iter < 400; ++iter) {
    std::stable_sort(v.begin(), v.end(), by_f);
    const double fb = v.front().f;
    const double fw = v.back().f;
    // Stops when all corners score practically alike; the tiny constant lets a perfect fit with
    // error 0 stop as well. The spread test below stops when the corners have nearly met, and 400
    // rounds is the upper bound.
    if (std::fabs(fw - fb) <= 1e-12 * std::fabs(fb) + 1e-300) break;
    double spread = 0;
    for (const Vertex& x : v)
      for (std::size_t i = 0; i < dim; ++i) spread = std::max(spread, std::fabs(x.p[i] - v.front().p[i]));
    if (spread < 1e-7) break;
    // The centre of all corners but the worst, the point through which the worst one is mirrored.
    Point c = {0, 0, 0};
    for (std::size_t j = 0; j + 1 < v.size(); ++j)
      for (std::size_t i = 0; i < dim; ++i) c[i] += v[j].p[i];
    for (std::size_t i = 0; i < dim; ++i) c[i] /= static_cast<double>(v.size() - 1);
    const Point w = v.back().p;
    // Walks the line through the centre c and the worst corner w: -1 mirrors, -2 goes twice as
    // far, 0.5 stops halfway to the worst. With c = 0.4 and w = 0.6 these give 0.2, 0 and 0.5.
    auto along = [&](double t) {
      Point p = c;
      for (std::size_t i = 0; i < dim; ++i) p[i] = c[i] + t * (w[i] - c[i]);
      return clamp(p);
    };
    const Point r = along(-1);
    const double fr = eval(r);
    if (fr < fb) {
      const Point e = along(-2);
      const double fe = eval(e);
      v.back() = fe < fr ? Vertex{e, fe} : Vertex{r, fr};
    } else if (fr < v[v.size() - 2].f) {
      // The mirrored point is accepted when it at least beats the second worst corner; otherwise
      // it would be the worst again in the next round.
      v.back() = {r, fr};
    } else {
      const Point k = along(0.5);
      const double fk = eval(k);
      if (fk < fw) {
        v.back() = {k, fk};
      } else {
        // Nothing on the line helped, so each corner moves halfway to the best one. The best at
        // index 0 stays, and its score is never lost.
        for (std::size_t j = 1; j < v.size(); ++j) {
          Point p = v[j].p;
          for (std::size_t i = 0; i < dim; ++i) p[i] = v.front().p[i] + 0.5 * (p[i] - v.front().p[i]);
          p = clamp(p);
          v[j] = {p, eval(p)};
        }
      }
    }
  }
  // The last round may have replaced a corner after sorting, so the best has to be brought to the
  // front again.
  std::stable_sort(v.begin(), v.end(), by_f);
  const Point p = clamp(v.front().p);

  Fit out;
  State st = start;
  // The trials kept only their scores. This pass with the chosen parameters yields the individual
  // errors and the state after the last value, from which forecasts start.
  out.sse = run(y, st, p[0], p[1], p[2], &out.errors);
  out.seasonal = std::move(st.seasonal);
  out.level = st.level;
  out.trend = st.trend;
  out.alpha = p[0];
  out.beta = p[1];
  out.gamma = p[2];
  out.season = m;
  out.n = y.size();
  return out;
}

// --- Worksheet functions -------------------------------------------------------------

namespace {

// Steps from the series' last step to the target; #NUM! before the last step
// or off a monthly axis.
std::expected<double, CellError> horizon(const EtsSeries& s, double target) {
  std::optional<double> pos = s.axis.position(target);
  if (!pos) return std::unexpected(CellError::Num);
  // The last value has index size - 1. A target on that step may come out a hair below zero
  // through rounding, hence the small tolerance; callers raise such a result to 0.
  const double h = *pos - static_cast<double>(s.values.size() - 1);
  if (!std::isfinite(h) || h < -1e-9) return std::unexpected(CellError::Num);
  return h;
}

// A prepared series and, once asked for, its fitted model.
struct Model {
  EtsSeries series;
  std::optional<Fit> fitted;

  // The reference points into this model, so the caller must keep its shared pointer while using
  // it. The ets:: prefix is needed because the member's own name hides the free function.
  const Fit& fit() {
    if (!fitted) fitted = ets::fit(series.values, series.season);
    return *fitted;
  }
};

// What a series is prepared from, when every value and timeline cell is
// empty or a number (the numbers by their bits, so equal keys prepare the
// very same series).
struct ModelKey {
  struct Slot {
    std::uint64_t bits = 0;
    // Tells an empty cell from the number 0, whose bits are also all zero.
    bool number = false;
    friend bool operator==(const Slot&, const Slot&) = default;
  };
  EtsOptions opts;
  DateSystem date_system = DateSystem::D1900;
  std::vector<Slot> cells;  // the values, then the timeline
  friend bool operator==(const ModelKey&, const ModelKey&) = default;
};

// None when a cell holds anything but a number or nothing; such a call bypasses the kept models.
// The date system belongs to the key because the same serial numbers can lie on different calendar
// days.
std::optional<ModelKey> model_key(Args args, CallContext& ctx, std::size_t values_pos, std::size_t timeline_pos,
                                  const EtsOptions& opts) {
  if (values_pos >= args.size() || timeline_pos >= args.size()) return std::nullopt;
  ModelKey key{opts, ctx.date_system(), {}};
  for (const std::size_t pos : {values_pos, timeline_pos}) {
    const util::ArrayView view = util::as_array(args[pos].value);
    for (const Value& v : view.data()) {
      if (v.is_number()) key.cells.push_back({std::bit_cast<std::uint64_t>(v.as_number()), true});
      else if (v.is_empty()) key.cells.push_back({});
      else return std::nullopt;
    }
  }
  return key;
}

// The model of the arguments. Each thread keeps the last few it made: every
// row of a forecast sheet asks for the fit of one history, and fitting is
// by far the costliest step (the same inputs give the same model, so a kept
// one gives exactly what a new one would).
std::expected<std::shared_ptr<Model>, CellError> model_for(Args args, CallContext& ctx, std::size_t values_pos,
                                                           std::size_t timeline_pos, const EtsOptions& opts) {
  constexpr std::size_t kKept = 4;
  struct Kept {
    ModelKey key;
    std::shared_ptr<Model> model;
  };
  // One list per thread, so no locking is needed. It is ordered from most to least recently used.
  thread_local std::vector<Kept> kept;
  std::optional<ModelKey> key = model_key(args, ctx, values_pos, timeline_pos, opts);
  if (key) {
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (kept[i].key == *key) {
        // Moves the hit to the front and shifts those before it back by one: with A, B, C, D kept,
        // a hit on C gives C, A, B, D. The entry dropped from the end is therefore the one unused
        // for longest.
        std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                    kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return kept.front().model;
      }
  }
  auto s = prepare(args, ctx, values_pos, timeline_pos, opts);
  // Errors return here and are not kept.
  QUARN_TRY(s);
  auto model = std::make_shared<Model>(Model{std::move(*s), std::nullopt});
  if (key) {
    if (kept.size() == kKept) kept.pop_back();
    // The list and the caller share one model, so a fit made later by the caller is there for the
    // next call with the same key.
    kept.insert(kept.begin(), Kept{std::move(*key), model});
  }
  return model;
}

Outcome forecast_outcome(Args args, CallContext& ctx) {
  util::Num target = util::num(args, 0);
  QUARN_TRY(target);
  auto opts = options(args, 3, 4, 5);
  QUARN_TRY(opts);
  auto model = model_for(args, ctx, 1, 2, *opts);
  QUARN_TRY(model);
  const EtsSeries* s = &(*model)->series;
  // Checked before the fit, so a target that cannot be forecast costs no parameter search.
  auto h = horizon(*s, *target);
  QUARN_TRY(h);
  const Fit& f = (*model)->fit();
  const double big_h = std::max(*h, 0.0);
  const double k = std::floor(big_h);
  const std::size_t n = s->values.size();
  const std::size_t m = f.seasonal.size();
  // Forecast for whole step j ahead. The last value has index n - 1, so with 24 values and a
  // season of 12, step 1 takes slot 24 mod 12, which is 0.
  auto at = [&](double j) {
    double v = f.level + j * f.trend;
    // The step count may be far beyond any index type: reduce it in doubles.
    if (m > 0)
      v += f.seasonal[static_cast<std::size_t>(std::fmod(static_cast<double>(n - 1) + j, static_cast<double>(m)))];
    return v;
  };
  if (big_h == k) return Value::number(at(k));
  // A target between two steps is interpolated, season included: horizon 2.25 is the forecast for
  // step 2 plus a quarter of the way to step 3.
  return Value::number(at(k) + (big_h - k) * (at(k + 1) - at(k)));
}

Outcome confint_outcome(Args args, CallContext& ctx) {
  util::Num target = util::num(args, 0);
  QUARN_TRY(target);
  double confidence = 0.95;
  if (util::given(args, 3)) {
    util::Num c = util::num(args, 3);
    QUARN_TRY(c);
    confidence = *c;
  }
  if (!(confidence > 0 && confidence < 1)) return std::unexpected(CellError::Num);
  auto opts = options(args, 4, 5, 6);
  QUARN_TRY(opts);
  auto model = model_for(args, ctx, 1, 2, *opts);
  QUARN_TRY(model);
  auto h = horizon((*model)->series, *target);
  QUARN_TRY(h);
  // The interval has two sides, so half of the remainder goes to each: a confidence of 0.95 asks
  // for the 0.975 quantile, about 1.96.
  const double z = special::norm_inv((confidence + 1) / 2);
  const Fit& f = (*model)->fit();
  // Steps ahead rounded up, at least one, less one: a horizon of 2.3 gives k = 2, and a target on
  // the last step gives k = 0, the plain one-step error.
  const double k = std::max(std::ceil(std::max(*h, 0.0)), 1.0) - 1;
  const double a = f.alpha;
  const double b = f.alpha * f.beta;
  const double g = f.gamma;
  // Closed form of the sum of (a + b * j) squared for j from 1 to k, which avoids a loop over a
  // possibly huge horizon. For a = 0.5, b = 0.1 and k = 2 it is 0.36 + 0.49 = 0.85.
  double var = k * a * a + a * b * k * (k + 1) + b * b * k * (k + 1) * (2 * k + 1) / 6;
  if (f.season > 0) {
    const double m = static_cast<double>(f.season);
    const double q = std::floor(k / m);
    // At each full cycle j = m, 2m and so on up to k, the weight also contains g. This adds what
    // (a + b * j + g) squared has over (a + b * j) squared, summed over the q cycles.
    var += g * g * q + 2 * g * (a * q + b * m * q * (q + 1) / 2);
  }
  const double mse = f.sse / std::max(static_cast<double>(f.n), 1.0);
  // The 1 stands for the error of the target step itself, var for the errors carried forward from
  // the steps before it.
  return Value::number(z * std::sqrt(std::max((1 + var) * mse, 0.0)));
}

Outcome seasonality_outcome(Args args, CallContext& ctx) {
  auto opts = options(args, std::nullopt, 2, 3);
  QUARN_TRY(opts);
  auto model = model_for(args, ctx, 0, 1, *opts);
  QUARN_TRY(model);
  // Reports the length chosen during preparation, 0 when no pattern was found.
  return Value::number(static_cast<double>((*model)->series.season));
}

Outcome stat_outcome(Args args, CallContext& ctx) {
  util::Num st = util::num(args, 2);
  QUARN_TRY(st);
  if (!std::isfinite(*st)) return std::unexpected(CellError::Num);
  const double which = std::trunc(*st);
  // Applied after truncation, so 8.9 still means 8 and 0.5 is refused.
  if (which < 1 || which >= 9) return std::unexpected(CellError::Num);
  auto opts = options(args, 3, 4, 5);
  QUARN_TRY(opts);
  auto model = model_for(args, ctx, 0, 1, *opts);
  QUARN_TRY(model);
  const EtsSeries* s = &(*model)->series;
  // Answered from the series alone, before the costly fit is requested.
  if (which == 8) return Value::number(s->step_size);
  const Fit& f = (*model)->fit();
  const double count = std::max(static_cast<double>(f.errors.size()), 1.0);
  double abs_sum = 0;
  double sq_sum = 0;
  for (double e : f.errors) {
    abs_sum += std::fabs(e);
    sq_sum += e * e;
  }
  const double mae = abs_sum / count;
  switch (static_cast<int>(which)) {
    case 1:
      return Value::number(f.alpha);
    case 2:
      return Value::number(f.beta);
    case 3:
      return Value::number(f.gamma);
    case 6:
      return Value::number(mae);
    case 7:
      return Value::number(std::sqrt(sq_sum / count));
    case 4: {
      const std::vector<double>& y = s->values;
      double d = 0;
      std::size_t pairs = 0;
      // The yardstick is the mean error of simply repeating the previous value: for 1, 3, 6 it is
      // (2 + 3) / 2 = 2.5. A constant series makes it 0, which is reported as a division by zero.
      for (std::size_t t = 1; t < y.size(); ++t, ++pairs) d += std::fabs(y[t] - y[t - 1]);
      d /= std::max(static_cast<double>(pairs), 1.0);
      if (d == 0) return std::unexpected(CellError::Div0);
      return Value::number(mae / d);
    }
    // Only 5 is left for this branch, since 8 returned earlier and the range was checked.
    default: {
      const std::vector<double>& y = s->values;
      double sum = 0;
      std::size_t used = 0;
      for (std::size_t t = 0; t < f.errors.size(); ++t) {
        const double e = f.errors[t];
        // The value less its error gives back the forecast. For value 10 and error 2 the forecast
        // is 8, the mean size 9 and the term 2 / 9. Steps where both are 0 are left out of the sum
        // and of the count.
        const double d = (std::fabs(y[t] - e) + std::fabs(y[t])) / 2;
        if (d > 0) {
          sum += std::fabs(e) / d;
          ++used;
        }
      }
      return Value::number(sum / std::max(static_cast<double>(used), 1.0));
    }
  }
}

}  // namespace

Value forecast_ets(Args args, CallContext& ctx) { return util::finish(forecast_outcome(args, ctx)); }
Value forecast_ets_confint(Args args, CallContext& ctx) { return util::finish(confint_outcome(args, ctx)); }
Value forecast_ets_seasonality(Args args, CallContext& ctx) { return util::finish(seasonality_outcome(args, ctx)); }
Value forecast_ets_stat(Args args, CallContext& ctx) { return util::finish(stat_outcome(args, ctx)); }

// The order of arguments in each signature text must agree with the fixed positions its outcome
// function reads, and the two numbers after the description with its required and total arguments.
// Adding or moving an argument means changing both places.
std::vector<FnSpec> specs() {
  constexpr Category kStat = Category::Statistical;
  std::vector<FnSpec> rows;
  rows.push_back(make_spec("FORECAST.ETS", {1, 0, 0, 1, 1, 1, 1},
                           "FORECAST.ETS(target_date, values, timeline, [seasonality], [data_completion], "
                           "[aggregation])",
                           "Forecasts a value by additive (AAA) exponential smoothing.", 3, 6, &forecast_ets, kStat));
  rows.push_back(make_spec("FORECAST.ETS.CONFINT", {1, 0, 0, 1, 1, 1, 1},
                           "FORECAST.ETS.CONFINT(target_date, values, timeline, [confidence_level], [seasonality], "
                           "[data_completion], [aggregation])",
                           "Half-width of the confidence interval around a FORECAST.ETS value.", 3, 7,
                           &forecast_ets_confint, kStat));
  rows.push_back(make_spec("FORECAST.ETS.SEASONALITY", {0, 0, 1, 1},
                           "FORECAST.ETS.SEASONALITY(values, timeline, [data_completion], [aggregation])",
                           "Length of the repeating pattern detected in a time series.", 2, 4,
                           &forecast_ets_seasonality, kStat));
  rows.push_back(make_spec("FORECAST.ETS.STAT", {0, 0, 1, 1, 1, 1},
                           "FORECAST.ETS.STAT(values, timeline, statistic_type, [seasonality], [data_completion], "
                           "[aggregation])",
                           "A statistic of the FORECAST.ETS model: 1 alpha, 2 beta, 3 gamma, 4 MASE, 5 SMAPE, 6 MAE, "
                           "7 RMSE, 8 step size.",
                           3, 6, &forecast_ets_stat, kStat));
  return rows;
}

}  // namespace quarn_functions::ets
