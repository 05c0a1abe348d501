/*
 * Turns the span of a chart's data into axis ends, a step, tick positions and tick labels.
 * nice_scale picks round ends for a linear axis, and fixed_scale lays the given ends or step over
 * that result, returning it unchanged when they cannot be used; log_scale works in powers of a
 * base. A log_base above 1 in the resulting Scale sends frac, ticks and label_step down their
 * logarithmic path. Fmt then writes a tick as text, using the step to choose the decimals of a
 * General label.
 */
#include "chart/axis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/numtext.h"
#include "core/unicode.h"
#include "numfmt/format.h"
#include "numfmt/parse_cache.h"

namespace quarn_chart::axis {

namespace {

namespace uc = quarn_core::unicode;

// Twice this is still a finite double, so the difference of two cleaned values cannot overflow.
constexpr double kLimit = 1e300;
constexpr std::size_t kMaxLabelChars = 40;
constexpr std::int64_t kMaxTickIntervals = 50;

Scale fallback() { return Scale{0, 1, 0.2}; }

// A double rounded to a signed 64-bit integer, saturating; NaN gives 0.
std::int64_t saturating_round(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // The literal is 2^63. Casting a double outside the integer's range is undefined, so both ends
  // are caught before the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

// Infinity becomes 0 and not the limit; only finite values are clamped.
double clean(double x) { return std::isfinite(x) ? std::clamp(x, -kLimit, kLimit) : 0.0; }

Scale nice_scale(double a, double b, bool include_zero) {
  a = clean(a);
  b = clean(b);
  double lo = std::min(a, b), hi = std::max(a, b);
  if (include_zero) {
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
  } else {
    // Zero joins the axis unless the data sits in a narrow band far from it. For 80 to 100 the
    // bound is 83.3, so the axis starts at 0; 90 to 100 keeps its 90. The next line mirrors this
    // for negative data.
    if (lo > 0 && (a == b || lo < 5 * hi / 6)) lo = 0;
    if (hi < 0 && (lo == hi || hi > 5 * lo / 6)) hi = 0;
  }
  if (lo == hi) return fallback();
  // The 5% margin goes only to an end that is not zero, so 0 to 100 becomes 0 to 105 and bars
  // still stand on the axis.
  const double m = (hi - lo) * 0.05;
  if (lo < 0) lo -= m;
  if (hi > 0) hi += m;
  const double range = hi - lo;
  if (!(std::isfinite(range) && range > 0)) return fallback();
  // The search starts a power of ten below an eighth of the range and takes the first of 1, 2, 5
  // that needs at most 8 intervals. For 0 to 105, p is 1; a step of 10 needs 11 intervals and 20
  // needs 6, so the axis runs from 0 to 120.
  const double p = std::floor(std::log10(range * 0.125));
  double step = range;
  bool found = false;
  for (int k = -1; k <= 2 && !found; ++k) {
    const double base = std::pow(10.0, p + k);
    for (double mult : {1.0, 2.0, 5.0}) {
      const double s = base * mult;
      if (!(std::isfinite(s) && s > 0)) continue;
      if (std::ceil(hi / s - 1e-9) - std::floor(lo / s + 1e-9) <= 8) {
        step = s;
        found = true;
        break;
      }
    }
  }
  double mn = std::floor(lo / step + 1e-9) * step;
  double mx = std::ceil(hi / step - 1e-9) * step;
  if (std::abs(mn) < step * 1e-9) mn = 0;
  if (std::abs(mx) < step * 1e-9) mx = 0;
  if (std::isfinite(mn) && std::isfinite(mx) && mn < mx) return Scale{mn, mx, step};
  return Scale{lo, hi, range};
}

Scale fixed_scale(const Scale& automatic, double a, double b, bool include_zero, const Fixed& fixed) {
  if (!fixed.any() || automatic.log_base > 1) return automatic;
  const auto usable = [](const std::optional<double>& v) {
    return v && std::isfinite(*v) && std::abs(*v) <= kLimit ? v : std::nullopt;
  };
  std::optional<double> lo = usable(fixed.min), hi = usable(fixed.max);
  // Ends that contradict each other are both dropped, but a fixed step still applies.
  if (lo && hi && !(*lo < *hi)) lo = hi = std::nullopt;
  const std::optional<double> major = usable(fixed.major).and_then(
      [](double m) { return m > 0 ? std::optional<double>(m) : std::nullopt; });
  Scale out = automatic;
  const double data_lo = std::min(clean(a), clean(b)), data_hi = std::max(clean(a), clean(b));
  // Whole steps from the fixed end that reach past the data on the other side.
  const auto steps = [](double length, double step) { return std::max(1.0, std::ceil(length / step - 1e-9)); };
  if (lo && hi) {
    out.min = *lo;
    out.max = *hi;
    out.step = major.value_or(nice_scale(*lo, *hi, false).step);
  } else if (lo) {
    const Scale free = nice_scale(*lo, std::max(data_hi, *lo), false);
    out.min = *lo;
    out.step = major.value_or(free.step);
    // With a fixed minimum of 10, data up to 95 and a step of 20, 85 / 20 rounds up to 5 steps and
    // the maximum is 110. Data wholly below the minimum still gets one step.
    out.max = *lo + steps(data_hi - *lo, out.step) * out.step;
  } else if (hi) {
    const Scale free = nice_scale(std::min(data_lo, *hi), *hi, include_zero);
    out.max = *hi;
    out.step = major.value_or(free.step);
    // Taking the lower of the two keeps a zero that include_zero brought in, even when the data
    // starts above it.
    out.min = *hi - steps(*hi - std::min(free.min, data_lo), out.step) * out.step;
  } else if (major) {
    // The automatic ends, a whole number of the file's steps apart.
    out.min = std::floor(automatic.min / *major + 1e-9) * *major;
    // An automatic axis of 0 to 120 with a step of 50 becomes 0 to 150.
    out.max = std::ceil(automatic.max / *major - 1e-9) * *major;
    out.step = *major;
  }
  // One unusable result gives up all the fixed settings together: a step of 1 over 0 to 120 would
  // need 120 intervals, past the 50 allowed.
  if (!(out.min < out.max) || !std::isfinite(out.max - out.min) || (out.max - out.min) / out.step > kMaxTickIntervals)
    out = automatic;
  return out;
}

float Scale::frac(double x) const {
  if (log_base > 1) {
    // Zero and negative values have no logarithm and are placed at the lower end.
    if (!(x > 0) || !std::isfinite(x) || !(min > 0) || !(max > min)) return 0;
    const double lo = std::log(min), len = std::log(max) - lo;
    if (!(std::isfinite(len) && len > 0)) return 0;
    return static_cast<float>(std::clamp((std::log(x) - lo) / len, -0.5, 1.5));
  }
  const double len = max - min;
  if (!std::isfinite(x) || !(std::isfinite(len) && len > 0)) return 0;
  // Values off the axis stay outside 0 to 1 but at most half an axis length away, which keeps
  // coordinates bounded.
  return static_cast<float>(std::clamp((x - min) / len, -0.5, 1.5));
}

std::optional<double> Scale::label_step() const {
  if (log_base > 1) return std::nullopt;
  return step;
}

Scale log_scale(double a, double b, double base) {
  const double lb = std::log(base);
  double lo = std::min(clean(a), clean(b)), hi = std::max(clean(a), clean(b));
  if (!(hi > 0)) return Scale{1, base, base, base};
  // With no positive low end the axis covers only the powers around the high one: 0 to 500 in base
  // 10 gives 100 to 1000.
  if (!(lo > 0)) lo = hi;
  double p0 = std::floor(std::log(lo) / lb + 1e-9), p1 = std::ceil(std::log(hi) / lb - 1e-9);
  // Data lying exactly on one power, such as 100, would leave no length, so the axis gets the next
  // power too.
  if (p1 <= p0) p1 = p0 + 1;
  // At most 50 powers between the ends.
  p0 = std::max(p0, p1 - static_cast<double>(kMaxTickIntervals));
  const double mn = std::pow(base, p0), mx = std::pow(base, p1);
  if (!(mn > 0 && std::isfinite(mx) && mn < mx)) return Scale{1, base, base, base};
  return Scale{mn, mx, base, base};
}

std::vector<double> Scale::ticks() const {
  if (log_base > 1) {
    std::vector<double> out;
    if (!(min > 0 && max > min)) return {min};
    // Repeated multiplication gathers rounding error, and the tolerance keeps the last power from
    // being lost to it.
    for (double t = min; t <= max * (1 + 1e-9) && out.size() <= static_cast<std::size_t>(kMaxTickIntervals);
         t *= log_base)
      out.push_back(t);
    return out;
  }
  const double len = max - min;
  if (!(std::isfinite(len) && len > 0 && std::isfinite(step) && step > 0)) return {min};
  // A fixed end need not be a whole multiple of the step: ticks count from
  // the lower end, up to the last that is not past the upper one.
  const std::int64_t n =
      std::clamp(saturating_round(std::floor(len / step + 1e-9)), std::int64_t{1}, kMaxTickIntervals);
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  for (std::int64_t i = 0; i <= n; ++i) {
    double t = static_cast<double>(i) * step + min;
    // A tick meant to be a multiple of the step is rebuilt as one, dropping the error of adding
    // min. Ticks 10, 30, 50 with step 20 are not multiples and stay as they are.
    if (const double whole = std::round(t / step) * step; std::abs(t - whole) < step * 1e-9) t = whole;
    if (std::abs(t) < step * 1e-9) t = 0;
    out.push_back(t);
  }
  return out;
}

Fmt Fmt::make(std::string_view code) {
  const std::string_view trimmed = uc::trim(code);
  if (trimmed.empty() || uc::eq_ignore_ascii_case(trimmed, "General"))
    return Fmt{quarn_numfmt::parse_cache::get("General"), true};
  return Fmt{quarn_numfmt::parse_cache::get(trimmed), false};
}

std::string Fmt::format_num(double value, std::optional<double> step) const {
  // Ticks of a scale over the largest numbers lie past the clamp of the
  // data; a label shows its own tick, not the clamp.
  double v = std::isfinite(value) ? value : 0.0;
  const bool usable_step = step && std::isfinite(*step) && *step > 0;
  // A value below a billionth of a step is rounding residue of the zero tick.
  if (usable_step && std::abs(v / *step) < 1e-9) {
    v = 0;
    if (general) return "0";
  }
  if (general) {
    if (v == 0) return "0";
    if (!usable_step || std::abs(v) >= 1e11 || std::abs(v) < 1e-9) return quarn_core::numtext::number_to_text(v);
    // A step of 0.2 gives one decimal and 0.05 gives two; a step of 20 gives -1, which is clamped
    // to none.
    const int d = std::clamp(static_cast<int>(-std::floor(std::log10(*step))), 0, 10);
    std::string text = quarn_core::numtext::fixed_text(v, d);
    const std::size_t body = text.find_first_not_of('-');
    // Rounding can leave only zeros, as in -0.00, and such a label is written as a plain 0.
    if (body == std::string::npos || text.find_first_not_of("0.", body) == std::string::npos) return "0";
    return text;
  }
  std::string text =
      quarn_numfmt::format_value(quarn_core::Value::number(v), format, quarn_core::date::DateSystem::D1900).text;
  // The cut is counted in characters but made at their byte length, so no multibyte character is
  // split.
  text.resize(uc::first_chars(text, kMaxLabelChars).size());
  return text;
}

}  // namespace quarn_chart::axis
