#pragma once
// Every exact text form of a number lives here; nothing else formats doubles.

#include <optional>
#include <string>
#include <string_view>

namespace quarn_core::numtext {

// The General text: at most 15 significant digits, "1E+15" outside the
// plain window, no trailing zeros.
std::string number_to_text(double x);
// Scientific text with n significant digits (n limited to 1..40), the
// mantissa trimmed and the exponent signed with at least two digits:
// "1.5E-10", "1E+100", "4.94065645841247E-324". Non-finite numbers give "0".
std::string sci_text(double x, int digits);
// Drops trailing zeros after a point and then a bare point; what is left as
// "-0" becomes "0" ("-0.000" gives "0"). A text without a point is kept.
std::string trim_decimal(std::string_view s);
// x rounded to 15 significant digits (zero and non-finite unchanged); the
// few numbers next to the largest finite one round up to infinity.
double round15(double x);

// JSON float: shortest round-trip digits, ".0" on whole values, fixed-point
// for magnitudes from 1e-5 to below 1e16, otherwise exponent form "1e+16",
// "1e-6", "1.5e-7". Non-finite numbers give "null"; -0 gives "-0.0".
std::string json_f64(double x);
// The same for a 32-bit float in its own shortest form.
std::string json_f32(float x);
// The debug form of a double in messages: shortest round-trip digits, plain
// with ".0" on whole values for magnitudes from 1e-4 to below 1e16
// ("2.5", "1.0", "0.0001"), otherwise exponent form without "+" or ".0"
// ("1e16", "1e-5", "1.5e-7"); "inf", "-inf", "NaN"; "-0.0" keeps its sign.
std::string debug_f64(double x);
// The same for a 32-bit float, from its own shortest digits ("0.1", "1e16").
std::string debug_f32(float x);

// Shortest round-trip digits written positionally, never with an exponent
// and without ".0" ("0.30000000000000004", "1000000000000000000000",
// "0.00000015"). Zero (either sign) gives "0"; non-finite numbers "0".
std::string plain_shortest(double x);
// The same for a 32-bit float from its own shortest digits (70.5f gives
// "70.5", 0.1f gives "0.1").
std::string plain_shortest_f32(float x);

// Fixed-point text with exactly `decimals` digits after the point (0 to
// 30), correctly rounded from the binary value, so exact halves go to the
// even digit ("10.2" for 10.25 at one decimal); a negative value keeps its
// sign ("-0.0"). Any finite number fits; non-finite numbers give "0".
std::string fixed_text(double x, int decimals);

// Shortest round-trip digits in exponent form with a signed exponent
// ("1e+15", "1.5e-7", "-2.5e+20"). Zero (either sign) and non-finite
// numbers give "0".
std::string exp_shortest(double x);

// Reads an unsigned decimal number: digits [. digits] [(e|E) [+|-] digits],
// with digits on at least one side of the point ("5.", ".5"). The grammar is
// checked first, then the text is converted (correctly rounded); underflow
// gives 0 ("1e-400"), overflow gives none ("1e400"), and so does any other
// text (signs, spaces, "inf").
std::optional<double> parse_decimal(std::string_view s);

}  // namespace quarn_core::numtext

namespace quarn_core::value {
using numtext::number_to_text;
using numtext::round15;
using numtext::sci_text;
using numtext::trim_decimal;
}  // namespace quarn_core::value
