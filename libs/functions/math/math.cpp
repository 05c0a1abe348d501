/*
 * Implements the worksheet math functions and the table that publishes them: specs() binds every
 * name to a handler, an argument range and a category. A typical handler reads its arguments
 * through util, stops at the first error, calls a small function returning a Num, and lets
 * util::finish turn the number or CellError into a Value. Errors therefore travel as return values
 * throughout. Nothing here keeps state between calls; the date system, random numbers and lookup
 * memo come from the CallContext. Conditional aggregates, matrix functions and numeral conversions
 * live in their own modules and are reached through thin adapter templates.
 */
#include "functions/math/math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <numbers>
#include <span>
#include <string_view>
#include <vector>

#include "core/sums.h"
#include "functions/math/criteria.h"
#include "functions/math/matrix.h"
#include "functions/math/roman_base.h"
#include "functions/special/special.h"
#include "functions/util.h"

namespace quarn_functions::math {

namespace {

using util::Num;
using util::Outcome;
using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;

constexpr double kPi = std::numbers::pi;
// Beyond this magnitude the trigonometric functions refuse their argument.
constexpr double kTrigLimit = 134217728.0;  // 2^27
// MOD refuses quotients this large: the remainder would have no digits left.
constexpr double kModQuotientLimit = 1.1259e12;
// Above this many factors the binomial coefficient comes from log-gamma.
constexpr double kBinomialLoopLimit = 10'000'000.0;

// Rounds to 15 significant digits: the cleaning applied before every floor,
// ceiling or truncation, so that representation noise does not move a
// result across a whole number.
double clean(double x) { return util::to_sig_digits(x, 15); }

// A digits argument: truncated, clamped to -400..400, NaN as 0.
int64_t digits_of(double d) {
  // NaN would fail both range tests below and reach the integer cast, which is undefined for it,
  // so it has to leave first.
  if (std::isnan(d)) return 0;
  // Truncation goes toward zero, so -2.9 digits means -2. The clamp keeps the cast in range and
  // loses nothing: 10^400 is already past the largest double.
  const double t = std::trunc(d);
  if (t < -400) return -400;
  if (t > 400) return 400;
  return static_cast<int64_t>(t);
}

// Infinities and NaN do not count as whole. power_fn and h_seriessum rely on this to decide
// whether a negative base may take an exponent.
bool is_whole(double x) { return std::isfinite(x) && std::trunc(x) == x; }

// --- Handler wrappers ----------------------------------------------------------

using Fn1 = Num (*)(double);
using Fn2 = Num (*)(double, double);

// F is a template argument rather than a captured value, so each instance is a plain function with
// the handler signature and can sit in the table directly.
template <Fn1 F>
Value unary(Args args, CallContext&) {
  const Num x = util::num(args, 0);
  if (!x) return util::finish(x.error());
  return util::finish(F(*x));
}

// Arguments are read left to right and the first error wins: if both are errors, the result is the
// one in argument 0 and F is not called.
template <Fn2 F>
Value binary(Args args, CallContext&) {
  const Num a = util::num(args, 0);
  if (!a) return util::finish(a.error());
  const Num b = util::num(args, 1);
  if (!b) return util::finish(b.error());
  return util::finish(F(*a, *b));
}

using Gathered = std::expected<std::vector<double>, CellError>;

// --- Sums and products ---------------------------------------------------------

double sum_of(const std::vector<double>& xs) { return quarn_core::sums::total(xs); }

// Gathering finishes before any addition, so an error among the arguments is returned instead of a
// partial sum.
Value h_sum(Args args, CallContext& ctx) {
  const Gathered xs = util::numbers(args, ctx.date_system());
  if (!xs) return util::finish(xs.error());
  return util::finish(sum_of(*xs));
}

Value h_percentof(Args args, CallContext& ctx) {
  // Both subspans below need their argument to exist; subspan past the end of a span is undefined
  // behaviour.
  if (args.size() < 2) return util::finish(CellError::Value);
  const Gathered part = util::numbers(args.subspan(0, 1), ctx.date_system());
  if (!part) return util::finish(part.error());
  const Gathered all = util::numbers(args.subspan(1, 1), ctx.date_system());
  if (!all) return util::finish(all.error());
  // The subset was gathered first, so its error takes precedence over one in the full data. A
  // total of exactly 0 becomes #DIV/0! before the division.
  const double whole = sum_of(*all);
  if (whole == 0) return util::finish(CellError::Div0);
  return util::finish(sum_of(*part) / whole);
}

Value h_sumsq(Args args, CallContext& ctx) {
  const Gathered xs = util::numbers(args, ctx.date_system());
  if (!xs) return util::finish(xs.error());
  // Squares go straight into the accumulator, so no second vector is needed; for 3 and 4 it
  // receives 9 and 16 and yields 25.
  quarn_core::sums::Sum s;
  for (double x : *xs) s.add(x * x);
  return util::finish(s.value());
}

Value h_product(Args args, CallContext& ctx) {
  const Gathered xs = util::numbers(args, ctx.date_system());
  if (!xs) return util::finish(xs.error());
  // Without this exit a call that finds no numbers would return the loop's starting value 1
  // instead of 0.
  if (xs->empty()) return util::finish(0.0);
  double p = 1;
  for (double x : *xs) p *= x;
  return util::finish(p);
}

// Walks all arrays in step, multiplying the cells at one position and adding the products: {1,2,3}
// with {4,5,6} gives 4 + 10 + 18 = 32. Every array must have the shape of the first, otherwise the
// result is #VALUE!; a single cell is not stretched to fit.
Num sumproduct(Args args) {
  if (args.empty()) return Err(CellError::Value);
  std::vector<util::ArrayView> views;
  views.reserve(args.size());
  for (const Arg& a : args) views.emplace_back(a.value);
  const std::size_t rows = views.front().rows();
  const std::size_t cols = views.front().cols();
  for (const util::ArrayView& v : views)
    if (v.rows() != rows || v.cols() != cols) return Err(CellError::Value);
  // A shape that claims more cells than the array holds (arrays read from
  // files are taken as written) is refused rather than walked.
  if (cols != 0 && rows > views.front().data().size() / cols) return Err(CellError::Value);
  quarn_core::sums::Sum total(0.0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      double prod = 1;
      // The loop does not stop once prod is 0, because a later array may hold an error at the same
      // position and that error must still be returned. With several errors, the first in row
      // order wins, then the earlier argument.
      for (const util::ArrayView& v : views) {
        const Value* e = v.at(r, c);
        if (e == nullptr) {
          prod = 0;
        } else if (e->is_number()) {
          prod *= e->as_number();
        } else if (e->is_error()) {
          // An error ends the whole call, even where another array has already made the product 0.
          return Err(e->as_error());
        } else if (e->is_text() && v.single()) {
          // Text counts as 0 inside a larger array but is refused as a lone value, so the same
          // text can give 0 or #VALUE! depending on the shape of its argument.
          return Err(CellError::Value);
        } else {
          prod = 0;  // text inside a range, logicals, empty cells
        }
      }
      total.add(prod);
    }
  }
  const double sum = total.value();
  // The products or their sum can overflow even when every input is finite; that is reported as
  // #NUM!.
  if (!std::isfinite(sum)) return Err(CellError::Num);
  return sum;
}

Value h_sumproduct(Args args, CallContext&) { return util::finish(sumproduct(args)); }

// SUMX2MY2 and its siblings: cells paired by position in row-major order;
// only the cell counts have to agree.
using PairTerm = double (*)(double, double);

double sumx2my2(double x, double y) { return x * x - y * y; }
double sumx2py2(double x, double y) { return x * x + y * y; }
double sumxmy2(double x, double y) { return (x - y) * (x - y); }

// Shared loop behind the three paired sums; only the term differs. For x = 3 and y = 2 the terms
// are 5, 13 and 1 for sumx2my2, sumx2py2 and sumxmy2.
Num pair_sum(Args args, PairTerm term) {
  if (args.size() < 2) return Err(CellError::Value);
  const util::ArrayView xs(args[0].value);
  const util::ArrayView ys(args[1].value);
  const std::span<const Value> a = xs.data();
  const std::span<const Value> b = ys.data();
  // Comparing counts rather than shapes lets a 1 x 6 row pair with a 2 x 3 block. Unequal counts
  // give #N/A, where sumproduct answers #VALUE! for unequal shapes.
  if (a.size() != b.size()) return Err(CellError::NA);
  quarn_core::sums::Sum total(0.0);
  bool any = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Errors are tested on both sides before the number test, so an error opposite text is still
    // returned. At one position the x side is reported first.
    if (a[i].is_error()) return Err(a[i].as_error());
    if (b[i].is_error()) return Err(b[i].as_error());
    // A pair counts only when both cells are numbers. Otherwise the whole pair is dropped, so a
    // number facing text adds nothing, not even its own square.
    if (a[i].is_number() && b[i].is_number()) {
      total.add(term(a[i].as_number(), b[i].as_number()));
      any = true;
    }
  }
  // The flag tells a genuine sum of 0 from having had no numeric pair at all; only the latter is
  // #DIV/0!.
  if (!any) return Err(CellError::Div0);
  const double sum = total.value();
  if (!std::isfinite(sum)) return Err(CellError::Num);
  return sum;
}

template <PairTerm T>
Value h_pair(Args args, CallContext&) {
  return util::finish(pair_sum(args, T));
}

// --- Rounding ------------------------------------------------------------------

Num round_fn(double x, double digits) { return util::round_half_away(x, digits_of(digits)); }
// The flag true means away from zero, not upward: round_dir works on the magnitude, so -2.1 at 0
// digits becomes -3.
Num roundup_fn(double x, double digits) { return round_dir(x, digits_of(digits), true); }

// ROUNDDOWN and TRUNC (whose digits default to 0).
Value h_rounddown(Args args, CallContext&) {
  const Num x = util::num(args, 0);
  if (!x) return util::finish(x.error());
  // The default matters for TRUNC, whose table row allows a single argument; ROUNDDOWN's row
  // demands two.
  const Num d = util::opt_num(args, 1, 0);
  if (!d) return util::finish(d.error());
  return util::finish(round_dir(*x, digits_of(*d), false));
}

Num mround_fn(double x, double multiple) {
  // A zero on either side returns 0 before the sign test and the division, so MROUND(0, -3) is 0
  // rather than #NUM!, and a zero multiple never divides.
  if (x == 0 || multiple == 0) return 0.0;
  if ((x > 0) != (multiple > 0)) return Err(CellError::Num);
  // The signs agree here, so the quotient is positive and the multiple restores the sign: -10 and
  // -3 give 3.33, rounded to 3, times -3 = -9. The product is cleaned because a fractional
  // multiple can bring noise back in.
  return clean(util::round_half_away(x / multiple, 0) * multiple);
}

// Floor moves toward negative infinity, so -2.5 gives -3, where h_rounddown at 0 digits gives -2.
Num int_fn(double x) { return std::floor(x); }

// The whole number at or above |x| (cleaned), made even or odd away from
// zero.
Num even_odd(double x, bool odd) {
  // Works on the magnitude and restores the sign at the end, which makes the rounding go away from
  // zero on both sides. 1.5 becomes 2, which even_fn keeps and odd_fn raises to 3; -1.5 gives -2
  // and -3. Zero counts as even, so odd_fn(0) is 1.
  double m = std::ceil(clean(std::fabs(x)));
  const bool m_odd = std::fmod(m, 2.0) != 0;
  if (m_odd != odd) m += 1;
  return x < 0 ? -m : m;
}
Num even_fn(double x) { return even_odd(x, false); }
Num odd_fn(double x) { return even_odd(x, true); }

// --- Ceiling and floor to a multiple -------------------------------------------

// ceiling or floor of the cleaned quotient, times the multiple, cleaned.
double to_multiple(double x, double sig, bool up) {
  // Both cleanings are needed. In doubles 0.3 / 0.1 is 2.9999999999999996, which floor would take
  // to 2; cleaned it is 3. Then 3 * 0.1 is 0.30000000000000004, and the outer cleaning returns
  // 0.3. Callers must rule out a zero sig first.
  const double q = clean(x / sig);
  return clean((up ? std::ceil(q) : std::floor(q)) * sig);
}

// CEILING and ECMA.CEILING.
Num ceiling(double x, double sig) {
  // With a negative number the sign of sig picks the direction: -7 and 2 give a quotient of -3.5,
  // ceiling -3, result -6; -7 and -2 give 3.5, ceiling 4, result -8. A positive number with a
  // negative sig is refused.
  if (x == 0 || sig == 0) return 0.0;
  if (x > 0 && sig < 0) return Err(CellError::Num);
  return to_multiple(x, sig, true);
}

Num floor_fn(double x, double sig) {
  // The order of the tests matters: FLOOR(0, 0) is 0, and only a non-zero number with significance
  // 0 is #DIV/0!. ceiling returns 0 in both cases.
  if (x == 0) return 0.0;
  if (sig == 0) return Err(CellError::Div0);
  if (x > 0 && sig < 0) return Err(CellError::Num);
  return to_multiple(x, sig, false);
}

// The significance of the .MATH and .PRECISE members: an empty place in the
// call means the default 1, a reference to an empty cell means 0.
Num significance(Args args, std::size_t i) {
  // util::num alone could not supply the default, so the omitted case is separated first.
  if (!util::given(args, i)) return 1.0;
  return util::num(args, i);
}

template <bool Up>
Value h_math_round(Args args, CallContext&) {
  const Num x = util::num(args, 0);
  if (!x) return util::finish(x.error());
  const Num sig = significance(args, 1);
  if (!sig) return util::finish(sig.error());
  const Num mode = util::opt_num(args, 2, 0);
  if (!mode) return util::finish(mode.error());
  // The sign of the significance is dropped, so direction depends on Up, the sign of x and the
  // mode only.
  const double s = std::fabs(*sig);
  if (*x == 0 || s == 0) return util::finish(0.0);
  // A non-zero mode turns the direction round for negative numbers.
  const bool flip = *x < 0 && *mode != 0;
  // With significance 2, CEILING.MATH(-7) takes the ceiling of -3.5 and gives -6. A non-zero mode
  // makes Up != flip false, so the floor -4 gives -8. FLOOR.MATH swaps the same two results.
  return util::finish(to_multiple(*x, s, Up != flip));
}

// CEILING.PRECISE and ISO.CEILING (Up), FLOOR.PRECISE.
template <bool Up>
Value h_precise(Args args, CallContext&) {
  const Num x = util::num(args, 0);
  if (!x) return util::finish(x.error());
  const Num sig = significance(args, 1);
  if (!sig) return util::finish(sig.error());
  // There is no mode here, so the direction is fixed: for -4.3 and a significance of 2 or -2, the
  // Up instance gives -4 and the other gives -6.
  const double s = std::fabs(*sig);
  if (*x == 0 || s == 0) return util::finish(0.0);
  return util::finish(to_multiple(*x, s, Up));
}

// --- Division ------------------------------------------------------------------

// The remainder of x / d truncated toward zero, as std::fmod gives it (the
// sign of x, also on a zero). Whole numbers of at most 53 bits divide
// exactly in integers, much faster than the library's general loop.
double truncated_remainder(double x, double d) {
  // Below 2^53 every whole number is held exactly by a double, so converting to int64_t and back
  // loses nothing. The divisor must not be 0, since integer remainder by zero is undefined; mod_fn
  // checks that before calling.
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (std::fabs(x) < kExact && std::fabs(d) < kExact && std::trunc(x) == x && std::trunc(d) == d) {
    const auto rem = static_cast<std::int64_t>(x) % static_cast<std::int64_t>(d);
    // An integer remainder has no negative zero, so the sign is copied from x to match std::fmod:
    // -6 and 3 give -0.0.
    return std::copysign(static_cast<double>(rem), x);
  }
  return std::fmod(x, d);
}

Num mod_fn(double x, double d) {
  if (d == 0) return Err(CellError::Div0);
  // This must come before the remainder is taken; it also turns a quotient that overflows to
  // infinity into #NUM!.
  if (std::fabs(x / d) >= kModQuotientLimit) return Err(CellError::Num);
  double r = truncated_remainder(x, d);
  // Moves the remainder from the sign of x to the sign of the divisor: -7 and 3 leave -1, plus 3 =
  // 2; 7 and -3 leave 1, minus 3 = -2. An exact division stays 0 and must not be shifted.
  if (r != 0 && ((r < 0) != (d < 0))) r += d;
  // The shift can round up to the divisor itself: -1e-20 and 3 give -1e-20 + 3, which is 3 in
  // doubles. A remainder has to be smaller than its divisor, so that case becomes 0.
  if (std::fabs(r) >= std::fabs(d)) return 0.0;
  return clean(r);
}

Num quotient_fn(double n, double d) {
  if (d == 0) return Err(CellError::Div0);
  // Cleaning first keeps a quotient just below a whole number from losing one: 0.3 / 0.1 gives 3,
  // not 2. Truncation is toward zero, so -7 / 2 gives -3.
  return std::trunc(clean(n / d));
}

Num abs_fn(double x) { return std::fabs(x); }
Num sign_fn(double x) {
  if (x > 0) return 1.0;
  if (x < 0) return -1.0;
  return x;  // 0, or NaN (finished as #NUM!)
}

// --- Powers, roots, logarithms -------------------------------------------------

Num power_fn(double x, double p) {
  // A zero base is settled here because std::pow would return 1 for 0^0 and infinity for a
  // negative power, where the results wanted are #NUM! and #DIV/0!.
  if (x == 0) {
    if (p == 0) return Err(CellError::Num);
    if (p < 0) return Err(CellError::Div0);
    return 0.0;
  }
  // A negative base has a real power only for whole exponents: (-8)^3 is -512, while (-8)^(1/3) is
  // #NUM! although a real cube root exists.
  if (x < 0 && !is_whole(p)) return Err(CellError::Num);
  return std::pow(x, p);
}

Num sqrt_fn(double x) {
  if (x < 0) return Err(CellError::Num);
  return std::sqrt(x);
}
Num sqrtpi_fn(double x) {
  if (x < 0) return Err(CellError::Num);
  return std::sqrt(x * kPi);
}
Num exp_fn(double x) { return std::exp(x); }
Num ln_fn(double x) {
  // Written as a negated comparison so that NaN, which fails every comparison, is refused together
  // with zero and negative numbers.
  if (!(x > 0)) return Err(CellError::Num);
  return std::log(x);
}
Num log10_fn(double x) {
  if (!(x > 0)) return Err(CellError::Num);
  return std::log10(x);
}

Value h_log(Args args, CallContext&) {
  const Num x = util::num(args, 0);
  if (!x) return util::finish(x.error());
  const Num b = util::opt_num(args, 1, 10);
  if (!b) return util::finish(b.error());
  if (!(*x > 0) || !(*b > 0)) return util::finish(CellError::Num);
  // The logarithm of 1 is 0, so the general formula at the end would divide by zero.
  if (*b == 1) return util::finish(CellError::Div0);
  // The dedicated functions avoid the error of dividing two rounded logarithms: log(1000) /
  // log(10) comes out just below 3 in doubles, while log10(1000) is 3.
  if (*b == 10) return util::finish(std::log10(*x));
  if (*b == 2) return util::finish(std::log2(*x));
  return util::finish(std::log(*x) / std::log(*b));
}

// --- Trigonometry --------------------------------------------------------------

// The reciprocal and periodic functions refuse arguments whose period is
// lost in the representation.
bool trig_range(double x) { return std::fabs(x) < kTrigLimit; }

Num sin_fn(double x) {
  if (!trig_range(x)) return Err(CellError::Num);
  return std::sin(x);
}
Num cos_fn(double x) {
  if (!trig_range(x)) return Err(CellError::Num);
  return std::cos(x);
}
Num tan_fn(double x) {
  if (!trig_range(x)) return Err(CellError::Num);
  return std::tan(x);
}
Num sec_fn(double x) {
  if (!trig_range(x)) return Err(CellError::Num);
  // No zero test is needed: no double equals an odd multiple of pi/2, so the cosine is never
  // exactly 0. Near pi/2 the result is merely huge, about 1.6e16.
  return 1 / std::cos(x);
}
Num csc_fn(double x) {
  if (!trig_range(x)) return Err(CellError::Num);
  // Zero is the only double whose sine is exactly 0, since other multiples of pi cannot be
  // represented. This one test therefore covers every division by zero here.
  if (x == 0) return Err(CellError::Div0);
  return 1 / std::sin(x);
}
Num cot_fn(double x) {
  if (!trig_range(x)) return Err(CellError::Num);
  if (x == 0) return Err(CellError::Div0);
  return 1 / std::tan(x);
}
// The hyperbolic reciprocals have no period to lose: far out they settle
// at 0 and at 1 or -1.
Num sech_fn(double x) { return 1 / std::cosh(x); }
Num csch_fn(double x) {
  if (x == 0) return Err(CellError::Div0);
  return 1 / std::sinh(x);
}
Num coth_fn(double x) {
  if (x == 0) return Err(CellError::Div0);
  return 1 / std::tanh(x);
}
Num sinh_fn(double x) { return std::sinh(x); }
Num cosh_fn(double x) { return std::cosh(x); }
Num tanh_fn(double x) { return std::tanh(x); }
Num asinh_fn(double x) { return std::asinh(x); }
Num atan_fn(double x) { return std::atan(x); }
Num asin_fn(double x) {
  if (!(std::fabs(x) <= 1)) return Err(CellError::Num);
  return std::asin(x);
}
Num acos_fn(double x) {
  if (!(std::fabs(x) <= 1)) return Err(CellError::Num);
  return std::acos(x);
}
Num acosh_fn(double x) {
  if (!(x >= 1)) return Err(CellError::Num);
  return std::acosh(x);
}
Num atanh_fn(double x) {
  if (!(std::fabs(x) < 1)) return Err(CellError::Num);
  // Uses (1 + x) / (1 - x) = 1 + 2x / (1 - x). Passing only the second part to log1p keeps small
  // arguments accurate, where forming 1 + x would lose their digits. For 0.5 this is 0.5 * ln 3,
  // about 0.549.
  return 0.5 * std::log1p(2 * x / (1 - x));
}
Num acoth_fn(double x) {
  if (!(std::fabs(x) > 1)) return Err(CellError::Num);
  // For x below -1 numerator and denominator are both negative, so the quotient stays positive: x
  // = -2 gives 0.5 * ln(1/3), about -0.549.
  return 0.5 * std::log((1 + x) / (x - 1));
}
// Subtracting from pi/2 gives one continuous branch between 0 and pi. For -1 the result is 3 * pi
// / 4, whereas atan(1 / x) would give -pi / 4 and fail at 0.
Num acot_fn(double x) { return kPi / 2 - std::atan(x); }
Num atan2_fn(double x, double y) {
  if (x == 0 && y == 0) return Err(CellError::Div0);
  // The worksheet order is x then y, the reverse of std::atan2, so the swap is deliberate:
  // ATAN2(0, 1) is pi / 2.
  return std::atan2(y, x);
}
Num degrees_fn(double x) { return x * 180 / kPi; }
Num radians_fn(double x) { return x * kPi / 180; }

Value h_pi(Args, CallContext&) { return util::finish(kPi); }

// --- Counting ------------------------------------------------------------------

Num fact_fn(double x) {
  const double n = std::trunc(x);
  // 170! is the largest factorial a double can hold. Truncation comes first, so 170.9 is accepted
  // and -0.5 counts as 0, giving 1. The negated form also refuses NaN.
  if (!(n >= 0 && n <= 170)) return Err(CellError::Num);
  double p = 1;
  for (double f = 2; f <= n; f += 1) p *= f;
  return p;
}

Num factdouble_fn(double x) {
  const double n = std::trunc(x);
  // -1 is allowed and gives 1, the empty product, as 0 does. The upper bound keeps the product
  // within the double range.
  if (!(n >= -1 && n <= 300)) return Err(CellError::Num);
  double p = 1;
  // Steps down by 2, so the factors keep the parity of n: 7 gives 7 * 5 * 3 = 105.
  for (double f = n; f > 1; f -= 2) p *= f;
  return p;
}

// C(n, k) for whole 0 <= k <= n: the multiplicative formula over the smaller
// side, or log-gamma when that side has more than ten million factors.
Num binomial(double n, double k) {
  // C(n, k) equals C(n, n - k), so the smaller side gives the fewest factors. If n and k are both
  // infinite, n - k is NaN; the next test refuses that and any infinite n.
  const double kk = std::min(k, n - k);
  if (!std::isfinite(n) || !std::isfinite(kk)) return Err(CellError::Num);
  if (kk > kBinomialLoopLimit)
    return std::exp(special::ln_gamma(n + 1) - special::ln_gamma(kk + 1) - special::ln_gamma(n - kk + 1));
  double r = 1;
  for (double i = 1; i <= kk; i += 1) {
    // After step i, r is C(n - kk + i, i), so multiplying before dividing keeps every step a whole
    // number. C(5, 3) uses kk = 2: 1 * 4 / 1 = 4, then 4 * 5 / 2 = 10. Since kk is the smaller
    // side, each step at least doubles r, so a long loop overflows and leaves after about a
    // thousand steps.
    r = r * (n - kk + i) / i;
    if (!std::isfinite(r)) return Err(CellError::Num);
  }
  // Removes rounding drift while a double can still hold fractions. Just above this bound, from
  // 2^53 on, every double is whole and rounding would change nothing.
  if (r < 9e15) r = std::round(r);
  return r;
}

Num combin_fn(double a, double b) {
  const double n = std::trunc(a);
  const double k = std::trunc(b);
  // binomial requires whole 0 <= k <= n, and this test establishes it after truncation, so
  // COMBIN(5.9, 2.9) is C(5, 2) = 10.
  if (!(n >= 0 && k >= 0) || n < k) return Err(CellError::Num);
  return binomial(n, k);
}

Num combina_fn(double a, double b) {
  const double n = std::trunc(a);
  const double k = std::trunc(b);
  if (!(n >= 0 && k >= 0)) return Err(CellError::Num);
  // Nothing can be chosen from an empty set. The case of both being 0 passes on to the next test
  // and gives 1.
  if (n == 0 && k > 0) return Err(CellError::Num);
  if (k == 0) return 1.0;
  // Choosing k of n with repetition equals choosing k of n + k - 1 without: 3 and 2 give C(4, 2) =
  // 6. The test for k == 0 must stay above, because n = 0 would make the first argument -1.
  return binomial(n + k - 1, k);
}

Num permut_fn(double a, double b) {
  const double n = std::trunc(a);
  const double k = std::trunc(b);
  if (!(n >= 0 && k >= 0) || n < k || !std::isfinite(n)) return Err(CellError::Num);
  // Every factor but the last is at least 2, so the product overflows within
  // about a thousand factors: the loop is short for any finite n.
  double p = 1;
  // Multiplies n, n - 1 and so on for k factors: 5 and 3 give 5 * 4 * 3 = 60. With k = 0 the loop
  // does not run and the result is 1.
  for (double i = 0; i < k; i += 1) {
    p *= n - i;
    if (!std::isfinite(p)) return Err(CellError::Num);
  }
  return p;
}

Num permutationa_fn(double a, double b) {
  const double n = std::trunc(a);
  const double k = std::trunc(b);
  if (!(n >= 0 && k >= 0)) return Err(CellError::Num);
  // Each of the k places can take any of n items, so 3 and 2 give 9. std::pow returns 1 for 0^0,
  // so two zeros give 1, unlike power_fn.
  return std::pow(n, k);
}

Value h_multinomial(Args args, CallContext& ctx) {
  const Gathered xs = util::numbers(args, ctx.date_system());
  if (!xs) return util::finish(xs.error());
  double s = 0;
  double prod = 1;
  for (double x : *xs) {
    const double a = std::trunc(x);
    if (!(a >= 0)) return util::finish(CellError::Num);
    s += a;
    // Builds the result as a product of binomials over the running sum instead of dividing
    // factorials, which would overflow far earlier. For 2 and 3: C(2, 2) = 1, then C(5, 3) = 10,
    // equal to 5! / (2! * 3!). The sum must include the current number before the call.
    const Num f = binomial(s, a);
    if (!f) return util::finish(f.error());
    prod *= *f;
    if (!std::isfinite(prod)) return util::finish(CellError::Num);
  }
  return util::finish(prod);
}

// The numbers of GCD and LCM as whole numbers in 0 <= t < 2^53, all checked
// before any arithmetic.
std::expected<std::vector<uint64_t>, CellError> integer_args(Args args, DateSystem ds) {
  const Gathered xs = util::numbers(args, ds);
  if (!xs) return Err(xs.error());
  std::vector<uint64_t> out;
  out.reserve(xs->size());
  for (double x : *xs) {
    const double t = std::trunc(x);
    // The negated test refuses NaN as well, so the cast below only sees values in the range of
    // uint64_t. A fraction between -1 and 0 truncates to zero and is accepted as 0.
    if (!(t >= 0 && t < util::kTwo53)) return Err(CellError::Num);
    out.push_back(static_cast<uint64_t>(t));
  }
  return out;
}

uint64_t gcd_u64(uint64_t a, uint64_t b) {
  // Euclid's algorithm: for 12 and 18 the pairs run (12, 18), (18, 12), (12, 6), (6, 0), giving 6.
  // If a is smaller, the first round just swaps them. A zero on either side returns the other
  // number.
  while (b != 0) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

Value h_gcd(Args args, CallContext& ctx) {
  const auto xs = integer_args(args, ctx.date_system());
  if (!xs) return util::finish(xs.error());
  // 0 is the neutral start because gcd(0, x) is x. If there are no numbers, or all are 0, the
  // result is 0.
  uint64_t g = 0;
  for (uint64_t x : *xs) g = gcd_u64(g, x);
  return util::finish(static_cast<double>(g));
}

Value h_lcm(Args args, CallContext& ctx) {
  const auto xs = integer_args(args, ctx.date_system());
  if (!xs) return util::finish(xs.error());
  constexpr uint64_t kLimit = (uint64_t{1} << 53) - 1;  // largest allowed result
  uint64_t l = 1;
  // Zeros are looked for in a pass of their own. A zero anywhere makes the result 0, even where
  // the other numbers would have exceeded the limit, and the divisions by c below never meet a
  // zero.
  for (uint64_t c : *xs) {
    if (c == 0) return util::finish(0.0);
  }
  for (uint64_t c : *xs) {
    // Dividing by the common divisor before multiplying keeps the values small: with l = 4 and c =
    // 6 the divisor is 2, q is 2 and the new l is 12.
    const uint64_t q = l / gcd_u64(l, c);
    // c * q >= 2^53, tested without forming the product.
    if (q > kLimit / c) return util::finish(CellError::Num);
    l = c * q;
  }
  return util::finish(static_cast<double>(l));
}

// --- Random numbers ------------------------------------------------------------

Value h_rand(Args, CallContext& ctx) { return util::finish(ctx.random()); }

Value h_randbetween(Args args, CallContext& ctx) {
  const Num bottom = util::num(args, 0);
  if (!bottom) return util::finish(bottom.error());
  const Num top = util::num(args, 1);
  if (!top) return util::finish(top.error());
  // The bounds move inward to whole numbers, so 1.2 to 1.8 becomes 2 to 1, an empty interval, and
  // gives #NUM!.
  const double lo = std::ceil(*bottom);
  const double hi = std::floor(*top);
  if (!(lo <= hi)) return util::finish(CellError::Num);  // no random number is drawn
  const double r = ctx.random();
  // std::clamp does not remove NaN, so it has to be caught before the next line.
  if (std::isnan(r)) return util::finish(CellError::Num);
  const double u = std::clamp(r, 0.0, 1.0);
  // Stretches 0..1 over hi - lo + 1 equal steps: for 1 to 6, u = 0.5 gives 1 + floor(3) = 4. At u
  // = 1 the formula yields 7, which the outer minimum brings back to 6.
  return util::finish(std::min(lo + std::floor(u * (hi - lo + 1)), hi));
}

// --- Series --------------------------------------------------------------------

Value h_seriessum(Args args, CallContext&) {
  const Num x = util::num(args, 0);
  if (!x) return util::finish(x.error());
  const Num n = util::num(args, 1);
  if (!n) return util::finish(n.error());
  const Num m = util::num(args, 2);
  if (!m) return util::finish(m.error());
  // Checked only after x, n and m have been read, so an error in one of those takes precedence
  // over the missing coefficients.
  if (args.size() < 4) return util::finish(CellError::Value);
  const util::ArrayView coeffs(args[3].value);
  double sum = 0;
  std::size_t i = 0;
  for (const Value& c : coeffs.data()) {
    if (c.is_error()) return util::finish(c.as_error());
    // Coefficients are strict: an empty cell, text or a logical is #VALUE!, unlike in sumproduct,
    // where such cells inside an array count as 0.
    if (!c.is_number()) return util::finish(CellError::Value);
    // The exponent is computed from the index each time rather than by repeated addition, so
    // rounding does not build up. With x = 2, n = 0, m = 1 and coefficients 1, 2, 3 the sum is 1 +
    // 4 + 12 = 17.
    const double e = *n + static_cast<double>(i) * *m;
    ++i;
    // Follows the zero-base rules of power_fn: a negative exponent is #DIV/0! and 0^0 is #NUM!.
    // This holds even if the coefficient is 0.
    if (*x == 0) {
      if (e < 0) return util::finish(CellError::Div0);
      if (e == 0) return util::finish(CellError::Num);
      continue;  // the term is 0
    }
    if (*x < 0 && !is_whole(e)) return util::finish(CellError::Num);
    const double pw = std::pow(*x, e);
    // An overflowing power is refused before the multiplication, so a coefficient of 0 cannot turn
    // infinity into NaN.
    if (!std::isfinite(pw)) return util::finish(CellError::Num);
    sum += pw * c.as_number();
  }
  return util::finish(sum);
}

// --- Delegating handlers -------------------------------------------------------

template <Outcome (*F)(Args)>
Value delegate(Args args, CallContext&) {
  // For functions in other modules that read their own arguments and need nothing from the
  // context; only the conversion to a Value is left to do.
  return util::finish(F(args));
}

// Criteria read date texts in the workbook's date system.
template <Outcome (*F)(Args, DateSystem)>
Value dated(Args args, CallContext& ctx) {
  return util::finish(F(args, ctx.date_system()));
}

// The same for a handler that looks up what the calculation's memo keeps.
template <Outcome (*F)(Args, DateSystem, lookups::Memo*)>
Value dated_with_memo(Args args, CallContext& ctx) {
  // The targets declare the memo as an optional pointer defaulting to nullptr. sumif and averageif
  // have no such parameter, so their rows use dated instead.
  return util::finish(F(args, ctx.date_system(), ctx.lookup_memo()));
}

// --- The table -----------------------------------------------------------------

// This table's order of the fields, MathTrig unless said otherwise.
FnSpec row(std::string_view name, std::string_view signature, std::string_view description,
           std::vector<uint8_t> kinds, std::size_t min_args, std::size_t max_args, Handler handler,
           Category category = Category::MathTrig, bool is_volatile = false) {
  // make_spec wants the kinds second, while the rows below read better with them after the texts.
  // Name, signature and description are all string_view, so a swapped pair would still compile.
  return make_spec(name, std::move(kinds), signature, description, min_args, max_args, handler, category,
                   is_volatile);
}

// A row of one number computed by F: its handler is unary<F>, and `number`
// is F itself.
template <Fn1 F>
FnSpec number_row(std::string_view name, std::string_view signature, std::string_view description) {
  // One kind code and exactly one argument fit the Fn1 signature. The handler and the bare
  // function come from the same F, so the two cannot drift apart.
  FnSpec s = row(name, signature, description, {1}, 1, 1, unary<F>);
  s.number = F;
  return s;
}

// A target range, then (criteria range, criterion) pairs: 256 codes.
std::vector<uint8_t> target_then_pairs() {
  std::vector<uint8_t> k(kArgLimit, kWhole);
  // Position 0 is the target and each pair follows as range, criterion. Criteria therefore sit at
  // the even positions 2, 4, 6 and so on, and are the ones marked for lifting.
  for (std::size_t i = 2; i < kArgLimit; i += 2) k[i] = kLift;
  k.back() = kWhole;
  return k;
}

// (criteria range, criterion) pairs from the start: 256 codes.
std::vector<uint8_t> pairs_only() {
  std::vector<uint8_t> k(kArgLimit, kWhole);
  // Without a leading target the pairs start at position 0, so the criteria fall on the odd
  // positions 1, 3, 5 and so on.
  for (std::size_t i = 1; i < kArgLimit; i += 2) k[i] = kLift;
  return k;
}

}  // namespace

// Rounds the magnitude at the given decimal place, away from zero if `up` and toward it otherwise,
// then restores the sign. Zero and non-finite values return unchanged at once, which also keeps 0
// * infinity from arising below. Positive digits count places after the point, negative ones
// before it.
double round_dir(double x, int64_t digits, bool up) {
  if (x == 0 || !std::isfinite(x)) return x;
  const double a = clean(std::fabs(x));
  double mag = 0;
  if (digits >= 0) {
    const double p = std::pow(10.0, static_cast<double>(digits));
    const double scaled = a * p;
    // The requested place lies beyond the 17 or so significant digits of a double, so there is
    // nothing to round and x is returned untouched. This also catches a power of ten that
    // overflowed to infinity.
    if (!std::isfinite(scaled) || scaled >= 1e17) return x;
    const double r = clean(scaled);
    // 2.341 at 2 digits scales to 234.1; up gives 235 and 2.35, down gives 234 and 2.34. Dividing
    // by p is more accurate than multiplying by 0.01, which a double cannot hold exactly.
    mag = clean((up ? std::ceil(r) : std::floor(r)) / p);
  } else {
    const double p = std::pow(10.0, static_cast<double>(-digits));
    if (std::isinf(p)) {
      // A place beyond the double range: rounding down leaves 0, rounding
      // up overflows (never 0 times infinity).
      mag = up ? p : 0.0;
    } else {
      // 1234 at -2 digits scales to 12.34, giving 1300 up or 1200 down. Rounding up never drops a
      // non-zero number to 0: 3 at -2 digits scales to 0.03, whose ceiling 1 gives 100.
      const double scaled = a / p;
      if (!std::isfinite(scaled) || scaled >= 1e17) return x;
      const double q = clean(scaled);
      mag = (up ? std::ceil(q) : std::floor(q)) * p;
    }
  }
  return x < 0 ? -mag : mag;
}

// Builds the full table afresh on each call and returns it by value. Each row's argument limits
// must suit its handler, since several handlers use fixed positions.
std::vector<FnSpec> specs() {
  constexpr Category kStat = Category::Statistical;
  constexpr Category kCompat = Category::Compatibility;
  constexpr Category kMath = Category::MathTrig;
  std::vector<FnSpec> t;
  // Only saves reallocations while the table is filled; rows beyond this number are still added
  // correctly.
  t.reserve(87);
  t.push_back(row("SUM", "SUM(number1, [number2], ...)", "Adds all the numbers in the arguments.", {0}, 1, kAnyArgs,
                  h_sum));
  t.push_back(row("PERCENTOF", "PERCENTOF(data_subset, data_all)",
                  "The sum of a subset as a fraction of the sum of all the values.", {0}, 2, 2, h_percentof));
  t.push_back(row("SUMSQ", "SUMSQ(number1, [number2], ...)", "Adds the squares of the numbers.", {0}, 1, kAnyArgs,
                  h_sumsq));
  t.push_back(row("SUMPRODUCT", "SUMPRODUCT(array1, [array2], ...)",
                  "Multiplies matching elements of equally sized arrays and adds the products.", {0}, 1, kAnyArgs,
                  h_sumproduct));
  t.push_back(row("SUMX2MY2", "SUMX2MY2(array_x, array_y)", "Sums the differences of squares of matching elements.",
                  {0}, 2, 2, h_pair<sumx2my2>));
  t.push_back(row("SUMX2PY2", "SUMX2PY2(array_x, array_y)", "Sums the sums of squares of matching elements.", {0}, 2,
                  2, h_pair<sumx2py2>));
  t.push_back(row("SUMXMY2", "SUMXMY2(array_x, array_y)", "Sums the squared differences of matching elements.", {0},
                  2, 2, h_pair<sumxmy2>));
  t.push_back(row("PRODUCT", "PRODUCT(number1, [number2], ...)", "Multiplies all the numbers in the arguments.", {0},
                  1, kAnyArgs, h_product));
  t.push_back(row("ROUND", "ROUND(number, num_digits)",
                  "Rounds a number to a given number of digits, halves away from zero.", {1}, 2, 2,
                  binary<round_fn>));
  t.push_back(row("ROUNDUP", "ROUNDUP(number, num_digits)",
                  "Rounds a number away from zero to a given number of digits.", {1}, 2, 2, binary<roundup_fn>));
  t.push_back(row("ROUNDDOWN", "ROUNDDOWN(number, num_digits)",
                  "Rounds a number toward zero to a given number of digits.", {1}, 2, 2, h_rounddown));
  t.push_back(row("MROUND", "MROUND(number, multiple)", "Rounds a number to the nearest multiple.", {1}, 2, 2,
                  binary<mround_fn>));
  t.push_back(row("CEILING", "CEILING(number, significance)", "Rounds a number up to a multiple of significance.",
                  {1}, 2, 2, binary<ceiling>, kCompat));
  // Shares its handler with CEILING, so a change to `ceiling` affects both names. CEILING.PRECISE
  // and ISO.CEILING are paired in the same way through h_precise<true>.
  t.push_back(row("ECMA.CEILING", "ECMA.CEILING(number, significance)",
                  "Rounds a number up to a multiple of significance.", {1}, 2, 2, binary<ceiling>, kCompat));
  t.push_back(row("CEILING.MATH", "CEILING.MATH(number, [significance], [mode])",
                  "Rounds a number up to the nearest integer or multiple.", {1}, 1, 3, h_math_round<true>));
  t.push_back(row("CEILING.PRECISE", "CEILING.PRECISE(number, [significance])",
                  "Rounds a number toward positive infinity to a multiple.", {1}, 1, 2, h_precise<true>));
  t.push_back(row("ISO.CEILING", "ISO.CEILING(number, [significance])",
                  "Rounds a number toward positive infinity to a multiple.", {1}, 1, 2, h_precise<true>));
  t.push_back(row("FLOOR", "FLOOR(number, significance)", "Rounds a number down to a multiple of significance.", {1},
                  2, 2, binary<floor_fn>, kCompat));
  t.push_back(row("FLOOR.MATH", "FLOOR.MATH(number, [significance], [mode])",
                  "Rounds a number down to the nearest integer or multiple.", {1}, 1, 3, h_math_round<false>));
  t.push_back(row("FLOOR.PRECISE", "FLOOR.PRECISE(number, [significance])",
                  "Rounds a number toward negative infinity to a multiple.", {1}, 1, 2, h_precise<false>));
  t.push_back(number_row<int_fn>("INT", "INT(number)", "Rounds a number down to the nearest integer."));
  // Uses the handler of ROUNDDOWN; the difference lies in the minimum of one argument, which
  // brings the default of 0 digits into play.
  t.push_back(row("TRUNC", "TRUNC(number, [num_digits])", "Cuts off the fractional part of a number at the given digits.",
                  {1}, 1, 2, h_rounddown));
  t.push_back(row("MOD", "MOD(number, divisor)", "Remainder of a division, with the sign of the divisor.", {1}, 2, 2,
                  binary<mod_fn>));
  t.push_back(row("QUOTIENT", "QUOTIENT(numerator, denominator)", "Integer part of a division.", {1}, 2, 2,
                  binary<quotient_fn>));
  t.push_back(number_row<abs_fn>("ABS", "ABS(number)", "Absolute value of a number."));
  t.push_back(number_row<sign_fn>("SIGN", "SIGN(number)", "1 for positive, -1 for negative and 0 for zero."));
  t.push_back(number_row<sqrt_fn>("SQRT", "SQRT(number)", "Positive square root."));
  t.push_back(number_row<sqrtpi_fn>("SQRTPI", "SQRTPI(number)", "Square root of the number times pi."));
  t.push_back(row("POWER", "POWER(number, power)", "Raises a number to a power.", {1}, 2, 2, binary<power_fn>));
  t.push_back(number_row<exp_fn>("EXP", "EXP(number)", "e raised to the given power."));
  t.push_back(number_row<ln_fn>("LN", "LN(number)", "Natural logarithm."));
  t.push_back(row("LOG", "LOG(number, [base])", "Logarithm to the given base (10 by default).", {1}, 1, 2, h_log));
  t.push_back(number_row<log10_fn>("LOG10", "LOG10(number)", "Base-10 logarithm."));
  t.push_back(row("PI", "PI()", "The constant pi to 15 digits.", {1}, 0, 0, h_pi));
  // The trailing flag marks the function as volatile. The category has to be spelled out, though
  // it equals the default, because the flag comes after it.
  t.push_back(row("RAND", "RAND()", "A random number between 0 and 1, recalculated every time.", {1}, 0, 0, h_rand,
                  kMath, true));
  t.push_back(row("RANDBETWEEN", "RANDBETWEEN(bottom, top)", "A random integer between two bounds, inclusive.", {1},
                  2, 2, h_randbetween, kMath, true));
  t.push_back(number_row<fact_fn>("FACT", "FACT(number)", "Factorial of a number."));
  t.push_back(number_row<factdouble_fn>("FACTDOUBLE", "FACTDOUBLE(number)", "Double factorial of a number."));
  t.push_back(row("COMBIN", "COMBIN(number, number_chosen)", "Number of combinations without repetition.", {1}, 2, 2,
                  binary<combin_fn>));
  t.push_back(row("COMBINA", "COMBINA(number, number_chosen)", "Number of combinations with repetition.", {1}, 2, 2,
                  binary<combina_fn>));
  t.push_back(row("PERMUT", "PERMUT(number, number_chosen)", "Number of ordered selections without repetition.", {1},
                  2, 2, binary<permut_fn>, kStat));
  t.push_back(row("PERMUTATIONA", "PERMUTATIONA(number, number_chosen)",
                  "Number of ordered selections with repetition.", {1}, 2, 2, binary<permutationa_fn>, kStat));
  t.push_back(row("GCD", "GCD(number1, [number2], ...)", "Greatest common divisor of integers.", {0}, 1, kAnyArgs,
                  h_gcd));
  t.push_back(row("LCM", "LCM(number1, [number2], ...)", "Least common multiple of integers.", {0}, 1, kAnyArgs,
                  h_lcm));
  t.push_back(number_row<even_fn>("EVEN", "EVEN(number)", "Rounds away from zero to the nearest even integer."));
  t.push_back(number_row<odd_fn>("ODD", "ODD(number)", "Rounds away from zero to the nearest odd integer."));
  t.push_back(number_row<sin_fn>("SIN", "SIN(number)", "Sine of an angle in radians."));
  t.push_back(number_row<cos_fn>("COS", "COS(number)", "Cosine of an angle in radians."));
  t.push_back(number_row<tan_fn>("TAN", "TAN(number)", "Tangent of an angle in radians."));
  t.push_back(number_row<asin_fn>("ASIN", "ASIN(number)", "Arcsine in radians."));
  t.push_back(number_row<acos_fn>("ACOS", "ACOS(number)", "Arccosine in radians."));
  t.push_back(number_row<atan_fn>("ATAN", "ATAN(number)", "Arctangent in radians."));
  t.push_back(row("ATAN2", "ATAN2(x_num, y_num)", "Angle of the point (x, y) from the x-axis in radians.", {1}, 2, 2,
                  binary<atan2_fn>));
  t.push_back(number_row<sinh_fn>("SINH", "SINH(number)", "Hyperbolic sine."));
  t.push_back(number_row<cosh_fn>("COSH", "COSH(number)", "Hyperbolic cosine."));
  t.push_back(number_row<tanh_fn>("TANH", "TANH(number)", "Hyperbolic tangent."));
  t.push_back(number_row<asinh_fn>("ASINH", "ASINH(number)", "Inverse hyperbolic sine."));
  t.push_back(number_row<acosh_fn>("ACOSH", "ACOSH(number)", "Inverse hyperbolic cosine."));
  t.push_back(number_row<atanh_fn>("ATANH", "ATANH(number)", "Inverse hyperbolic tangent."));
  t.push_back(number_row<cot_fn>("COT", "COT(number)", "Cotangent of an angle in radians."));
  t.push_back(number_row<coth_fn>("COTH", "COTH(number)", "Hyperbolic cotangent."));
  t.push_back(number_row<csc_fn>("CSC", "CSC(number)", "Cosecant of an angle in radians."));
  t.push_back(number_row<csch_fn>("CSCH", "CSCH(number)", "Hyperbolic cosecant."));
  t.push_back(number_row<sec_fn>("SEC", "SEC(number)", "Secant of an angle in radians."));
  t.push_back(number_row<sech_fn>("SECH", "SECH(number)", "Hyperbolic secant."));
  t.push_back(number_row<acot_fn>("ACOT", "ACOT(number)", "Arccotangent in radians (0 to pi)."));
  t.push_back(number_row<acoth_fn>("ACOTH", "ACOTH(number)", "Inverse hyperbolic cotangent."));
  t.push_back(number_row<degrees_fn>("DEGREES", "DEGREES(angle)", "Converts radians to degrees."));
  t.push_back(number_row<radians_fn>("RADIANS", "RADIANS(angle)", "Converts degrees to radians."));
  t.push_back(row("ROMAN", "ROMAN(number, [form])", "Converts a number to Roman numerals in one of five styles.", {1},
                  1, 2, delegate<roman_base::roman>));
  t.push_back(row("ARABIC", "ARABIC(text)", "Converts Roman numerals to a number.", {1}, 1, 1,
                  delegate<roman_base::arabic>));
  t.push_back(row("BASE", "BASE(number, radix, [min_length])", "Writes a number in another base, padded with zeros.",
                  {1}, 2, 3, delegate<roman_base::base>));
  t.push_back(row("DECIMAL", "DECIMAL(text, radix)", "Reads text in a given base as a number.", {1}, 2, 2,
                  delegate<roman_base::decimal>));
  t.push_back(row("MMULT", "MMULT(array1, array2)", "Matrix product of two arrays.", {0}, 2, 2,
                  delegate<matrix::mmult>));
  t.push_back(row("MDETERM", "MDETERM(array)", "Determinant of a square matrix.", {0}, 1, 1,
                  delegate<matrix::mdeterm>));
  t.push_back(row("MINVERSE", "MINVERSE(array)", "Inverse of a square matrix.", {0}, 1, 1,
                  delegate<matrix::minverse>));
  t.push_back(row("MUNIT", "MUNIT(dimension)", "Identity matrix of the given size.", {1}, 1, 1,
                  delegate<matrix::munit>));
  // The kinds go by position: the three scalars x, n and m share one code, and the coefficients,
  // which the handler walks as an array, have another.
  t.push_back(row("SERIESSUM", "SERIESSUM(x, n, m, coefficients)", "Sum of a power series.", {1, 1, 1, 0}, 4, 4,
                  h_seriessum));
  t.push_back(row("MULTINOMIAL", "MULTINOMIAL(number1, [number2], ...)",
                  "Ratio of the factorial of a sum to the product of factorials.", {0}, 1, kAnyArgs, h_multinomial));
  // The range and the optional sum range share a kind while the criterion between them has its
  // own, the same split that target_then_pairs builds for longer lists.
  t.push_back(row("SUMIF", "SUMIF(range, criteria, [sum_range])", "Adds the cells that meet a condition.", {0, 1, 0},
                  2, 3, dated<criteria::sumif>));
  t.push_back(row("SUMIFS", "SUMIFS(sum_range, criteria_range1, criteria1, ...)",
                  "Adds the cells that meet every condition.", target_then_pairs(), 3, kAnyArgs,
                  dated_with_memo<criteria::sumifs>));
  t.push_back(row("COUNTIF", "COUNTIF(range, criteria)", "Counts the cells that meet a condition.", {0, 1}, 2, 2,
                  dated_with_memo<criteria::countif>, kStat));
  // The minimum of 2 is one complete pair. The functions with a target in front need 3.
  t.push_back(row("COUNTIFS", "COUNTIFS(criteria_range1, criteria1, ...)",
                  "Counts the cells that meet every condition.", pairs_only(), 2, kAnyArgs,
                  dated_with_memo<criteria::countifs>, kStat));
  t.push_back(row("AVERAGEIF", "AVERAGEIF(range, criteria, [average_range])",
                  "Average of the cells that meet a condition.", {0, 1, 0}, 2, 3, dated<criteria::averageif>,
                  kStat));
  t.push_back(row("AVERAGEIFS", "AVERAGEIFS(average_range, criteria_range1, criteria1, ...)",
                  "Average of the cells that meet every condition.", target_then_pairs(), 3, kAnyArgs,
                  dated_with_memo<criteria::averageifs>, kStat));
  t.push_back(row("MAXIFS", "MAXIFS(max_range, criteria_range1, criteria1, ...)",
                  "Largest value among cells that meet every condition.", target_then_pairs(), 3, kAnyArgs,
                  dated_with_memo<criteria::maxifs>, kStat));
  t.push_back(row("MINIFS", "MINIFS(min_range, criteria_range1, criteria1, ...)",
                  "Smallest value among cells that meet every condition.", target_then_pairs(), 3, kAnyArgs,
                  dated_with_memo<criteria::minifs>, kStat));
  return t;
}

}  // namespace quarn_functions::math
