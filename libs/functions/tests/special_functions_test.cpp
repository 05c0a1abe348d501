// The special functions against reference values computed independently at
// 120 digits by tools/special_reference.py (standard-library Python only).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "functions/special/special.h"

namespace special_functions_test {

namespace sp = quarn_functions::special;
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relative difference, absolute near zero.
double rel_err(double got, double want) {
  // A relative error would divide by zero here, so the tolerance becomes an absolute one.
  if (want == 0) return std::fabs(got);
  return std::fabs(got - want) / std::fabs(want);
}

// A macro, so that a failure is reported at the line of the test. On failure got and want are
// evaluated again for the message, so they must have no side effects. A NaN result fails, because
// NaN compares false with any tolerance.
#define EXPECT_REL(got, want, tol) EXPECT_LE(rel_err((got), (want)), (tol)) << "got " << (got) << " want " << (want)

struct Case1 {
  double x;
  double want;
};

// The tolerance grows with |ln want|: at 171.5 the logarithm is about 709, which allows about
// 2.8e-12, while values near 1 are held to 4e-15. The inner fabs is needed because gamma is
// negative at -0.5 and -2.3.
TEST(SpecialGamma, ReferenceValues) {
  const Case1 cases[] = {
      {0.5, 1.7724538509055161},     {1.5, 0.88622692545275805},    {2.5, 1.329340388179137},
      {3.7, 4.1706517837966031},     {10.1, 454760.75144158595},    {20.5, 5.4062429823350752e+17},
      {100.5, 9.3209631040827162e+156}, {171.5, 9.483367566824799e+307}, {-0.5, -3.5449077018110322},
      {-1.5, 2.3632718012073548},    {-2.3, -1.4471073942559172},   {0.1, 9.5135076986687324},
      {1e-5, 99999.422794225567},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    // exp(ln_gamma) magnifies ln_gamma's absolute error by the size of ln.
    EXPECT_REL(sp::gamma(c.x), c.want, 1e-15 * std::fmax(1.0, std::fabs(std::log(std::fabs(c.want)))) * 4);
  }
}

TEST(SpecialGamma, WholeNumbersAndDomain) {
  // 170! as a double: the product of whole factors below 171.
  double f = 1;
  // Must multiply upward from 2: the larger products are rounded, and another order could end on a
  // different last bit than the one compared below.
  for (int i = 2; i <= 170; ++i) f *= i;
  EXPECT_EQ(sp::gamma(171), f);
  EXPECT_EQ(sp::gamma(1), 1);
  EXPECT_EQ(sp::gamma(2), 1);
  EXPECT_EQ(sp::gamma(6), 120);
  // gamma(n) is (n - 1)!, so this is 22!, the largest factorial that a double holds without
  // rounding.
  EXPECT_EQ(sp::gamma(23), 1124000727777607680000.0);
  EXPECT_TRUE(std::isfinite(sp::gamma(171.5)));
  // Too large for a double, since gamma passes the largest finite value between 171.5 and 171.8.
  // Overflow gives infinity, unlike the arguments below, which give NaN.
  EXPECT_EQ(sp::gamma(171.8), kInf);
  EXPECT_EQ(sp::gamma(1e300), kInf);
  // Zero and the negative whole numbers are poles. Both infinities count as outside the domain
  // too, even though gamma grows without bound to the right.
  for (double x : {0.0, -3.0, -1e10, kInf, -kInf, kNaN}) {
    EXPECT_TRUE(std::isnan(sp::gamma(x))) << x;
    EXPECT_TRUE(std::isnan(sp::ln_gamma(x))) << x;
  }
  EXPECT_REL(sp::gamma(-0.5), -2 * std::sqrt(std::numbers::pi), 1e-15);
}

// For negative x this is the logarithm of the absolute value: gamma(-0.5) is about -3.545 and the
// result is ln 3.545 = 1.2655. A caller has to find the sign separately.
TEST(SpecialLnGamma, ReferenceValues) {
  const Case1 cases[] = {
      {0.5, 0.57236494292470008}, {3, 0.69314718055994529},    {3.7, 1.4280723266653879},
      {14.5, 23.862765841689086}, {15, 25.19122118273868},     {100.5, 361.43554046777763},
      {1000.25, 5906.9472682711175}, {1e6, 12815504.569147611}, {-0.5, 1.2655121234846454},
      {-2.3, 0.36956666345500744}, {1e-5, 11.512919692895826},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_REL(sp::ln_gamma(c.x), c.want, 4e-15);
  }
  // The logarithm crosses zero at 1 and 2, so these ends are required to be zero itself and not
  // merely small.
  EXPECT_EQ(sp::ln_gamma(1), 0.0);
  EXPECT_EQ(sp::ln_gamma(2), 0.0);
  EXPECT_EQ(sp::ln_gamma(5), std::log(24.0));
}

// The case a = 1, x = 0.5 can be checked by hand: P is 1 - e^-0.5 = 0.3935. The case a = 0.5, x =
// 4 equals erf(2), which the erf test lists as well.
TEST(SpecialIncGamma, ReferenceValues) {
  struct Case {
    double a, x, p, q;
  };
  const Case cases[] = {
      {0.5, 0.2, 0.47291074313446191, 0.52708925686553809}, {1, 0.5, 0.39346934028736658, 0.60653065971263342},
      {2.5, 1, 0.15085496391539036, 0.84914503608460967},   {3, 5, 0.87534798051691887, 0.12465201948308115},
      {10, 3, 0.0011024881301154798, 0.99889751186988451},  {10, 15, 0.93014633930059021, 0.069853660699409764},
      {0.5, 4, 0.99532226501895271, 0.0046777349810472662}, {50, 60, 0.91559331890630813, 0.084406681093691829},
      {100, 90, 0.15822098918643016, 0.84177901081356987},  {7.3, 20, 0.99963815728611904, 0.00036184271388096863},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << c.a << " x=" << c.x);
    // The prefactor exp(a ln x - x - ln_gamma(a)) carries ln_gamma's
    // absolute error times the size of its exponent.
    const double tol = 5e-15 * std::fmax(1.0, c.a);
    EXPECT_REL(sp::reg_gamma_p(c.a, c.x), c.p, tol);
    // Q is held to its own relative tolerance. A Q formed as 1 - P would lose digits where it is
    // small, as at a = 7.3, x = 20 with Q near 3.6e-4.
    EXPECT_REL(sp::reg_gamma_q(c.a, c.x), c.q, tol);
  }
}

TEST(SpecialIncGamma, DomainAndEnds) {
  // The parameter a must be finite and above zero.
  for (double a : {0.0, -1.0, kInf, kNaN}) {
    EXPECT_TRUE(std::isnan(sp::reg_gamma_p(a, 1))) << a;
    EXPECT_TRUE(std::isnan(sp::reg_gamma_q(a, 1))) << a;
  }
  // A negative x, however tiny, is an error and is not rounded up to 0.
  EXPECT_TRUE(std::isnan(sp::reg_gamma_p(1, -1e-300)));
  EXPECT_TRUE(std::isnan(sp::reg_gamma_p(1, kNaN)));
  EXPECT_EQ(sp::reg_gamma_p(3, 0), 0);
  EXPECT_EQ(sp::reg_gamma_q(3, 0), 1);
  EXPECT_EQ(sp::reg_gamma_p(3, kInf), 1);
  EXPECT_EQ(sp::reg_gamma_q(3, kInf), 0);
}

TEST(SpecialIncGamma, PAndQAddUpToOne) {
  // The fixed seed repeats the same draws on each run, so a failing pair comes back.
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> la(-3, 3), lx(-4, 3);
  for (int i = 0; i < 400; ++i) {
    // Exponents are drawn evenly, so a spans 1e-3 to 1e3 and x 1e-4 to 1e3. That covers x far
    // below a as well as far above it.
    const double a = std::pow(10.0, la(rng));
    const double x = std::pow(10.0, lx(rng));
    const double p = sp::reg_gamma_p(a, x);
    const double q = sp::reg_gamma_q(a, x);
    // The small slack lets rounding push P just past 0 or 1.
    ASSERT_GE(p, -1e-15) << a << " " << x;
    ASSERT_LE(p, 1 + 1e-15) << a << " " << x;
    ASSERT_NEAR(p + q, 1, 1e-14) << a << " " << x;
  }
}

// For whole a and b the value is a binomial tail: x = 0.3, a = 2, b = 3 is the chance of at least
// 2 successes in 4 trials, 1 - 0.2401 - 0.4116 = 0.3483.
TEST(SpecialIncBeta, ReferenceValues) {
  struct Case {
    double x, a, b, want;
  };
  const Case cases[] = {
      {0.3, 2, 3, 0.3483},           {0.7, 2, 3, 0.9163},
      {0.5, 0.5, 0.5, 0.5},          {0.1, 2.5, 4.5, 0.045548314956402193},
      {0.9, 10, 2.5, 0.81218627430885559}, {0.45, 30, 40, 0.64474800855856806},
      {0.25, 3, 5, 0.24359130859375}, {0.8, 7, 2, 0.50331647999999996},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x=" << c.x << " a=" << c.a << " b=" << c.b);
    // The allowance rises with a + b: 30 and 40 give 7e-14, while sums up to 10 stay at 1e-14.
    EXPECT_REL(sp::reg_inc_beta(c.x, c.a, c.b), c.want, 1e-14 * std::fmax(1.0, (c.a + c.b) / 10));
  }
}

TEST(SpecialIncBeta, DomainEndsAndSymmetry) {
  EXPECT_EQ(sp::reg_inc_beta(0, 2.5, 0.1), 0);
  EXPECT_EQ(sp::reg_inc_beta(1, 2.5, 0.1), 1);
  // An x just outside 0 to 1 gives NaN; it is not clamped to the nearer end.
  for (double x : {1.0000001, -1e-300, kNaN}) EXPECT_TRUE(std::isnan(sp::reg_inc_beta(x, 2, 3))) << x;
  EXPECT_TRUE(std::isnan(sp::reg_inc_beta(0.5, 0, 3)));
  EXPECT_TRUE(std::isnan(sp::reg_inc_beta(0.5, 2, -1)));
  EXPECT_TRUE(std::isnan(sp::reg_inc_beta(0.5, kNaN, 1)));
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.01, 0.99), s(0.2, 40);
  for (int i = 0; i < 200; ++i) {
    const double x = u(rng), a = s(rng), b = s(rng);
    // Swapping a and b while replacing x by 1 - x gives the complement, so the two must add up to
    // 1.
    ASSERT_NEAR(sp::reg_inc_beta(x, a, b) + sp::reg_inc_beta(1 - x, b, a), 1, 1e-13) << x << " " << a << " " << b;
  }
}

// erfc has its own reference values because 1 - erf(x) loses its digits in the tail: at x = 5 erfc
// is 1.5e-12, and the subtraction would leave only about four of them.
TEST(SpecialErf, ReferenceValues) {
  struct Case {
    double x, erf, erfc;
  };
  const Case cases[] = {
      {0.1, 0.1124629160182849, 0.88753708398171516},   {0.3, 0.32862675945912745, 0.67137324054087255},
      {0.49, 0.51166826118852315, 0.4883317388114769},  {0.5, 0.52049987781304652, 0.47950012218695348},
      {1, 0.84270079294971489, 0.15729920705028513},    {2, 0.99532226501895271, 0.0046777349810472662},
      {3.5, 0.99999925690162761, 7.4309837234141278e-07}, {5, 0.99999999999846256, 1.5374597944280349e-12},
      {-0.3, -0.32862675945912745, 1.3286267594591274}, {-1, -0.84270079294971489, 1.8427007929497148},
      {-2, -0.99532226501895271, 1.9953222650189528},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_REL(sp::erf(c.x), c.erf, 4e-15);
    EXPECT_REL(sp::erfc(c.x), c.erfc, 2e-14);
  }
  EXPECT_EQ(sp::erf(0), 0);
  EXPECT_EQ(sp::erfc(0), 1);
  EXPECT_EQ(sp::erf(kInf), 1);
  EXPECT_EQ(sp::erf(-kInf), -1);
  EXPECT_EQ(sp::erfc(kInf), 0);
  EXPECT_EQ(sp::erfc(-kInf), 2);
  EXPECT_TRUE(std::isnan(sp::erf(kNaN)));
  EXPECT_TRUE(std::isnan(sp::erfc(kNaN)));
  // Compared for equality: changing the sign of x may change nothing but the sign of the result.
  for (double x : {0.01, 0.3, 0.7, 1.9, 4.0}) EXPECT_EQ(sp::erf(-x), -sp::erf(x));
}

TEST(SpecialNormal, CdfAndQuantile) {
  EXPECT_EQ(sp::norm_cdf(0), 0.5);
  EXPECT_REL(sp::norm_cdf(1), 0.84134474606854293, 1e-15);
  EXPECT_REL(sp::norm_cdf(-1), 0.15865525393145707, 1e-14);
  EXPECT_TRUE(std::isnan(sp::norm_cdf(kNaN)));
  EXPECT_EQ(sp::norm_inv(0.5), 0);
  // The probability must lie strictly between 0 and 1. The ends give NaN, not the infinite
  // quantiles.
  for (double p : {0.0, 1.0, -0.1, 1.5, kNaN}) EXPECT_TRUE(std::isnan(sp::norm_inv(p))) << p;
  // Quantiles of the standard normal (Python statistics.NormalDist().inv_cdf).
  const Case1 cases[] = {
      {0.975, 1.959963984540054},   {0.025, -1.959963984540054}, {0.9, 1.2815515655446004},
      {0.01, -2.3263478740408408},  {0.999, 3.090232306167813},  {1e-10, -6.361340902404056},
      {0.3, -0.5244005127080407},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_REL(sp::norm_inv(c.x), c.want, 1e-13);
  }
}

TEST(SpecialInvert, BracketsAndBisects) {
  const auto square = [](double x) { return x * x; };
  // The arguments are the function, the target, the two bracket ends and a cap. The root 1.414
  // lies above the starting bracket of 0 to 1, so the upper end has to grow to reach it.
  EXPECT_NEAR(sp::invert(square, 2, 0, 1, 1e60), std::sqrt(2.0), 1e-14);
  // Decreasing target functions work the same way.
  const auto falling = [](double x) { return std::exp(-x); };
  // e^-x = 0.25 at x = ln 4 = 1.386, again above the starting bracket.
  EXPECT_NEAR(sp::invert(falling, 0.25, 0, 1, 1e60), std::log(4.0), 1e-14);
  // A target met at the bracket end returns the end itself.
  EXPECT_EQ(sp::invert(square, 0, 0, 1, 1e60), 0);
  // Here the upper end already equals the cap, so the root must be found without widening the
  // bracket.
  EXPECT_EQ(sp::invert(square, 1, 0.5, 1, 1), 1);
  // No sign change below the cap: NaN.
  EXPECT_TRUE(std::isnan(sp::invert(square, 4, 0, 1, 1)));
  // A square never reaches -1, so even the widest bracket has no sign change.
  EXPECT_TRUE(std::isnan(sp::invert(square, -1, 0, 1, 1e60)));
  const auto nan_fn = [](double) { return kNaN; };
  // A function that returns NaN must end in NaN too, not in an endless search.
  EXPECT_TRUE(std::isnan(sp::invert(nan_fn, 0.5, 0, 1, 1e60)));
  // The chi-squared quantile through the incomplete gamma function.
  const double df = 3;
  // The chi-squared distribution function with df degrees of freedom is P(df / 2, x / 2).
  const auto chi = [&](double x) { return sp::reg_gamma_p(df / 2, x / 2); };
  // The bracket starts at 0 to 3 and must widen to take in the 95 % quantile at 7.81.
  EXPECT_NEAR(sp::invert(chi, 0.95, 0, std::fmax(1, df), 1e60), 7.8147279032511765, 1e-12);
}

#undef EXPECT_REL

}  // namespace
}  // namespace special_functions_test
