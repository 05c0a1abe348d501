// Value axes: bounds, ticks, positions and label texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chart/axis.h"

namespace quarn_chart {
namespace axis_test {
namespace {

// Bounds must be round multiples of the step with room for the data, for ordinary, equal, reversed
// and unusable input alike.
TEST(ChartAxis, NiceScales) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    double a, b;
    bool zero;
    Scale want;
  };
  // Data ending on a step can get one more above it: 0..100 becomes 0..120. A narrow range such as
  // 0.5..0.52 stays away from zero, while 10..100 reaches down to it unasked. NaN and infinite
  // bounds fall back to 0..1.
  const Case cases[] = {
      {0, 100, true, {0, 120, 20}},      {1, 9, true, {0, 10, 2}},        {0.5, 0.52, false, {0.5, 0.525, 0.005}},
      {5, 5, false, {0, 6, 1}},          {-5, -5, false, {-6, 0, 1}},     {0, 0, true, {0, 1, 0.2}},
      {nan, nan, false, {0, 1, 0.2}},    {90, 100, false, {90, 102, 2}},  {10, 100, false, {0, 120, 20}},
      {-3, 7, false, {-4, 8, 2}},        {kInf, -kInf, true, {0, 1, 0.2}}, {100, 0, true, {0, 120, 20}},
  };
  for (const Case& c : cases) {
    const Scale s = axis::nice_scale(c.a, c.b, c.zero);
    EXPECT_NEAR(s.min, c.want.min, 1e-12) << c.a << ".." << c.b;
    EXPECT_NEAR(s.max, c.want.max, 1e-12) << c.a << ".." << c.b;
    EXPECT_NEAR(s.step, c.want.step, 1e-12) << c.a << ".." << c.b;
  }
  // The span, 2e308, exceeds the largest double (about 1.8e308), so a plain max - min would be
  // infinite.
  const Scale huge = axis::nice_scale(-1e308, 1e308, true);
  EXPECT_TRUE(std::isfinite(huge.min) && std::isfinite(huge.max) && huge.min < huge.max);
  // Every tick of it has a label of its own.
  for (const Fmt& f : {Fmt::make("General"), Fmt::make("0.00E+00")}) {
    std::vector<std::string> labels;
    for (double t : huge.ticks()) labels.push_back(f.format_num(t, huge.step));
    // Sorting works on a copy, so a failure prints the labels in tick order.
    std::vector<std::string> distinct = labels;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), labels.size()) << ::testing::PrintToString(labels);
  }
}

// Bounds are whole powers of the base around the data, with a tick at each power.
TEST(ChartAxis, LogarithmicScales) {
  struct Case {
    double a, b, base;
    double min, max;
    std::vector<double> ticks;
  };
  // 3..3 in base 2 lies between the powers 2 and 4. A lone 9 in base 3 is itself a power, so the
  // scale adds the next one, 27.
  const Case cases[] = {
      {1, 15, 10, 1, 100, {1, 10, 100}},
      {0.5, 800, 10, 0.1, 1000, {0.1, 1, 10, 100, 1000}},
      {3, 3, 2, 2, 4, {2, 4}},
      {0, 9, 3, 9, 27, {9, 27}},        // values not above 0 are left out
      {-5, 0, 10, 1, 10, {1, 10}},      // none above 0
  };
  for (const Case& c : cases) {
    const Scale s = axis::log_scale(c.a, c.b, c.base);
    EXPECT_DOUBLE_EQ(s.min, c.min) << c.a << ".." << c.b;
    EXPECT_DOUBLE_EQ(s.max, c.max) << c.a << ".." << c.b;
    const auto t = s.ticks();
    // Stops the test on a wrong count, before the loop indexes both lists.
    ASSERT_EQ(t.size(), c.ticks.size()) << c.a << ".." << c.b;
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], c.ticks[i] * 1e-12);
    // Powers have no even spacing, so there is no step to take label decimals from.
    EXPECT_EQ(s.label_step(), std::nullopt);
  }
  const Scale decades = axis::log_scale(1, 100, 10);
  // Position follows the exponent: 10 is halfway from 1 to 100, as 1 is halfway from 0 to 2.
  EXPECT_FLOAT_EQ(decades.frac(10), 0.5f);
  EXPECT_FLOAT_EQ(decades.frac(1), 0.0f);
  EXPECT_FLOAT_EQ(decades.frac(0), 0.0f);  // a bar from zero starts at the foot
  EXPECT_FLOAT_EQ(decades.frac(-3), 0.0f);
  EXPECT_EQ(Fmt::make("General").format_num(0.1, decades.label_step()), "0.1");
}

TEST(ChartAxis, TicksAndFractions) {
  const std::vector<double> t = Scale{0, 1, 0.2}.ticks();
  ASSERT_EQ(t.size(), 6u);
  // Compared exactly with the product, since 3 * 0.2 is not the same double as 0.6.
  EXPECT_EQ(t[3], 3 * 0.2);
  // A step this small would ask for a billion ticks; the list stops at 51.
  EXPECT_EQ((Scale{0, 1000, 1e-6}.ticks().size()), 51u);
  // An empty range or a zero step yields the minimum alone.
  EXPECT_EQ((Scale{5, 5, 1}.ticks()), std::vector<double>{5});
  EXPECT_EQ((Scale{0, 1, 0}.ticks()), std::vector<double>{0});
  EXPECT_EQ((Scale{-4, 8, 2}.ticks()), (std::vector<double>{-4, -2, 0, 2, 4, 6, 8}));
  // Far-off values are held within half an axis length beyond either end, -0.5 to 1.5.
  EXPECT_EQ((Scale{0, 10, 2}.frac(1e9)), 1.5f);
  EXPECT_EQ((Scale{0, 10, 2}.frac(-1e9)), -0.5f);
  EXPECT_EQ((Scale{0, 10, 2}.frac(std::nan(""))), 0.0f);
  EXPECT_EQ((Scale{3, 3, 1}.frac(3)), 0.0f);
  EXPECT_EQ((Scale{0, 10, 2}.frac(5)), 0.5f);
}

// With a step, General labels are rounded to suit it, which hides floating-point residue; without
// one, the number's General text is used.
TEST(ChartAxis, LabelTexts) {
  const Fmt g = Fmt::make("General");
  EXPECT_TRUE(g.general);
  EXPECT_EQ(g.format_num(1e-12, 0.2), "0");
  EXPECT_EQ(g.format_num(0.30000000000000004, 0.1), "0.3");
  // Rounding to zero must not leave a minus sign.
  EXPECT_EQ(g.format_num(-0.0001, 1), "0");
  EXPECT_EQ(g.format_num(1.5, 0.5), "1.5");
  EXPECT_EQ(g.format_num(40, 20), "40");
  EXPECT_EQ(g.format_num(2e11, 1e10), "200000000000");  // General text, no fixed decimals
  EXPECT_EQ(g.format_num(0.1 + 0.2, std::nullopt), "0.3");
  EXPECT_EQ(g.format_num(std::nan(""), 1), "0");
  EXPECT_EQ(Fmt::make("0%").format_num(0.2, std::nullopt), "20%");
  // Spaces around the name and its letter case don't matter, but the whole name must match.
  EXPECT_TRUE(Fmt::make("  general ").general);
  EXPECT_FALSE(Fmt::make("Generalx").general);
  const std::string long_code = "\"" + std::string(60, 'x') + "\"0";
  // The full text would be 60 letters and a digit, 61 characters; labels are cut to 40.
  const std::string text = Fmt::make(long_code).format_num(1, std::nullopt);
  EXPECT_EQ(text.size(), 40u);
}

}  // namespace
}  // namespace axis_test
}  // namespace quarn_chart
