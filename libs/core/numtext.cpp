#include "core/numtext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace quarn_core::numtext {

namespace {

// Long enough for any fixed form with up to 30 decimals of a number below
// 1e15, and any scientific or shortest form.
constexpr std::size_t kBuf = 128;

std::string chars_fixed(double x, int decimals) {
  char buf[kBuf];
  auto r = std::to_chars(buf, buf + kBuf, x, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string chars_sci(double x, int decimals) {
  char buf[kBuf];
  auto r = std::to_chars(buf, buf + kBuf, x, std::chars_format::scientific, decimals);
  return std::string(buf, r.ptr);
}

// Shortest round-trip digits of a finite, non-zero number: the digits without
// sign or point, and the decimal exponent of the first digit.
struct Shortest {
  bool negative = false;
  std::string digits;
  int exp10 = 0;
};

template <typename F>
Shortest shortest(F x) {
  char buf[kBuf];
  auto r = std::to_chars(buf, buf + kBuf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  Shortest out;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    out.negative = true;
    ++i;
  }
  for (; i < s.size() && s[i] != 'e'; ++i)
    if (s[i] != '.') out.digits.push_back(s[i]);
  // s[i] == 'e', then a sign and the exponent digits.
  if (i < s.size()) ++i;
  bool neg_exp = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  int e = 0;
  for (; i < s.size(); ++i) e = e * 10 + (s[i] - '0');
  out.exp10 = neg_exp ? -e : e;
  return out;
}

// Digits d1 d2 ... with the first at 10^exp10, written in plain decimal
// notation; a whole number gets ".0".
std::string fixed_layout(const Shortest& s) {
  std::string out;
  if (s.negative) out.push_back('-');
  const int n = static_cast<int>(s.digits.size());
  if (s.exp10 < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.exp10 - 1), '0');
    out += s.digits;
  } else if (s.exp10 + 1 >= n) {
    out += s.digits;
    out.append(static_cast<std::size_t>(s.exp10 + 1 - n), '0');
    out += ".0";
  } else {
    const auto int_len = static_cast<std::size_t>(s.exp10 + 1);
    out.append(s.digits, 0, int_len);
    out.push_back('.');
    out.append(s.digits, int_len);
  }
  return out;
}

// "d[.ddd]e<exp>", with the exponent signed ("e+16") or not ("e16").
std::string exp_layout(const Shortest& s, bool plus_sign) {
  std::string out;
  if (s.negative) out.push_back('-');
  out.push_back(s.digits[0]);
  if (s.digits.size() > 1) {
    out.push_back('.');
    out.append(s.digits, 1);
  }
  out.push_back('e');
  if (s.exp10 < 0)
    out.push_back('-');
  else if (plus_sign)
    out.push_back('+');
  out += std::to_string(s.exp10 < 0 ? -s.exp10 : s.exp10);
  return out;
}

template <typename F>
std::string json_float(F x) {
  if (!std::isfinite(x)) return "null";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  Shortest s = shortest(x);
  // The first digit's exponent decides: 1e-5 <= |x| < 1e16 is plain.
  if (s.exp10 >= -5 && s.exp10 < 16) return fixed_layout(s);
  return exp_layout(s, true);
}

}  // namespace

std::string trim_decimal(std::string_view s) {
  if (s.find('.') == std::string_view::npos) return std::string(s);
  while (!s.empty() && s.back() == '0') s.remove_suffix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s == "-0") return "0";
  return std::string(s);
}

double round15(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  std::string t = chars_sci(x, 14);
  double r = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), r);
  // Only the numbers next to the largest finite one can round up past it;
  // reading the rounded text back gives infinity then, as a correctly
  // rounded reader would.
  if (res.ec == std::errc::result_out_of_range)
    return x < 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return r;
}

std::string sci_text(double x, int digits) {
  // Non-finite numbers have no scientific text; they show as "0" like the
  // General text does.
  if (!std::isfinite(x)) return "0";
  if (digits < 1) digits = 1;
  if (digits > 40) digits = 40;
  std::string t = chars_sci(x, digits - 1);
  const std::size_t e = t.find('e');
  std::string mantissa = trim_decimal(std::string_view(t).substr(0, e));
  int exp = 0;
  bool neg = false;
  std::size_t i = e + 1;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    neg = t[i] == '-';
    ++i;
  }
  for (; i < t.size(); ++i) exp = exp * 10 + (t[i] - '0');
  std::string out = std::move(mantissa);
  out += neg ? "E-" : "E+";
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
  return out;
}

std::string number_to_text(double x) {
  if (x == 0 || !std::isfinite(x)) return "0";
  const double m = std::fabs(x);
  // Whole numbers below 1e15 have at most 15 digits and print as they are;
  // formulas are full of them, so they skip the rounding below.
  if (m < 1e15 && x == std::trunc(x)) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(x)).ptr);
  }
  if (!(m >= 1e-9 && m < 1e15)) return sci_text(x, 15);
  if (round15(m) >= 1e15) return sci_text(x, 15);
  // The exponent comes from the decimal digits: a floating log10 rounds up
  // for some 15-digit values just below a power of ten and loses a digit.
  // The shortest digits differ from the exact exponent only for the double
  // next below a power of ten, which prints as that power either way.
  int d = 14 - shortest(m).exp10;
  if (d < 0) d = 0;
  if (d > 30) d = 30;
  return trim_decimal(chars_fixed(x, d));
}

namespace {
template <typename F>
std::string plain_float(F x) {
  if (!std::isfinite(x) || x == 0) return "0";
  std::string out = fixed_layout(shortest(x));
  if (out.ends_with(".0")) out.resize(out.size() - 2);
  return out;
}
}  // namespace

std::string plain_shortest(double x) {
  // From a thousandth to 10^15 the shortest digits that read back, laid out
  // positionally, are what to_chars writes in fixed notation (saved numbers
  // are mostly there, and this skips the layout).
  if (const double a = std::fabs(x); a >= 1e-3 && a < 1e15) {
    char buf[kBuf];
    // A whole number's shortest digits are its integer's (ids, counts),
    // printed without the search for them.
    const auto r = a == std::floor(a) ? std::to_chars(buf, buf + kBuf, static_cast<std::int64_t>(x))
                                      : std::to_chars(buf, buf + kBuf, x, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  return plain_float(x);
}

std::string plain_shortest_f32(float x) { return plain_float(x); }

std::string fixed_text(double x, int decimals) {
  if (!std::isfinite(x)) return "0";
  // The largest double has 309 whole digits.
  char buf[384];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, std::clamp(decimals, 0, 30));
  return std::string(buf, r.ptr);
}

std::string exp_shortest(double x) {
  if (!std::isfinite(x) || x == 0) return "0";
  return exp_layout(shortest(x), true);
}

std::string json_f64(double x) { return json_float(x); }

std::string json_f32(float x) { return json_float(x); }

// Like Rust's Debug form of f64: shortest digits, plain with ".0" on whole
// values for 1e-4 <= |x| < 1e16, otherwise exponent form without "+" and
// without ".0" ("1e16", "1e-7", "1.5e-7").
namespace {
template <typename F>
std::string debug_float(F x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  Shortest s = shortest(x);
  if (s.exp10 >= -4 && s.exp10 < 16) return fixed_layout(s);
  return exp_layout(s, false);
}
}  // namespace

std::string debug_f64(double x) { return debug_float(x); }

std::string debug_f32(float x) { return debug_float(x); }

std::optional<double> parse_decimal(std::string_view s) {
  // digits [ "." digits ] [ ("e" | "E") [ "+" | "-" ] digits ], with at least
  // one digit on one side of the point.
  std::size_t i = 0;
  const std::size_t int_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const std::size_t int_len = i - int_start;
  std::size_t frac_start = i, frac_len = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    frac_len = i - frac_start;
  }
  if (int_len + frac_len == 0) return std::nullopt;
  // Decimal exponent written after the digits, saturated far outside the
  // range of doubles.
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      ++i;
    }
    const std::size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
      ++i;
    }
    if (i == exp_start) return std::nullopt;
    if (neg) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;

  // At most 15 digits and a power of ten up to 10^22 are exact doubles, and
  // their product or quotient is rounded once: the nearest double, as
  // from_chars reads it (most numbers of a data file are read here).
  if (int_len + frac_len <= 15) {
    const int64_t scale = exp - static_cast<int64_t>(frac_len);
    if (scale >= -22 && scale <= 22) {
      static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      std::uint64_t m = 0;
      for (std::size_t k = 0; k < int_len; ++k) m = m * 10 + static_cast<std::uint64_t>(s[int_start + k] - '0');
      for (std::size_t k = 0; k < frac_len; ++k) m = m * 10 + static_cast<std::uint64_t>(s[frac_start + k] - '0');
      const auto x = static_cast<double>(m);
      return scale >= 0 ? x * kTens[scale] : x / kTens[-scale];
    }
  }

  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
  if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: underflow reads as 0, overflow as none. The magnitude is
  // the position of the first non-zero digit plus the exponent.
  int64_t mag = 0;
  bool found = false;
  for (std::size_t k = 0; k < int_len && !found; ++k)
    if (s[int_start + k] != '0') {
      mag = static_cast<int64_t>(int_len - k) - 1;
      found = true;
    }
  for (std::size_t k = 0; k < frac_len && !found; ++k)
    if (s[frac_start + k] != '0') {
      mag = -static_cast<int64_t>(k) - 1;
      found = true;
    }
  if (!found) return 0.0;
  if (mag + exp < 0) return 0.0;
  return std::nullopt;
}

}  // namespace quarn_core::numtext
