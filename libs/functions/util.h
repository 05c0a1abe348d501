#pragma once
// Argument readers, number gatherers and outcome finishing shared by every
// worksheet function. Each helper's treatment of every kind of value is
// fixed, because hundreds of handlers rely on it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/registry.h"

namespace quarn_functions::util {

// What a handler computes: a value or an error.
using Outcome = std::expected<Value, CellError>;
using Num = std::expected<double, CellError>;

// Cells of an array result.
inline constexpr std::size_t kMaxResultCells = 10'000'000;
// Characters (code points) of a text result.
inline constexpr std::size_t kMaxTextChars = 32'767;
// 2^53: from here on doubles no longer hold every integer.
inline constexpr double kTwo53 = 9007199254740992.0;

// --- Argument readers ------------------------------------------------------
// `args[i]`; "absent" means i >= args.size(). An omitted argument (nothing
// between two commas) is present and holds Empty.

// A date written as text ("2020-01-02") is read as that date in the date
// system of the workbook being calculated, so that it means the day the
// workbook's own date cells hold. lift::call_lifted keeps a DatesIn of its
// context's date system around every handler it runs; num, opt_num,
// integer, opt_integer, value_num and array_numbers read date texts in the
// system of the innermost DatesIn of the calling thread, the 1900 system
// when there is none. A calculation on another thread has its own.
class DatesIn {
 public:
  explicit DatesIn(DateSystem ds);
  ~DatesIn();
  DatesIn(const DatesIn&) = delete;
  DatesIn& operator=(const DatesIn&) = delete;

 private:
  DateSystem outer_;
};

// Empty 0, numbers themselves, text by the typed-input grammar (trimmed,
// dates as DatesIn says) else #VALUE!, TRUE 1 / FALSE 0, errors returned,
// an array through its first element (nested arrays too; an empty array is
// 0). Absent: #VALUE!. The number is not checked for being finite.
Num num(std::span<const Arg> args, std::size_t i);
// As num; `def` when absent.
Num opt_num(std::span<const Arg> args, std::size_t i, double def);
// As num, then #NUM! unless finite and |x| <= 2^53, then truncated.
std::expected<int64_t, CellError> integer(std::span<const Arg> args, std::size_t i);
std::expected<int64_t, CellError> opt_integer(std::span<const Arg> args, std::size_t i, int64_t def);
// Value::to_text of the value (arrays through their first element).
std::expected<std::string, CellError> text(std::span<const Arg> args, std::size_t i);
// Value::to_bool of the value.
std::expected<bool, CellError> boolean(std::span<const Arg> args, std::size_t i);
std::expected<bool, CellError> opt_bool(std::span<const Arg> args, std::size_t i, bool def);

// The number a single value reads as (num's rules without the position).
Num value_num(const Value& v);
// Whether position i holds an argument that counts as given: present and
// either not Empty or written as a reference (a reference to an empty cell
// counts as given, an empty place in the call does not).
bool given(std::span<const Arg> args, std::size_t i);

// --- Value helpers -----------------------------------------------------------

// The value itself, or an array's first element (Empty for an empty array).
Value scalar(const Value& v);

// An argument seen as an array: an Array value shared as it is, any other
// value as a new 1 x 1 array.
class ArrayView {
 public:
  explicit ArrayView(const Value& v);
  std::size_t rows() const { return arr().rows(); }
  std::size_t cols() const { return arr().cols(); }
  std::span<const Value> data() const { return arr().data(); }
  // Element (r, c); null outside the shape or the data.
  const Value* at(std::size_t r, std::size_t c) const { return arr().at(r, c); }
  const Array& array() const { return arr(); }
  // True when the viewed value was not an array.
  bool single() const { return single_; }

 private:
  const Array& arr() const { return holder_.as_array(); }
  Value holder_;
  bool single_ = false;
};
inline ArrayView as_array(const Value& v) { return ArrayView(v); }

// Every argument's value in order; an array contributes its elements row by
// row (one level), other values themselves, Empty included.
std::vector<Value> flatten(std::span<const Arg> args);

// An array result: #NUM! when rows x cols overflows or exceeds 10,000,000,
// #CALC! for a zero side or a value count other than rows x cols.
Outcome array_val(std::size_t rows, std::size_t cols, std::vector<Value> values);

// Ends every handler: errors become error values, non-finite numbers #NUM!,
// -0 becomes 0, a text of more than 32,767 characters #VALUE!; anything else
// (array elements included) passes unchanged.
Value finish(const Outcome& o);
Value finish(const Num& n);
Value finish(const std::expected<bool, CellError>& b);
Value finish(const std::expected<std::string, CellError>& t);
Value finish(CellError e);
Value finish(double x);
// A bool would silently become the number 1 or 0: say Value::boolean.
template <class T>
  requires std::same_as<T, bool>
Value finish(T) = delete;

// --- Number gathering --------------------------------------------------------
// Lists in argument order (element order within arrays), or the first error.

// SUM-like: numbers counted; Empty arguments skipped; direct text read by
// the typed-input grammar (dates in the workbook's system `ds`) else
// #VALUE!; direct logicals 1/0; referenced single-cell text and logicals
// skipped; in arrays only numbers count (text, logicals, Empty and nested
// arrays skipped); errors returned.
std::expected<std::vector<double>, CellError> numbers(std::span<const Arg> args, DateSystem ds);
// "A" aggregates: as numbers, but referenced text is 0, referenced logicals
// 1/0, and in arrays text is 0 and logicals 1/0.
std::expected<std::vector<double>, CellError> numbers_a(std::span<const Arg> args, DateSystem ds);
// One array-like value (IRR's values): a single number counts, a single
// text is read by the typed-input grammar (dates as DatesIn says), a single
// logical 1/0, Empty gives nothing; in arrays only numbers count; errors
// returned.
std::expected<std::vector<double>, CellError> array_numbers(const Value& v);

// --- Limits --------------------------------------------------------------------

// a * b, or none when the product overflows.
std::optional<std::size_t> checked_mul(std::size_t a, std::size_t b);
// Whether s holds more than `limit` characters (code points); counts only
// as far as the answer needs.
bool longer_than_chars(std::string_view s, std::size_t limit);

// --- Rounding ----------------------------------------------------------------

// x rounded to `digits` decimal places (negative: tens, hundreds ...),
// halves away from zero, decided on the shortest decimal form of x (at most
// 15 significant digits where a digit is cut), so that 1.005 rounds to 1.01
// and 0.006249999999999999 to 4 places to 0.0063. Zero results are +0.
double round_half_away(double x, int64_t digits);
// x rounded to n significant digits (n of 0 or 1 keeps one, at most 31).
double to_sig_digits(double x, int64_t n);

}  // namespace quarn_functions::util
