#pragma once
// Every exact text form of a number lives here; nothing else formats doubles.

#include <optional>
#include <string>
#include <string_view>

namespace quarn_core::numtext {

// The General text: at most 15 significant digits, "1E+15" outside the
// plain window, no trailing zeros.
std::string number_to_text(double x);
// Scientific text with n significant digits: "1.5E-10", "1E+100".
std::string sci_text(double x, int digits);
// Drops trailing zeros after a point and a bare point; "-0" becomes "0".
std::string trim_decimal(std::string_view s);
// x rounded to 15 significant digits (zero and non-finite unchanged).
double round15(double x);

// JSON float: shortest round-trip digits, ".0" on whole values, fixed-point
// for magnitudes from 1e-5 to below 1e16, otherwise exponent form "1e+16",
// "1e-6". Non-finite numbers give "null".
std::string json_f64(double x);
// The same for a 32-bit float in its own shortest form.
std::string json_f32(float x);
// The debug form of a double in messages ("2.5", "1.0", "inf", "NaN").
std::string debug_f64(double x);
// The same for a 32-bit float, from its own shortest digits ("0.1", "1e16").
std::string debug_f32(float x);

// Reads a decimal number by the JSON/typed-input grammar first, then converts;
// underflow gives 0, overflow gives none. No leading/trailing junk allowed.
std::optional<double> parse_decimal(std::string_view s);

}  // namespace quarn_core::numtext

namespace quarn_core::value {
using numtext::number_to_text;
using numtext::round15;
using numtext::sci_text;
using numtext::trim_decimal;
}  // namespace quarn_core::value
