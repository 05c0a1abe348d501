#include "functions/engineering/bessel.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <numbers>

#include "functions/special/special.h"

namespace quarn_functions::engineering::bessel {

namespace {

using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;

constexpr double kPi = std::numbers::pi;
constexpr double kEulerGamma = 0.5772156649015329;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Bessel's integral takes this many points at most; beyond, J comes from
// the asymptotic expansion.
constexpr double kMaxIntegralPoints = 4'000'000;
// Above this x, Y_0 and Y_1 come from the asymptotic expansion.
constexpr double kYAsymptotic = 25;
// Below this x the backward recurrence behind Y would overflow; Y_0 and
// Y_1 have reached their limiting forms long before.
constexpr double kYTiny = 1e-50;
constexpr int kHankelTerms = 200;
constexpr int kSeriesTerms = 1'000'000;
constexpr double kRescaleAt = 1e250;
constexpr double kRescaleBy = 1e-250;
// BESSELK's integral: step, last point, and the exponent past which the
// integrand is negligible.
constexpr double kKStep = 0.02;
constexpr int kKSteps = 40'000;  // up to t = 800
constexpr double kKNegligible = 50;

bool odd(int n) { return n % 2 != 0; }

// --- Hankel's asymptotic expansion ------------------------------------------------

struct Asymptotic {
  double j;
  double y;
  // Whether the series reached a term below 1e-17 before it started to
  // diverge; when it did not, the result is only as good as its last term.
  bool converged;
};

// cos and sin of a - (2nu + 1) pi / 4. The multiple of pi / 4 is reduced in
// whole numbers and the angle-difference formula keeps the large a exact,
// where subtracting a rounded phase from it would lose its low digits.
struct Phase {
  double cos;
  double sin;
};

Phase phase(double a, int nu) {
  constexpr double h = std::numbers::sqrt2 / 2;
  constexpr std::array<double, 8> kCos = {1, h, 0, -h, -1, -h, 0, h};
  constexpr std::array<double, 8> kSin = {0, h, 1, h, 0, -h, -1, -h};
  const auto r = static_cast<std::size_t>((2 * static_cast<int64_t>(nu) + 1) % 8);
  const double ca = std::cos(a);
  const double sa = std::sin(a);
  return {ca * kCos[r] + sa * kSin[r], sa * kCos[r] - ca * kSin[r]};
}

Asymptotic hankel(double a, int nu) {
  const double mu = 4.0 * nu * nu;
  double p = 0;
  double q = 0;
  double t = 1;
  double last = kInf;
  bool converged = false;
  for (int k = 0; k < kHankelTerms; ++k) {
    if (k > 0) {
      const double odd_sq = (2.0 * k - 1) * (2.0 * k - 1);
      t = t * (mu - odd_sq) / (8.0 * k * a);
    }
    if (std::fabs(t) > last) break;
    const double signed_t = k % 4 < 2 ? t : -t;
    if (k % 2 == 0)
      p += signed_t;
    else
      q += signed_t;
    if (std::fabs(t) < 1e-17) {
      converged = true;
      break;
    }
    last = std::fabs(t);
  }
  const Phase w = phase(a, nu);
  const double s = std::sqrt(2 / (a * kPi));
  return {s * (p * w.cos - q * w.sin), s * (p * w.sin + q * w.cos), converged};
}

// --- Shared pieces ---------------------------------------------------------------

// The sum of u_0 = 1, u_k = u_{k-1} sign (a^2 / 4) / ((k + n) k): the power
// series of I_n (sign +1) and J_n (sign -1) without their leading factor.
double power_series(double a, int n, double sign) {
  const double q = sign * a * a / 4;
  double sum = 1;
  double u = 1;
  for (int k = 1; k < kSeriesTerms; ++k) {
    u = u * q / ((static_cast<double>(k) + n) * k);
    sum += u;
    if (!std::isfinite(sum)) return sum;
    if (std::fabs(u) < std::fabs(sum) * 1e-17) break;
  }
  return sum;
}

// The series sum times (a / 2)^n / n!, in logarithms so that neither factor
// overflows on its own.
double series_value(double sum, double a, int n) {
  if (n == 0) return sum;
  return std::exp(std::log(sum) + n * std::log(a / 2) - special::ln_gamma(n + 1.0));
}

// J_n of a point beyond the Hankel range from J_0 and J_1 by the upward
// recurrence, which is stable while the order stays below the argument.
double j_upward(double a, int n) {
  double prev = hankel(a, 0).j;
  double cur = hankel(a, 1).j;
  if (n == 0) return prev;
  for (int k = 1; k < n; ++k) {
    const double next = (2.0 * k / a) * cur - prev;
    prev = cur;
    cur = next;
  }
  return cur;
}

// J_n(a) for 0 < a < n, where the function falls off towards zero and an
// average of unit-sized cosines would leave only rounding noise: the power
// series while it converges at once, else Miller's backward recurrence
// normalised by J_0 + 2 (J_2 + J_4 + ...) = 1.
double j_low(double a, int n) {
  if (a * a <= 2.0 * (n + 1)) return series_value(power_series(a, n, -1), a, n);
  int m = n + static_cast<int>(std::sqrt(40.0 * n)) + 30;
  if (odd(m)) ++m;
  double above = 0;
  double cur = 1e-30;
  double jn = m == n ? cur : 0;
  double norm = 2 * cur;
  for (int k = m; k >= 1; --k) {
    const double below = (2.0 * k / a) * cur - above;
    above = cur;
    cur = below;
    if (std::fabs(cur) > kRescaleAt) {
      cur *= kRescaleBy;
      above *= kRescaleBy;
      jn *= kRescaleBy;
      norm *= kRescaleBy;
    }
    const int index = k - 1;
    if (index == n) jn = cur;
    if (index > 0 && !odd(index)) norm += 2 * cur;
  }
  norm += cur;
  return jn / norm;
}

// Bessel's integral over one period by the rectangle rule with `count`
// points. n theta_k is reduced in whole numbers, so large orders keep
// their phase; the compensated sum keeps millions of terms from drifting.
double j_integral(double x, int n, int64_t count) {
  const double step = 2 * kPi / static_cast<double>(count);
  double sum = 0;
  double comp = 0;
  for (int64_t k = 0; k < count; ++k) {
    const double theta = step * static_cast<double>(k);
    const double n_theta = step * static_cast<double>((static_cast<int64_t>(n) * k) % count);
    const double term = std::cos(n_theta - x * std::sin(theta));
    const double t = sum + term;
    comp += std::fabs(sum) >= std::fabs(term) ? (sum - t) + term : (term - t) + sum;
    sum = t;
  }
  return (sum + comp) / static_cast<double>(count);
}

// --- Y_0 and Y_1 ------------------------------------------------------------------

struct Pair {
  double y0;
  double y1;
};

// Miller's algorithm for J_k(x), then Neumann's series for Y_0 and Y_1.
Pair y01_miller(double x) {
  int m = static_cast<int>(std::ceil(x)) + static_cast<int>(std::trunc(std::sqrt(40 * std::fmax(x, 1.0))));
  if (odd(m)) ++m;
  const int top = m + 30;
  // x <= 25 keeps top at 86 at most.
  std::array<double, 96> a{};
  a[static_cast<std::size_t>(top)] = 1e-30;
  for (int k = top; k >= 1; --k) {
    const auto uk = static_cast<std::size_t>(k);
    double v = (2.0 * k / x) * a[uk] - a[uk + 1];
    if (std::fabs(v) > kRescaleAt) {
      for (std::size_t i = uk; i <= static_cast<std::size_t>(top) + 1; ++i) a[i] *= kRescaleBy;
      v *= kRescaleBy;
    }
    a[uk - 1] = v;
  }
  double norm = a[0];
  for (int k = 2; k <= top; k += 2) norm += 2 * a[static_cast<std::size_t>(k)];
  if (norm != 0)
    for (double& v : a) v /= norm;
  const double ell = std::log(x / 2) + kEulerGamma;
  double s1 = 0;
  double s2 = 0;
  for (int k = 1; k <= top / 2; ++k) {
    const double sign = odd(k) ? -1 : 1;
    const auto e = static_cast<std::size_t>(2 * k);
    s1 += sign * a[e] / k;
    s2 += sign * (a[e - 1] - a[e + 1]) / k;
  }
  return {(2 / kPi) * ell * a[0] - (4 / kPi) * s1, (2 / kPi) * s2 - (2 / kPi) * (a[0] / x - ell * a[1])};
}

Pair y01(double x) {
  if (x > kYAsymptotic) return {hankel(x, 0).y, hankel(x, 1).y};
  if (x < kYTiny) return {(2 / kPi) * (std::log(x / 2) + kEulerGamma), -2 / (kPi * x)};
  return y01_miller(x);
}

// --- K_0 and K_1 ------------------------------------------------------------------

// ln cosh v without overflow.
double ln_cosh(double v) {
  const double a = std::fabs(v);
  return a + std::log1p(std::exp(-2 * a)) - std::numbers::ln2;
}

// x cosh t, also where cosh t alone would overflow (tiny x).
double x_cosh(double x, double t) {
  if (t < 700) return x * std::cosh(t);
  return 0.5 * std::exp(std::log(x) + t);
}

// K_nu(x) = integral over t >= 0 of exp(-x cosh t) cosh(nu t), by the
// trapezoidal rule, which converges very fast for this smooth, quickly
// decaying integrand.
double k_integral(double x, int nu) {
  double sum = std::exp(-x) / 2;
  for (int step = 1; step <= kKSteps; ++step) {
    const double t = step * kKStep;
    const double xc = x_cosh(x, t);
    const double f = std::exp(ln_cosh(nu * t) - xc);
    sum += f;
    if (f < sum * 1e-18 && xc > kKNegligible) break;
  }
  return kKStep * sum;
}

// --- Arguments ----------------------------------------------------------------------

struct Point {
  double x;
  int n;
};

std::expected<Point, CellError> point(Args args) {
  const util::Num x = util::num(args, 0);
  if (!x) return Err(x.error());
  const util::Num n = util::num(args, 1);
  if (!n) return Err(n.error());
  const double order = std::trunc(*n);
  if (!(order >= 0 && order <= kMaxOrder) || !std::isfinite(*x)) return Err(CellError::Num);
  return Point{*x, static_cast<int>(order)};
}

}  // namespace

double j_n(double x, int n) {
  if (x == 0) return n == 0 ? 1 : 0;
  const double a = std::fabs(x);
  const double sign = x < 0 && odd(n) ? -1 : 1;
  const double count = std::ceil(2 * a + 2.0 * n + 64);
  if (count > kMaxIntegralPoints) {
    const Asymptotic h = hankel(a, n);
    if (!std::isfinite(h.j) || !std::isfinite(h.y)) return kNaN;
    return sign * (h.converged ? h.j : j_upward(a, n));
  }
  if (n > a) return sign * j_low(a, n);
  return j_integral(x, n, static_cast<int64_t>(count));
}

double y_n(double x, int n) {
  if (!(x > 0)) return kNaN;
  const Pair p = y01(x);
  if (!std::isfinite(p.y0) || !std::isfinite(p.y1)) return kNaN;
  if (n == 0) return p.y0;
  double prev = p.y0;
  double cur = p.y1;
  for (int k = 1; k < n && std::isfinite(cur); ++k) {
    const double next = (2.0 * k / x) * cur - prev;
    prev = cur;
    cur = next;
  }
  return cur;
}

double i_n(double x, int n) {
  if (x == 0) return n == 0 ? 1 : 0;
  const double a = std::fabs(x);
  const double sum = power_series(a, n, 1);
  if (!std::isfinite(sum)) return kInf;
  const double v = series_value(sum, a, n);
  return x < 0 && odd(n) ? -v : v;
}

double k_n(double x, int n) {
  if (!(x > 0)) return kNaN;
  const double k0 = k_integral(x, 0);
  if (n == 0) return k0;
  double cur = k_integral(x, 1);
  double prev = k0;
  for (int m = 1; m < n && std::isfinite(cur); ++m) {
    const double next = (2.0 * m / x) * cur + prev;
    prev = cur;
    cur = next;
  }
  return cur;
}

namespace {

// A kernel at the arguments' point; its NaN for a point outside the
// domain becomes #NUM! when the handler finishes.
template <double (*F)(double, int)>
util::Num at_point(Args args) {
  const auto p = point(args);
  if (!p) return Err(p.error());
  return F(p->x, p->n);
}

}  // namespace

util::Num besselj(Args args) { return at_point<j_n>(args); }
util::Num bessely(Args args) { return at_point<y_n>(args); }
util::Num besseli(Args args) { return at_point<i_n>(args); }
util::Num besselk(Args args) { return at_point<k_n>(args); }

}  // namespace quarn_functions::engineering::bessel
