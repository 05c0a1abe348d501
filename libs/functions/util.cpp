/*
 * Turns call arguments into plain C++ numbers, integers, texts, flags and lists, and turns
 * computed results back into cell values. The readers for a single number all go through
 * value_num, while the list gatherers share gather_arg, which treats a value differently when it
 * came from a cell or sits in an array. Failures travel as CellError inside std::expected until a
 * finish overload makes them error values. The one shared state is the thread-local date system,
 * which DatesIn sets for its lifetime. Decimal rounding works on digit strings instead of scaling
 * by powers of ten, so binary error does not decide a half.
 */
#include "functions/util.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "core/numtext.h"
#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"

namespace quarn_functions::util {

namespace {

using quarn_core::DateSystem;
namespace parse = quarn_core::parse;
namespace numtext = quarn_core::numtext;
namespace unicode = quarn_core::unicode;

// The date system of the innermost DatesIn on this thread.
thread_local DateSystem t_dates = DateSystem::D1900;

// Typed-input number reading of a text, its dates in the system `ds`.
std::optional<double> read_text_number(std::string_view s, DateSystem ds) {
  std::optional<parse::Numeric> n = parse::parse_numeric(unicode::trim(s), ds);
  if (!n) return std::nullopt;
  return n->number;
}

// Uses the thread's current date system, whereas gather_arg calls read_text_number with the system
// its caller passed in.
Num text_num(std::string_view s) {
  if (std::optional<double> d = read_text_number(s, t_dates)) return *d;
  return std::unexpected(CellError::Value);
}

}  // namespace

// outer_ takes the old system in the initialiser, before the body overwrites it. Nested objects
// must therefore end in reverse order and on the thread that made them, as locals do.
DatesIn::DatesIn(DateSystem ds) : outer_(t_dates) { t_dates = ds; }

DatesIn::~DatesIn() { t_dates = outer_; }

// --- Limits --------------------------------------------------------------------

std::optional<std::size_t> checked_mul(std::size_t a, std::size_t b) {
  std::size_t r = 0;
  // The builtin returns true when the product does not fit, and r then holds only the wrapped
  // value.
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

bool longer_than_chars(std::string_view s, std::size_t limit) {
  // A character takes at least one byte, so a text with no more bytes than the limit cannot exceed
  // it and needs no decoding.
  if (s.size() <= limit) return false;
  std::size_t n = 0;
  // The header has no increment because decode moves i past the character it reads.
  for (std::size_t i = 0; i < s.size();) {
    unicode::decode(s, i);
    if (++n > limit) return true;
  }
  return false;
}

// --- Readers -------------------------------------------------------------------

Num value_num(const Value& v) {
  const Value* p = &v;
  // Arrays read through their first element, however deeply nested.
  while (p->is_array()) {
    auto d = p->as_array().data();
    if (d.empty()) return 0.0;
    // p points into storage owned by v, so descending through nested arrays copies nothing.
    p = &d[0];
  }
  switch (p->kind()) {
    case Value::Kind::Empty:
      return 0.0;
    case Value::Kind::Number:
      return p->as_number();
    case Value::Kind::Text:
      return text_num(p->as_text());
    case Value::Kind::Bool:
      return p->as_bool() ? 1.0 : 0.0;
    case Value::Kind::Error:
      return std::unexpected(p->as_error());
    // The loop above has already left every array behind; the case only completes the switch.
    case Value::Kind::Array:
      break;
  }
  return 0.0;
}

Num num(std::span<const Arg> args, std::size_t i) {
  if (i >= args.size()) return std::unexpected(CellError::Value);
  return value_num(args[i].value);
}

Num opt_num(std::span<const Arg> args, std::size_t i, double def) {
  // def stands in for an absent position only. An empty place between commas is present and reads
  // as 0, so a caller that wants a default there must ask given first.
  if (i >= args.size()) return def;
  return value_num(args[i].value);
}

namespace {
std::expected<int64_t, CellError> to_integer(const Num& n) {
  QUARN_TRY(n);
  const double x = *n;
  // The range test must precede the cast, since converting NaN or an out-of-range double to
  // int64_t is undefined. 2^53 itself passes, and -2.7 becomes -2.
  if (!std::isfinite(x) || std::fabs(x) > kTwo53) return std::unexpected(CellError::Num);
  return static_cast<int64_t>(std::trunc(x));
}
}  // namespace

std::expected<int64_t, CellError> integer(std::span<const Arg> args, std::size_t i) {
  return to_integer(num(args, i));
}

std::expected<int64_t, CellError> opt_integer(std::span<const Arg> args, std::size_t i, int64_t def) {
  // def is returned as it is, without the range check that a supplied value goes through.
  if (i >= args.size()) return def;
  return to_integer(value_num(args[i].value));
}

std::expected<std::string, CellError> text(std::span<const Arg> args, std::size_t i) {
  if (i >= args.size()) return std::unexpected(CellError::Value);
  return args[i].value.to_text();
}

std::expected<bool, CellError> boolean(std::span<const Arg> args, std::size_t i) {
  if (i >= args.size()) return std::unexpected(CellError::Value);
  return args[i].value.to_bool();
}

std::expected<bool, CellError> opt_bool(std::span<const Arg> args, std::size_t i, bool def) {
  if (i >= args.size()) return def;
  return args[i].value.to_bool();
}

bool given(std::span<const Arg> args, std::size_t i) {
  return i < args.size() && (!args[i].value.is_empty() || args[i].from_ref);
}

// --- Value helpers -------------------------------------------------------------

Value scalar(const Value& v) { return v.scalar(); }

// Wrapping a non-array keeps holder_ an array in both branches, which arr() relies on. single_
// tells such a wrapped value from a real 1 x 1 array.
ArrayView::ArrayView(const Value& v) {
  if (v.is_array()) {
    holder_ = v;
  } else {
    holder_ = Value::array(Array::scalar(v));
    single_ = true;
  }
}

std::vector<Value> flatten(std::span<const Arg> args) {
  std::vector<Value> out;
  for (const Arg& a : args) {
    if (a.value.is_array()) {
      auto d = a.value.as_array().data();
      // Only the outer array is opened; an array nested among the elements is copied as one value.
      out.insert(out.end(), d.begin(), d.end());
    } else {
      out.push_back(a.value);
    }
  }
  return out;
}

Outcome array_val(std::size_t rows, std::size_t cols, std::vector<Value> values) {
  std::size_t cells = 0;
  // cells is meaningful only when the multiplication did not overflow, so that test comes first. A
  // zero side gives 0 cells, passes here and becomes #CALC! on the next line.
  if (__builtin_mul_overflow(rows, cols, &cells) || cells > kMaxResultCells) return std::unexpected(CellError::Num);
  if (rows == 0 || cols == 0 || values.size() != cells) return std::unexpected(CellError::Calc);
  std::optional<Array> a = Array::make(rows, cols, std::move(values));
  if (!a) return std::unexpected(CellError::Calc);
  return Value::array(std::move(*a));
}

Value finish(const Outcome& o) {
  if (!o) return Value::error(o.error());
  const Value& v = *o;
  // Numbers go through the double overload for the finite and -0 checks; arrays fall to the last
  // line, so their elements are not checked.
  if (v.is_number()) return finish(v.as_number());
  if (v.is_text() && longer_than_chars(v.as_text(), kMaxTextChars)) return Value::error(CellError::Value);
  return v;
}

Value finish(double x) {
  if (!std::isfinite(x)) return Value::error(CellError::Num);
  // -0.0 compares equal to 0, so this replaces it with +0.
  return Value::number(x == 0 ? 0.0 : x);
}

Value finish(const Num& n) { return n ? finish(*n) : Value::error(n.error()); }

Value finish(const std::expected<bool, CellError>& b) {
  return b ? Value::boolean(*b) : Value::error(b.error());
}

Value finish(const std::expected<std::string, CellError>& t) {
  if (!t) return Value::error(t.error());
  if (longer_than_chars(*t, kMaxTextChars)) return Value::error(CellError::Value);
  return Value::text(*t);
}

Value finish(CellError e) { return Value::error(e); }

// --- Number gathering -------------------------------------------------------------

namespace {

// Decides whether text and logicals from cells or arrays are skipped (Plain) or counted (A).
enum class Mode { Plain, A };

// One gatherer for both modes; `out` grows in argument and element order.
std::optional<CellError> gather_arg(const Arg& a, Mode mode, DateSystem ds, std::vector<double>& out) {
  const Value& v = a.value;
  switch (v.kind()) {
    case Value::Kind::Empty:
      return std::nullopt;
    case Value::Kind::Number:
      out.push_back(v.as_number());
      return std::nullopt;
    case Value::Kind::Text:
      // Text from a cell is never parsed, so a cell holding "5" adds nothing in Plain and 0 in A,
      // while "5" typed in the call adds 5.
      if (a.from_ref) {
        if (mode == Mode::A) out.push_back(0.0);
        return std::nullopt;
      }
      if (std::optional<double> d = read_text_number(v.as_text(), ds)) {
        out.push_back(*d);
        return std::nullopt;
      }
      return CellError::Value;
    case Value::Kind::Bool:
      if (a.from_ref && mode == Mode::Plain) return std::nullopt;
      out.push_back(v.as_bool() ? 1.0 : 0.0);
      return std::nullopt;
    case Value::Kind::Error:
      return v.as_error();
    case Value::Kind::Array:
      // from_ref plays no part for elements: {1,"2",TRUE} gives 1 in Plain and 1, 0, 1 in A.
      // Numbers pushed before an error element stay in out, but the callers drop the list.
      for (const Value& e : v.as_array().data()) {
        switch (e.kind()) {
          case Value::Kind::Number:
            out.push_back(e.as_number());
            break;
          case Value::Kind::Text:
            if (mode == Mode::A) out.push_back(0.0);
            break;
          case Value::Kind::Bool:
            if (mode == Mode::A) out.push_back(e.as_bool() ? 1.0 : 0.0);
            break;
          case Value::Kind::Error:
            return e.as_error();
          case Value::Kind::Empty:
          case Value::Kind::Array:
            break;
        }
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// Stops at the first error in argument order, so which error is reported depends on the position
// of the arguments.
std::expected<std::vector<double>, CellError> gather(std::span<const Arg> args, Mode mode, DateSystem ds) {
  std::vector<double> out;
  for (const Arg& a : args)
    if (std::optional<CellError> e = gather_arg(a, mode, ds, out)) return std::unexpected(*e);
  return out;
}

}  // namespace

std::expected<std::vector<double>, CellError> numbers(std::span<const Arg> args, DateSystem ds) {
  return gather(args, Mode::Plain, ds);
}

std::expected<std::vector<double>, CellError> numbers_a(std::span<const Arg> args, DateSystem ds) {
  return gather(args, Mode::A, ds);
}

std::expected<std::vector<double>, CellError> array_numbers(const Value& v) {
  std::vector<double> out;
  // A single value has no reference flag: text and logicals convert.
  if (std::optional<CellError> e = gather_arg(Arg::val(v), Mode::Plain, t_dates, out)) return std::unexpected(*e);
  return out;
}

// --- Rounding ----------------------------------------------------------------------

namespace {

// The shortest round-trip digits of a positive finite x and its decimal
// exponent: x = d[0].d[1]d[2]... x 10^exp.
struct Digits {
  std::string d;
  int exp = 0;
};

// Collects the digits without the point, then strips zeros at both ends. For 0.0001 the digits are
// "00001" with int_len 1; dropping four leading zeros makes int_len -3, so the result is "1" with
// exp -4. Trailing zeros go without touching int_len: 1200 becomes "12" with exp 3.
Digits shortest_digits(double x) {
  // The debug form holds exactly the shortest round-trip digits, plain or
  // with an exponent ("2.675", "1e16", "1.5e-7", "0.0001").
  const std::string t = numtext::debug_f64(x);
  std::string_view mant = t;
  int e10 = 0;
  if (std::size_t e = t.find('e'); e != std::string::npos) {
    mant = std::string_view(t).substr(0, e);
    std::string_view ex = std::string_view(t).substr(e + 1);
    bool neg = false;
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) {
      neg = ex[0] == '-';
      ex.remove_prefix(1);
    }
    for (char c : ex) e10 = e10 * 10 + (c - '0');
    if (neg) e10 = -e10;
  }
  Digits out;
  int int_len = 0;
  bool seen_point = false;
  for (char c : mant) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') continue;
    out.d.push_back(c);
    if (!seen_point) ++int_len;
  }
  std::size_t lead = 0;
  while (lead + 1 < out.d.size() && out.d[lead] == '0') ++lead;
  out.d.erase(0, lead);
  int_len -= static_cast<int>(lead);
  while (out.d.size() > 1 && out.d.back() == '0') out.d.pop_back();
  out.exp = int_len + e10 - 1;
  return out;
}

double read_decimal(std::string_view s) {
  std::optional<double> d = numtext::parse_decimal(s);
  // Overflow is the only way the grammar-conforming text fails to read.
  return d ? *d : HUGE_VAL;
}

}  // namespace

double to_sig_digits(double x, int64_t n) {
  if (x == 0 || !std::isfinite(x)) return x;
  // A whole number of at most 15 digits is its own rounding: skip the text.
  if (n >= 15 && std::fabs(x) < 1e15 && x == std::trunc(x)) return x;
  // p counts the digits after the first, so n of 0 or less still keeps one digit and a large n
  // stops at 31.
  int64_t p = n <= 0 ? 0 : n - 1;
  if (p > 30) p = 30;
  const std::string t = numtext::sci_text(std::fabs(x), static_cast<int>(p + 1));
  const double r = read_decimal(t);
  // Rounding ran on the magnitude, so the sign is put back here.
  return std::signbit(x) ? -r : r;
}

double round_half_away(double x, int64_t digits) {
  if (x == 0 || !std::isfinite(x)) return x;
  // Doubles span roughly 1e-324 to 1e308, so limits of 400 lie beyond any digit of x. They change
  // no result and keep the later sums with digits from overflowing.
  if (digits < -400) digits = -400;
  if (digits > 400) digits = 400;
  Digits s = shortest_digits(std::fabs(x));
  // A cut is decided on the 15 digits a number is shown with, so a sum that
  // lands just below a half (0.00625 as 0.006249999999999999) rounds as the
  // half it shows. (Near the top of the range those digits overflow.)
  if (s.d.size() > 15) {
    if (const double shown = to_sig_digits(std::fabs(x), 15); std::isfinite(shown)) {
      Digits d = shortest_digits(shown);
      // The 15-digit form is taken only if the cut falls inside it. For 0.006249999999999999 to 4
      // places it is "625" with exp -3, and 4 - 3 + 1 = 2 is below 3 digits, so "625" is used:
      // "62" is kept and the 5 rounds it up to 0.0063.
      if (digits + d.exp + 1 < static_cast<int64_t>(d.d.size())) s = std::move(d);
    }
  }
  const int64_t n = static_cast<int64_t>(s.d.size());
  // k is how many leading digits survive the cut.
  const int64_t k = digits + s.exp + 1;
  // Nothing is cut. s still holds x's own digits here, because the shorter form is adopted only
  // when k is below its length.
  if (k >= n) return to_sig_digits(x, n);
  // The place just below the cut is still left of the first digit, as for 4 rounded to hundreds (k
  // = -1). With k = 0 the first digit itself decides: 60 gives 100 and 40 gives 0.
  if (k < 0) return 0.0;
  std::string kept = s.d.substr(0, static_cast<std::size_t>(k));
  // One more than s.exp, since the text below puts the point before the first digit, not after it.
  int exp = s.exp + 1;
  if (s.d[static_cast<std::size_t>(k)] >= '5') {
    std::size_t i = kept.size();
    bool carry = true;
    while (carry && i > 0) {
      --i;
      if (kept[i] == '9') {
        kept[i] = '0';
      } else {
        ++kept[i];
        carry = false;
      }
    }
    // The carry ran past every kept digit. For 9.99 to 1 place, "99" turns to "00", then "100",
    // and exp goes from 1 to 2, which reads as 0.100e2 = 10. An empty kept becomes "1" the same
    // way.
    if (carry) {
      kept.insert(kept.begin(), '1');
      ++exp;
    }
  }
  if (kept.empty()) return 0.0;
  const std::string text = "0." + kept + "e" + std::to_string(exp);
  const double r = read_decimal(text);
  // Returning before the sign is restored keeps a negative x that underflows from giving -0.
  if (r == 0) return 0.0;
  return std::signbit(x) ? -r : r;
}

}  // namespace quarn_functions::util
