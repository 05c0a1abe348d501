#pragma once
// Decimal helpers shared by every renderer: the reduction of a number to 15
// significant digits, rounding to a number of decimals on those digits (half
// away from zero), fixed-point texts and the width-limited General form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn_numfmt::decimal {

// d[0].d[1]...d[14] x 10^e. Zero, negative and non-finite numbers give 15
// zeros and exponent 0.
struct Digits {
  std::array<uint8_t, 15> d{};
  int32_t e = 0;
  friend bool operator==(const Digits&, const Digits&) = default;
};

struct SigDigits {
  std::vector<uint8_t> digits;
  int32_t exponent = 0;
};

struct FixedText {
  std::string integer;   // empty for a value below 1
  std::string fraction;  // exactly n digits
  friend bool operator==(const FixedText&, const FixedText&) = default;
};

// Positive finite x to exactly n significant digits (1 to 800), rounded to
// nearest with ties to even.
SigDigits significant_digits(double x, int n);
// x rounded to 15 significant digits; an exact halfway case rounds down.
Digits decimal_digits(double x);
// d1.d2...d15 x 10^e with n decimals, half away from zero on those digits.
FixedText fixed_from_digits(const Digits& digits, int32_t e, std::size_t n);
FixedText fixed(double x, std::size_t n);
// The General form of x in at most width characters; none when it does not fit.
std::optional<std::string> format_general_fit(double x, std::size_t width);

namespace detail {
// format_general_fit made from the 15 digits every time, which the function
// itself skips when the shortest decimal of x already is the form.
std::optional<std::string> format_general_fit_from_digits(double x, std::size_t width);
}  // namespace detail

}  // namespace quarn_numfmt::decimal
