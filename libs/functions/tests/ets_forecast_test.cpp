// Exponential-smoothing forecasts: time axes, series preparation, season
// detection, the fitted model and the four worksheet functions.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/numtext.h"
#include "fn_test_support.h"
#include "functions/ets/ets.h"
#include "functions/registry.h"

namespace ets_forecast_test {
namespace {

using namespace fn_test;
using quarn_core::CellError;
using quarn_core::DateSystem;
namespace ets = quarn_functions::ets;

// The second argument is a count, not an end: range(2, 14) runs from 2 to 15.
std::vector<double> range(double first, std::size_t n) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(first + static_cast<double>(i));
  return v;
}

// The pattern sums to 0 over four steps, so it adds a season without moving the underlying line.
// The first five values are 13, 11, 13, 15 and 21.
std::vector<double> seasonal_line(std::size_t n) {
  const double pattern[4] = {3, -1, -1, -1};
  std::vector<double> y;
  for (std::size_t t = 0; t < n; ++t) y.push_back(10 + 2 * static_cast<double>(t) + pattern[t % 4]);
  return y;
}

// Runs the preparation step alone, with the known values at argument 0 and the timeline at
// argument 1, as in the STAT and SEASONALITY functions. FORECAST.ETS has its target first, so its
// argument lists can't be passed here unchanged.
std::expected<ets::EtsSeries, CellError> prep(std::vector<Arg> args, const ets::EtsOptions& o) {
  FixedCtx ctx;
  return ets::prepare(args, ctx, 0, 1, o);
}

// The timeline 1, 2, 3, 5 has step 1 and lacks 4. With completion on, the gap becomes (30 + 50) /
// 2 = 40; with it off, 0. The last check has times 1, 2, 4, 8, which is eight steps with four of
// them absent, and that gives #NUM!.
TEST(EtsAxis, NumericGapsAreInterpolatedOrZero) {
  ets::EtsOptions o;
  // Switches season detection off, so that these checks concern the filled values alone.
  o.season = ets::SeasonMode::None;
  auto s = prep({val(col({10, 20, 30, 50})), val(col({1, 2, 3, 5}))}, o);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->values, (std::vector<double>{10, 20, 30, 40, 50}));
  EXPECT_EQ(s->step_size, 1);
  o.complete = false;
  s = prep({val(col({10, 20, 30, 50})), val(col({1, 2, 3, 5}))}, o);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->values, (std::vector<double>{10, 20, 30, 0, 50}));
  // Half the steps missing.
  EXPECT_TRUE(call_fn("FORECAST.ETS.SEASONALITY", {val(col({1, 2, 3, 4})), val(col({1, 2, 4, 8}))}) ==
              err(CellError::Num));
}

// The gaps in days are unequal, 28 and 31 in the first axis and 31 and 29 in the second, so no
// numeric step fits. Read as calendar months each gap is one step, and positions count months from
// the first point: the third date of the second axis is at position 2.
TEST(EtsAxis, MonthlyAxes) {
  auto end = ets::detect_axis(std::vector<double>{44957, 44985, 45016}, DateSystem::D1900);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, ets::Axis::Kind::MonthEnd);
  EXPECT_EQ(end->step, 1);
  auto fixed = ets::detect_axis(std::vector<double>{45306, 45337, 45366}, DateSystem::D1900);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->kind, ets::Axis::Kind::MonthDay);
  EXPECT_EQ(fixed->day, 15u);
  EXPECT_EQ(*fixed->position(45366), 2);
  // Neither one day of month nor month ends.
  EXPECT_FALSE(ets::detect_axis(std::vector<double>{45306, 45338, 45366.5}, DateSystem::D1900));
  // A single point has no distance to take a step from.
  EXPECT_FALSE(ets::detect_axis(std::vector<double>{1}, DateSystem::D1900));
}

TEST(EtsAxis, TimelineStepsAfterTheLastPoint) {
  // Anchored on the 31st: the step after the 31st of March is the 30th of April.
  auto tl = ets::Timeline::detect(std::vector<double>{45382, 45291, 45322}, DateSystem::D1900);
  // The input is unsorted. In order, the gaps are 31 and 60 days, so the points sit at positions
  // 0, 1 and 3 and the last position is 3 with one month absent. The dates are month ends too, but
  // they share day 31, and the fixed-day reading is the one chosen.
  ASSERT_TRUE(tl);
  EXPECT_EQ(tl->axis.kind, ets::Axis::Kind::MonthDay);
  EXPECT_EQ(tl->last, 3);
  EXPECT_EQ(tl->after_last(0), std::optional<double>(45382));
  EXPECT_EQ(tl->after_last(1), std::optional<double>(45412));
  // 45322 is at position 1 and the last point at 3, so the distance is 1 - 3 = -2; points before
  // the end give negative steps.
  EXPECT_EQ(tl->steps_after_last(45322), std::optional<double>(-2));
  // Month ends through February 1900, which has its 29th in the 1900 system.
  auto feb = ets::Timeline::detect(std::vector<double>{31, 60, 91}, DateSystem::D1900);
  ASSERT_TRUE(feb);
  EXPECT_EQ(feb->axis.kind, ets::Axis::Kind::MonthEnd);
  EXPECT_EQ(feb->axis.position(60), std::optional<double>(1));
  EXPECT_EQ(feb->after_last(1), std::optional<double>(121));
  // Builds by hand an axis that detection wouldn't give for these dates: day 31, with the last
  // point moved back to the start at 31. One step on, February has no 31st, so the result must
  // fall back to its 29th, serial 60.
  ets::Timeline jan = *feb;
  jan.axis.kind = ets::Axis::Kind::MonthDay;
  jan.axis.day = 31;
  jan.last = 0;
  EXPECT_EQ(jan.after_last(1), std::optional<double>(60));
  // Numeric steps; refusals.
  auto num_tl = ets::Timeline::detect(std::vector<double>{0.5, 1, 1.5, 1}, DateSystem::D1900);
  ASSERT_TRUE(num_tl);
  // The repeated 1 doesn't disturb the step of 0.5, and two steps after 1.5 is 2.5.
  EXPECT_EQ(num_tl->after_last(2), std::optional<double>(2.5));
  EXPECT_FALSE(ets::Timeline::detect(std::vector<double>{1, 2, 4, 8}, DateSystem::D1900));
  EXPECT_FALSE(ets::Timeline::detect(std::vector<double>{1, NAN}, DateSystem::D1900));
  // With a step of 1 this timeline would need about two million positions for three points, so
  // it's refused.
  EXPECT_FALSE(ets::Timeline::detect(std::vector<double>{0, 1, 2e6}, DateSystem::D1900));
}

// The values 5 and 7 share time 1 and must merge into one. The code picks how: 7 sums to 12, 2 and
// 3 count 2, 0 averages to 6, 4 takes the maximum 7, 6 the minimum 5 and 5 the median 6. For two
// values the average and the median agree, so this data can't tell codes 0 and 5 apart.
TEST(EtsSeries, AggregationOfOneStep) {
  ets::EtsOptions o;
  o.season = ets::SeasonMode::None;
  const std::vector<Arg> args = {val(col({5, 7, 1, 2})), val(col({1, 1, 2, 3}))};
  struct C {
    double code;
    double want;
  };
  for (const C c : {C{7, 12}, C{2, 2}, C{3, 2}, C{0, 6}, C{4, 7}, C{6, 5}, C{5, 6}}) {
    std::vector<Arg> a = {val(col({5, 7, 1, 2})), val(col({1, 1, 2, 3})), val(num(0)), val(num(c.code))};
    // The nullopt says that this argument list has no season argument; completion is read from
    // index 2 and aggregation from index 3.
    auto opts = ets::options(a, std::nullopt, 2, 3);
    ASSERT_TRUE(opts);
    auto s = prep(args, *opts);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->values[0], c.want) << c.code;
  }
}

// Pins the error for each kind of bad input and which one wins when several are present. Codes
// outside their range give #NUM!, text where a number is needed gives #VALUE!, and lists of
// different length give #N/A.
TEST(EtsSeries, OptionAndInputErrors) {
  const Value ys = col({1, 2, 3, 4});
  const Value ts = col({1, 2, 3, 4});
  struct C {
    const char* label;
    const char* fn;
    std::vector<Arg> args;
    CellError want;
  };
  // Pairs are read row by row, and within a row the timeline is checked before the value. With
  // #NAME? in the first row of the values, that error is returned although the second row of the
  // timeline holds #REF!. With both errors in the second row, #REF! from the timeline wins. A text
  // time is an error even beside a blank value. A constant series has no step-to-step change to
  // divide by, so its scaled error is #DIV/0!.
  const std::vector<C> cases = {
      {"seasonality 8761", "FORECAST.ETS", {val(num(5)), val(ys), val(ts), val(num(8761))}, CellError::Num},
      {"seasonality -1", "FORECAST.ETS", {val(num(5)), val(ys), val(ts), val(num(-1))}, CellError::Num},
      {"completion 2", "FORECAST.ETS", {val(num(5)), val(ys), val(ts), val(num(1)), val(num(2))}, CellError::Num},
      {"aggregation 8", "FORECAST.ETS.SEASONALITY", {val(ys), val(ts), val(num(1)), val(num(8))}, CellError::Num},
      {"aggregation text", "FORECAST.ETS.SEASONALITY", {val(ys), val(ts), val(num(1)), val(txt("x"))},
       CellError::Value},
      {"sizes differ", "FORECAST.ETS.SEASONALITY", {val(ys), val(col({1, 2, 3}))}, CellError::NA},
      {"text value", "FORECAST.ETS.SEASONALITY", {val(arr(2, 1, {num(1), txt("a")})), val(col({1, 2}))},
       CellError::Value},
      {"timeline error first", "FORECAST.ETS.SEASONALITY",
       {val(arr(2, 1, {err(CellError::Name), num(1)})), val(arr(2, 1, {num(1), err(CellError::Ref)}))},
       CellError::Name},
      {"timeline error", "FORECAST.ETS.SEASONALITY",
       {val(arr(2, 1, {num(1), err(CellError::Name)})), val(arr(2, 1, {num(1), err(CellError::Ref)}))},
       CellError::Ref},
      {"one distinct point", "FORECAST.ETS.SEASONALITY", {val(col({1, 2})), val(col({3, 3}))}, CellError::Num},
      {"no pairs", "FORECAST.ETS.SEASONALITY", {val(arr(2, 1, {empty(), empty()})), val(arr(2, 1, {empty(), empty()}))},
       CellError::Num},
      {"blank value beside text time", "FORECAST.ETS.SEASONALITY",
       {val(arr(2, 1, {empty(), num(1)})), val(arr(2, 1, {txt("a"), num(1)}))}, CellError::Value},
      {"target before the last step", "FORECAST.ETS", {val(num(3)), val(ys), val(ts)}, CellError::Num},
      {"confidence 1", "FORECAST.ETS.CONFINT", {val(num(5)), val(ys), val(ts), val(num(1))}, CellError::Num},
      {"statistic 9", "FORECAST.ETS.STAT", {val(ys), val(ts), val(num(9))}, CellError::Num},
      {"statistic 0.5", "FORECAST.ETS.STAT", {val(ys), val(ts), val(num(0.5))}, CellError::Num},
      {"MASE of a constant series", "FORECAST.ETS.STAT", {val(col({2, 2, 2, 2})), val(ts), val(num(4))},
       CellError::Div0},
      {"target not a date on a monthly axis", "FORECAST.ETS",
       {val(num(-5)), val(col({1, 2, 3})), val(col({45292, 45323, 45352}))}, CellError::Num},
  };
  for (const auto& c : cases) {
    const Value got = call_fn(c.fn, c.args);
    EXPECT_TRUE(got == err(c.want)) << c.label << ": got " << show(got);
  }
}

// 0 stands for no season found. Three points are too few to show one, and a straight line has none
// once its trend is allowed for. The last check asks the worksheet function the same question as
// the direct call.
TEST(EtsModel, SeasonDetection) {
  EXPECT_EQ(ets::detect_season(std::vector<double>{1, 5, 2}), 0u);
  EXPECT_EQ(ets::detect_season(range(1, 30)), 0u);
  EXPECT_EQ(ets::detect_season(seasonal_line(24)), 4u);
  const Value got = call_fn("FORECAST.ETS.SEASONALITY", {val(col(seasonal_line(24))), val(col(range(1, 24)))});
  EXPECT_TRUE(got == num(4)) << show(got);
}

TEST(EtsModel, ExactSeriesAreForecastExactly) {
  // A straight line: every parameter choice leaves no error.
  std::vector<double> line;
  for (double t : range(1, 10)) line.push_back(2 * t + 3);
  // The season argument 0 means no season. The line is 2t + 3, so target 15 must give 33.
  const Value f = call_fn("FORECAST.ETS", {val(num(15)), val(col(line)), val(col(range(1, 10))), val(num(0))});
  ASSERT_TRUE(f.is_number()) << show(f);
  EXPECT_NEAR(f.as_number(), 33, 1e-9);
  // Trend plus a repeating pattern of length 4 (fixed and detected).
  const std::vector<double> y = seasonal_line(16);
  // The empty argument leaves the season to detection, which has to find the same length 4. Target
  // 18 is index 17 counted from zero; 17 % 4 = 1 selects the pattern value -1, giving 10 + 34 - 1
  // = 43.
  for (const Arg& season : {val(num(4)), val(empty())}) {
    const Value g = call_fn("FORECAST.ETS", {val(num(18)), val(col(y)), val(col(range(1, 16))), season});
    ASSERT_TRUE(g.is_number()) << show(g);
    EXPECT_NEAR(g.as_number(), 10 + 2 * 17 - 1, 1e-9);
  }
  const ets::Fit fit = ets::fit(y, 4);
  // The pattern and trend fit without remainder, so the squared error is allowed rounding noise
  // only.
  EXPECT_NEAR(fit.sse, 0, 1e-18);
  EXPECT_EQ(fit.errors.size(), 16u);
  EXPECT_EQ(fit.season, 4u);
}

TEST(EtsModel, ForecastAtAndBeyondTheLastPoint) {
  const std::vector<double> y = {3, 8, 4, 9, 5, 11, 6, 12, 8, 13, 9, 15};
  const Value ts = col(range(1, 12));
  const ets::Fit fit = ets::fit(y, 2);
  // Rebuilds the forecast j whole steps after the last point from the fitted parts. The last of
  // the 12 points has index 11, so j = 0 uses seasonal[1] and j = 1 uses seasonal[0]. j must not
  // be negative, because it's converted to an unsigned index.
  const auto at = [&](double j) { return fit.level + j * fit.trend + fit.seasonal[(11 + static_cast<std::size_t>(j)) % 2]; };
  const Value last = call_fn("FORECAST.ETS", {val(num(12)), val(col(y)), val(ts), val(num(2))});
  ASSERT_TRUE(last.is_number()) << show(last);
  // A target on the last point returns the model's value there, not the observed 15.
  EXPECT_DOUBLE_EQ(last.as_number(), at(0));
  const Value half = call_fn("FORECAST.ETS", {val(num(12.5)), val(col(y)), val(ts), val(num(2))});
  // A target between two steps is interpolated on a straight line between their forecasts, so 12.5
  // lies halfway. Putting j = 0.5 into the formula would give a different result, as the season
  // changes from one step to the next.
  EXPECT_DOUBLE_EQ(half.as_number(), at(0) + 0.5 * (at(1) - at(0)));
  // A target slightly before the last point counts as the last point: 1e-10 short is accepted,
  // 1e-8 short gives #NUM!.
  const Value near = call_fn("FORECAST.ETS", {val(num(12 - 1e-10)), val(col(y)), val(ts), val(num(2))});
  EXPECT_DOUBLE_EQ(near.as_number(), at(0));
  EXPECT_TRUE(call_fn("FORECAST.ETS", {val(num(12 - 1e-8)), val(col(y)), val(ts), val(num(2))}) ==
              err(CellError::Num));
  // Up to one step ahead the interval is z sqrt(MSE).
  const double z95 = 1.959963984540054;
  for (double target : {12.0, 12.5, 13.0}) {
    // The empty confidence argument must act as 95 percent, because the expected width uses z95.
    // The width is the same for targets 12, 12.5 and 13.
    const Value ci = call_fn("FORECAST.ETS.CONFINT", {val(num(target)), val(col(y)), val(ts), val(empty()), val(num(2))});
    ASSERT_TRUE(ci.is_number()) << show(ci);
    EXPECT_NEAR(ci.as_number(), z95 * std::sqrt(fit.sse / 12), 1e-12) << target;
  }
  // Further ahead it widens.
  const Value far = call_fn("FORECAST.ETS.CONFINT", {val(num(20)), val(col(y)), val(ts), val(num(0.95)), val(num(2))});
  EXPECT_GT(far.as_number(), z95 * std::sqrt(fit.sse / 12));
  // A target far beyond any index still gives a value or #NUM!.
  const Value huge = call_fn("FORECAST.ETS", {val(num(1e300)), val(col(y)), val(ts), val(num(2))});
  EXPECT_TRUE(huge.is_number() || huge == err(CellError::Num)) << show(huge);
  const Value huge_ci = call_fn("FORECAST.ETS.CONFINT", {val(num(1e300)), val(col(y)), val(ts), val(empty()), val(num(2))});
  EXPECT_TRUE(huge_ci.is_number() || huge_ci == err(CellError::Num)) << show(huge_ci);
  // Lifted target positions.
  const Value lifted = call_fn("FORECAST.ETS", {val(row({12, 13})), val(col(y)), val(ts), val(num(2))});
  ASSERT_TRUE(lifted.is_array());
  EXPECT_EQ(lifted.as_array().cols(), 2u);
}

TEST(EtsModel, Statistics) {
  const std::vector<double> y = {3, 8, 4, 9, 5, 11, 6, 12, 8, 13, 9, 15};
  const Value ys = col(y);
  const Value ts = col(range(1, 12));
  // Season 0 means that no seasonal part is fitted, so its smoothing parameter must be 0.
  EXPECT_TRUE(call_fn("FORECAST.ETS.STAT", {val(ys), val(ts), val(num(3)), val(num(0))}) == num(0));
  const ets::Fit fit = ets::fit(y, 2);
  // Asks with season 2, the length given to the direct fit, or the parameters couldn't be
  // compared. When a result isn't a number, the lambda returns NAN, which equals nothing, so the
  // comparison that follows fails too and no absent number is read.
  const auto stat = [&](double k) {
    const Value v = call_fn("FORECAST.ETS.STAT", {val(ys), val(ts), val(num(k)), val(num(2))});
    EXPECT_TRUE(v.is_number()) << k << ": " << show(v);
    return v.is_number() ? v.as_number() : NAN;
  };
  EXPECT_EQ(stat(1), fit.alpha);
  EXPECT_EQ(stat(2), fit.beta);
  EXPECT_EQ(stat(3), fit.gamma);
  double mae = 0;
  for (double e : fit.errors) mae += std::fabs(e);
  mae /= 12;
  EXPECT_DOUBLE_EQ(stat(6), mae);
  EXPECT_DOUBLE_EQ(stat(7), std::sqrt(fit.sse / 12));
  double d = 0;
  for (std::size_t t = 1; t < y.size(); ++t) d += std::fabs(y[t] - y[t - 1]);
  // Scales the mean absolute error by the average change between neighbouring values. The 11
  // changes of this series add up to 54, so the divisor is 54 / 11, about 4.91.
  EXPECT_DOUBLE_EQ(stat(4), mae / (d / 11));
  EXPECT_GT(stat(5), 0);
  for (double p : {fit.alpha, fit.beta, fit.gamma}) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 1);
  }
  // The step size of a monthly axis is in days.
  const Value step = call_fn("FORECAST.ETS.STAT", {val(col({1, 2, 3, 4})), val(col({45292, 45323, 45352, 45383})),
                                                   val(num(8))});
  ASSERT_TRUE(step.is_number()) << show(step);
  // The four dates span 91 days in three steps, so the average is reported although the axis
  // itself counts whole months.
  EXPECT_DOUBLE_EQ(step.as_number(), 91.0 / 3.0);
}

TEST(EtsModel, KeptModelsAnswerOnlyTheirOwnInputs) {
  // Series that differ from the first in one place or one option, asked
  // for in turn (more of them than a thread keeps) and then again: each
  // answer is the one its own inputs prepare and fit.
  const std::vector<double> y = {3, 8, 4, 9, 5, 11, 6, 12, 8, 13, 9, 15, 10, 16};
  // Copies y and replaces one cell. An index past the end, such as 99, leaves the series
  // unchanged, which gives the base case. The size is read before the move, because the moved
  // vector no longer has it.
  const auto values = [&](std::size_t at, Value v) {
    std::vector<Value> cells;
    for (double x : y) cells.push_back(num(x));
    if (at < cells.size()) cells[at] = std::move(v);
    const std::size_t n = cells.size();
    return arr(n, 1, std::move(cells));
  };
  struct Case {
    Value ys;
    Value ts;
    double season;  // -1: detected
    double completion;
  };
  const Value ts = col(range(1, y.size()));
  // Each entry is close to another one, so a lookup with an incomplete key would return the wrong
  // model. nextafter changes one value by the smallest possible amount; a blank and a 0 stand at
  // the same place; two entries differ in completion alone; and the last keeps the values but
  // moves the timeline by one.
  const std::vector<Case> cases = {
      {values(99, Value()), ts, -1, 1},
      {values(5, num(std::nextafter(11.0, 12.0))), ts, -1, 1},
      {values(5, Value()), ts, -1, 1},
      {values(5, Value()), ts, -1, 0},
      {values(5, num(0)), ts, -1, 1},
      {values(99, Value()), ts, 0, 1},
      {values(99, Value()), ts, 3, 1},
      {values(99, Value()), col(range(2, y.size())), -1, 1},
  };
  // The first round asks for each input once. The second asks again after the other inputs have
  // been through, so an answer that was kept and one that must be computed anew are held to the
  // same result.
  for (int round = 0; round < 2; ++round)
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      ets::EtsOptions o;
      // A negative season keeps the default options, under which the length is detected. 0 turns
      // the season off, and another value fixes its length.
      if (c.season >= 0) {
        o.season = c.season == 0 ? ets::SeasonMode::None : ets::SeasonMode::Fixed;
        o.season_length = static_cast<std::size_t>(c.season);
      }
      o.complete = c.completion == 1;
      const auto series = prep({val(c.ys), val(c.ts)}, o);
      ASSERT_TRUE(series) << k;
      const ets::Fit fit = ets::fit(series->values, series->season);
      const auto stat = [&](double which) {
        std::vector<Arg> args{val(c.ys), val(c.ts), val(num(which))};
        // The worksheet argument for a detected season is 1, so the marker -1 can't be passed on
        // as it is; as an argument it would give #NUM!.
        args.push_back(c.season >= 0 ? val(num(c.season)) : val(num(1)));
        args.push_back(val(num(c.completion)));
        const Value v = call_fn("FORECAST.ETS.STAT", args);
        EXPECT_TRUE(v.is_number()) << k << ": " << show(v);
        return v.is_number() ? v.as_number() : NAN;
      };
      // The comparison is exact, not approximate, because a model fitted to the neighbouring input
      // could differ in the last digits alone.
      EXPECT_EQ(stat(1), fit.alpha) << k;
      EXPECT_EQ(stat(2), fit.beta) << k;
      EXPECT_EQ(stat(3), fit.gamma) << k;
      EXPECT_EQ(stat(7), std::sqrt(fit.sse / static_cast<double>(fit.errors.size()))) << k;
      const Value season = call_fn("FORECAST.ETS.SEASONALITY", {val(c.ys), val(c.ts), val(num(c.completion))});
      // The function has no season argument, so its answer is compared with a fresh detection,
      // even for the cases that switch the season off or fix it at 3.
      const auto detected = prep({val(c.ys), val(c.ts)}, ets::EtsOptions{.complete = c.completion == 1});
      ASSERT_TRUE(detected) << k;
      EXPECT_TRUE(season == num(static_cast<double>(detected->season))) << k << ": " << show(season);
    }
}

TEST(EtsModel, RowsOfTheTable) {
  const auto rows = ets::specs();
  // Must be an ASSERT, since the lines below index the rows; they also fix the order of the table.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "FORECAST.ETS");
  EXPECT_EQ(rows[1].max_args, 7u);
  EXPECT_EQ(rows[2].min_args, 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.category, quarn_functions::Category::Statistical);
    EXPECT_FALSE(r.is_volatile);
  }
}

}  // namespace
}  // namespace ets_forecast_test
