/*
 * Reads complex numbers from cell values, computes on them as Cx, and writes most results back as
 * text such as "3+4i". Arguments pass through cx_arg or cx_of, which hand text to parse_text; a
 * Parsed carries the value together with its suffix letter, 0 standing for none written. Results
 * that are complex leave through text_result and fmt_complex, where an infinity or NaN from the
 * arithmetic becomes #NUM!, so the operations themselves don't test for overflow. The real-valued
 * functions return plain numbers instead. Functions that combine several arguments refuse a mix of
 * "i" and "j".
 */
#include "functions/engineering/complex.h"

#include <cmath>
#include <numbers>

#include "core/numtext.h"

namespace quarn_functions::engineering::complex {

namespace {

namespace numtext = quarn_core::numtext;
using Err = std::unexpected<CellError>;
using CxResult = std::expected<Cx, CellError>;
using Args = std::span<const Arg>;

bool is_zero(Cx z) { return z.re == 0 && z.im == 0; }

// Only these characters get as far as parse_decimal, so spaces and words such as "inf" are turned
// down beforehand.
bool real_char(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// The imaginary coefficient: a sign alone means 1 or -1.
std::optional<double> coefficient(std::string_view s) {
  // A lone sign arises from text like "3+i", whose imaginary piece is just "+".
  if (s == "+") return 1.0;
  if (s == "-") return -1.0;
  return parse_real(s);
}

// The body before the suffix split at the sign that starts the imaginary
// part: the last "+" or "-" after the first character that does not follow
// an exponent's "e".
CxOutcome parse_suffixed(std::string_view body, char suffix) {
  // The text was the suffix alone: "i" is 0+1i.
  if (body.empty()) return Parsed{{0, 1}, suffix};
  // 0 means no split was found, so the whole body is the imaginary part and a leading sign belongs
  // to it. The scan stops at index 1, which keeps body[i - 1] valid and the unsigned index from
  // wrapping.
  std::size_t split = 0;
  for (std::size_t i = body.size() - 1; i >= 1; --i) {
    const char c = body[i];
    const char before = body[i - 1];
    if ((c == '+' || c == '-') && before != 'e' && before != 'E') {
      split = i;
      break;
    }
  }
  double re = 0;
  std::string_view imag = body;
  // For "1e-3-2.5i" the split falls on the second minus, giving re 0.001 and im -2.5; the sign
  // stays with the imaginary piece. In "2e-3i" the only minus follows an "e", so the number is
  // purely imaginary.
  if (split > 0) {
    const std::optional<double> r = parse_real(body.substr(0, split));
    if (!r) return Err(CellError::Num);
    re = *r;
    imag = body.substr(split);
  }
  const std::optional<double> im = coefficient(imag);
  if (!im) return Err(CellError::Num);
  return Parsed{{re, *im}, suffix};
}

// The last character decides the form. Only lower-case "i" and "j" count as suffixes; anything
// else must be a plain real number or the result is #NUM!.
CxOutcome parse_text(std::string_view s) {
  if (s.empty()) return Parsed{};
  const char last = s.back();
  if (last != 'i' && last != 'j') {
    const std::optional<double> r = parse_real(s);
    if (!r) return Err(CellError::Num);
    return Parsed{{*r, 0}, 0};
  }
  return parse_suffixed(s.substr(0, s.size() - 1), last);
}

// The suffix two arguments share: the first's, else the second's, else i;
// two different ones are #VALUE!.
std::expected<char, CellError> joint_suffix(char a, char b) {
  if (a != 0 && b != 0 && a != b) return Err(CellError::Value);
  if (a != 0) return a;
  return b != 0 ? b : 'i';
}

// Writes a result with the suffix its arguments carried, or "i" if none had one. The value is text
// even when the imaginary part is 0.
util::Outcome text_result(Cx z, char suffix) {
  auto t = fmt_complex(z.re, z.im, suffix != 0 ? suffix : 'i');
  if (!t) return Err(t.error());
  return Value::text(*t);
}

CxResult reciprocal(Cx z) { return Cx::div({1, 0}, z); }

// For functions that give a real number and cannot fail once the argument has been read.
template <double (*F)(Cx)>
util::Outcome numeric(Args args) {
  const CxOutcome p = cx_arg(args, 0);
  if (!p) return Err(p.error());
  return Value::number(F(p->z));
}

double real_part(Cx z) { return z.re; }
double imaginary_part(Cx z) { return z.im; }

}  // namespace

// --- Arithmetic ----------------------------------------------------------------

std::expected<Cx, CellError> Cx::div(Cx a, Cx b) {
  // Multiplies by the conjugate of b and divides by its squared modulus: (1+2i)/(3+4i) has n =
  // 11+2i and d = 25, giving 0.44+0.08i.
  const double d = b.re * b.re + b.im * b.im;
  if (d == 0) return Err(CellError::Num);
  const Cx n = mul(a, {b.re, -b.im});
  return Cx{n.re / d, n.im / d};
}

double Cx::abs(Cx z) { return std::hypot(z.re, z.im); }

std::expected<Cx, CellError> Cx::ln(Cx z) {
  // The logarithm of 0 doesn't exist; elsewhere the imaginary part is the principal angle from
  // atan2, within -pi to pi.
  if (is_zero(z)) return Err(CellError::Num);
  return Cx{std::log(abs(z)), std::atan2(z.im, z.re)};
}

Cx Cx::sin(Cx z) { return {std::sin(z.re) * std::cosh(z.im), std::cos(z.re) * std::sinh(z.im)}; }
Cx Cx::cos(Cx z) { return {std::cos(z.re) * std::cosh(z.im), -(std::sin(z.re) * std::sinh(z.im))}; }
Cx Cx::sinh(Cx z) { return {std::sinh(z.re) * std::cos(z.im), std::cosh(z.re) * std::sin(z.im)}; }
Cx Cx::cosh(Cx z) { return {std::cosh(z.re) * std::cos(z.im), std::sinh(z.re) * std::sin(z.im)}; }

// --- Reading and writing ----------------------------------------------------------

std::optional<double> parse_real(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!real_char(c)) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  // One leading sign is taken off here and put back on the result, so parse_decimal gets the text
  // without it.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  const std::optional<double> x = numtext::parse_decimal(digits);
  // A number too large for a double, such as "1e999", counts as unreadable rather than infinite.
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return negative ? -*x : *x;
}

CxOutcome cx_of(const Value& v) {
  const Value* p = &v;
  // An array stands for its first cell, however deeply nested; an empty one reads like a blank.
  while (p->is_array()) {
    const auto d = p->as_array().data();
    if (d.empty()) return Parsed{};
    p = &d[0];
  }
  switch (p->kind()) {
    // A plain number has no suffix, so it combines with either letter. Booleans are refused
    // instead of being read as 1 or 0.
    case Value::Kind::Number: return Parsed{{p->as_number(), 0}, 0};
    case Value::Kind::Bool: return Err(CellError::Value);
    case Value::Kind::Error: return Err(p->as_error());
    case Value::Kind::Text: return parse_text(p->as_text());
    case Value::Kind::Empty:
    case Value::Kind::Array: break;
  }
  return Parsed{};
}

CxOutcome cx_arg(Args args, std::size_t i) {
  // An argument left out reads the same as a blank cell.
  if (i >= args.size()) return Parsed{};
  return cx_of(args[i].value);
}

double clean(double x) { return numtext::round15(x); }

std::expected<std::string, CellError> fmt_complex(double re, double im, char suffix) {
  if (!std::isfinite(re) || !std::isfinite(im)) return Err(CellError::Num);
  // Rounding comes before the comparisons with 0, 1 and -1 below, so they judge the part as it
  // will be printed.
  re = clean(re);
  im = clean(im);
  // Only parts next to the largest double round up to infinity.
  if (!std::isfinite(re) || !std::isfinite(im)) return Err(CellError::Num);
  if (im == 0) return numtext::number_to_text(re);
  std::string out;
  // A zero real part is dropped, and a plus is added only after a written real part, since a
  // negative number brings its own minus. A coefficient of 1 or -1 shows no digit: (3, -1) gives
  // "3-i", (0, 2.5) gives "2.5i".
  if (re != 0) {
    out = numtext::number_to_text(re);
    if (im > 0) out += '+';
  }
  if (im == -1)
    out += '-';
  else if (im != 1)
    out += numtext::number_to_text(im);
  out += suffix;
  return out;
}

// --- The functions ------------------------------------------------------------------

util::Outcome complex(Args args) {
  const util::Num re = util::num(args, 0);
  if (!re) return Err(re.error());
  const util::Num im = util::num(args, 1);
  if (!im) return Err(im.error());
  char suffix = 'i';
  if (util::given(args, 2)) {
    const auto s = util::text(args, 2);
    if (!s) return Err(s.error());
    // The letter is case-sensitive, and empty text keeps the default "i".
    if (*s == "j")
      suffix = 'j';
    else if (!s->empty() && *s != "i")
      return Err(CellError::Value);
  }
  return text_result({*re, *im}, suffix);
}

util::Outcome imabs(Args args) { return numeric<Cx::abs>(args); }
util::Outcome imaginary(Args args) { return numeric<imaginary_part>(args); }
util::Outcome imreal(Args args) { return numeric<real_part>(args); }

util::Outcome imargument(Args args) {
  const CxOutcome p = cx_arg(args, 0);
  if (!p) return Err(p.error());
  // Tested explicitly because atan2(0, 0) returns 0 instead of failing.
  if (is_zero(p->z)) return Err(CellError::Div0);
  return Value::number(std::atan2(p->z.im, p->z.re));
}

namespace {

// Shared path of the two-argument functions. Errors come in a fixed order: first argument, second
// argument, clashing suffixes, then the operation, so a clash is reported ahead of a division by
// zero.
template <CxResult (*F)(Cx, Cx)>
util::Outcome binary(Args args) {
  const CxOutcome a = cx_arg(args, 0);
  if (!a) return Err(a.error());
  const CxOutcome b = cx_arg(args, 1);
  if (!b) return Err(b.error());
  const auto suffix = joint_suffix(a->suffix, b->suffix);
  if (!suffix) return Err(suffix.error());
  const CxResult r = F(a->z, b->z);
  if (!r) return Err(r.error());
  return text_result(*r, *suffix);
}

// Gives subtraction the CxResult return type that binary's template parameter demands.
CxResult sub_op(Cx a, Cx b) { return Cx::sub(a, b); }

}  // namespace

util::Outcome imsub(Args args) { return binary<sub_op>(args); }
util::Outcome imdiv(Args args) { return binary<Cx::div>(args); }

util::Outcome impower(Args args) {
  const CxOutcome p = cx_arg(args, 0);
  if (!p) return Err(p.error());
  const util::Num n = util::num(args, 1);
  if (!n) return Err(n.error());
  const Cx z = p->z;
  if (is_zero(z)) {
    // Zero can be raised only to a positive power; the negated test catches 0, negative exponents
    // and NaN together.
    if (!(*n > 0)) return Err(CellError::Num);
    return text_result({0, 0}, p->suffix);
  }
  // Small whole powers multiply out, so that (2+3i)^3 comes out exact.
  if (std::trunc(*n) == *n && std::fabs(*n) <= 64) {
    Cx w{1, 0};
    for (int k = 0; k < static_cast<int>(std::fabs(*n)); ++k) w = Cx::mul(w, z);
    // A negative power is the reciprocal of the positive one: (2i)^-2 multiplies out to -4 and
    // then gives -0.25. The product of a nonzero z can still underflow to 0, in which case
    // reciprocal returns #NUM!.
    if (*n < 0) {
      const CxResult r = reciprocal(w);
      if (!r) return Err(r.error());
      w = *r;
    }
    return text_result(w, p->suffix);
  }
  // Other exponents use polar form: the modulus is raised to n and the angle multiplied by n. For
  // (-4)^0.5 that is modulus 2 at angle pi / 2, or 2i apart from a tiny rounding residue in the
  // real part.
  const double r = std::pow(Cx::abs(z), *n);
  const double theta = std::atan2(z.im, z.re);
  return text_result({r * std::cos(*n * theta), r * std::sin(*n * theta)}, p->suffix);
}

// Common path of the one-argument functions: op sees only the number, while the suffix is carried
// around it to the result.
util::Outcome im_unary(Args args, UnaryOp op) {
  const CxOutcome p = cx_arg(args, 0);
  if (!p) return Err(p.error());
  const CxResult r = op(p->z);
  if (!r) return Err(r.error());
  return text_result(*r, p->suffix);
}

util::Outcome im_fold(Args args, Cx (*op)(Cx, Cx), Cx start) {
  Cx acc = start;
  char suffix = 0;
  // Folds one value into acc and returns an error, or nullopt on success. The first suffix met is
  // remembered in suffix, and each later one must match it; values without one always fit.
  auto take = [&](const Value& v) -> std::optional<CellError> {
    const CxOutcome p = cx_of(v);
    if (!p) return p.error();
    if (p->suffix != 0) {
      if (suffix != 0 && suffix != p->suffix) return CellError::Value;
      suffix = p->suffix;
    }
    acc = op(acc, p->z);
    return std::nullopt;
  };
  for (const Arg& a : args) {
    // A value given directly goes through take even when blank. Arrays are read cell by cell,
    // unlike in cx_arg, which looks at the first cell only, and their blanks are skipped.
    if (!a.value.is_array()) {
      if (auto e = take(a.value)) return Err(*e);
      continue;
    }
    for (const Value& v : a.value.as_array().data()) {
      if (v.is_empty()) continue;
      if (auto e = take(v)) return Err(*e);
    }
  }
  return text_result(acc, suffix);
}

// The start value is the operation's identity, so it doesn't alter the result and is itself the
// answer when each cell is skipped: 0 for the sum, 1 for the product.
util::Outcome imsum(Args args) { return im_fold(args, Cx::add, {0, 0}); }
util::Outcome improduct(Args args) { return im_fold(args, Cx::mul, {1, 0}); }

// --- One-argument operations ---------------------------------------------------------

namespace ops {

CxResult conjugate(Cx z) { return Cx{z.re, -z.im}; }

CxResult exp(Cx z) {
  const double m = std::exp(z.re);
  return Cx{m * std::cos(z.im), m * std::sin(z.im)};
}

CxResult ln(Cx z) { return Cx::ln(z); }

// Changing the base divides both parts by the same real constant; the error for 0 passes through
// from Cx::ln.
CxResult log10(Cx z) {
  const CxResult l = Cx::ln(z);
  if (!l) return l;
  return Cx{l->re / std::numbers::ln10, l->im / std::numbers::ln10};
}

CxResult log2(Cx z) {
  const CxResult l = Cx::ln(z);
  if (!l) return l;
  return Cx{l->re / std::numbers::ln2, l->im / std::numbers::ln2};
}

CxResult sin(Cx z) { return Cx::sin(z); }
CxResult cos(Cx z) { return Cx::cos(z); }
CxResult sinh(Cx z) { return Cx::sinh(z); }
CxResult cosh(Cx z) { return Cx::cosh(z); }
// These quotients and reciprocals give #NUM! where the divisor is exactly 0, as for cot and csc at
// 0. At pi / 2 the rounded cosine isn't quite 0, so tan gives a huge number there.
CxResult tan(Cx z) { return Cx::div(Cx::sin(z), Cx::cos(z)); }
CxResult cot(Cx z) { return Cx::div(Cx::cos(z), Cx::sin(z)); }
CxResult sec(Cx z) { return reciprocal(Cx::cos(z)); }
CxResult csc(Cx z) { return reciprocal(Cx::sin(z)); }
CxResult sech(Cx z) { return reciprocal(Cx::cosh(z)); }
CxResult csch(Cx z) { return reciprocal(Cx::sinh(z)); }

CxResult sqrt(Cx z) {
  const double a = z.re;
  const double b = z.im;
  constexpr double kPi = std::numbers::pi;
  double theta = 0;
  // Finds the angle by quadrant, since atan alone covers only the right half-plane. For -3+4i,
  // atan gives about -0.927 and adding pi makes 2.214; half of that with modulus sqrt(5) yields
  // 1+2i. A negative real takes the +pi branch, so its root lies on the positive imaginary side,
  // and 0 keeps angle 0.
  if (a > 0)
    theta = std::atan(b / a);
  else if (a < 0)
    theta = b >= 0 ? std::atan(b / a) + kPi : std::atan(b / a) - kPi;
  else if (b != 0)
    theta = std::copysign(kPi / 2, b);
  const double h = theta / 2;
  const double s = std::sqrt(Cx::abs(z));
  // The small term keeps the real part of the root of a negative number
  // from being exactly 0: workbooks hold that long-standing result.
  return Cx{s * (std::cos(h) + 2.50827880633e-20 * std::sin(std::fabs(h))), s * std::sin(h)};
}

}  // namespace ops

}  // namespace quarn_functions::engineering::complex
