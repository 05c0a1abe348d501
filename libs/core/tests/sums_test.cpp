// The compensated total: bit for bit the plain sum where no addition rounds,
// the digits a plain total loses kept where one does, and the two-pass
// spread of values far from zero.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/sums.h"

namespace {

using quarn_core::sums::Spread;
using quarn_core::sums::Sum;

TEST(Sums, ExactAdditionsGiveThePlainSumsBits) {
  std::mt19937_64 rng(96);
  std::uniform_int_distribution<int> d(-1000, 1000);
  for (int trial = 0; trial < 200; ++trial) {
    // Quarters add without rounding.
    std::vector<double> xs(1 + trial % 50);
    for (double& x : xs) x = d(rng) / 4.0;
    double plain = -0.0;
    for (double x : xs) plain += x;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(quarn_core::sums::total(xs)), std::bit_cast<std::uint64_t>(plain));
  }
  EXPECT_TRUE(std::signbit(Sum().value()));  // no terms: -0, as a plain sum from -0
  EXPECT_TRUE(Sum(0.0).is_positive_zero());
  Sum z(0.0);
  z.add(-0.0);
  EXPECT_TRUE(z.is_positive_zero());
  z.add(1e-300);
  EXPECT_FALSE(z.is_positive_zero());
  EXPECT_EQ(quarn_core::sums::total(std::vector<double>{0.1, 0.2}), 0.1 + 0.2);
}

TEST(Sums, RoundedAdditionsKeepTheirDigits) {
  EXPECT_EQ(quarn_core::sums::total(std::vector<double>{0.1, 1e16, -1e16}), 0.1);
  EXPECT_EQ(quarn_core::sums::total(std::vector<double>{1e100, 1, -1e100}), 1.0);
  // 0.1 ten thousand times: the plain total drifts in the 12th digit.
  Sum s;
  double plain = 0;
  for (int i = 0; i < 10000; ++i) s.add(0.1), plain += 0.1;
  EXPECT_EQ(s.value(), 1000.0);
  EXPECT_NE(plain, 1000.0);
  // A merged total is the total of all the terms.
  Sum a, b;
  a.add(1e16);
  a.add(1);
  b.add(-1e16);
  b.add(1);
  a += b;
  EXPECT_EQ(a.value(), 2.0);
  // Overflow gives a non-finite total.
  EXPECT_FALSE(std::isfinite(quarn_core::sums::total(std::vector<double>{1e308, 1e308, -1e308})));
}

TEST(Sums, SpreadOfValuesFarFromZero) {
  const std::vector<double> xs = {1e15 + 1, 1e15 + 2, 1e15 + 3, 1e15 + 4};
  const Spread s = quarn_core::sums::spread(xs);
  EXPECT_EQ(s.mean, 1e15 + 2.5);
  EXPECT_EQ(s.devsq, 5.0);
  EXPECT_EQ(quarn_core::sums::devsq_about(xs, 1e15), 5.0);  // about another centre, corrected
  EXPECT_TRUE(std::isnan(quarn_core::sums::spread({}).mean));
  EXPECT_EQ(quarn_core::sums::spread({}).devsq, 0.0);
  EXPECT_EQ(quarn_core::sums::spread(std::vector<double>{7, 7, 7}).devsq, 0.0);
  EXPECT_FALSE(std::isfinite(quarn_core::sums::devsq_about(std::vector<double>{1e300, -1e300}, 0)));
}

TEST(Sums, CentredDeviationsOfValuesFarFromZero) {
  // The mean 1.7e15 + 3.2 rounds to 1.7e15 + 3.25; the deviations are taken
  // from the true mean all the same.
  const std::vector<double> xs = {1.7e15, 1.7e15 + 1, 1.7e15 + 2, 1.7e15 + 3, 1.7e15 + 10};
  const auto c = quarn_core::sums::centred(xs);
  EXPECT_EQ(c.mean, 1.7e15 + 3.25);
  EXPECT_DOUBLE_EQ(c.rest, -0.05);
  const double want[] = {-3.2, -2.2, -1.2, -0.2, 6.8};
  ASSERT_EQ(c.dev.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(c.dev[i], want[i], 1e-15) << i;
  const auto none = quarn_core::sums::centred(std::vector<double>{});
  EXPECT_TRUE(std::isnan(none.mean));
  EXPECT_TRUE(none.dev.empty());
}

}  // namespace
