/*
 * Fits a curve to a series' points by least squares and writes its equation and R² as text.
 * fit_trendline takes logarithms where the kind needs them, shifts and scales x into u, solves for
 * ncoef and then expands these into coef. Both lists describe the same curve: eval works with
 * ncoef and its centre and span, equation prints coef. Moving averages have no equation and go
 * through moving_average instead. num_text and terms turn the numbers into the label's text.
 */
#include "chart/trend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "chart/axis.h"
#include "core/numtext.h"
#include "core/sums.h"
#include "functions/stat/lsq.h"

namespace quarn_chart::trend {

namespace {

using Type = quarn_model::features::TrendlineKind::Type;

// These two tell which coordinates are fitted as logarithms. y = a·e^(bx) becomes ln y = ln a +
// bx, and y = a·x^b becomes ln y = ln a + b·ln x, so both turn into straight lines. fit_trendline
// and eval must agree on them.
bool log_x(Type t) { return t == Type::Logarithmic || t == Type::Power; }
bool log_y(Type t) { return t == Type::Exponential || t == Type::Power; }

// Runs from the highest power down: {1, 2, 3} at u = 2 goes 3, 8, 17. An empty list gives 0.
double horner(const std::vector<double>& c, double u) {
  double y = 0;
  for (auto it = c.rbegin(); it != c.rend(); ++it) y = y * u + *it;
  return y;
}

// Multiplying before dividing keeps each step a whole number: for k = 4 and n = 2, r goes 1, 3, 6.
double binomial(int k, int n) {
  double r = 1;
  for (int i = 1; i <= n; ++i) r = r * (k - n + i) / i;
  return r;
}

std::string_view power_text(std::size_t k) {
  switch (k) {
    case 0: return "";
    case 1: return "x";
    case 2: return "x\u00b2";
    case 3: return "x\u00b3";
    case 4: return "x\u2074";
    case 5: return "x\u2075";
    case 6: return "x\u2076";
    default: return "x";
  }
}

}  // namespace

std::optional<TrendFit> fit_trendline(const quarn_model::features::Trendline& trendline,
                                      const std::vector<TrendPoint>& points) {
  const Type type = trendline.kind.type();
  if (type == Type::MovingAverage) return std::nullopt;
  // The clamp bounds the degree, and with it the number of columns to solve and the superscripts
  // power_text needs.
  const std::size_t d = type == Type::Polynomial ? std::clamp<std::size_t>(trendline.kind.order(), 2, 6) : 1;
  std::vector<TrendPoint> xy;
  for (const auto& [x, y] : points) {
    // Points that are not finite, or have no logarithm where one is needed, are left out; the fit
    // goes on with the others.
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    if (log_x(type) && !(x > 0)) continue;
    if (log_y(type) && !(y > 0)) continue;
    xy.emplace_back(log_x(type) ? std::log(x) : x, log_y(type) ? std::log(y) : y);
  }
  // A curve of degree d has d + 1 coefficients, so a parabola needs three usable points. The count
  // is taken after the filter and is the same with a forced intercept.
  if (xy.size() < 2 || xy.size() <= d) return std::nullopt;
  std::optional<double> g;
  if (trendline.intercept && std::isfinite(*trendline.intercept)) {
    // A forced intercept counts for linear, polynomial and exponential fits, the last as a
    // logarithm because ln y is fitted. Logarithmic and power fits ignore it.
    if (type == Type::Linear || type == Type::Polynomial) g = *trendline.intercept;
    if (type == Type::Exponential && *trendline.intercept > 0 && std::isfinite(std::log(*trendline.intercept)))
      g = std::log(*trendline.intercept);
  }
  TrendFit fit;
  fit.kind = trendline.kind;
  // Without a forced intercept x is centred on its mean. With one the centre must stay 0, since
  // the constant is then the curve's value at X = 0.
  if (!g) {
    std::vector<double> xs;
    xs.reserve(xy.size());
    for (const auto& p : xy) xs.push_back(p.first);
    fit.center = quarn_core::sums::total(xs) / static_cast<double>(xy.size());
  }
  // Dividing by the largest distance from the centre keeps u within -1 to 1, so high powers stay
  // bounded. If the points share a single x the span is 0 and there is nothing to fit.
  double span = 0;
  for (const auto& p : xy) span = std::max(span, std::abs(p.first - fit.center));
  if (!(std::isfinite(span) && span > 0)) return std::nullopt;
  fit.span = span;
  // The powers u^1 .. u^d of u = (X - center) / span, fitted by the solver
  // the regression functions use (with a constant unless one is forced); a
  // power the others explain leaves no curve to draw.
  const double g0 = g.value_or(0.0);
  std::vector<std::vector<double>> powers(d, std::vector<double>(xy.size()));
  std::vector<double> v(xy.size());
  for (std::size_t i = 0; i < xy.size(); ++i) {
    const double u = (xy[i].first - fit.center) / span;
    double p = 1;
    for (std::size_t k = 0; k < d; ++k) powers[k][i] = p *= u;
    // The forced constant is taken off before solving, as the solver then fits the powers without
    // a constant of its own.
    v[i] = xy[i].second - g0;
  }
  const auto solved = quarn_functions::stat::lsq::fit(v, powers, !g);
  if (solved.rank < d) return std::nullopt;
  // The constant goes first so that ncoef[k] belongs to u^k, the order horner and the expansion
  // below rely on.
  fit.ncoef.push_back(g ? *g : solved.b0);
  fit.ncoef.insert(fit.ncoef.end(), solved.b.begin(), solved.b.end());
  for (const double c : fit.ncoef)
    if (!std::isfinite(c)) return std::nullopt;
  // Expands the powers of (X - center) / span into powers of X by the binomial theorem. With
  // centre 2, span 2 and ncoef {5, 4}, coef[1] is 4 / 2 = 2 and coef[0] is 5 + 2 · (-2) = 1, so y
  // = 2x + 1.
  fit.coef.assign(d + 1, 0.0);
  for (std::size_t n = 0; n <= d; ++n) {
    double c = 0;
    for (std::size_t kk = n; kk <= d; ++kk)
      c += fit.ncoef[kk] / std::pow(span, static_cast<double>(kk)) *
           binomial(static_cast<int>(kk), static_cast<int>(n)) * std::pow(-fit.center, static_cast<double>(kk - n));
    if (!std::isfinite(c)) return std::nullopt;
    fit.coef[n] = c;
  }
  // R² from the same factorisation: the explained part of the squares about
  // the mean (about the forced constant when there is one).
  const double total = solved.ss_reg + solved.ss_resid;
  // A total of 0, as with equal y values, leaves r2 unset and the label shows "#N/A". For
  // exponential and power fits the squares are those of ln y.
  if (std::isfinite(total) && total > 0) fit.r2 = solved.ss_reg / total;
  return fit;
}

// Gives nothing where the curve has no value: x at or below 0 for logarithmic and power fits, or a
// result that is not finite.
std::optional<double> TrendFit::eval(double x) const {
  const Type type = kind.type();
  double X = x;
  if (log_x(type)) {
    if (!(x > 0)) return std::nullopt;
    X = std::log(x);
  }
  double y = horner(ncoef, (X - center) / span);
  if (log_y(type)) y = std::exp(y);
  if (!std::isfinite(y)) return std::nullopt;
  return y;
}

std::string TrendFit::equation() const {
  const double c0 = coef.empty() ? 0 : coef[0], c1 = coef.size() > 1 ? coef[1] : 0;
  switch (kind.type()) {
    // The constant was fitted as a logarithm, so exp brings back the factor in front.
    case Type::Exponential: return fmt::format("y = {}e^({}x)", num_text(std::exp(c0)), num_text(c1));
    case Type::Power: return fmt::format("y = {}x^{}", num_text(std::exp(c0)), num_text(c1));
    case Type::Logarithmic: return terms({{c1, "ln(x)"}, {c0, ""}});
    default: {
      std::vector<std::pair<double, std::string>> pairs;
      for (std::size_t k = coef.size(); k-- > 0;) pairs.emplace_back(coef[k], std::string(power_text(k)));
      return terms(pairs);
    }
  }
}

std::string TrendFit::r_squared() const { return "R\u00b2 = " + (r2 ? num_text(*r2) : std::string("#N/A")); }

std::vector<TrendPoint> moving_average(const std::vector<TrendPoint>& points, std::uint32_t period) {
  // The same limits as in auto_name, so the legend states the period that is drawn.
  const std::size_t p = std::clamp<std::uint32_t>(period, 2, 255);
  std::vector<TrendPoint> kept;
  for (const auto& pt : points)
    if (std::isfinite(pt.first) && std::isfinite(pt.second)) kept.push_back(pt);
  std::vector<TrendPoint> out;
  if (kept.size() < p) return out;
  for (std::size_t end = p; end <= kept.size(); ++end) {
    quarn_core::sums::Sum sum;
    for (std::size_t i = end - p; i < end; ++i) sum += kept[i].second;
    // An average sits at the x of its window's last point: five points with period 3 give three
    // averages, the first at the third point.
    out.emplace_back(kept[end - 1].first, sum.value() / static_cast<double>(p));
  }
  return out;
}

std::string trim_zeros(std::string text) {
  // Without a point the zeros are part of the number: "100" stays, while "2.5000" becomes "2.5"
  // and "3.0000" becomes "3".
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string num_text(double x) {
  if (!std::isfinite(x)) return "#NUM!";
  if (x == 0) return "0";
  const double a = std::abs(x);
  if (a >= 1e-4 && a < 1e11) {
    std::string t = trim_zeros(quarn_core::numtext::fixed_text(x, 4));
    return t == "-0" ? "0" : t;
  }
  int e = static_cast<int>(std::floor(std::log10(a)));
  double mant = x / std::pow(10.0, e);
  // Rounding to four decimals may carry the mantissa to 10.
  if (std::abs(std::round(mant * 1e4) / 1e4) >= 10) {
    // 9.99996e11 would print as 10E+11; one step up makes it 1E+12.
    ++e;
    mant = x / std::pow(10.0, e);
  } else if (std::abs(mant) < 1) {
    // log10 can round up to the next whole number just below a power of ten, which leaves the
    // mantissa under 1.
    --e;
    mant = x / std::pow(10.0, e);
  }
  return fmt::format("{}E{}{:02}", trim_zeros(quarn_core::numtext::fixed_text(mant, 4)), e < 0 ? '-' : '+', std::abs(e));
}

std::string terms(const std::vector<std::pair<double, std::string>>& pairs) {
  std::string out = "y = ";
  bool written = false;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [c, v] = pairs[i];
    const std::string t = num_text(std::abs(c));
    if (t == "0") {
      // Zero terms are skipped, so the last one must write "0" if nothing came before it;
      // otherwise the text would end at "y = ".
      if (i + 1 == pairs.size() && !written) out += "0";
      continue;
    }
    if (written) out += c < 0 ? " - " : " + ";
    else if (c < 0) out += "-";
    // A coefficient of 1 is left out before a variable, giving "x" and not "1x", but a constant 1
    // has to be written.
    if (!(t == "1" && !v.empty())) out += t;
    out += v;
    written = true;
  }
  if (pairs.empty()) out += "0";
  return out;
}

bool shows_trendlines(quarn_model::features::ChartKind kind) {
  using quarn_model::features::ChartKind;
  switch (kind) {
    case ChartKind::ColumnClustered:
    case ChartKind::BarClustered:
    case ChartKind::Line:
    case ChartKind::LineMarkers:
    case ChartKind::Area:
    case ChartKind::Scatter:
    case ChartKind::ScatterLines:
    case ChartKind::Bubble: return true;
    default: return false;
  }
}

std::string auto_name(const quarn_model::features::TrendlineKind& kind, std::string_view series) {
  switch (kind.type()) {
    case Type::Linear: return fmt::format("Linear ({})", series);
    case Type::Exponential: return fmt::format("Expon. ({})", series);
    case Type::Logarithmic: return fmt::format("Log. ({})", series);
    case Type::Polynomial: return fmt::format("Poly. ({})", series);
    case Type::Power: return fmt::format("Power ({})", series);
    case Type::MovingAverage:
      return fmt::format("{} per. Mov. Avg. ({})", std::clamp<std::uint32_t>(kind.period(), 2, 255), series);
  }
  return std::string(series);
}

}  // namespace quarn_chart::trend
