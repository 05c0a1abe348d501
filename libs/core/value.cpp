#include "core/value.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "core/numtext.h"
#include "core/unicode.h"

namespace quarn_core::value {

namespace detail {

TextRep* make_text(std::string_view s) {
  // sizeof(TextRep) + s.size() cannot wrap: a string_view is never longer
  // than half the address space.
  void* mem = ::operator new(sizeof(TextRep) + s.size());
  auto* t = new (mem) TextRep{{1}, s.size()};
  if (!s.empty()) std::memcpy(t->bytes(), s.data(), s.size());
  return t;
}

void release_text(TextRep* t) noexcept {
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    t->~TextRep();
    ::operator delete(t);
  }
}

ArrayRep* make_array(Array&& a) { return new ArrayRep{{1}, std::move(a)}; }

void release_array(ArrayRep* a) noexcept {
  if (a->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete a;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Error kinds

namespace {

struct ErrorInfo {
  std::string_view text;
  std::string_view name;
  int type_number;
};

constexpr std::array<ErrorInfo, kCellErrorCount> kErrors{{
    {"#NULL!", "Null", 1},
    {"#DIV/0!", "Div0", 2},
    {"#VALUE!", "Value", 3},
    {"#REF!", "Ref", 4},
    {"#NAME?", "Name", 5},
    {"#NUM!", "Num", 6},
    {"#N/A", "NA", 7},
    {"#GETTING_DATA", "GettingData", 8},
    {"#SPILL!", "Spill", 9},
    {"#CALC!", "Calc", 14},
    {"#CIRC!", "Circ", 15},
    {"#PYTHON!", "Python", 19},
    {"#BUSY!", "Busy", 20},
    {"#TIMEOUT!", "Timeout", 21},
    {"#BLOCKED!", "Blocked", 11},
}};

const ErrorInfo& info(CellError e) {
  const auto i = static_cast<std::size_t>(e);
  // An out-of-range kind (a corrupt cast) reads as #VALUE! rather than
  // reading past the table.
  return i < kErrors.size() ? kErrors[i] : kErrors[2];
}

}  // namespace

std::string_view error_text(CellError e) { return info(e).text; }
std::string_view error_name(CellError e) { return info(e).name; }
int error_type_number(CellError e) { return info(e).type_number; }

std::optional<CellError> parse_error(std::string_view s) {
  for (std::size_t i = 0; i < kErrors.size(); ++i)
    if (unicode::eq_ignore_ascii_case(s, kErrors[i].text)) return static_cast<CellError>(i);
  return std::nullopt;
}

std::optional<CellError> error_from_name(std::string_view s) {
  for (std::size_t i = 0; i < kErrors.size(); ++i)
    if (kErrors[i].name == s) return static_cast<CellError>(i);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Arrays

namespace {

// rows * cols, or none when the product overflows.
std::optional<std::size_t> checked_cells(std::size_t rows, std::size_t cols) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(rows, cols, &n)) return std::nullopt;
  return n;
}

// Position of (r, c) in data, or none outside the shape or the data.
std::optional<std::size_t> position(std::size_t rows, std::size_t cols, std::size_t size, std::size_t r,
                                    std::size_t c) {
  if (r >= rows || c >= cols) return std::nullopt;
  std::size_t p = 0;
  if (__builtin_mul_overflow(r, cols, &p) || __builtin_add_overflow(p, c, &p)) return std::nullopt;
  if (p >= size) return std::nullopt;
  return p;
}

Array calc_error_cell() { return Array::scalar(Value::error(CellError::Calc)); }

}  // namespace

std::optional<Array> Array::make(std::size_t rows, std::size_t cols, std::vector<Value> data) {
  if (rows == 0 || cols == 0) return std::nullopt;
  auto n = checked_cells(rows, cols);
  if (!n || *n != data.size()) return std::nullopt;
  return unchecked(rows, cols, std::move(data));
}

Array Array::row(std::vector<Value> data) {
  if (data.empty()) return calc_error_cell();
  const std::size_t n = data.size();
  return unchecked(1, n, std::move(data));
}

Array Array::column(std::vector<Value> data) {
  if (data.empty()) return calc_error_cell();
  const std::size_t n = data.size();
  return unchecked(n, 1, std::move(data));
}

Array Array::scalar(Value v) {
  std::vector<Value> data;
  data.push_back(std::move(v));
  return unchecked(1, 1, std::move(data));
}

const Value* Array::at(std::size_t r, std::size_t c) const noexcept {
  auto p = position(rows_, cols_, data_.size(), r, c);
  return p ? &data_[*p] : nullptr;
}

Value Array::get_broadcast(std::size_t r, std::size_t c) const {
  if (rows_ == 1) r = 0;
  if (cols_ == 1) c = 0;
  if (const Value* v = at(r, c)) return *v;
  return Value::error(CellError::NA);
}

Array Array::transpose() const {
  // The result is filled in its own order. Its length is rows * cols, but
  // never more than the source's data: an array read as written may claim
  // a shape far larger than what it holds, and positions past the result's
  // data read as missing anyway.
  auto cells = checked_cells(rows_, cols_);
  const std::size_t n = cells && *cells < data_.size() ? *cells : data_.size();
  std::vector<Value> out;
  out.reserve(n);
  // Result element (i, j) at position i * rows + j is source (j, i).
  for (std::size_t q = 0; q < n; ++q) {
    const std::size_t i = q / rows_;  // rows_ > 0: n > 0 implies a non-empty shape
    const std::size_t j = q % rows_;
    const Value* v = at(j, i);
    out.push_back(v ? *v : Value());
  }
  return unchecked(cols_, rows_, std::move(out));
}

bool Array::eq(const Array& o) const {
  return rows_ == o.rows_ && cols_ == o.cols_ && equal_same_length(data_, o.data_);
}

// ---------------------------------------------------------------------------
// Values

namespace {

// The first element of nested arrays, followed without recursion: arrays
// read as written can nest deeply. An array with no elements gives none.
const Value* first_scalar(const Value& v) {
  const Value* p = &v;
  while (p->is_array()) {
    auto d = p->as_array().data();
    if (d.empty()) return nullptr;
    p = &d[0];
  }
  return p;
}

}  // namespace

Value Value::scalar() const {
  if (!is_array()) return *this;
  auto d = as_array().data();
  return d.empty() ? Value() : d[0];
}

std::expected<bool, CellError> Value::to_bool() const {
  const Value* p = first_scalar(*this);
  if (!p) return false;
  switch (p->kind()) {
    case Kind::Empty:
      return false;
    case Kind::Number:
      return p->as_number() != 0;
    case Kind::Text:
      if (unicode::eq_ignore_ascii_case(p->as_text(), "true")) return true;
      if (unicode::eq_ignore_ascii_case(p->as_text(), "false")) return false;
      return std::unexpected(CellError::Value);
    case Kind::Bool:
      return p->as_bool();
    case Kind::Error:
      return std::unexpected(p->as_error());
    case Kind::Array:
      break;
  }
  return false;
}

std::expected<std::string, CellError> Value::to_text() const {
  const Value* p = first_scalar(*this);
  if (!p) return std::string();
  switch (p->kind()) {
    case Kind::Empty:
      return std::string();
    case Kind::Number:
      return numtext::number_to_text(p->as_number());
    case Kind::Text:
      return std::string(p->as_text());
    case Kind::Bool:
      return std::string(p->as_bool() ? "TRUE" : "FALSE");
    case Kind::Error:
      return std::unexpected(p->as_error());
    case Kind::Array:
      break;
  }
  return std::string();
}

std::string Value::display() const {
  if (is_error()) return std::string(error_text(as_error()));
  auto t = to_text();
  return t ? std::move(*t) : std::string();
}

bool Value::eq(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Empty:
      return true;
    case Kind::Number:
      return u_.num == o.u_.num;
    case Kind::Text:
      return u_.text == o.u_.text || as_text() == o.as_text();
    case Kind::Bool:
      return u_.b == o.u_.b;
    case Kind::Error:
      return u_.err == o.u_.err;
    case Kind::Array:
      // No shortcut for a shared block: an array holding NaN is not equal
      // to itself.
      return as_array().eq(o.as_array());
  }
  return false;
}

bool equal_same_length(std::span<const Value> a, std::span<const Value> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!a[i].eq(b[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Order

namespace {

int rank(Value::Kind k) {
  switch (k) {
    case Value::Kind::Number:
      return 0;
    case Value::Kind::Text:
      return 1;
    case Value::Kind::Bool:
      return 2;
    case Value::Kind::Error:
      return 3;
    case Value::Kind::Empty:
      return 4;
    case Value::Kind::Array:
      return 5;
  }
  return 5;
}

// Lower-cased characters of a text, one at a time.
class LowerCursor {
 public:
  explicit LowerCursor(std::string_view s) : s_(s) {}
  // The next character, or -1 at the end.
  int64_t next() {
    if (k_ < n_) return buf_[k_++];
    if (i_ >= s_.size()) return -1;
    const auto b = static_cast<unsigned char>(s_[i_]);
    if (b < 0x80) {
      ++i_;
      return unicode::ascii_lower(static_cast<char>(b));
    }
    const char32_t c = unicode::decode(s_, i_);
    n_ = unicode::to_lower(c, buf_);
    k_ = 1;
    return buf_[0];
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  char32_t buf_[3] = {};
  int n_ = 0;
  int k_ = 0;
};

std::weak_ordering three_way(double a, double b) {
  if (a < b) return std::weak_ordering::less;
  if (a > b) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering compare_bools(bool a, bool b) {
  return a == b ? std::weak_ordering::equivalent : (a ? std::weak_ordering::greater : std::weak_ordering::less);
}

std::weak_ordering compare_errors(CellError a, CellError b) {
  return error_type_number(a) <=> error_type_number(b);
}

std::weak_ordering reverse(std::weak_ordering o) { return 0 <=> o; }

// compare_numbers with NaN after every other number and NaNs equivalent.
std::weak_ordering compare_numbers_total(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? std::weak_ordering::equivalent : (na ? std::weak_ordering::greater : std::weak_ordering::less);
  return compare_numbers(a, b);
}

// compare() of an empty value against a non-empty one.
std::weak_ordering compare_empty_with(const Value& b) {
  switch (b.kind()) {
    case Value::Kind::Number:
      return compare_numbers(0.0, b.as_number());
    case Value::Kind::Text:
      // Only the empty text lower-cases to nothing.
      return b.as_text().empty() ? std::weak_ordering::equivalent : std::weak_ordering::less;
    case Value::Kind::Bool:
      return compare_bools(false, b.as_bool());
    default:
      return rank(Value::Kind::Empty) <=> rank(b.kind());
  }
}

// compare() of two values, with the number order given.
template <typename NumberOrder>
std::weak_ordering compare_with(const Value& a, const Value& b, NumberOrder numbers) {
  const auto ka = a.kind(), kb = b.kind();
  if (ka == kb) {
    switch (ka) {
      case Value::Kind::Number:
        return numbers(a.as_number(), b.as_number());
      case Value::Kind::Text:
        return compare_text(a.as_text(), b.as_text());
      case Value::Kind::Bool:
        return compare_bools(a.as_bool(), b.as_bool());
      case Value::Kind::Error:
        return compare_errors(a.as_error(), b.as_error());
      case Value::Kind::Empty:
      case Value::Kind::Array:
        return std::weak_ordering::equivalent;
    }
  }
  if (ka == Value::Kind::Empty) return compare_empty_with(b);
  if (kb == Value::Kind::Empty) return reverse(compare_empty_with(a));
  return rank(ka) <=> rank(kb);
}

}  // namespace

std::weak_ordering compare_numbers(double a, double b) {
  if (a == b) return std::weak_ordering::equivalent;
  if (std::fabs(a - b) <= 1e-13 * std::fmax(std::fabs(a), std::fabs(b))) {
    a = numtext::round15(a);
    b = numtext::round15(b);
  }
  return three_way(a, b);
}

std::weak_ordering compare_text(std::string_view a, std::string_view b) {
  // A common prefix of ASCII bytes decides nothing and ends on a character
  // boundary in both texts.
  std::size_t p = 0;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  while (p < n && a[p] == b[p] && static_cast<unsigned char>(a[p]) < 0x80) ++p;
  LowerCursor ca(a.substr(p)), cb(b.substr(p));
  for (;;) {
    const int64_t x = ca.next(), y = cb.next();
    if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
    if (x < 0) return std::weak_ordering::equivalent;
  }
}

std::weak_ordering compare(const Value& a, const Value& b) { return compare_with(a, b, compare_numbers); }

std::weak_ordering sort_compare(const Value& a, const Value& b) {
  if (a.is_empty()) return b.is_empty() ? std::weak_ordering::equivalent : std::weak_ordering::greater;
  if (a.is_error() && b.is_error()) return std::weak_ordering::equivalent;
  if (b.is_empty()) return std::weak_ordering::less;
  return compare_with(a, b, compare_numbers_total);
}

bool compare_less(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    const double x = a.as_number(), y = b.as_number();
    // Far apart (the common case when sorting): no rounding can matter.
    if (x < y && y - x > 1e-13 * std::fmax(std::fabs(x), std::fabs(y))) return true;
    return compare_numbers_total(x, y) < 0;
  }
  // The empty value is placed as the number 0 (see the declaration).
  const Value* pa = &a;
  const Value* pb = &b;
  static const Value kZero = Value::number(0.0);
  if (pa->is_empty()) pa = &kZero;
  if (pb->is_empty()) pb = &kZero;
  return compare_with(*pa, *pb, compare_numbers_total) < 0;
}

}  // namespace quarn_core::value
