#pragma once
// The numerical kernel under the statistical, distribution, math and
// engineering functions: pure operations on doubles. An argument outside an
// operation's domain gives NaN; callers turn NaN and infinities into #NUM!.

#include <type_traits>
#include <utility>

namespace quarn_functions::special {

// Gamma(x): exact factorials for whole x up to 171, reflection below 0.5,
// +infinity above 171.7, NaN at 0, the negative whole numbers and non-finite x.
double gamma(double x);
// ln |Gamma(x)| (Lanczos, g = 7, nine terms); exactly 0 at 1 and 2; NaN at
// non-finite x, 0 and the negative whole numbers.
double ln_gamma(double x);
// ln B(a, b) = ln_gamma(a) + ln_gamma(b) - ln_gamma(a + b), unchecked; where
// a or b is 10 or more, from Stirling's series of the difference, so the
// large log-gammas' roundings do not cancel the digits of a small B.
double ln_beta(double a, double b);

// Regularised incomplete gamma P(a, x) and Q(a, x) = 1 - P(a, x). NaN unless
// a is positive and finite and x >= 0; exact ends at x = 0 and x = +infinity.
double reg_gamma_p(double a, double x);
double reg_gamma_q(double a, double x);

// Regularised incomplete beta I_x(a, b), x first. NaN unless a > 0, b > 0
// and 0 <= x <= 1; exactly 0 at x = 0 and 1 at x = 1.
double reg_inc_beta(double x, double a, double b);
// The continued fraction behind reg_inc_beta (modified Lentz).
double beta_cf(double a, double b, double x);

double erf(double x);
double erfc(double x);
// Standard normal distribution function, 0.5 erfc(-z / sqrt 2).
double norm_cdf(double z);
// Standard normal quantile; NaN unless 0 < p < 1.
double norm_inv(double p);

// A non-owning reference to a callable double -> double; cheap to pass, valid
// while the callable lives (the callers' lambdas outlive every call).
class FnRef {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef>)
  FnRef(F&& f) noexcept  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, double x) -> double { return (*static_cast<std::remove_reference_t<F>*>(o))(x); }) {}
  double operator()(double x) const { return call_(obj_, x); }

 private:
  void* obj_;
  double (*call_)(void*, double);
};

// x in [lo, cap] with f(x) = target for a monotone f (either direction):
// the bracket [lo, hi] is doubled towards cap (at most 200 times) until the
// sign of f - target changes; a bracket from 0 is then brought down by
// factors of 2^-32 until its bottom is above 0 (roots down to the smallest
// doubles); then bisected (at most 300 halvings, of the ratio while the
// bracket spans more than a factor of 2). NaN when no sign change is found
// or f gives NaN at a bracket end.
double invert(FnRef f, double target, double lo, double hi, double cap);

}  // namespace quarn_functions::special
