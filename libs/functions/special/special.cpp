#include "functions/special/special.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quarn_functions::special {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Lentz's floor: keeps the continued fractions away from division by zero.
constexpr double kTiny = 1e-300;
constexpr double kSqrtPi = 1.7724538509055159;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kLnSqrt2Pi = 0.9189385332046727;

bool is_whole(double x) { return std::trunc(x) == x; }

// 2 x 3 x ... x (x - 1): exact while the product stays below 2^53 and the
// closest double after that, which is what whole arguments deserve.
double factorial_below(double x) {
  double r = 1;
  for (double f = 2; f < x; f += 1) r *= f;
  return r;
}

// The series of erf near zero, before the factor 2 / sqrt(pi).
double erf_series_sum(double x) {
  double sum = x;
  double term = x;
  const double x2 = x * x;
  for (int n = 1; n <= 59; ++n) {
    term = term * -x2 / n;
    const double t = term / (2 * n + 1);
    sum += t;
    if (std::fabs(sum) * 1e-18 > std::fabs(t)) break;
  }
  return sum;
}

double erf_series(double x) { return 2 * erf_series_sum(x) / kSqrtPi; }

// P and Q from one expansion: the series below a + 1 forms P, the continued
// fraction above forms Q; the other is its complement.
struct GammaPQ {
  double p;
  double q;
};

GammaPQ reg_gamma(double a, double x) {
  if (!(a > 0) || !std::isfinite(a) || !(x >= 0)) return {kNaN, kNaN};
  if (x == 0) return {0, 1};
  if (x == kInf) return {1, 0};
  if (x < a + 1) {
    double ap = a;
    double term = 1 / a;
    double sum = term;
    for (int i = 0; i < 10'000; ++i) {
      ap += 1;
      term = term * x / ap;
      sum += term;
      if (std::fabs(sum) * 1e-17 > std::fabs(term)) break;
    }
    const double pre = std::exp(a * std::log(x) - x - ln_gamma(a));
    const double p = sum * pre;
    return {p, 1 - p};
  }
  double b = x + 1 - a;
  double c = 1 / kTiny;
  double d = 1 / b;
  double h = d;
  for (int i = 1; i <= 9'999; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    d = std::fabs(d) < kTiny ? 1 / kTiny : 1 / d;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < 1e-17) break;
  }
  const double pre = std::exp(a * std::log(x) - x - ln_gamma(a));
  const double q = h * pre;
  return {1 - q, q};
}

// Lentz's guard for the beta continued fraction's running terms.
double lentz_d(double d) { return std::fabs(d) < kTiny ? 1 / kTiny : 1 / d; }
double lentz_c(double c) { return std::fabs(c) < kTiny ? kTiny : c; }

// g(x) = 0, g(x) < 0 and g(x) > 0 as signs; zero counts as positive.
bool negative(double g) { return g < 0; }
bool same_sign_nonzero(double g1, double g2) { return g1 != 0 && g2 != 0 && negative(g1) == negative(g2); }

}  // namespace

double gamma(double x) {
  if (!std::isfinite(x)) return kNaN;
  if (is_whole(x) && x <= 0) return kNaN;
  if (is_whole(x) && x <= 171) return factorial_below(x);
  if (x < 0.5) return std::numbers::pi / (std::sin(std::numbers::pi * x) * gamma(1 - x));
  if (x > 171.7) return kInf;
  return std::exp(ln_gamma(x));
}

double ln_gamma(double x) {
  if (!std::isfinite(x)) return kNaN;
  if (is_whole(x) && x <= 0) return kNaN;
  if (x < 0.5) return std::log(std::numbers::pi / std::fabs(std::sin(std::numbers::pi * x))) - ln_gamma(1 - x);
  if (is_whole(x) && x < 15) return x <= 2 ? 0.0 : std::log(factorial_below(x));
  const double y = x - 1;
  const double t = y + 7.5;
  double s = 0.99999999999980993;
  s += 676.5203681218851 / (y + 1);
  s += -1259.1392167224028 / (y + 2);
  s += 771.32342877765313 / (y + 3);
  s += -176.61502916214059 / (y + 4);
  s += 12.507343278686905 / (y + 5);
  s += -0.13857109526572012 / (y + 6);
  s += 9.9843695780195716e-6 / (y + 7);
  s += 1.5056327351493116e-7 / (y + 8);
  return std::log(s) + (std::log(t) * (y + 0.5) + kLnSqrt2Pi - t);
}

namespace {

// The remainder of Stirling's series, ln Gamma(x) - ((x - 1/2) ln x - x +
// ln sqrt(2 pi)), for x >= 10, where its next term is below 1e-16.
double stirling_rest(double x) {
  const double u = 1 / (x * x);
  return (1.0 / 12 - u * (1.0 / 360 - u * (1.0 / 1260 - u * (1.0 / 1680 - u * (1.0 / 1188 - u * (691.0 / 360360 - u / 156)))))) / x;
}

// ln Gamma(a) - ln Gamma(a + b) for a >= 10 and b > 0, without forming the
// two large logarithms whose difference it is.
double ln_gamma_ratio(double a, double b) {
  const double s = a + b;
  return -(a - 0.5) * std::log1p(b / a) - b * std::log(s) + b + stirling_rest(a) - stirling_rest(s);
}

}  // namespace

double ln_beta(double a, double b) {
  const double small = std::min(a, b);
  const double big = std::max(a, b);
  if (small >= 10) {
    const double s = a + b;
    return kLnSqrt2Pi - a * std::log1p(b / a) - b * std::log1p(a / b) + 0.5 * (std::log(s) - std::log(a) - std::log(b)) +
           stirling_rest(a) + stirling_rest(b) - stirling_rest(s);
  }
  if (big >= 10) return ln_gamma(small) + ln_gamma_ratio(big, small);
  return ln_gamma(a) + ln_gamma(b) - ln_gamma(a + b);
}

double reg_gamma_p(double a, double x) { return reg_gamma(a, x).p; }
double reg_gamma_q(double a, double x) { return reg_gamma(a, x).q; }

double reg_inc_beta(double x, double a, double b) {
  if (!(a > 0) || !(b > 0) || !(x >= 0) || !(x <= 1)) return kNaN;
  if (x == 0) return 0;
  if (x == 1) return 1;
  const double bt = std::exp(a * std::log(x) - ln_beta(a, b) + b * std::log1p(-x));
  if (x < (a + 1) / (a + b + 2)) return bt * beta_cf(a, b, x) / a;
  return 1 - bt * beta_cf(b, a, 1 - x) / b;
}

double beta_cf(double a, double b, double x) {
  double d = lentz_d(1 - (a + b) * x / (a + 1));
  double c = 1;
  double h = d;
  for (int m = 1; m <= 9'999; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((a - 1 + m2) * (a + m2));
    d = lentz_d(1 + aa * d);
    c = lentz_c(1 + aa / c);
    h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1 + m2));
    d = lentz_d(1 + aa * d);
    c = lentz_c(1 + aa / c);
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < 1e-16) break;
  }
  return h;
}

double erf(double x) {
  if (std::isnan(x)) return kNaN;
  if (x == 0) return 0;
  if (std::fabs(x) < 0.5) return erf_series(x);
  const double p = reg_gamma_p(0.5, x * x);
  return x < 0 ? -p : p;
}

double erfc(double x) {
  if (std::isnan(x)) return kNaN;
  if (std::fabs(x) < 0.5) return x == 0 ? 1.0 : 1 - erf_series(x);
  if (x >= 0.5) return reg_gamma_q(0.5, x * x);
  return 1 + reg_gamma_p(0.5, x * x);
}

double norm_cdf(double z) { return 0.5 * erfc(z / -kSqrt2); }

double norm_inv(double p) {
  if (!(p > 0) || !(p < 1)) return kNaN;
  constexpr double a1 = -39.69683028665376, a2 = 220.9460984245205, a3 = -275.9285104469687, a4 = 138.357751867269,
                   a5 = -30.66479806614716, a6 = 2.506628277459239;
  constexpr double b1 = -54.47609879822406, b2 = 161.5858368580409, b3 = -155.6989798598866, b4 = 66.80131188771972,
                   b5 = -13.28068155288572;
  constexpr double c1 = -0.007784894002430293, c2 = -0.3223964580411365, c3 = -2.400758277161838,
                   c4 = -2.549732539343734, c5 = 4.374664141464968, c6 = 2.938163982698783;
  constexpr double d1 = 0.007784695709041462, d2 = 0.3224671290700398, d3 = 2.445134137142996,
                   d4 = 3.754408661907416;
  const auto tail = [&](double q) {
    return (((((c1 * q + c2) * q + c3) * q + c4) * q + c5) * q + c6) / ((((d1 * q + d2) * q + d3) * q + d4) * q + 1);
  };
  double x;
  if (p < 0.02425) {
    x = tail(std::sqrt(-2 * std::log(p)));
  } else if (p <= 0.97575) {
    const double q = p - 0.5;
    const double r = q * q;
    x = (((((a1 * r + a2) * r + a3) * r + a4) * r + a5) * r + a6) * q /
        (((((b1 * r + b2) * r + b3) * r + b4) * r + b5) * r + 1);
  } else {
    x = -tail(std::sqrt(-2 * std::log(1 - p)));
  }
  // Halley steps on the normal distribution function.
  for (int step = 0; step < 2; ++step) {
    const double e = 0.5 * erfc(x / -kSqrt2) - p;
    const double u = e * kSqrt2Pi * std::exp(x * x / 2);
    const double next = x - u / (1 + x * u / 2);
    if (!std::isfinite(next)) break;
    x = next;
  }
  return x;
}

double invert(FnRef f, double target, double lo, double hi, double cap) {
  const auto g = [&](double x) { return f(x) - target; };
  const double g_lo0 = g(lo);
  double g_hi = g(hi);
  // A sign test rather than the product g(lo) g(hi): the product of two tiny
  // values underflows to 0 and would fake a sign change.
  for (int i = 0; i < 200 && hi < cap && same_sign_nonzero(g_lo0, g_hi); ++i) {
    lo = hi;
    hi = std::fmin(2 * hi, cap);
    g_hi = g(hi);
  }
  double g_lo = g(lo);
  if (g_lo == 0) return lo;
  if (g_hi == 0) return hi;
  if (std::isnan(g_lo) || std::isnan(g_hi) || same_sign_nonzero(g_lo, g_hi)) return kNaN;
  // A root far below the bracket's top (a quantile of 1e-160 from a bracket
  // of 1): the bracket comes down in steps of 2^-32 until its bottom is
  // above zero, so that the bisection below works on a bounded ratio.
  if (lo == 0) {
    for (double t = hi * 0x1p-32; t > 0 && std::isfinite(t); t = hi * 0x1p-32) {
      const double g_t = g(t);
      if (g_t == 0) return t;
      if (std::isnan(g_t)) return kNaN;
      if (negative(g_t) == negative(g_lo)) {
        lo = t;
        g_lo = g_t;
        break;
      }
      hi = t;
    }
    // A root below the smallest double is not representable.
    if (lo == 0 && hi * 0x1p-32 == 0) return kNaN;
  }
  for (int i = 0; i < 300; ++i) {
    // Halving the bracket's ratio while it spans more than a factor of 2,
    // then its width.
    const double mid = lo > 0 && hi > 2 * lo ? std::sqrt(lo) * std::sqrt(hi) : (hi + lo) / 2;
    if (mid <= lo || mid >= hi) return mid;
    const double g_mid = g(mid);
    if (g_mid == 0) return mid;
    if (negative(g_mid) != negative(g_lo)) {
      hi = mid;
    } else {
      lo = mid;
      g_lo = g_mid;
    }
    if (std::fabs(hi - lo) <= std::fmax(std::fabs(mid), std::numeric_limits<double>::denorm_min()) * 1e-15) break;
  }
  return (hi + lo) / 2;
}

}  // namespace quarn_functions::special
