/*
 * Supplies the engineering functions as a table of rows, and itself computes the radix
 * conversions, bit operations, comparisons and error functions. Each row pairs a name and argument
 * limits with a handler stamped out from a small wrapper template, which calls a typed function
 * and hands its value or error to util::finish. Text digits become a signed 64-bit value that
 * format_base writes in the target radix; decimal input joins that path after truncation. Complex,
 * Bessel and unit functions are only wired in here. No state is kept between calls.
 */
#include "functions/engineering/engineering.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/numtext.h"
#include "functions/engineering/bessel.h"
#include "functions/engineering/complex.h"
#include "functions/engineering/units.h"
#include "functions/special/special.h"

namespace quarn_functions::engineering {

namespace {

namespace cx = complex;
using util::Num;
using util::Outcome;
using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;

// Every form has ten digits at most: ten bits in binary, thirty in octal,
// forty in hexadecimal.
constexpr std::size_t kMaxDigits = 10;

// A digit carries 1, 3 or 4 bits. Any radix other than 2 or 8 gets 40, so callers must pass only
// 2, 8 or 16.
int bits_of(int radix) { return radix == 2 ? 10 : radix == 8 ? 30 : 40; }

// The value of a digit of a radix up to 16 (letters in either case).
std::optional<int> digit_of(char c, int radix) {
  int d = 0;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else
    return std::nullopt;
  // Checked after decoding, so '8' in octal is refused just like a character that is no digit at
  // all, such as a minus sign.
  if (d >= radix) return std::nullopt;
  return d;
}

// The digits text of the number argument of BIN2*, OCT2* and HEX2*.
std::expected<std::string, CellError> base_text(Args args) {
  const Value v = args.empty() ? Value() : util::scalar(args[0].value);
  switch (v.kind()) {
    case Value::Kind::Empty: return std::string();
    case Value::Kind::Bool: return Err(CellError::Value);
    case Value::Kind::Error: return Err(v.as_error());
    case Value::Kind::Text: return std::string(v.as_text());
    case Value::Kind::Number: {
      const double x = v.as_number();
      // Written as a negated test so that NaN fails along with negatives. A negative input has to
      // be given in complement form: 1111111111 is -1 in binary.
      if (!(x >= 0) || std::trunc(x) != x) return Err(CellError::Num);
      // More than ten digits become a longer text or scientific form, which
      // the digit check then refuses.
      return quarn_core::numtext::number_to_text(x);
    }
    // An array still left after util::scalar ends as empty text, which convert_base reads as zero.
    case Value::Kind::Array: break;
  }
  return std::string();
}

// --- Handler shapes -----------------------------------------------------------------

template <Outcome (*F)(Args)>
Value w(Args args, CallContext&) {
  // F is a template argument, so each instantiation is a plain function that can serve as a
  // Handler without carrying any state.
  return util::finish(F(args));
}

// Same shape for functions that yield a bare number or an error rather than a Value.
template <Num (*F)(Args)>
Value w_num(Args args, CallContext&) {
  return util::finish(F(args));
}

// Both radices are fixed at compile time, so one convert_base serves twelve-bit-free rows alike:
// w_base<16, 2> is HEX2BIN.
template <int From, int To>
Value w_base(Args args, CallContext&) {
  return util::finish(convert_base(args, From, To));
}

template <int To>
Value w_dec(Args args, CallContext&) {
  return util::finish(dec_to(args, To));
}

// Op sees only a Cx; im_unary does the reading, the suffix handling and the writing around it.
template <cx::UnaryOp Op>
Value w_im(Args args, CallContext&) {
  return util::finish(cx::im_unary(args, Op));
}

// --- Bits ----------------------------------------------------------------------------

constexpr double kTwo48 = 281474976710656.0;
// Largest shift in either direction. It also keeps the right shift below 64 places, from where
// shifting a uint64_t is undefined.
constexpr double kMaxShift = 53;

// A bit operand: whole, not negative, below 2^48.
std::expected<uint64_t, CellError> bit_operand(Args args, std::size_t i) {
  const Num x = util::num(args, i);
  if (!x) return Err(x.error());
  // The range test fails for NaN and has to come before the cast, because converting a negative or
  // too large double to uint64_t is undefined. Whole numbers below 2^48 are exact in a double, so
  // no bit is lost.
  if (!(*x >= 0 && *x < kTwo48) || std::trunc(*x) != *x) return Err(CellError::Num);
  return static_cast<uint64_t>(*x);
}

enum class BitOp { And, Or, Xor };

template <BitOp Op>
Num bitwise(Args args) {
  // The first operand is checked completely before the second is read, so when both are bad the
  // error of the first is returned.
  const auto a = bit_operand(args, 0);
  if (!a) return Err(a.error());
  const auto b = bit_operand(args, 1);
  if (!b) return Err(b.error());
  uint64_t r = 0;
  if constexpr (Op == BitOp::And)
    r = *a & *b;
  else if constexpr (Op == BitOp::Or)
    r = *a | *b;
  else
    r = *a ^ *b;
  // Two operands below 2^48 give a result below 2^48, so the conversion back to double is exact.
  return static_cast<double>(r);
}

// Shifts left by `left` places (right when negative); Direction -1 turns
// BITRSHIFT's amount into that.
template <int Direction>
Num bitshift(Args args) {
  const auto a = bit_operand(args, 0);
  if (!a) return Err(a.error());
  const Num s = util::num(args, 1);
  if (!s) return Err(s.error());
  // Zero returns before the amount meets the limit: 0 shifted by 1000 is 0. An amount that is
  // itself an error has already been returned.
  if (*a == 0) return 0.0;
  // The amount is truncated toward zero before its sign is applied: 2.9 becomes 2 for BITLSHIFT
  // and -2 for BITRSHIFT.
  const double left = Direction * std::trunc(*s);
  // A NaN amount fails this negated test too, and the bound keeps the casts to int below valid.
  if (!(std::fabs(left) <= kMaxShift)) return Err(CellError::Num);
  if (left >= 0) {
    // Scaling by a power of two is exact; the product cannot overflow.
    const double r = std::ldexp(static_cast<double>(*a), static_cast<int>(left));
    // Results obey the same bound as operands: 13 shifted by 2 gives 52, while 2^47 shifted by 1
    // reaches 2^48 and is refused.
    if (r >= kTwo48) return Err(CellError::Num);
    return r;
  }
  // Bits moved past the end are dropped, so 13 shifted right by 2 is 3, and 48 places or more
  // leave 0 for every operand.
  return static_cast<double>(*a >> static_cast<int>(-left));
}

// --- DELTA, GESTEP and the error functions ---------------------------------------------

template <bool Delta>
Num compare(Args args) {
  const Num a = util::num(args, 0);
  if (!a) return Err(a.error());
  // The second number defaults to 0, so DELTA(0) gives 1 and GESTEP(-1) gives 0. The comparison
  // below is exact, with no tolerance for rounding.
  const Num b = util::opt_num(args, 1, 0);
  if (!b) return Err(b.error());
  if constexpr (Delta)
    return *a == *b ? 1.0 : 0.0;
  else
    return *a >= *b ? 1.0 : 0.0;
}

Num erf_fn(Args args) {
  const Num lower = util::num(args, 0);
  if (!lower) return Err(lower.error());
  // A lone limit is the upper end of an integral from 0. With two limits the result is a
  // difference, so swapping them flips its sign.
  if (!util::given(args, 1)) return special::erf(*lower);
  const Num upper = util::num(args, 1);
  if (!upper) return Err(upper.error());
  return special::erf(*upper) - special::erf(*lower);
}

Num erf_precise(Args args) {
  const Num x = util::num(args, 0);
  if (!x) return Err(x.error());
  return special::erf(*x);
}

// Calls the complementary function directly, because 1 - erf(x) would come out as 0 once erf(x)
// rounds to 1, near x = 6 in double precision. Both ERFC and ERFC.PRECISE use it.
Num erfc_fn(Args args) {
  const Num x = util::num(args, 0);
  if (!x) return Err(x.error());
  return special::erfc(*x);
}

// --- The table -------------------------------------------------------------------------

FnSpec row(std::string_view name, std::string_view signature, std::string_view description, std::size_t min_args,
           std::size_t max_args, Handler h, uint8_t kind = kLift) {
  // The default kind covers every row except IMPRODUCT and IMSUM, which pass kWhole because
  // im_fold walks the elements of array arguments itself.
  return make_spec(name, {kind}, signature, description, min_args, max_args, h, Category::Engineering);
}

}  // namespace

// --- Base conversion ---------------------------------------------------------------------

std::string to_radix(int64_t v, int radix) {
  // The loop below emits nothing for zero, hence the fixed answer. Negative input would also come
  // out as "0", so format_base adds the complement offset before calling.
  if (v <= 0) return "0";
  std::string out;
  auto u = static_cast<uint64_t>(v);
  const auto r = static_cast<uint64_t>(radix);
  while (u != 0) {
    // Digits come out lowest first and are reversed at the end: 10 in radix 2 yields 0, 1, 0, 1
    // and then reads "1010".
    const auto d = static_cast<char>(u % r);
    out.push_back(d < 10 ? static_cast<char>('0' + d) : static_cast<char>('A' + (d - 10)));
    u /= r;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::expected<std::string, CellError> format_base(int64_t v, int radix, std::optional<double> places) {
  const int bits = bits_of(radix);
  // The first positive value out of range: 512 in binary, so -512 to 511 fit; 2^29 in octal and
  // 2^39 in hexadecimal.
  const int64_t half = int64_t{1} << (bits - 1);
  if (v < -half || v >= half) return Err(CellError::Num);
  std::size_t width = 0;
  // Places are validated before the sign is looked at, so 0 or 11 places give #NUM! even for a
  // negative value, whose width ignores them.
  if (places) {
    const double p = std::trunc(*places);
    if (!(p >= 1 && p <= static_cast<double>(kMaxDigits))) return Err(CellError::Num);
    width = static_cast<std::size_t>(p);
  }
  // Negative values are always written as all ten digits of two's
  // complement; valid places do not shorten them.
  if (v < 0) return to_radix(v + (int64_t{1} << bits), radix);
  std::string digits = to_radix(v, radix);
  if (places) {
    // Places pad but do not cut: 5 in binary with 8 places is "00000101", whereas 2 places fail
    // because "101" has three digits.
    if (digits.size() > width) return Err(CellError::Num);
    digits.insert(0, width - digits.size(), '0');
  }
  return digits;
}

std::expected<std::optional<double>, CellError> places_arg(Args args) {
  if (!util::given(args, 1)) return std::optional<double>();
  if (util::scalar(args[1].value).is_bool()) return Err(CellError::Value);
  const Num p = util::num(args, 1);
  if (!p) return Err(p.error());
  // Passed on as read; format_base truncates it and enforces the range 1 to 10.
  return std::optional<double>(*p);
}

Outcome convert_base(Args args, int from, int to) {
  const auto text = base_text(args);
  if (!text) return Err(text.error());
  // The limit also bounds the sum below: ten hexadecimal digits stay under 2^40, well inside
  // int64_t.
  if (text->size() > kMaxDigits) return Err(CellError::Num);
  int64_t value = 0;
  // Each step multiplies by the radix and adds a digit: "1A" in radix 16 gives 1, then 1 * 16 + 10
  // = 26. Empty text skips the loop and leaves 0.
  for (char c : *text) {
    const std::optional<int> d = digit_of(c, from);
    if (!d) return Err(CellError::Num);
    value = value * from + *d;
  }
  const int bits = bits_of(from);
  // Only a full ten-digit text has a sign bit. "1111111110" reads as 1022, which is at least 512,
  // and becomes 1022 - 1024 = -2; nine ones stay 511.
  if (text->size() == kMaxDigits && value >= (int64_t{1} << (bits - 1))) value -= int64_t{1} << bits;
  // Read after the digits are checked, so an error in the number is returned ahead of one in the
  // places.
  const auto places = places_arg(args);
  if (!places) return Err(places.error());
  // Decimal output is a number, not text, and has to leave before format_base, whose range follows
  // from bits_of.
  if (to == 10) return Value::number(static_cast<double>(value));
  auto out = format_base(value, to, *places);
  if (!out) return Err(out.error());
  return Value::text(*out);
}

Outcome dec_to(Args args, int to) {
  const Value v = args.empty() ? Value() : util::scalar(args[0].value);
  if (v.is_bool()) return Err(CellError::Value);
  const Num x = util::value_num(v);
  if (!x) return Err(x.error());
  // Truncation goes toward zero, so -3.7 becomes -3 and 511.9 still fits in binary.
  const double t = std::trunc(*x);
  // Keeps the cast to int64_t defined and refuses NaN. The radix's own range is left to
  // format_base: 512 passes here but fails there for binary.
  if (!(std::fabs(t) <= 1e15)) return Err(CellError::Num);
  const auto places = places_arg(args);
  if (!places) return Err(places.error());
  // For -3 in binary, format_base writes -3 + 1024 = 1021 as "1111111101".
  auto out = format_base(static_cast<int64_t>(t), to, *places);
  if (!out) return Err(out.error());
  return Value::text(*out);
}

std::vector<FnSpec> specs() {
  std::vector<FnSpec> t;
  // Equals the number of rows pushed below, so the vector does not regrow; a wrong count would
  // cost only a reallocation or some spare room.
  t.reserve(54);
  // The rows to decimal accept one argument; the other conversions also take the optional places.
  t.push_back(row("BIN2DEC", "BIN2DEC(number)", "Converts a binary number to decimal.", 1, 1, w_base<2, 10>));
  t.push_back(row("BIN2HEX", "BIN2HEX(number, [places])", "Converts a binary number to hexadecimal.", 1, 2,
                  w_base<2, 16>));
  t.push_back(
      row("BIN2OCT", "BIN2OCT(number, [places])", "Converts a binary number to octal.", 1, 2, w_base<2, 8>));
  t.push_back(
      row("DEC2BIN", "DEC2BIN(number, [places])", "Converts a decimal number to binary.", 1, 2, w_dec<2>));
  t.push_back(
      row("DEC2HEX", "DEC2HEX(number, [places])", "Converts a decimal number to hexadecimal.", 1, 2, w_dec<16>));
  t.push_back(row("DEC2OCT", "DEC2OCT(number, [places])", "Converts a decimal number to octal.", 1, 2, w_dec<8>));
  t.push_back(row("HEX2BIN", "HEX2BIN(number, [places])", "Converts a hexadecimal number to binary.", 1, 2,
                  w_base<16, 2>));
  t.push_back(row("HEX2DEC", "HEX2DEC(number)", "Converts a hexadecimal number to decimal.", 1, 1, w_base<16, 10>));
  t.push_back(row("HEX2OCT", "HEX2OCT(number, [places])", "Converts a hexadecimal number to octal.", 1, 2,
                  w_base<16, 8>));
  t.push_back(
      row("OCT2BIN", "OCT2BIN(number, [places])", "Converts an octal number to binary.", 1, 2, w_base<8, 2>));
  t.push_back(row("OCT2DEC", "OCT2DEC(number)", "Converts an octal number to decimal.", 1, 1, w_base<8, 10>));
  t.push_back(row("OCT2HEX", "OCT2HEX(number, [places])", "Converts an octal number to hexadecimal.", 1, 2,
                  w_base<8, 16>));
  t.push_back(row("BITAND", "BITAND(number1, number2)", "Bitwise AND of two non-negative integers.", 2, 2,
                  w_num<bitwise<BitOp::And>>));
  t.push_back(row("BITOR", "BITOR(number1, number2)", "Bitwise OR of two non-negative integers.", 2, 2,
                  w_num<bitwise<BitOp::Or>>));
  t.push_back(row("BITXOR", "BITXOR(number1, number2)", "Bitwise exclusive OR of two non-negative integers.", 2, 2,
                  w_num<bitwise<BitOp::Xor>>));
  t.push_back(row("BITLSHIFT", "BITLSHIFT(number, shift_amount)",
                  "Shifts the bits of a number left (right for negative shifts).", 2, 2, w_num<bitshift<1>>));
  // The BITLSHIFT code with the direction negated, so BITRSHIFT(1, -3) gives 8.
  t.push_back(row("BITRSHIFT", "BITRSHIFT(number, shift_amount)",
                  "Shifts the bits of a number right (left for negative shifts).", 2, 2, w_num<bitshift<-1>>));
  t.push_back(row("CONVERT", "CONVERT(number, from_unit, to_unit)", "Converts a measurement from one unit to another.",
                  3, 3, w_num<units::convert>));
  t.push_back(row("DELTA", "DELTA(number1, [number2])", "Returns 1 when two numbers are equal, otherwise 0.", 1, 2,
                  w_num<compare<true>>));
  t.push_back(row("GESTEP", "GESTEP(number, [step])", "Returns 1 when a number is at least the step, otherwise 0.", 1,
                  2, w_num<compare<false>>));
  t.push_back(row("ERF", "ERF(lower_limit, [upper_limit])",
                  "Error function integrated from 0 to a limit, or between two limits.", 1, 2, w_num<erf_fn>));
  t.push_back(row("ERF.PRECISE", "ERF.PRECISE(x)", "Error function integrated from 0 to x.", 1, 1,
                  w_num<erf_precise>));
  t.push_back(row("ERFC", "ERFC(x)", "Complementary error function, 1 - ERF(x).", 1, 1, w_num<erfc_fn>));
  t.push_back(row("ERFC.PRECISE", "ERFC.PRECISE(x)", "Complementary error function, 1 - ERF(x).", 1, 1,
                  w_num<erfc_fn>));
  t.push_back(row("COMPLEX", "COMPLEX(real_num, i_num, [suffix])",
                  "Builds a complex number as text from real and imaginary parts.", 2, 3, w<cx::complex>));
  t.push_back(row("IMABS", "IMABS(inumber)", "Absolute value (modulus) of a complex number.", 1, 1, w<cx::imabs>));
  t.push_back(
      row("IMAGINARY", "IMAGINARY(inumber)", "Imaginary coefficient of a complex number.", 1, 1, w<cx::imaginary>));
  t.push_back(row("IMREAL", "IMREAL(inumber)", "Real coefficient of a complex number.", 1, 1, w<cx::imreal>));
  t.push_back(row("IMARGUMENT", "IMARGUMENT(inumber)", "Angle of a complex number in radians.", 1, 1,
                  w<cx::imargument>));
  // Functions from one complex number to another go through w_im. Those using w read their own
  // arguments, as IMDIV does for its two operands.
  t.push_back(row("IMCONJUGATE", "IMCONJUGATE(inumber)", "Complex conjugate of a complex number.", 1, 1,
                  w_im<cx::ops::conjugate>));
  t.push_back(row("IMCOS", "IMCOS(inumber)", "Cosine of a complex number.", 1, 1, w_im<cx::ops::cos>));
  t.push_back(row("IMCOSH", "IMCOSH(inumber)", "Hyperbolic cosine of a complex number.", 1, 1, w_im<cx::ops::cosh>));
  t.push_back(row("IMCOT", "IMCOT(inumber)", "Cotangent of a complex number.", 1, 1, w_im<cx::ops::cot>));
  t.push_back(row("IMCSC", "IMCSC(inumber)", "Cosecant of a complex number.", 1, 1, w_im<cx::ops::csc>));
  t.push_back(
      row("IMCSCH", "IMCSCH(inumber)", "Hyperbolic cosecant of a complex number.", 1, 1, w_im<cx::ops::csch>));
  t.push_back(row("IMDIV", "IMDIV(inumber1, inumber2)", "Quotient of two complex numbers.", 2, 2, w<cx::imdiv>));
  t.push_back(row("IMEXP", "IMEXP(inumber)", "Exponential of a complex number.", 1, 1, w_im<cx::ops::exp>));
  t.push_back(row("IMLN", "IMLN(inumber)", "Natural logarithm of a complex number.", 1, 1, w_im<cx::ops::ln>));
  t.push_back(
      row("IMLOG10", "IMLOG10(inumber)", "Base-10 logarithm of a complex number.", 1, 1, w_im<cx::ops::log10>));
  t.push_back(row("IMLOG2", "IMLOG2(inumber)", "Base-2 logarithm of a complex number.", 1, 1, w_im<cx::ops::log2>));
  t.push_back(
      row("IMPOWER", "IMPOWER(inumber, number)", "Raises a complex number to a power.", 2, 2, w<cx::impower>));
  t.push_back(row("IMPRODUCT", "IMPRODUCT(inumber1, [inumber2], ...)", "Product of complex numbers.", 1, kAnyArgs,
                  w<cx::improduct>, kWhole));
  t.push_back(row("IMSEC", "IMSEC(inumber)", "Secant of a complex number.", 1, 1, w_im<cx::ops::sec>));
  t.push_back(
      row("IMSECH", "IMSECH(inumber)", "Hyperbolic secant of a complex number.", 1, 1, w_im<cx::ops::sech>));
  t.push_back(row("IMSIN", "IMSIN(inumber)", "Sine of a complex number.", 1, 1, w_im<cx::ops::sin>));
  t.push_back(row("IMSINH", "IMSINH(inumber)", "Hyperbolic sine of a complex number.", 1, 1, w_im<cx::ops::sinh>));
  t.push_back(row("IMSQRT", "IMSQRT(inumber)", "Square root of a complex number.", 1, 1, w_im<cx::ops::sqrt>));
  t.push_back(
      row("IMSUB", "IMSUB(inumber1, inumber2)", "Difference of two complex numbers.", 2, 2, w<cx::imsub>));
  t.push_back(row("IMSUM", "IMSUM(inumber1, [inumber2], ...)", "Sum of complex numbers.", 1, kAnyArgs, w<cx::imsum>,
                  kWhole));
  t.push_back(row("IMTAN", "IMTAN(inumber)", "Tangent of a complex number.", 1, 1, w_im<cx::ops::tan>));
  t.push_back(row("BESSELJ", "BESSELJ(x, n)", "Bessel function of the first kind, J_n(x).", 2, 2,
                  w_num<bessel::besselj>));
  t.push_back(row("BESSELY", "BESSELY(x, n)", "Bessel function of the second kind, Y_n(x).", 2, 2,
                  w_num<bessel::bessely>));
  t.push_back(row("BESSELI", "BESSELI(x, n)", "Modified Bessel function of the first kind, I_n(x).", 2, 2,
                  w_num<bessel::besseli>));
  t.push_back(row("BESSELK", "BESSELK(x, n)", "Modified Bessel function of the second kind, K_n(x).", 2, 2,
                  w_num<bessel::besselk>));
  return t;
}

}  // namespace quarn_functions::engineering
