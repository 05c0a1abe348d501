// The Regression report: summary statistics, the analysis of variance, the
// coefficients with two confidence intervals, and optionally residuals and
// a normal-probability table.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/cmd/analysis/tools.h"

#include "core/try.h"

namespace quarn_engine::cmd::analysis {

namespace {

constexpr std::size_t kMaxX = 16;

double number_or_nan(const Value& v) { return v.is_number() ? v.as_number() : NAN; }

}  // namespace

Result<Grid> regression(Session& session, const Json& params) {
  const bool labels = flag(params, "labels");
  auto yr = input_range(session, params, {"inputY", "y"});
  QUARN_TRY(yr);
  auto xr = input_range(session, params, {"inputX", "x"});
  QUARN_TRY(xr);
  if (yr->second.width() != 1) return std::unexpected(say("Input Y range must be a single column."));
  if (yr->second.height() != xr->second.height())
    return std::unexpected(say("Input Y range and input X range must have the same number of rows."));
  if (xr->second.width() > kMaxX) return std::unexpected(say(fmt::format("Input X range must have {} columns or fewer.", kMaxX)));
  auto yv = variables(session, yr->first, yr->second, false, labels, [](std::size_t) { return std::string("Y"); });
  QUARN_TRY(yv);
  auto xv = variables(session, xr->first, xr->second, false, labels, labelled("X Variable "));
  QUARN_TRY(xv);
  if (yv->empty()) return std::unexpected(bad("empty input Y range"));
  auto y = numbers(yv->front().cells, false);
  QUARN_TRY(y);
  std::vector<std::vector<double>> xs;
  for (const Var& v : *xv) {
    auto x = numbers(v.cells, false);
    QUARN_TRY(x);
    xs.push_back(std::move(*x));
  }
  const bool zero = flag(params, "constantZero");
  const std::size_t n = y->size(), k = xs.size();
  // Keeps at least one residual degree of freedom, which the divisions below need: two X variables
  // take four rows, or three when the constant is zero.
  if (!(zero ? n > k : n > k + 1)) return std::unexpected(say("Too few observations for this many X variables."));
  const auto fit = ols(*y, xs, zero);
  if (!fit) return std::unexpected(say("The X variables are collinear; the regression can't be computed."));
  double c = num(params, "confidence").value_or(95);
  // A level strictly between 0 and 1 is read as a fraction, so 0.9 means 90, while exactly 1 stays
  // one percent.
  if (c > 0 && c < 1) c *= 100;
  if (!(c > 0 && c < 100)) return std::unexpected(bad("the confidence level must be between 0 and 100"));

  const double dk = static_cast<double>(k), dn = static_cast<double>(n);
  const double sst = fit->ssr + fit->sse;
  // Without any variation in the total there is nothing to explain, so the ratio becomes NaN and R
  // and R Square go out with Div0 as their fallback.
  const double r2 = sst <= 0 ? NAN : fit->ssr / sst;
  // With 10 observations, 2 variables, ssr 80 and sse 20, R Square is 0.8, mse 20 / 7 = 2.857, the
  // adjusted value 1 - 2.857 / (100 / 9) = 0.743, and F = 40 / 2.857 = 14.
  const double mse = fit->sse / fit->df_residual;
  const double adj = 1 - mse / (sst / fit->df_total);
  const double msr = fit->ssr / dk;
  const double F = msr / mse;
  const double t95 = number_or_nan(callf("T.INV.2T", {0.05, fit->df_residual}));
  // T.INV.2T takes the probability left outside the interval, so a level of 90 asks for 0.1. The
  // 95% pair is printed whatever level was requested.
  const double tl = number_or_nan(callf("T.INV.2T", {1 - c / 100, fit->df_residual}));

  Grid g;
  auto stat = [&](std::uint32_t r, std::uint32_t col, double v) { g.num_or(r, col, v, CellError::Div0); };
  g.txt(0, 0, "SUMMARY OUTPUT");
  g.txt(2, 0, "Regression Statistics");
  g.txt(3, 0, "Multiple R");
  stat(3, 1, std::sqrt(r2));
  g.txt(4, 0, "R Square");
  stat(4, 1, r2);
  g.txt(5, 0, "Adjusted R Square");
  stat(5, 1, adj);
  g.txt(6, 0, "Standard Error");
  stat(6, 1, std::sqrt(mse));
  g.txt(7, 0, "Observations");
  g.num(7, 1, dn);
  g.txt(9, 0, "ANOVA");
  std::uint32_t col = 1;
  for (const char* h : {"df", "SS", "MS", "F", "Significance F"}) g.txt(10, col++, h);
  g.txt(11, 0, "Regression");
  g.num(11, 1, dk);
  g.num(11, 2, fit->ssr);
  g.num(11, 3, msr);
  stat(11, 4, F);
  // A perfect fit has an mse of 0 and thus no finite F, so the distribution isn't called with it.
  if (std::isfinite(F)) g.put(11, 5, callf("F.DIST.RT", {F, dk, fit->df_residual}));
  else g.err(11, 5, CellError::Div0);
  g.txt(12, 0, "Residual");
  g.num(12, 1, fit->df_residual);
  g.num(12, 2, fit->sse);
  g.num(12, 3, mse);
  g.txt(13, 0, "Total");
  g.num(13, 1, fit->df_total);
  g.num(13, 2, sst);
  const std::string level = one_decimal(c);
  col = 1;
  for (const std::string& h : {std::string("Coefficients"), std::string("Standard Error"), std::string("t Stat"),
                               std::string("P-value"), std::string("Lower 95%"), std::string("Upper 95%"),
                               "Lower " + level + "%", "Upper " + level + "%"})
    g.txt(15, col++, h);
  // Runs to k inclusive: entry 0 is the intercept and entry i belongs to X variable i - 1, as
  // ols() lays them out.
  for (std::size_t i = 0; i <= k; ++i) {
    const auto r = static_cast<std::uint32_t>(16 + i);
    g.txt(r, 0, i == 0 ? std::string("Intercept") : (*xv)[i - 1].label);
    const double b = fit->coefficients[i], s = fit->std_errors[i];
    g.num(r, 1, b);
    // An intercept held at zero isn't estimated, so its error, t, P-value and limits are marked NA
    // and only the coefficient is shown.
    if (zero && i == 0) {
      for (std::uint32_t cc = 2; cc <= 8; ++cc) g.err(r, cc, CellError::NA);
      continue;
    }
    stat(r, 2, s);
    const double t = b / s;
    stat(r, 3, t);
    if (std::isfinite(t)) g.put(r, 4, callf("T.DIST.2T", {std::fabs(t), fit->df_residual}));
    else g.err(r, 4, CellError::Div0);
    g.num(r, 5, b - t95 * s);
    g.num(r, 6, b + t95 * s);
    g.num(r, 7, b - tl * s);
    g.num(r, 8, b + tl * s);
  }

  // The coefficients end in row 16 + k, so this leaves three empty rows: with two variables they
  // fill rows 16 to 18 and the next block starts at row 22.
  const auto R = static_cast<std::uint32_t>(k + 1 + 19);
  const bool residuals = flag(params, "residuals"), standard = flag(params, "standardizedResiduals");
  const std::string& ylabel = yv->front().label;
  // Asking for standardized residuals alone still prints the whole residual table, since they are
  // its fourth column.
  if (residuals || standard) {
    g.txt(R, 0, "RESIDUAL OUTPUT");
    g.txt(R + 2, 0, "Observation");
    g.txt(R + 2, 1, "Predicted " + ylabel);
    g.txt(R + 2, 2, "Residuals");
    if (standard) g.txt(R + 2, 3, "Standard Residuals");
    // Divides by n - 1, not by the residual degrees of freedom, so this deviation differs from the
    // Standard Error in the summary: sse 20 over 10 observations gives 2.22 here, against 2.857
    // above with two variables.
    const double s2 = fit->sse / (dn - 1);
    const double s = std::sqrt(s2);
    for (std::size_t i = 0; i < n; ++i) {
      const auto r = static_cast<std::uint32_t>(R + 3 + i);
      const double e = (*y)[i] - fit->fitted[i];
      g.num(r, 0, static_cast<double>(i + 1));
      g.num(r, 1, fit->fitted[i]);
      g.num(r, 2, e);
      if (standard) {
        if (!std::isfinite(s) || s2 == 0 || !std::isfinite(e)) g.err(r, 3, CellError::Div0);
        else g.num(r, 3, e / s);
      }
    }
  }
  if (flag(params, "normalProbability")) {
    // Places the table to the right of the residuals with one empty column between: they fill
    // columns 0 to 3 with standard residuals, 0 to 2 without. With no residual table it starts at
    // the left edge.
    const std::uint32_t p = standard ? 5 : residuals ? 4 : 0;
    g.txt(R, p, "PROBABILITY OUTPUT");
    g.txt(R + 2, p, "Percentile");
    if (!ylabel.empty()) g.txt(R + 2, p + 1, ylabel);
    // Sorts a copy, so `y` itself keeps its observation order.
    std::vector<double> sorted = *y;
    sort_total(sorted);
    for (std::size_t i = 0; i < n; ++i) {
      const auto r = static_cast<std::uint32_t>(R + 3 + i);
      // The midpoint of each of n equal slices: four observations give 12.5, 37.5, 62.5 and 87.5.
      g.num(r, p, (static_cast<double>(i) + 0.5) * 100 / dn);
      g.num(r, p + 1, sorted[i]);
    }
  }
  return g;
}

}  // namespace quarn_engine::cmd::analysis
