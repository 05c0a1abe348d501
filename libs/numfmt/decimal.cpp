#include "numfmt/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quarn_numfmt::decimal {

namespace {

constexpr std::size_t kMaxDecimals = 400;
constexpr std::size_t kMaxZeroDecimals = 1600;

// Writes x in scientific form with `precision` decimals into buf; returns
// the digits (point removed) and the exponent. Exact: std::to_chars rounds
// the true binary value to nearest, ties to even.
template <std::size_t N>
std::size_t sci_digits(double x, int precision, char (&buf)[N], uint8_t* digits, int32_t& exponent) {
  const auto res = std::to_chars(buf, buf + N, x, std::chars_format::scientific, precision);
  std::size_t count = 0;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits[count++] = static_cast<uint8_t>(*p - '0');
  }
  int32_t ex = 0;
  bool neg = false;
  if (p < res.ptr) ++p;  // 'e'
  if (p < res.ptr && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  for (; p < res.ptr; ++p) ex = ex * 10 + (*p - '0');
  exponent = neg ? -ex : ex;
  return count;
}

// Rounds the 15 kept digits up by one unit in the last place.
void round_up(Digits& out) {
  int i = 14;
  while (i >= 0 && out.d[static_cast<std::size_t>(i)] == 9) {
    out.d[static_cast<std::size_t>(i)] = 0;
    --i;
  }
  if (i < 0) {
    out.d.fill(0);
    out.d[0] = 1;
    ++out.e;
  } else {
    ++out.d[static_cast<std::size_t>(i)];
  }
}

}  // namespace

SigDigits significant_digits(double x, int n) {
  n = std::clamp(n, 1, 800);
  SigDigits out;
  if (!(x > 0) || !std::isfinite(x)) {
    out.digits.assign(static_cast<std::size_t>(n), 0);
    return out;
  }
  char buf[840];
  out.digits.resize(static_cast<std::size_t>(n));
  sci_digits(x, n - 1, buf, out.digits.data(), out.exponent);
  return out;
}

Digits decimal_digits(double x) {
  Digits out;
  if (!(x > 0) || !std::isfinite(x)) return out;
  char buf[64];
  uint8_t d16[16];
  int32_t e16 = 0;
  sci_digits(x, 15, buf, d16, e16);
  std::copy(d16, d16 + 15, out.d.begin());
  out.e = e16;
  if (d16[15] < 5) return out;
  if (d16[15] > 5) {
    round_up(out);
    return out;
  }
  // A 16th digit of 5: only an exact halfway value keeps the truncated digits.
  auto tie_at = [&](int n) {
    const SigDigits s = significant_digits(x, n);
    if (s.exponent != e16 || s.digits[15] != 5) return false;
    return std::all_of(s.digits.begin() + 16, s.digits.end(), [](uint8_t d) { return d == 0; });
  };
  if (tie_at(30) && tie_at(800)) return out;
  uint8_t d15[15];
  int32_t e15 = 0;
  sci_digits(x, 14, buf, d15, e15);
  std::copy(d15, d15 + 15, out.d.begin());
  out.e = e15;
  return out;
}

FixedText fixed_from_digits(const Digits& digits, int32_t e, std::size_t n) {
  const std::size_t d = std::min(n, kMaxDecimals);
  const int64_t k = int64_t{e} + 1 + static_cast<int64_t>(d);
  std::string kept;
  if (k == 0) {
    if (digits.d[0] >= 5) kept = "1";
  } else if (k > 0 && k < 15) {
    const auto ku = static_cast<std::size_t>(k);
    kept.reserve(ku + 1);
    for (std::size_t i = 0; i < ku; ++i) kept.push_back(static_cast<char>('0' + digits.d[i]));
    if (digits.d[ku] >= 5) {
      std::size_t i = ku;
      while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
      if (i == 0) {
        kept.insert(kept.begin(), '1');
      } else {
        ++kept[i - 1];
      }
    }
  } else if (k >= 15) {
    kept.reserve(static_cast<std::size_t>(k));
    for (uint8_t v : digits.d) kept.push_back(static_cast<char>('0' + v));
    kept.append(static_cast<std::size_t>(k - 15), '0');
  }
  const std::size_t lead = std::min(kept.find_first_not_of('0'), kept.size());
  std::string_view rest = std::string_view(kept).substr(lead);
  FixedText out;
  if (rest.size() <= d) {
    out.fraction.assign(d - rest.size(), '0');
    out.fraction.append(rest);
  } else {
    out.integer.assign(rest.substr(0, rest.size() - d));
    out.fraction.assign(rest.substr(rest.size() - d));
  }
  if (n > kMaxDecimals) out.fraction.append(n - kMaxDecimals, '0');
  return out;
}

FixedText fixed(double x, std::size_t n) {
  if (x > 0 && std::isfinite(x)) {
    const Digits dg = decimal_digits(x);
    return fixed_from_digits(dg, dg.e, n);
  }
  FixedText out;
  out.fraction.assign(std::min(n, kMaxZeroDecimals), '0');
  return out;
}

namespace {

void trim_zeros(std::string& s) {
  while (!s.empty() && s.back() == '0') s.pop_back();
}

}  // namespace

namespace {

// The General form of a finite non-zero x when the shortest decimal that
// reads back as x has at most 15 significant digits and shows without an
// exponent and with no more decimals than the form starts trying: that
// decimal. The 15-digit rounding of x then gives exactly its digits (x lies
// within a sixth of a 15th-digit unit of it), so the first decimals tried
// keep them all and fit; anything else is left to the digits.
std::optional<std::string> shortest_general(double x, int64_t w) {
  const bool negative = x < 0;
  char buf[48];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed);
  if (res.ec != std::errc()) return std::nullopt;
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // The digits from the first non-zero one to the last, and the exponent.
  int64_t e = 0;
  std::size_t first = 0;  // in integer + fraction
  const std::size_t all = integer.size() + fraction.size();
  const auto digit = [&](std::size_t i) { return i < integer.size() ? integer[i] : fraction[i - integer.size()]; };
  while (first < all && digit(first) == '0') ++first;
  if (first == all) return std::nullopt;
  std::size_t last = all;
  while (digit(last - 1) == '0') --last;
  if (last - first > 15) return std::nullopt;
  e = static_cast<int64_t>(integer.size()) - 1 - static_cast<int64_t>(first);
  const int64_t s = negative ? 1 : 0;
  if (!(e >= -4 && std::max<int64_t>(e, 0) + s < w)) return std::nullopt;
  const int64_t start = std::clamp<int64_t>(w - std::max<int64_t>(e, 0) - s - 2, 0, int64_t{kMaxDecimals});
  if (static_cast<int64_t>(fraction.size()) > start) return std::nullopt;
  std::string out;
  if (negative) out.push_back('-');
  out.append(text);
  if (static_cast<int64_t>(out.size()) > w) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> format_general_fit(double x, std::size_t width) {
  if (std::isfinite(x) && x != 0) {
    const auto w = static_cast<int64_t>(std::min<std::size_t>(width, std::size_t{1} << 40));
    if (auto quick = shortest_general(x, w)) return quick;
  }
  return detail::format_general_fit_from_digits(x, width);
}

std::optional<std::string> detail::format_general_fit_from_digits(double x, std::size_t width) {
  if (!std::isfinite(x)) return std::nullopt;
  if (x == 0) {
    if (width >= 1) return std::string("0");
    return std::nullopt;
  }
  const bool negative = x < 0;
  const Digits dg = decimal_digits(std::fabs(x));
  const int64_t e = dg.e;
  const int64_t s = negative ? 1 : 0;
  const auto w = static_cast<int64_t>(std::min<std::size_t>(width, std::size_t{1} << 40));
  if (e >= -4 && std::max<int64_t>(e, 0) + s < w) {
    // Beyond 400 decimals only zeros follow, and trailing zeros are dropped,
    // so a wider start changes nothing but the work.
    const int64_t start = std::clamp<int64_t>(w - std::max<int64_t>(e, 0) - s - 2, 0, int64_t{kMaxDecimals});
    for (int64_t n = start; n >= 0; --n) {
      FixedText f = fixed_from_digits(dg, dg.e, static_cast<std::size_t>(n));
      trim_zeros(f.fraction);
      if (f.integer.empty() && f.fraction.empty()) break;  // too small: scientific
      std::string c;
      if (negative) c.push_back('-');
      c += f.integer.empty() ? std::string("0") : f.integer;
      if (!f.fraction.empty()) {
        c.push_back('.');
        c += f.fraction;
      }
      if (static_cast<int64_t>(c.size()) <= w) return c;
    }
  }
  for (int64_t m = std::min<int64_t>(w, 14); m >= 0; --m) {
    int64_t ex = e;
    FixedText f = fixed_from_digits(dg, 0, static_cast<std::size_t>(m));
    if (f.integer.size() > 1) {
      f = fixed_from_digits(dg, -1, static_cast<std::size_t>(m));
      ex = e + 1;
    }
    trim_zeros(f.fraction);
    std::string c;
    if (negative) c.push_back('-');
    c += f.integer;
    if (!f.fraction.empty()) {
      c.push_back('.');
      c += f.fraction;
    }
    c.push_back('E');
    c.push_back(ex < 0 ? '-' : '+');
    const int64_t mag = ex < 0 ? -ex : ex;
    if (mag < 10) c.push_back('0');
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, mag);
    c.append(buf, r.ptr);
    if (static_cast<int64_t>(c.size()) <= w) return c;
  }
  return std::nullopt;
}

}  // namespace quarn_numfmt::decimal
