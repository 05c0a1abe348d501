#pragma once
// Exponential-smoothing forecasts (FORECAST.ETS and its companions) and the
// regular time axes under them. A values range and a timeline become one
// value per step of a numeric or monthly axis; an additive error, trend and
// season model is fitted by a coarse grid refined with a Nelder-Mead simplex.
// The forecast sheet uses `Timeline` and `Axis` as well.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/date.h"
#include "functions/registry.h"

namespace quarn_functions::ets {

// Longest series, in steps, and the longest season searched or accepted.
inline constexpr std::size_t kMaxSteps = 200'000;
inline constexpr std::size_t kMaxSeason = 8'760;

enum class SeasonMode : uint8_t { Detect, None, Fixed };
enum class Aggregation : uint8_t { Average, Count, Maximum, Median, Minimum, Sum };

struct EtsOptions {
  SeasonMode season = SeasonMode::Detect;
  std::size_t season_length = 0;  // Fixed only: 2..8760
  bool complete = true;           // fill missing steps by interpolation (else 0)
  Aggregation aggregation = Aggregation::Average;
  friend bool operator==(const EtsOptions&, const EtsOptions&) = default;
};

// A regular time axis: a numeric step, or whole months on a fixed day of
// month or at month end.
struct Axis {
  enum class Kind : uint8_t { MonthEnd = 0, MonthDay = 1, Numeric = 2 };
  Kind kind = Kind::Numeric;
  uint32_t day = 0;  // month kinds: the first point's day of month
  double origin = 0;  // numeric: the first point; months: its month index 12 y + m - 1
  double step = 1;    // numeric: positive; months: a whole number of months
  DateSystem date_system = DateSystem::D1900;

  bool monthly() const { return kind != Kind::Numeric; }
  // The fractional step index of x; none on a monthly axis when x is not a
  // valid date.
  std::optional<double> position(double x) const;
};

// An axis and the step index of its latest point (the first point is 0).
struct Timeline {
  Axis axis;
  int64_t last = 0;

  // None when a point is not finite, no regular axis fits, the span is not
  // 0..199,999 steps or more than 30% of its steps are missing.
  static std::optional<Timeline> detect(std::span<const double> points, DateSystem ds);
  // The date serial or number k steps after the latest point.
  std::optional<double> after_last(uint32_t k) const;
  // position(x) - last; none when not finite or not a valid date.
  std::optional<double> steps_after_last(double x) const;
};

// A series ready for fitting: one value per step.
struct EtsSeries {
  std::vector<double> values;
  Axis axis;
  double step_size = 0;  // numeric step, or mean days per step on a monthly axis
  std::size_t season = 0;  // 0: none
};

struct Fit {
  std::vector<double> seasonal;  // final seasonal values (m of them)
  double level = 0;
  double trend = 0;
  double sse = 0;
  std::vector<double> errors;  // one-step errors, n of them
  double alpha = 0;
  double beta = 0;
  double gamma = 0;  // 0 without a season
  std::size_t season = 0;
  std::size_t n = 0;
};

// Options at the given zero-based positions; `season_pos` none for
// FORECAST.ETS.SEASONALITY, which always detects.
std::expected<EtsOptions, CellError> options(std::span<const Arg> args, std::optional<std::size_t> season_pos,
                                             std::size_t completion_pos, std::size_t aggregation_pos);
std::expected<EtsSeries, CellError> prepare(std::span<const Arg> args, CallContext& ctx, std::size_t values_pos,
                                            std::size_t timeline_pos, const EtsOptions& opts);
// Sorted, distinct points to an axis; #NUM! when none fits.
std::expected<Axis, CellError> detect_axis(std::span<const double> points, DateSystem ds);
// Missing steps before the first and after the last known value copy it;
// gaps between known values are interpolated linearly.
std::vector<double> interpolate(const std::vector<std::optional<double>>& xs);
// The season length the autocorrelation of the detrended series suggests.
std::size_t detect_season(std::span<const double> y);
Fit fit(std::span<const double> y, std::size_t m);
// Sum of squared one-step errors from the given start state; +infinity
// when not finite.
double objective(std::span<const double> y, std::span<const double> seasonal, double level, double trend,
                 double alpha, double beta, double gamma);

Value forecast_ets(std::span<const Arg> args, CallContext& ctx);
Value forecast_ets_confint(std::span<const Arg> args, CallContext& ctx);
Value forecast_ets_seasonality(std::span<const Arg> args, CallContext& ctx);
Value forecast_ets_stat(std::span<const Arg> args, CallContext& ctx);

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

}  // namespace quarn_functions::ets
