#pragma once
// Trendlines: least-squares fits of a series' points (linear, exponential,
// logarithmic, polynomial, power) with their equation and R² texts, moving
// averages, and the default legend names.
//
//   if (auto fit = trend::fit_trendline(trendline, points)) text = fit->equation();

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/features/chart.h"

namespace quarn_chart::trend {

using TrendPoint = std::pair<double, double>;

struct TrendFit {
  std::optional<double> r2;
  std::vector<double> coef;   // powers of the fit variable X (ln x for log and power fits)
  std::vector<double> ncoef;  // powers of u = (X − center) / span
  quarn_model::features::TrendlineKind kind;
  double center = 0, span = 1;

  std::optional<double> eval(double x) const;
  std::string equation() const;
  std::string r_squared() const;
};

std::optional<TrendFit> fit_trendline(const quarn_model::features::Trendline& trendline,
                                      const std::vector<TrendPoint>& points);
std::vector<TrendPoint> moving_average(const std::vector<TrendPoint>& points, std::uint32_t period);
// Equation numbers: four decimals, or d.dddd E±dd outside 1e-4..1e11.
std::string num_text(double x);
std::string trim_zeros(std::string text);
// "y = 2.5x + 1" from (coefficient, variable) pairs.
std::string terms(const std::vector<std::pair<double, std::string>>& pairs);
// Whether a series drawn as `kind` shows its trendlines (stacked kinds and
// the kinds without a category or value axis do not).
bool shows_trendlines(quarn_model::features::ChartKind kind);
// "Linear (Sales)", "3 per. Mov. Avg. (Sales)".
std::string auto_name(const quarn_model::features::TrendlineKind& kind, std::string_view series);

}  // namespace quarn_chart::trend
