#pragma once
// The one value type of the system: what a cell holds and what every formula,
// operator and worksheet function computes.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn_core::date {
enum class DateSystem : uint8_t;
}

namespace quarn_core::value {

// The fifteen error values, in their fixed order.
enum class CellError : uint8_t {
  Null,
  Div0,
  Value,
  Ref,
  Name,
  Num,
  NA,
  GettingData,
  Spill,
  Calc,
  Circ,
  Python,
  Busy,
  Timeout,
  Blocked,
};
inline constexpr std::size_t kCellErrorCount = 15;

// "#DIV/0!" and so on: what a cell shows and what formulas spell.
std::string_view error_text(CellError e);
// The kind's name ("Div0"): its debug and JSON form.
std::string_view error_name(CellError e);
// The type number that orders errors (#BLOCKED! is 11, below #CALC! 14).
int error_type_number(CellError e);
// The kind whose error text the whole of `s` spells, ASCII case ignored.
std::optional<CellError> parse_error(std::string_view s);
// The kind whose name is exactly `s` ("Div0").
std::optional<CellError> error_from_name(std::string_view s);

class Array;
class Value;

namespace detail {
// Immutable reference-counted text block: header and bytes in one allocation.
// Both counters are machine words, so no length or count is ever truncated.
struct TextRep {
  std::atomic<std::size_t> refs;
  std::size_t len;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
};
struct ArrayRep;
TextRep* make_text(std::string_view s);
void release_text(TextRep* t) noexcept;
void release_array(ArrayRep* a) noexcept;
void retain_array(ArrayRep* a) noexcept;
const Array& array_of(const ArrayRep* a) noexcept;
ArrayRep* make_array(Array&& a);
}  // namespace detail

// A 16-byte tagged value. Text and arrays are shared immutable blocks:
// copying a value costs one atomic increment, never a copy of contents.
class Value {
 public:
  enum class Kind : uint8_t { Empty, Number, Text, Bool, Error, Array };

  Value() noexcept : kind_(Kind::Empty) { u_.num = 0; }
  static Value number(double d) noexcept {
    Value v;
    v.kind_ = Kind::Number;
    v.u_.num = d;
    return v;
  }
  static Value boolean(bool b) noexcept {
    Value v;
    v.kind_ = Kind::Bool;
    v.u_.b = b;
    return v;
  }
  static Value error(CellError e) noexcept {
    Value v;
    v.kind_ = Kind::Error;
    v.u_.err = e;
    return v;
  }
  // The block is made before the kind is set: when the allocation throws,
  // no value holds a pointer it does not own.
  static Value text(std::string_view s) {
    detail::TextRep* rep = detail::make_text(s);
    Value v;
    v.kind_ = Kind::Text;
    v.u_.text = rep;
    return v;
  }
  static Value array(Array a);
  // n copies of a value (copies share text and arrays).
  static std::vector<Value> from_elem(const Value& v, std::size_t n) { return std::vector<Value>(n, v); }

  Value(const Value& o) noexcept : kind_(o.kind_), u_(o.u_) { retain(); }
  Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_) {
    o.kind_ = Kind::Empty;
    o.u_.num = 0;
  }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      Value tmp(o);
      swap(tmp);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Value tmp(std::move(o));
      swap(tmp);
    }
    return *this;
  }
  ~Value() { release(); }
  void swap(Value& o) noexcept {
    std::swap(kind_, o.kind_);
    std::swap(u_, o.u_);
  }

  Kind kind() const noexcept { return kind_; }
  // The bytes of a text this value alone holds, else 0: what keeping it
  // costs beyond what is kept anyway.
  std::size_t sole_text_bytes() const noexcept {
    return kind_ == Kind::Text && u_.text->refs.load(std::memory_order_relaxed) == 1 ? u_.text->len : 0;
  }
  bool is_empty() const noexcept { return kind_ == Kind::Empty; }
  bool is_number() const noexcept { return kind_ == Kind::Number; }
  bool is_text() const noexcept { return kind_ == Kind::Text; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_error() const noexcept { return kind_ == Kind::Error; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }

  // Payload accessors; each requires the matching kind.
  double as_number() const noexcept { return u_.num; }
  bool as_bool() const noexcept { return u_.b; }
  CellError as_error() const noexcept { return u_.err; }
  std::string_view as_text() const noexcept { return {u_.text->bytes(), u_.text->len}; }
  const Array& as_array() const noexcept { return detail::array_of(u_.arr); }
  // True when both values hold the very same shared text or array block.
  bool same_block(const Value& o) const noexcept {
    return kind_ == o.kind_ && (kind_ == Kind::Text || kind_ == Kind::Array) && u_.text == o.u_.text;
  }

  // The number of a Number value; none for every other kind (no conversion).
  std::optional<double> as_f64() const noexcept {
    if (kind_ == Kind::Number) return u_.num;
    return std::nullopt;
  }
  // The value itself, or an array's first element (Empty for no elements).
  Value scalar() const;
  // Logical value: Empty FALSE, numbers non-zero, texts "true"/"false".
  std::expected<bool, CellError> to_bool() const;
  // Text: numbers in General text, logicals "TRUE"/"FALSE".
  std::expected<std::string, CellError> to_text() const;
  // The text shown for a value; never fails.
  std::string display() const;
  // Number conversion; text is read by the typed-input grammar.
  std::expected<double, CellError> to_number() const;
  std::expected<double, CellError> to_number_in(date::DateSystem ds) const;

  // Structural equality: same kind and equal payloads (no tolerance).
  bool eq(const Value& o) const;
  friend bool operator==(const Value& a, const Value& b) { return a.eq(b); }

 private:
  void retain() const noexcept {
    if (kind_ == Kind::Text)
      u_.text->refs.fetch_add(1, std::memory_order_relaxed);
    else if (kind_ == Kind::Array)
      detail::retain_array(u_.arr);
  }
  void release() noexcept {
    if (kind_ == Kind::Text)
      detail::release_text(u_.text);
    else if (kind_ == Kind::Array)
      detail::release_array(u_.arr);
  }

  Kind kind_;
  union U {
    double num;
    bool b;
    CellError err;
    detail::TextRep* text;
    detail::ArrayRep* arr;
  } u_;
};
static_assert(sizeof(Value) == 16);
// The characters follow the header, aligned for it.
static_assert(sizeof(detail::TextRep) == 2 * sizeof(std::size_t));

// Element-wise equality of two lists of the same length.
bool equal_same_length(std::span<const Value> a, std::span<const Value> b);

// A rectangular block of values, row by row. Arrays built here always have
// rows * cols == data.size(); arrays read from JSON are taken as written, so
// every access bounds itself by the data's length.
class Array {
 public:
  Array() = default;
  // Unchecked: used by readers that take an array as written.
  static Array unchecked(std::size_t rows, std::size_t cols, std::vector<Value> data) {
    Array a;
    a.rows_ = rows;
    a.cols_ = cols;
    a.data_ = std::move(data);
    return a;
  }
  // None unless rows, cols > 0, no overflow and rows * cols == data.size().
  static std::optional<Array> make(std::size_t rows, std::size_t cols, std::vector<Value> data);
  // 1 x n; an empty list gives a 1 x 1 #CALC!.
  static Array row(std::vector<Value> data);
  // n x 1; an empty list gives a 1 x 1 #CALC!.
  static Array column(std::vector<Value> data);
  static Array scalar(Value v);

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  std::span<const Value> data() const noexcept { return data_; }

  // Element (r, c), or none when the position is outside the shape or the data.
  const Value* at(std::size_t r, std::size_t c) const noexcept;
  // Element with size-1 axes repeated; #N/A outside.
  Value get_broadcast(std::size_t r, std::size_t c) const;
  Array transpose() const;
  bool eq(const Array& o) const;

 private:
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<Value> data_;
};

namespace detail {
struct ArrayRep {
  std::atomic<std::size_t> refs;
  Array array;
};
inline const Array& array_of(const ArrayRep* a) noexcept { return a->array; }
inline void retain_array(ArrayRep* a) noexcept { a->refs.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

inline Value Value::array(Array a) {
  detail::ArrayRep* rep = detail::make_array(std::move(a));
  Value v;
  v.kind_ = Kind::Array;
  v.u_.arr = rep;
  return v;
}

// Text bytes one array result may newly hold. The cell limit bounds how
// many elements an array has, not how large they are: a million texts of
// 32,767 characters each would be 34 GB.
inline constexpr std::size_t kMaxArrayTextBytes = std::size_t{256} << 20;

// Counts the texts an array result newly holds while it is built, element
// by element, so that a result past kMaxArrayTextBytes is refused before
// it has taken the memory. A text shared with another holder (a cell, a
// name, an earlier element) costs nothing new and is not counted.
class TextBudget {
 public:
  // Whether the result still fits with `v` among its elements.
  bool take(const Value& v) noexcept {
    const std::size_t n = v.sole_text_bytes();
    if (n > left_) return false;
    left_ -= n;
    return true;
  }

 private:
  std::size_t left_ = kMaxArrayTextBytes;
};

// The one order of values: numbers < texts < logicals < errors < empty <
// arrays, numbers with the 15-digit tolerance, texts without regard to case.
// The empty value counts as 0, "" and FALSE against those kinds. Not a strict
// weak order (see compare_less): do not hand it to std::sort.
std::weak_ordering compare(const Value& a, const Value& b);
// Equal when a == b; numbers within 1e-13 of the larger magnitude compare
// after round15; a NaN on either side gives equal.
std::weak_ordering compare_numbers(double a, double b);
// Code point order of the full Unicode lower-case mappings, no locale.
std::weak_ordering compare_text(std::string_view a, std::string_view b);
// For sorting: blanks last, errors unordered among themselves. A NaN sorts
// after every other number (NaNs equal to each other), so that the order is
// a strict weak order and safe for std::sort.
std::weak_ordering sort_compare(const Value& a, const Value& b);
// A strict weak "less" close to compare(), for std::sort and sorted
// containers. compare() itself is not a strict weak order in two places:
// a NaN equals every number, and the empty value equals 0, "" and FALSE
// while 0 < "" < FALSE, and is greater than every error while 0 is less.
// Here a NaN sorts after every other number (NaNs are equivalent), and the
// empty value counts as the number 0 against every kind: it is less than ""
// and FALSE (ties in compare()) and less than errors (the one reversal).
// Every other pair orders as in compare(). The 15-digit tolerance needs no
// help: two numbers compare equal exactly when they round to the same 15
// digits, which is an equivalence, and rounding keeps the order.
bool compare_less(const Value& a, const Value& b);

}  // namespace quarn_core::value

namespace quarn_core {
using value::Array;
using value::CellError;
using value::TextBudget;
using value::Value;
}  // namespace quarn_core
