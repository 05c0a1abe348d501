#pragma once
// The analysis tools: each reads its inputs from the active document and
// builds its report in memory, never changing the workbook.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cmd/analysis/grid.h"
#include "engine/cmd/analysis/input.h"

namespace quarn_engine::cmd::analysis {

Result<Grid> descriptive(Session& session, const Json& params);
Result<Grid> anova_single(Session& session, const Json& params);
Result<Grid> anova_two_factor_with(Session& session, const Json& params);
Result<Grid> anova_two_factor_without(Session& session, const Json& params);

// A pairwise statistic of two lists of numbers.
using Measure = Value (*)(std::span<const double> x, std::span<const double> y);
Value correlation(std::span<const double> x, std::span<const double> y);
Value covariance_p(std::span<const double> x, std::span<const double> y);
Result<Grid> matrix(Measure measure, Session& session, const Json& params);

enum class TTest { Paired, Equal, Unequal };
Result<Grid> t_test(Session& session, const Json& params, TTest which);
Result<Grid> regression(Session& session, const Json& params);
Result<Grid> f_test(Session& session, const Json& params);
Result<Grid> z_test(Session& session, const Json& params);
Result<Grid> random_numbers(Session& session, const Json& params, std::optional<std::uint64_t> seed);
Result<Grid> fourier_analysis(Session& session, const Json& params);
Result<Grid> sampling(Session& session, const Json& params, std::optional<std::uint64_t> seed);
// `method` asks for random picks.
bool random_method(const Json& params);
Result<Grid> moving_average(Session& session, const Json& params);
Result<Grid> exponential_smoothing(Session& session, const Json& params);
Result<Grid> rank_percentile(Session& session, const Json& params);
Result<Grid> histogram(Session& session, const Json& params);

// ---- shared by the two-factor analyses of variance ----
// The input table's rows, each the values of its cells.
Result<std::vector<std::vector<Value>>> input_rows(Session& session, const Json& params);
// One line of an analysis-of-variance table; with a denominator (the error
// line's MS and df) also F, its P-value and the critical F.
struct Denominator {
  double ms;
  double df;
};
void anova_line(Grid& grid, std::uint32_t row, std::string_view label, double ss, double df,
                std::optional<Denominator> denominator, double alpha);
// Count, sum, average and sample variance at (row, col) .. (row + 3, col).
void group_summary(Grid& grid, std::uint32_t row, std::uint32_t col, std::span<const double> values);
// The same four values across one row.
void group_summary_across(Grid& grid, std::uint32_t row, std::uint32_t col, std::span<const double> values);
// The analysis-of-variance table header.
void anova_head(Grid& grid, std::uint32_t row);

// ---- least squares ----
struct Fit {
  std::vector<double> coefficients;
  std::vector<double> std_errors;
  std::vector<double> fitted;
  double sse = 0;
  double ssr = 0;
  double df_regression = 0;
  double df_residual = 0;
  double df_total = 0;
};
// y on the variables xs (each a column), with a constant unless
// `constant_zero`; none when a variable adds nothing beyond the earlier ones.
std::optional<Fit> ols(std::span<const double> y, const std::vector<std::vector<double>>& xs, bool constant_zero);

// ---- tabulated discrete distributions ----
class Table {
 public:
  // Weights outward from the mode; `ratio(k)` is P(k + 1) / P(k).
  static Result<Table> from_mode(double limit, double mode, double p, const std::function<double(double)>& ratio);
  static Table point(double v);
  double draw(double u) const;
  const std::vector<double>& cumulative() const { return cum_; }
  double start() const { return start_; }

 private:
  std::vector<double> cum_;
  double start_ = 0;
};

}  // namespace quarn_engine::cmd::analysis
