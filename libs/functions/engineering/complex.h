#pragma once
// COMPLEX and the IM functions: complex numbers written as text ("3+4i",
// "-2.5j"), read from their arguments and written back with the suffix
// they came with.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::engineering::complex {

// A complex value, real part then imaginary part.
struct Cx {
  double re = 0;
  double im = 0;

  static Cx add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
  static Cx sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
  static Cx mul(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
  // a / b by the conjugate of b; #NUM! when |b|^2 is 0.
  static std::expected<Cx, CellError> div(Cx a, Cx b);
  // The modulus, by hypot.
  static double abs(Cx z);
  // ln |z| + i arg z; #NUM! for 0.
  static std::expected<Cx, CellError> ln(Cx z);
  static Cx sin(Cx z);
  static Cx cos(Cx z);
  static Cx sinh(Cx z);
  static Cx cosh(Cx z);
};

// A complex argument read: its value and the suffix it was written with,
// 'i', 'j', or 0 for none (numbers, empty values, texts without one).
struct Parsed {
  Cx z;
  char suffix = 0;
};

using CxOutcome = std::expected<Parsed, CellError>;

// One value as a complex number: an array through its first element, empty
// 0, a number x + 0i, a logical #VALUE!, an error itself, a text by the
// complex grammar or #NUM!.
CxOutcome cx_of(const Value& v);
// cx_of of the argument at position i; a missing argument reads as 0.
CxOutcome cx_arg(std::span<const Arg> args, std::size_t i);
// A decimal literal (sign, digits with an optional point, exponent) with
// nothing else around it; none otherwise or when not finite.
std::optional<double> parse_real(std::string_view text);
// The text of re + im i with the suffix ('i' or 'j'): parts rounded to 15
// significant digits, "+" / "-" before the imaginary coefficient, no
// coefficient for 1 and -1, the real part alone when im is 0. #NUM! for a
// part that is not finite.
std::expected<std::string, CellError> fmt_complex(double re, double im, char suffix);
// x rounded to 15 significant digits.
double clean(double x);

// The functions of the same names.
util::Outcome complex(std::span<const Arg> args);
util::Outcome imabs(std::span<const Arg> args);
util::Outcome imaginary(std::span<const Arg> args);
util::Outcome imreal(std::span<const Arg> args);
util::Outcome imargument(std::span<const Arg> args);
util::Outcome imsub(std::span<const Arg> args);
util::Outcome imdiv(std::span<const Arg> args);
util::Outcome impower(std::span<const Arg> args);
util::Outcome imsum(std::span<const Arg> args);
util::Outcome improduct(std::span<const Arg> args);

// Reads argument 0, applies `op` and writes the result with the argument's
// suffix (i when it had none).
using UnaryOp = std::expected<Cx, CellError> (*)(Cx);
util::Outcome im_unary(std::span<const Arg> args, UnaryOp op);
// IMSUM and IMPRODUCT: every value of every argument (empty array elements
// skipped) folded into `start` with `op`; mixed suffixes give #VALUE!.
util::Outcome im_fold(std::span<const Arg> args, Cx (*op)(Cx, Cx), Cx start);

// The operations of the one-argument IM rows.
namespace ops {
std::expected<Cx, CellError> conjugate(Cx z);
std::expected<Cx, CellError> exp(Cx z);
std::expected<Cx, CellError> ln(Cx z);
std::expected<Cx, CellError> log10(Cx z);
std::expected<Cx, CellError> log2(Cx z);
std::expected<Cx, CellError> sin(Cx z);
std::expected<Cx, CellError> cos(Cx z);
std::expected<Cx, CellError> sinh(Cx z);
std::expected<Cx, CellError> cosh(Cx z);
std::expected<Cx, CellError> tan(Cx z);
std::expected<Cx, CellError> cot(Cx z);
std::expected<Cx, CellError> sec(Cx z);
std::expected<Cx, CellError> csc(Cx z);
std::expected<Cx, CellError> sech(Cx z);
std::expected<Cx, CellError> csch(Cx z);
std::expected<Cx, CellError> sqrt(Cx z);
}  // namespace ops

}  // namespace quarn_functions::engineering::complex
