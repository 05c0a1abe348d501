/*
 * Implements the information, logical, web and cube worksheet functions together with CHOOSE, and
 * builds the table that registers them. specs() ties each function name to a handler, which takes
 * the arguments with their from_ref marks and returns one Value; failures become error values
 * through util::finish. The conditional functions are split in two: a body decides the result for
 * one set of plain values, and drive() runs that body once, or once per cell when a condition or
 * index is an array. logicals, parity and n_of hold the conversion rules that several handlers
 * lean on. No state is kept between calls.
 */
#include "functions/info/info.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/unicode.h"
#include "core/value.h"

namespace quarn_functions::info {

namespace {

using util::Num;
using util::Outcome;
using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
namespace unicode = quarn_core::unicode;

// A call without arguments reads as an empty value, so args[0] is never touched on an empty span.
Value first_arg_scalar(Args args) { return args.empty() ? Value() : args[0].value.scalar(); }

Value boolean_value(bool b) { return Value::boolean(b); }

// --- Kind tests ------------------------------------------------------------------

template <bool (*Test)(const Value&)>
Value h_is(Args args, CallContext&) {
  // The test is a template argument, so each IS function becomes a plain function that fits the
  // handler table. An error argument is tested here like any other value instead of being passed
  // on; otherwise ISERROR could not answer TRUE.
  return boolean_value(Test(first_arg_scalar(args)));
}

// Only the empty kind counts: a text of length zero is still text and gives FALSE.
bool is_blank(const Value& v) { return v.is_empty(); }
// Together with is_na this splits is_error in two: an error satisfies exactly one of them.
bool is_err(const Value& v) { return v.is_error() && v.as_error() != CellError::NA; }
bool is_error(const Value& v) { return v.is_error(); }
bool is_na(const Value& v) { return v.is_error() && v.as_error() == CellError::NA; }
bool is_number(const Value& v) { return v.is_number(); }
bool is_text(const Value& v) { return v.is_text(); }
// The plain negation of is_text, so empty values and errors count as non-text too.
bool is_nontext(const Value& v) { return !v.is_text(); }
bool is_logical(const Value& v) { return v.is_bool(); }

// Want is the remainder that gives TRUE: 0 for ISEVEN, 1 for ISODD. parity() drops the sign first,
// so a negative odd number yields 1 and never -1.
template <int Want>
Value h_parity(Args args, CallContext&) {
  const std::expected<int, CellError> p = parity(args);
  if (!p) return util::finish(p.error());
  return boolean_value(*p == Want);
}

// An empty value shares code 1 with numbers.
int type_code(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
    case Value::Kind::Number:
      return 1;
    case Value::Kind::Text:
      return 2;
    case Value::Kind::Bool:
      return 4;
    case Value::Kind::Error:
      return 16;
    case Value::Kind::Array:
      return 64;
  }
  // Reached only for a kind outside the cases above; it gives every path a return value.
  return 1;
}

Value h_type(Args args, CallContext&) {
  if (args.empty()) return Value::number(1);
  const Arg& a = args[0];
  // A one-cell reference that arrives as a 1x1 array reports the type of its cell, while an array
  // that is not from a reference stays 64 even with a single element.
  if (a.value.is_array() && a.from_ref) {
    const Array& arr = a.value.as_array();
    if (arr.rows() == 1 && arr.cols() == 1) {
      const Value* e = arr.at(0, 0);
      // A null element pointer counts as an empty cell, hence 1.
      return Value::number(e ? type_code(*e) : 1);
    }
  }
  return Value::number(type_code(a.value));
}

Value h_error_type(Args args, CallContext&) {
  const Value v = first_arg_scalar(args);
  // A value that is no error gives an error result itself: ERROR.TYPE(5) is #N/A, whereas
  // ERROR.TYPE(#N/A) is a number.
  if (!v.is_error()) return util::finish(CellError::NA);
  return Value::number(quarn_core::value::error_type_number(v.as_error()));
}

Value h_na(Args, CallContext&) { return util::finish(CellError::NA); }
Value h_unavailable(Args, CallContext&) { return util::finish(CellError::Value); }

// There are three cases: a plain value is converted directly, a reference uses only its first
// cell, and any other array is converted element by element into an array of the same shape.
Value h_n(Args args, CallContext&) {
  if (args.empty()) return Value::number(0);
  const Arg& a = args[0];
  if (!a.value.is_array()) return util::finish(n_of(a.value));
  const Array& arr = a.value.as_array();
  // A reference whose array holds no elements reads as 0, which also keeps index 0 from being read
  // out of bounds.
  if (a.from_ref) return util::finish(arr.data().empty() ? Num(0.0) : n_of(arr.data()[0]));
  std::vector<Value> out;
  out.reserve(arr.data().size());
  for (const Value& e : arr.data()) {
    const Num x = n_of(e);
    // An error stays in its own position instead of failing the whole call. One entry is pushed
    // for each element, so the list matches the rows and columns given to array_val.
    out.push_back(x ? Value::number(*x) : Value::error(x.error()));
  }
  return util::finish(util::array_val(arr.rows(), arr.cols(), std::move(out)));
}

Value h_info(Args args, CallContext&) {
  const std::expected<std::string, CellError> t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  // The typed key is lowered before the comparison, so the keys in the table below must be written
  // in lower case or they would never match.
  const std::string key = unicode::ascii_lower(*t);
  struct Answer {
    std::string_view key;
    std::string_view text;
  };
  static constexpr Answer kTexts[] = {
      {"system", "pcdos"},    {"release", "16.0"}, {"recalc", "Automatic"},
      {"osversion", "Quarn"}, {"origin", "$A:$A$1"}, {"directory", "/"},
  };
  for (const Answer& a : kTexts)
    if (a.key == key) return Value::text(a.text);
  // Kept out of the table because its answer is a number, while the table yields text.
  if (key == "numfile") return Value::number(1);
  return util::finish(CellError::Value);
}

Value h_hyperlink(Args args, CallContext&) {
  if (args.size() >= 2) {
    const Arg& name = args[1];
    // A friendly name that is present wins over the link. If it is an array whose scalar is empty,
    // the cell shows 0.
    if (!name.value.is_empty()) {
      const Value v = name.value.scalar();
      if (v.is_empty()) return Value::number(0);
      return util::finish(Outcome(v));
    }
    // An empty name that came from a reference shows 0. An empty name written directly falls
    // through to the link text below.
    if (name.from_ref) return Value::number(0);
  }
  return util::finish(util::text(args, 0));
}

Value h_encodeurl(Args args, CallContext&) {
  const std::expected<std::string, CellError> t = util::text(args, 0);
  if (!t) return util::finish(t.error());
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(t->size());
  for (const char ch : *t) {
    // Where char is signed, bytes from 0x80 up are negative, and shifting them would index kHex
    // below zero; the unsigned copy keeps both indexes within 0 to 15.
    const auto b = static_cast<unsigned char>(ch);
    if (unicode::is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(ch);
    } else {
      // Escapes are made per byte, so a character stored in several bytes gives several escapes. A
      // space, 0x20, has high half 2 and low half 0 and becomes %20.
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return util::finish(std::expected<std::string, CellError>(std::move(out)));
}

// --- Logical functions ---------------------------------------------------------------

template <int Mode>  // 0 AND, 1 OR, 2 XOR
Value h_logical(Args args, CallContext&) {
  // All three modes read the full list first, so there is no short circuit: OR(TRUE, #N/A) is an
  // error, not TRUE. logicals() refuses an empty list, so AND cannot reach the comparison 0 == 0
  // and report TRUE for nothing.
  const std::expected<std::vector<bool>, CellError> bs = logicals(args);
  if (!bs) return util::finish(bs.error());
  std::size_t trues = 0;
  for (const bool b : *bs) trues += b ? 1 : 0;
  if (Mode == 0) return boolean_value(trues == bs->size());
  if (Mode == 1) return boolean_value(trues > 0);
  return boolean_value(trues % 2 == 1);
}

Value h_not(Args args, CallContext&) {
  const std::expected<bool, CellError> b = first_arg_scalar(args).to_bool();
  if (!b) return util::finish(b.error());
  return boolean_value(!*b);
}

Value h_true(Args, CallContext&) { return boolean_value(true); }
Value h_false(Args, CallContext&) { return boolean_value(false); }

// A branch that was not passed falls back to the logical itself: IF(FALSE, 5) has two values and
// returns FALSE. Only the condition is converted, so an error in the branch not chosen has no
// effect.
Outcome if_body(std::span<const Value> v) {
  const std::expected<bool, CellError> c = v[0].to_bool();
  if (!c) return Err(c.error());
  if (*c) return v.size() > 1 ? v[1] : Value::boolean(true);
  return v.size() > 2 ? v[2] : Value::boolean(false);
}

Outcome ifs_body(std::span<const Value> v) {
  // Conditions sit at even positions, each followed by its result. The scan stops at the first
  // TRUE or at the first condition that does not convert, so errors in later conditions do not
  // matter.
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
    const std::expected<bool, CellError> c = v[i].to_bool();
    if (!c) return Err(c.error());
    if (*c) return v[i + 1];
  }
  return Err(CellError::NA);
}

// The fallback is returned as it stands, even if it is an error itself. Two values are required;
// the argument counts in specs() ensure that.
Outcome iferror_body(std::span<const Value> v) { return v[0].is_error() ? v[1] : v[0]; }

Outcome ifna_body(std::span<const Value> v) {
  return v[0].is_error() && v[0].as_error() == CellError::NA ? v[1] : v[0];
}

// SWITCH's exact test of an expression against one case value.
bool switch_matches(const Value& e, const Value& c) {
  // Kinds are not converted into each other, so the number 1 does not match TRUE. The exception is
  // an empty value, which matches another empty value, the number 0 and a text of length zero,
  // whichever side it is on.
  switch (e.kind()) {
    case Value::Kind::Empty:
      return c.is_empty() || (c.is_number() && c.as_number() == 0) || (c.is_text() && c.as_text().empty());
    case Value::Kind::Number:
      return (c.is_number() && c.as_number() == e.as_number()) || (c.is_empty() && e.as_number() == 0);
    case Value::Kind::Text:
      return (c.is_text() && quarn_core::value::compare_text(e.as_text(), c.as_text()) == 0) ||
             (c.is_empty() && e.as_text().empty());
    case Value::Kind::Bool:
      return c.is_bool() && c.as_bool() == e.as_bool();
    // switch_body returns an error expression before it gets here, and an array expression matches
    // nothing.
    case Value::Kind::Error:
    case Value::Kind::Array:
      return false;
  }
  return false;
}

Outcome switch_body(std::span<const Value> v) {
  const Value& e = v[0];
  if (e.is_error()) return Err(e.as_error());
  // After the expression come pairs of case and result, perhaps with a lone default at the end.
  // The loop leaves i at the first position without a partner: with four values it stops at 3,
  // which is the default; with five it stops at 5, past the end, and the result is #N/A.
  std::size_t i = 1;
  for (; i + 1 < v.size(); i += 2) {
    // An error among the case values counts only if the scan reaches it; a match further left
    // returns first.
    if (v[i].is_error()) return Err(v[i].as_error());
    if (switch_matches(e, v[i])) return v[i + 1];
  }
  if (i < v.size()) return v[i];
  return Err(CellError::NA);
}

Outcome choose_body(std::span<const Value> v) {
  // drive() already replaces an index array by its elements, so through it an array is seen here
  // only when such an element is an array itself. The walk takes the first element at each level
  // and points into v without copying.
  const Value* p = &v[0];
  while (p->is_array()) {
    auto d = p->as_array().data();
    if (d.empty()) return Err(CellError::Value);  // reads as 0
    p = &d[0];
  }
  double k = 0;
  switch (p->kind()) {
    case Value::Kind::Error:
      return Err(p->as_error());
    case Value::Kind::Bool:
      k = p->as_bool() ? 1 : 0;
      break;
    case Value::Kind::Number:
      // Truncation comes before the range test: 2.9 picks the second value, and 0.5 becomes 0 and
      // is refused.
      k = std::trunc(p->as_number());
      break;
    case Value::Kind::Text: {
      const Num x = util::value_num(*p);
      if (!x) return Err(CellError::Value);
      k = std::trunc(*x);
      break;
    }
    // An empty index keeps k at 0, which the range test below turns into #VALUE!.
    case Value::Kind::Empty:
    case Value::Kind::Array:
      break;
  }
  // NaN fails both tests and is refused with the rest.
  if (!(k >= 1 && k < static_cast<double>(v.size()))) return Err(CellError::Value);
  return v[static_cast<std::size_t>(k)];
}

// These two tell drive() which argument positions cause evaluation cell by cell when they hold an
// array: the leading condition or index, or each condition of IFS at positions 0, 2, 4 and so on.
bool at_first(std::size_t i) { return i == 0; }
bool at_even(std::size_t i) { return i % 2 == 0; }

template <Body B, Lifted L>
Value h_conditional(Args args, CallContext&) {
  return util::finish(drive(args, L, B));
}

Value h_ifs(Args args, CallContext&) {
  // An odd count leaves a condition without a result. It is refused before any evaluation, so
  // ifs_body sees whole pairs only.
  if (args.size() % 2 != 0) return util::finish(CellError::NA);
  return util::finish(drive(args, at_even, ifs_body));
}

FnSpec row(std::string_view name, std::string_view signature, std::string_view description,
           std::vector<uint8_t> kinds, std::size_t min_args, std::size_t max_args, Handler handler,
           Category category) {
  // kinds is taken by value and moved on, so the rows in specs() can share one list without losing
  // it.
  return make_spec(name, std::move(kinds), signature, description, min_args, max_args, handler, category);
}

}  // namespace

// --- Shared helpers ----------------------------------------------------------------

std::expected<std::vector<bool>, CellError> logicals(Args args) {
  // Numbers and logicals count wherever they appear, and the first error met ends the call. Text
  // and empty values depend on their origin: inside an array or from a reference they are skipped,
  // but written directly they must convert to a logical.
  std::vector<bool> out;
  for (const Arg& a : args) {
    const Value& v = a.value;
    switch (v.kind()) {
      case Value::Kind::Number:
        out.push_back(v.as_number() != 0);
        break;
      case Value::Kind::Bool:
        out.push_back(v.as_bool());
        break;
      case Value::Kind::Error:
        return Err(v.as_error());
      case Value::Kind::Array:
        for (const Value& e : v.as_array().data()) {
          // Elements that are neither number, logical nor error are passed over, so headings in a
          // range do not spoil AND or OR.
          if (e.is_number()) out.push_back(e.as_number() != 0);
          else if (e.is_bool()) out.push_back(e.as_bool());
          else if (e.is_error()) return Err(e.as_error());
        }
        break;
      case Value::Kind::Empty:
      case Value::Kind::Text: {
        if (a.from_ref) break;
        const std::expected<bool, CellError> b = v.to_bool();
        if (!b) return Err(b.error());
        out.push_back(*b);
        break;
      }
    }
  }
  // Nothing countable, such as a range holding only text, is #VALUE! and not a logical result.
  if (out.empty()) return Err(CellError::Value);
  return out;
}

Outcome drive(Args args, Lifted lifted, Body body) {
  bool any = false;
  // Only arrays in lifted positions matter here. IF(TRUE, A1:A3) has a plain condition, so the
  // body runs once and can return the whole array.
  for (std::size_t i = 0; i < args.size() && !any; ++i) any = lifted(i) && args[i].value.is_array();
  std::vector<Value> values;
  values.reserve(args.size());
  if (!any) {
    for (const Arg& a : args) values.push_back(a.value);
    Outcome o = body(values);
    // A chosen but empty value shows as 0, as when IF picks a blank cell.
    if (o && o->is_empty()) return Value::number(0);
    return o;
  }
  // Once one lifted position holds an array, every array argument helps set the size, lifted or
  // not. A 3x1 condition with a 1x4 result gives 3x4.
  std::size_t rows = 1, cols = 1;
  for (const Arg& a : args) {
    if (!a.value.is_array()) continue;
    rows = std::max(rows, a.value.as_array().rows());
    cols = std::max(cols, a.value.as_array().cols());
  }
  const std::optional<std::size_t> cells = util::checked_mul(rows, cols);
  // The product is checked for overflow and against the limit before reserve, so a huge shape is
  // refused before memory is requested for it.
  if (!cells || *cells > util::kMaxResultCells) return Err(CellError::Num);
  std::vector<Value> out;
  out.reserve(*cells);
  // The same list is refilled for each cell, so it needs its full length up front to be assigned
  // by index.
  values.resize(args.size());
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      for (std::size_t i = 0; i < args.size(); ++i) {
        const Value& v = args[i].value;
        if (!v.is_array()) {
          values[i] = v;
          continue;
        }
        const Array& a = v.as_array();
        // An array with one row repeats down and one with one column repeats across; others are
        // read at the cell's own position. Where an array is too small the pointer is null: a 2x1
        // array in a 3x1 result gives the body #N/A in the third row.
        const Value* e = a.at(a.rows() == 1 ? 0 : r, a.cols() == 1 ? 0 : c);
        values[i] = e ? *e : Value::error(CellError::NA);
      }
      // A failing body marks only its own cell and the other cells are still computed. Cells are
      // appended row by row, one per position, to match the shape passed to array_val.
      Outcome o = body(values);
      if (!o) out.push_back(Value::error(o.error()));
      else out.push_back(o->scalar());
    }
  }
  return util::array_val(rows, cols, std::move(out));
}

std::expected<int, CellError> parity(Args args) {
  // The local copy gives p something to point at even when there is no argument, and it must
  // outlive the walk below, which points into it.
  Value v = args.empty() ? Value() : args[0].value;
  const Value* p = &v;
  while (p->is_array()) {
    auto d = p->as_array().data();
    // An array without elements counts as 0, therefore even.
    if (d.empty()) return 0;
    p = &d[0];
  }
  double x = 0;
  switch (p->kind()) {
    case Value::Kind::Empty:
    case Value::Kind::Array:
      break;
    case Value::Kind::Number:
      x = p->as_number();
      break;
    case Value::Kind::Text: {
      const Num n = util::value_num(*p);
      if (!n) return Err(CellError::Value);
      x = *n;
      break;
    }
    // Logicals are refused here, unlike in n_of, where TRUE is 1.
    case Value::Kind::Bool:
      return Err(CellError::Value);
    case Value::Kind::Error:
      return Err(p->as_error());
  }
  // Written as a negated comparison so that NaN, which fails every ordering test, is refused along
  // with numbers that are too large.
  if (!(std::fabs(x) <= util::kTwo53)) return Err(CellError::Num);
  // The fraction and the sign go first: -3.7 becomes -3, then 3, and the remainder is 1. Without
  // fabs the remainder would be -1, which neither ISEVEN nor ISODD looks for.
  return static_cast<int>(std::fmod(std::fabs(std::trunc(x)), 2.0));
}

Num n_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Error:
      return Err(v.as_error());
    case Value::Kind::Bool:
      return v.as_bool() ? 1.0 : 0.0;
    case Value::Kind::Number:
      return v.as_number();
    // Text gives 0 even when it reads as a number; unlike parity(), no conversion is tried.
    case Value::Kind::Empty:
    case Value::Kind::Text:
    case Value::Kind::Array:
      break;
  }
  return 0.0;
}

std::vector<FnSpec> specs() {
  constexpr Category kInfo = Category::Information;
  constexpr Category kLogical = Category::Logical;
  constexpr Category kWeb = Category::Web;
  constexpr Category kCube = Category::Cube;
  // TYPE, N, AND, OR, XOR and the functions run through drive() are registered with the whole
  // kind, because their handlers inspect arrays and from_ref themselves. A new handler that does
  // its own array work needs the same.
  const std::vector<uint8_t> one = {kLift};
  const std::vector<uint8_t> whole = {kWhole};
  std::vector<FnSpec> t;
  // Equals the number of rows pushed below. It only avoids reallocation, so a mismatch after
  // adding a row does not affect the result.
  t.reserve(38);
  t.push_back(row("ISBLANK", "ISBLANK(value)", "TRUE when the value refers to an empty cell.", one, 1, 1,
                  h_is<is_blank>, kInfo));
  t.push_back(row("ISERR", "ISERR(value)", "TRUE when the value is any error other than #N/A.", one, 1, 1,
                  h_is<is_err>, kInfo));
  t.push_back(row("ISERROR", "ISERROR(value)", "TRUE when the value is any error.", one, 1, 1, h_is<is_error>,
                  kInfo));
  t.push_back(row("ISNA", "ISNA(value)", "TRUE when the value is the #N/A error.", one, 1, 1, h_is<is_na>, kInfo));
  t.push_back(row("ISNUMBER", "ISNUMBER(value)", "TRUE when the value is a number.", one, 1, 1, h_is<is_number>,
                  kInfo));
  t.push_back(row("ISTEXT", "ISTEXT(value)", "TRUE when the value is text.", one, 1, 1, h_is<is_text>, kInfo));
  t.push_back(row("ISNONTEXT", "ISNONTEXT(value)", "TRUE when the value is anything other than text.", one, 1, 1,
                  h_is<is_nontext>, kInfo));
  t.push_back(row("ISLOGICAL", "ISLOGICAL(value)", "TRUE when the value is TRUE or FALSE.", one, 1, 1,
                  h_is<is_logical>, kInfo));
  t.push_back(row("ISEVEN", "ISEVEN(number)", "TRUE when the integer part of a number is even.", one, 1, 1,
                  h_parity<0>, kInfo));
  t.push_back(row("ISODD", "ISODD(number)", "TRUE when the integer part of a number is odd.", one, 1, 1,
                  h_parity<1>, kInfo));
  t.push_back(row("TYPE", "TYPE(value)",
                  "Returns a code for the kind of value: 1 number, 2 text, 4 logical, 16 error, 64 array.", whole, 1,
                  1, h_type, kInfo));
  t.push_back(row("ERROR.TYPE", "ERROR.TYPE(error_val)",
                  "Returns the number identifying an error value, or #N/A if it is not an error.", one, 1, 1,
                  h_error_type, kInfo));
  t.push_back(row("NA", "NA()", "Returns the #N/A error value.", one, 0, 0, h_na, kInfo));
  t.push_back(row("N", "N(value)", "Converts a value to a number: numbers stay, TRUE is 1, everything else is 0.",
                  whole, 1, 1, h_n, kInfo));
  t.push_back(row("INFO", "INFO(type_text)", "Returns information about the operating environment.", one, 1, 1,
                  h_info, kInfo));
  t.push_back(row("AND", "AND(logical1, [logical2], ...)", "TRUE when every argument is TRUE.", whole, 1, kAnyArgs,
                  h_logical<0>, kLogical));
  t.push_back(row("OR", "OR(logical1, [logical2], ...)", "TRUE when at least one argument is TRUE.", whole, 1,
                  kAnyArgs, h_logical<1>, kLogical));
  t.push_back(row("XOR", "XOR(logical1, [logical2], ...)", "TRUE when an odd number of arguments are TRUE.", whole,
                  1, kAnyArgs, h_logical<2>, kLogical));
  t.push_back(row("NOT", "NOT(logical)", "Reverses a logical value.", one, 1, 1, h_not, kLogical));
  t.push_back(row("TRUE", "TRUE()", "Returns the logical value TRUE.", one, 0, 0, h_true, kLogical));
  t.push_back(row("FALSE", "FALSE()", "Returns the logical value FALSE.", one, 0, 0, h_false, kLogical));
  t.push_back(row("IF", "IF(logical_test, [value_if_true], [value_if_false])",
                  "Returns one value when a condition is TRUE and another when it is FALSE.", whole, 2, 3,
                  h_conditional<if_body, at_first>, kLogical));
  t.push_back(row("IFS", "IFS(logical_test1, value_if_true1, ...)",
                  "Returns the value paired with the first condition that is TRUE.", whole, 2, kAnyArgs, h_ifs,
                  kLogical));
  t.push_back(row("IFERROR", "IFERROR(value, value_if_error)",
                  "Returns a fallback when the value is an error, otherwise the value.", whole, 2, 2,
                  h_conditional<iferror_body, at_first>, kLogical));
  t.push_back(row("IFNA", "IFNA(value, value_if_na)", "Returns a fallback when the value is #N/A, otherwise the value.",
                  whole, 2, 2, h_conditional<ifna_body, at_first>, kLogical));
  // The minimum of three arguments guarantees the expression and one full pair, so switch_body can
  // read v[0] without a check.
  t.push_back(row("SWITCH", "SWITCH(expression, value1, result1, [default_or_value2, result2], ...)",
                  "Compares an expression with a list of values and returns the result paired with the first match.",
                  whole, 3, kAnyArgs, h_conditional<switch_body, at_first>, kLogical));
  t.push_back(row("CHOOSE", "CHOOSE(index_num, value1, [value2], ...)", "Picks a value from the list by its position.",
                  whole, 2, kAnyArgs, h_conditional<choose_body, at_first>, Category::Lookup));
  t.push_back(row("HYPERLINK", "HYPERLINK(link_location, [friendly_name])",
                  "Creates a link; the cell shows the friendly name, or the link itself.", one, 1, 2, h_hyperlink,
                  kInfo));
  t.push_back(row("ENCODEURL", "ENCODEURL(text)", "Percent-encodes text for use in a URL.", one, 1, 1, h_encodeurl,
                  kWeb));
  // This row and FILTERXML share a handler that never looks at its arguments, so even an error
  // passed in is answered with #VALUE!.
  t.push_back(row("WEBSERVICE", "WEBSERVICE(url)",
                  "Fetches data from a web service (not available; returns #VALUE!).", one, 1, 1, h_unavailable, kWeb));
  t.push_back(row("FILTERXML", "FILTERXML(xml, xpath)",
                  "Extracts data from XML with an XPath (not available; returns #VALUE!).", one, 2, 2, h_unavailable,
                  kWeb));
  // The cube functions all use the handler of NA(), which ignores its arguments; the counts given
  // here still describe each function's own signature.
  t.push_back(row("CUBEKPIMEMBER", "CUBEKPIMEMBER(connection, kpi_name, kpi_property, [caption])",
                  "Returns a key performance indicator property from a cube (no cube connections; #N/A).", whole, 3, 4,
                  h_na, kCube));
  t.push_back(row("CUBEMEMBER", "CUBEMEMBER(connection, member_expression, [caption])",
                  "Returns a member or tuple from a cube (no cube connections; #N/A).", whole, 2, 3, h_na, kCube));
  t.push_back(row("CUBEMEMBERPROPERTY", "CUBEMEMBERPROPERTY(connection, member_expression, property)",
                  "Returns a property of a cube member (no cube connections; #N/A).", whole, 3, 3, h_na, kCube));
  t.push_back(row("CUBERANKEDMEMBER", "CUBERANKEDMEMBER(connection, set_expression, rank, [caption])",
                  "Returns the nth member of a cube set (no cube connections; #N/A).", whole, 3, 4, h_na, kCube));
  t.push_back(row("CUBESET", "CUBESET(connection, set_expression, [caption], [sort_order], [sort_by])",
                  "Defines a set of cube members (no cube connections; #N/A).", whole, 2, 5, h_na, kCube));
  t.push_back(row("CUBESETCOUNT", "CUBESETCOUNT(set)", "Counts the items in a cube set (no cube connections; #N/A).",
                  whole, 1, 1, h_na, kCube));
  t.push_back(row("CUBEVALUE", "CUBEVALUE(connection, [member_expression1], ...)",
                  "Returns an aggregated value from a cube (no cube connections; #N/A).", whole, 1, kAnyArgs, h_na,
                  kCube));
  return t;
}

}  // namespace quarn_functions::info
