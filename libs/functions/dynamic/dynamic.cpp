/*
 * Sorts, filters and deduplicates arrays, and builds the table that registers these and the other
 * dynamic-array handlers. SORT, SORTBY and UNIQUE work on rows only: a request by column
 * transposes the array first and transposes the result back. Sorting gathers its keys into one
 * flat list, gets an order of line numbers from sorted_lines and lets permuted copy the rows;
 * UNIQUE numbers equal rows through number_keys. FILTER and UNIQUE collect what they keep in a
 * RowList, which from_rows turns into one array. Errors are returned as an Outcome and become a
 * Value in the whole wrapper.
 */
#include "functions/dynamic/dynamic.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/unicode.h"
#include "functions/dynamic/generate.h"
#include "functions/dynamic/grouping.h"
#include "functions/dynamic/reshape.h"

namespace quarn_functions::dynamic {

namespace {

using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using util::Outcome;

// Limit for elements of int_list. It lies below 2^53, so a truncated value within it converts to
// int64_t exactly.
constexpr double kMaxPosition = 1e15;

// Equivalent stays equivalent, so ties in a descending sort still keep their input order.
std::weak_ordering reversed(std::weak_ordering c) {
  if (c < 0) return std::weak_ordering::greater;
  if (c > 0) return std::weak_ordering::less;
  return c;
}

void append_decimal(uint64_t x, std::string& key) {
  // The longest uint64_t has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  key.append(buf, r.ptr);
}

void append_piece(char tag, std::string_view body, std::string& key) {
  // The length counts the tag as well, so text "ab" becomes "3:tab". The prefix keeps cell borders
  // apart: "a","bc" gives "2:ta3:tbc" while "ab","c" gives "3:tab2:tc".
  append_decimal(body.size() + 1, key);
  key += ':';
  key += tag;
  key += body;
}

bool ascii(std::string_view s) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and pass the test
  // without the cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// --- Row lists -----------------------------------------------------------------------

Outcome from_rows(RowList rows, const Value& pad) {
  if (rows.empty()) return Err(CellError::Calc);
  std::size_t width = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) width = std::max(width, rows.row(i).size());
  if (width == 0) return Err(CellError::Calc);
  // The product is checked for overflow before it is compared with the limit, as a wrapped product
  // could look small.
  const std::optional<std::size_t> cells = util::checked_mul(rows.size(), width);
  if (!cells || *cells > util::kMaxResultCells) return Err(CellError::Num);
  const std::size_t height = rows.size();
  // No row is longer than width, so a cell count equal to height times width means that no row is
  // shorter either. The flat list is then already the result and can be moved without copying or
  // padding.
  if (rows.cells_.size() == *cells) return util::array_val(height, width, std::move(rows.cells_));
  std::vector<Value> out;
  out.reserve(*cells);
  for (std::size_t i = 0; i < height; ++i) {
    const std::span<const Value> r = rows.row(i);
    out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), width - r.size(), pad);
  }
  return util::array_val(height, width, std::move(out));
}

std::span<const Value> row_span(const Array& a, std::size_t i) {
  const std::span<const Value> d = a.data();
  // An array may hold fewer values than rows times columns, so both start and length are clamped.
  // With 3 columns and 4 stored values, row 0 has three values, row 1 has one and row 2 is empty.
  const std::size_t start = std::min(i * a.cols(), d.size());
  return d.subspan(start, std::min(a.cols(), d.size() - start));
}

RowList rows_of(const Array& a) {
  RowList out;
  out.reserve(a.rows(), a.data().size());
  for (std::size_t i = 0; i < a.rows(); ++i) out.add(row_span(a, i));
  return out;
}

// --- Arguments -------------------------------------------------------------------------

std::expected<util::ArrayView, CellError> array_arg(Args args) {
  if (args.empty()) return Err(CellError::Value);
  // Only an error that is the whole argument stops here; errors inside an array stay as elements
  // for the caller to handle.
  if (args[0].value.is_error()) return Err(args[0].value.as_error());
  return util::ArrayView(args[0].value);
}

std::expected<std::vector<int64_t>, CellError> int_list(const Value& v) {
  const util::ArrayView a(v);
  std::vector<int64_t> out;
  out.reserve(a.data().size());
  for (const Value& e : a.data()) {
    const util::Num n = util::value_num(e);
    if (!n) return Err(n.error());
    // The range is tested before the cast, because converting a double that int64_t cannot hold is
    // undefined. One bad element fails the whole list.
    if (!std::isfinite(*n) || std::fabs(*n) > kMaxPosition) return Err(CellError::Value);
    // Fractions are cut toward zero: 1.9 becomes 1 and -1.9 becomes -1.
    out.push_back(static_cast<int64_t>(std::trunc(*n)));
  }
  return out;
}

std::expected<bool, CellError> truthy(const Value& v) {
  if (v.is_empty()) return false;
  // Text is refused before to_bool is reached, so even the text "TRUE" is no flag.
  if (v.is_text()) return Err(CellError::Value);
  if (v.is_error()) return Err(v.as_error());
  return v.to_bool();
}

// --- Row keys and the sort comparison ------------------------------------------------------

void append_row_key(std::span<const Value> row, std::string& key) {
  for (const Value& value : row) {
    const Value* v = &value;
    // A nested array stands for its first value, followed down as many levels as needed. One
    // without values leaves the loop still an array and shares the Empty case below.
    while (v->is_array()) {
      const auto d = v->as_array().data();
      if (d.empty()) break;
      v = &d[0];
    }
    switch (v->kind()) {
      case Value::Kind::Empty:
      case Value::Kind::Array:  // an array without values counts as Empty
        append_piece('e', "", key);
        break;
      case Value::Kind::Number: {
        // -0 and 0 compare equal but differ in their bits, so both are written as 0.0. Otherwise
        // keys are exact: 0.1+0.2 and 0.3 get different keys, although compare_key allows a
        // tolerance.
        const double x = v->as_number() == 0 ? 0.0 : v->as_number();
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, std::bit_cast<uint64_t>(x));
        append_piece('n', std::string_view(buf, r.ptr), key);
        break;
      }
      case Value::Kind::Text: {
        const std::string_view t = v->as_text();
        // Lower-casing beyond ASCII can change the byte length, so the text is lowered first and
        // append_piece measures the result.
        if (!ascii(t)) {
          append_piece('t', quarn_core::unicode::lower(t), key);
          break;
        }
        // ASCII lowers letter by letter, with no text built on the way.
        append_decimal(t.size() + 1, key);
        key += ":t";
        for (char c : t) key += quarn_core::unicode::ascii_lower(c);
        break;
      }
      case Value::Kind::Bool:
        // The tag keeps the logical TRUE apart from the text "true", whose body is the same.
        append_piece('b', v->as_bool() ? "true" : "false", key);
        break;
      case Value::Kind::Error:
        // The error's number is part of the key, so errors of different numbers are different
        // values here, while the sort treats errors as equal.
        append_piece('x', std::to_string(quarn_core::value::error_type_number(v->as_error())), key);
        break;
    }
  }
}

std::string row_key(std::span<const Value> row) {
  std::string key;
  append_row_key(row, key);
  return key;
}

KeyNumbers number_keys(std::size_t rows, const std::function<std::span<const Value>(std::size_t)>& row) {
  // All keys in one buffer, then an open-addressing table over them: far
  // fewer allocations and cache misses than a map of strings.
  std::string arena;
  // Where each row's key ends in the arena; a key starts where the one before it ends.
  std::vector<std::size_t> ends(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    append_row_key(row(i), arena);
    ends[i] = arena.size();
  }
  // Views into the arena are taken only after the last key is appended, since growing the string
  // could move its buffer and leave them dangling.
  const auto key_of = [&](std::size_t i) {
    const std::size_t start = i == 0 ? 0 : ends[i - 1];
    return std::string_view(arena).substr(start, ends[i] - start);
  };
  // The capacity stays a power of two so that masking a hash with capacity - 1 gives a slot. At no
  // less than twice the row count, the table is at most half full, so each probe meets an empty
  // slot or its key. For 100 rows it grows from 16 to 256.
  std::size_t capacity = 16;
  while (capacity < rows * 2) capacity *= 2;
  struct Slot {
    uint64_t hash = 0;
    std::size_t number = 0;  // 0: empty, else number + 1
  };
  std::vector<Slot> table(capacity);
  KeyNumbers out;
  out.of_row.resize(rows);
  const std::hash<std::string_view> hasher;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string_view k = key_of(i);
    const uint64_t h = hasher(k);
    std::size_t at = h & (capacity - 1);
    for (;;) {
      Slot& slot = table[at];
      if (slot.number == 0) {
        // A free slot means a new key: it takes the next number, stored plus one because 0 marks
        // an empty slot. The number is read off before first_row grows, so the order of these two
        // statements matters.
        slot = {h, out.first_row.size() + 1};
        out.first_row.push_back(i);
        break;
      }
      // The stored hash rules out most mismatches cheaply. The keys themselves must still be
      // compared, as different texts can share a hash.
      if (slot.hash == h && key_of(out.first_row[slot.number - 1]) == k) break;
      at = (at + 1) & (capacity - 1);
    }
    // Here at points to the slot just claimed or the one that matched, so both ways out of the
    // loop give the row's number.
    out.of_row[i] = table[at].number - 1;
  }
  return out;
}

std::weak_ordering compare_key(const Value& x, const Value& y, int order) {
  std::weak_ordering c = std::weak_ordering::equivalent;
  if (x.is_number() && y.is_number()) {
    // Numbers far apart need none of the tolerance's rounding.
    const double a = x.as_number(), b = y.as_number();
    // The margin is relative to the larger magnitude: 1 and 2 differ by far more than 2e-13 and
    // are settled here. Close numbers, NaN and infinities against finite numbers fail the test and
    // go to sort_compare.
    if (a != b && std::fabs(a - b) > 1e-13 * std::max(std::fabs(a), std::fabs(b))) {
      c = a < b ? std::weak_ordering::less : std::weak_ordering::greater;
      return order >= 0 ? c : reversed(c);
    }
  }
  // sort_compare puts blanks last and treats errors as equal; only the rest
  // turns round for a descending key.
  c = quarn_core::value::sort_compare(x, y);
  // With a blank on either side the order is returned unturned, which keeps blanks last in a
  // descending sort as well.
  if (order >= 0 || x.is_empty() || y.is_empty()) return c;
  return reversed(c);
}

namespace {

// --- Sorting ----------------------------------------------------------------------------------

// The stable order of `lines` lines whose sort keys stand row by row in
// `keys`, one per entry of `orders`.
std::vector<std::size_t> sorted_lines(std::size_t lines, const std::vector<Value>& keys,
                                      const std::vector<int>& orders) {
  const std::size_t k = orders.size();
  // The first key travels with its line, so most comparisons read nothing
  // else; the rest are looked up on ties.
  struct Entry {
    Value first;
    std::size_t line;
  };
  std::vector<Entry> entries;
  entries.reserve(lines);
  // Line i owns keys[i * k] up to keys[i * k + k - 1]. With no keys at all there is nothing to
  // read, and the comparison below then leaves the lines in place.
  for (std::size_t i = 0; i < lines; ++i) entries.push_back({k == 0 ? Value() : keys[i * k], i});
  // Stability is what keeps lines with equal keys in their input order. The comparison returns
  // true only for strictly less, as the algorithm requires.
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (k == 0) return false;
    std::weak_ordering c = compare_key(a.first, b.first, orders[0]);
    // Later keys are read only while everything before them ties, each with its own direction.
    for (std::size_t j = 1; j < k && c == 0; ++j) c = compare_key(keys[a.line * k + j], keys[b.line * k + j], orders[j]);
    return c < 0;
  });
  std::vector<std::size_t> idx;
  idx.reserve(lines);
  for (const Entry& e : entries) idx.push_back(e.line);
  return idx;
}

// The array's lines in the given order, as an array of the same shape.
Outcome permuted(const Array& a, const std::vector<std::size_t>& order, bool transposed) {
  std::vector<Value> out;
  out.reserve(a.data().size());
  for (std::size_t i : order) {
    const std::span<const Value> r = row_span(a, i);
    out.insert(out.end(), r.begin(), r.end());
  }
  std::optional<Array> m = Array::make(a.rows(), a.cols(), std::move(out));
  if (!m) return Err(CellError::Calc);
  // When transposed is set, the array passed in had already been turned by the caller, so this
  // restores its original orientation.
  return Value::array(transposed ? m->transpose() : std::move(*m));
}

Outcome sort(Args args) {
  const auto view = array_arg(args);
  if (!view) return Err(view.error());
  const auto by_col = util::opt_bool(args, 3, false);
  if (!by_col) return Err(by_col.error());
  // From here on a line is a row of this copy, whichever direction was asked for. Positions are
  // therefore checked against its columns, which are the original rows when by_col is set.
  const Array a = *by_col ? view->array().transpose() : view->array();
  // Without a sort_index the first column is the key, and without a sort_order below it is
  // ascending.
  std::vector<int64_t> positions = {1};
  if (!omitted(args, 1)) {
    auto p = int_list(args[1].value);
    if (!p) return Err(p.error());
    positions = std::move(*p);
  }
  std::vector<int64_t> order_list = {1};
  if (!omitted(args, 2)) {
    auto o = int_list(args[2].value);
    if (!o) return Err(o.error());
    order_list = std::move(*o);
  }
  for (int64_t p : positions)
    if (p < 1 || static_cast<uint64_t>(p) > a.cols()) return Err(CellError::Value);
  for (int64_t o : order_list)
    if (o != 1 && o != -1) return Err(CellError::Value);
  // A single direction applies to all positions; otherwise the two lists must pair up one to one.
  // Three positions with two directions are rejected.
  if (order_list.size() != 1 && order_list.size() != positions.size()) return Err(CellError::Value);
  std::vector<int> orders(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k)
    orders[k] = static_cast<int>(order_list.size() == 1 ? order_list[0] : order_list[k]);
  std::vector<Value> keys;
  keys.reserve(a.rows() * positions.size());
  for (std::size_t i = 0; i < a.rows(); ++i)
    for (int64_t p : positions) {
      // Positions count from 1 and the array from 0. A cell with no stored value sorts as a blank.
      const Value* v = a.at(i, static_cast<std::size_t>(p - 1));
      keys.push_back(v != nullptr ? *v : Value());
    }
  return permuted(a, sorted_lines(a.rows(), keys, orders), *by_col);
}

Outcome sortby(Args args) {
  const auto view = array_arg(args);
  if (!view) return Err(view.error());
  if (args.size() < 2) return Err(CellError::Value);
  std::vector<util::ArrayView> by;
  std::vector<int> orders;
  // Arguments come in pairs: key arrays at 1, 3, 5 and their directions at 2, 4, 6. The last
  // direction may be missing altogether, since omitted also covers an index past the end.
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (args[i].value.is_error()) return Err(args[i].value.as_error());
    by.emplace_back(args[i].value);
    int order = 1;
    if (!omitted(args, i + 1)) {
      const util::Num n = util::num(args, i + 1);
      if (!n) return Err(n.error());
      const double t = std::trunc(*n);
      if (t != 1 && t != -1) return Err(CellError::Value);
      order = static_cast<int>(t);
    }
    orders.push_back(order);
  }
  const Array& a0 = view->array();
  const std::size_t r = a0.rows(), c = a0.cols();
  const util::ArrayView& first = by.front();
  bool columns = false;
  // The first key array decides the direction, and the others must share its shape. A 3 by 2 array
  // takes keys of 3 by 1 to sort rows or 1 by 2 to sort columns.
  if (first.cols() == 1 && first.rows() == r) {
    columns = false;
  } else if (first.rows() == 1 && first.cols() == c) {
    columns = true;
  } else {
    return Err(CellError::Value);
  }
  for (const util::ArrayView& b : by)
    if (b.rows() != first.rows() || b.cols() != first.cols()) return Err(CellError::Value);
  const std::size_t lines = columns ? c : r;
  std::vector<Value> keys;
  keys.reserve(lines * by.size());
  for (std::size_t i = 0; i < lines; ++i)
    for (const util::ArrayView& b : by) {
      // Each key array is a single row or column, so the flat index is the line number in both
      // directions.
      const Value* v = b.data().size() > i ? &b.data()[i] : nullptr;
      keys.push_back(v != nullptr ? *v : Value());
    }
  // The turned copy makes each column a row, matching the line numbers that the keys were gathered
  // under.
  const Array a = columns ? a0.transpose() : a0;
  return permuted(a, sorted_lines(lines, keys, orders), columns);
}

// --- Filtering and distinct rows ---------------------------------------------------------------

Outcome filter(Args args) {
  const auto view = array_arg(args);
  if (!view) return Err(view.error());
  if (args.size() < 2) return Err(CellError::Value);
  if (args[1].value.is_error()) return Err(args[1].value.as_error());
  const Array& a = view->array();
  const util::ArrayView include(args[1].value);
  const std::size_t r = a.rows(), c = a.cols();
  bool by_rows = true;
  // The row shape is tried first, so flags fitting both ways, such as a single flag for a single
  // cell, filter rows.
  if (include.cols() == 1 && include.rows() == r) {
    by_rows = true;
  } else if (include.rows() == 1 && include.cols() == c) {
    by_rows = false;
  } else {
    return Err(CellError::Value);
  }
  std::vector<std::size_t> kept;
  const std::span<const Value> flags = include.data();
  for (std::size_t i = 0; i < flags.size(); ++i) {
    // Flags are read before anything is copied, and one that is text or an error fails the whole
    // call.
    const auto f = truthy(flags[i]);
    if (!f) return Err(f.error());
    if (*f) kept.push_back(i);
  }
  if (!kept.empty()) {
    RowList rows;
    if (by_rows) {
      rows.reserve(kept.size(), kept.size() * c);
      for (std::size_t i : kept) rows.add(row_span(a, i));
    } else {
      rows.reserve(r, r * kept.size());
      // Keeping columns still builds the result row by row: each row puts its kept cells and is
      // then closed by end_row, so all rows have kept.size() cells.
      for (std::size_t i = 0; i < r; ++i) {
        for (std::size_t j : kept) {
          const Value* v = a.at(i, j);
          rows.put(v != nullptr ? *v : Value());
        }
        rows.end_row();
      }
    }
    return from_rows(std::move(rows), Value());
  }
  // With nothing kept, the third argument is the answer as it stands, array or single value;
  // without it the result is #CALC!.
  if (args.size() < 3 || omitted(args, 2)) return Err(CellError::Calc);
  return args[2].value;
}

Outcome unique(Args args) {
  const auto view = array_arg(args);
  if (!view) return Err(view.error());
  const auto by_col = util::opt_bool(args, 1, false);
  if (!by_col) return Err(by_col.error());
  const auto once = util::opt_bool(args, 2, false);
  if (!once) return Err(once.error());
  const Array a = *by_col ? view->array().transpose() : view->array();
  // The lambda hands out views into a, which must stay alive and unchanged while the keys are
  // built.
  const KeyNumbers keys = number_keys(a.rows(), [&](std::size_t i) { return row_span(a, i); });
  std::vector<std::size_t> counts(keys.first_row.size(), 0);
  // Counts must be complete before the next loop, because whether a first row is unique depends on
  // rows after it.
  for (std::size_t k : keys.of_row) ++counts[k];
  RowList rows;
  for (std::size_t i = 0; i < a.rows(); ++i) {
    const std::size_t k = keys.of_row[i];
    // A row is kept only where its key first appears, which preserves input order. Rows A, B, A
    // give A, B; with exactly_once the repeated A drops out and only B is left.
    if (keys.first_row[k] != i || (*once && counts[k] > 1)) continue;
    rows.add(row_span(a, i));
  }
  // This happens, for example, when exactly_once is set and each row has a duplicate.
  if (rows.empty()) return Err(CellError::Calc);
  Outcome out = from_rows(std::move(rows), Value());
  if (out && *by_col) return Value::array(out->as_array().transpose());
  return out;
}

// Gives a function that needs only its arguments the signature of a handler. F is a template
// argument, so each instance is a plain function that can stand in the table.
template <Outcome (*F)(Args)>
Value whole(Args args, CallContext&) {
  return util::finish(F(args));
}

// --- The table ------------------------------------------------------------------------------------

FnSpec row(std::string_view name, std::string_view signature, std::string_view description, std::size_t min_args,
           std::size_t max_args, Handler handler, Category category = Category::Lookup, bool is_volatile = false) {
  // Every row of this table shares the same kWhole entry; category and volatility are named only
  // where they differ from Lookup and non-volatile.
  return make_spec(name, {kWhole}, signature, description, min_args, max_args, handler, category, is_volatile);
}

}  // namespace

std::vector<FnSpec> specs() {
  std::vector<FnSpec> t;
  t.reserve(19);
  t.push_back(row("FILTER", "FILTER(array, include, [if_empty])",
                  "Keeps the rows or columns of an array whose include flag is TRUE.", 2, 3, whole<filter>));
  t.push_back(row("SORT", "SORT(array, [sort_index], [sort_order], [by_col])",
                  "Sorts the rows (or columns) of an array by one or more of its columns.", 1, 4, whole<sort>));
  // No upper limit, as key and direction pairs may repeat; sortby checks their shapes itself.
  t.push_back(row("SORTBY", "SORTBY(array, by_array1, [sort_order1], ...)",
                  "Sorts an array by the values of other arrays of matching size.", 2, kAnyArgs, whole<sortby>));
  t.push_back(row("UNIQUE", "UNIQUE(array, [by_col], [exactly_once])", "Returns the distinct rows or columns of an array.",
                  1, 3, whole<unique>));
  t.push_back(row("SEQUENCE", "SEQUENCE(rows, [columns], [start], [step])", "Builds an array of evenly stepped numbers.",
                  1, 4, h_sequence, Category::MathTrig));
  // The only row marked volatile, because its random numbers do not follow from its arguments
  // alone.
  t.push_back(row("RANDARRAY", "RANDARRAY([rows], [columns], [min], [max], [whole_number])",
                  "Builds an array of random numbers in a range.", 0, 5, h_randarray, Category::MathTrig, true));
  t.push_back(row("VSTACK", "VSTACK(array1, [array2], ...)", "Stacks arrays on top of each other.", 1, kAnyArgs,
                  h_vstack));
  t.push_back(row("HSTACK", "HSTACK(array1, [array2], ...)", "Places arrays side by side.", 1, kAnyArgs, h_hstack));
  t.push_back(row("TOROW", "TOROW(array, [ignore], [scan_by_column])",
                  "Flattens an array into a single row, optionally skipping blanks or errors.", 1, 3, h_torow));
  t.push_back(row("TOCOL", "TOCOL(array, [ignore], [scan_by_column])",
                  "Flattens an array into a single column, optionally skipping blanks or errors.", 1, 3, h_tocol));
  t.push_back(row("WRAPROWS", "WRAPROWS(vector, wrap_count, [pad_with])",
                  "Breaks a row or column into rows of the given length.", 2, 3, h_wraprows));
  t.push_back(row("WRAPCOLS", "WRAPCOLS(vector, wrap_count, [pad_with])",
                  "Breaks a row or column into columns of the given length.", 2, 3, h_wrapcols));
  t.push_back(row("TAKE", "TAKE(array, rows, [columns])",
                  "Keeps rows or columns from the start (or end) of an array.", 2, 3, h_take));
  t.push_back(row("DROP", "DROP(array, rows, [columns])",
                  "Removes rows or columns from the start (or end) of an array.", 2, 3, h_drop));
  t.push_back(row("CHOOSEROWS", "CHOOSEROWS(array, row_num1, [row_num2], ...)",
                  "Picks rows of an array by position (negative counts from the end).", 2, kAnyArgs, h_chooserows));
  t.push_back(row("CHOOSECOLS", "CHOOSECOLS(array, col_num1, [col_num2], ...)",
                  "Picks columns of an array by position (negative counts from the end).", 2, kAnyArgs,
                  h_choosecols));
  t.push_back(row("EXPAND", "EXPAND(array, rows, [columns], [pad_with])",
                  "Grows an array to the given size, filling new cells with a pad value.", 2, 4, h_expand));
  t.push_back(row("GROUPBY",
                  "GROUPBY(row_fields, values, function, [field_headers], [total_depth], [sort_order], "
                  "[filter_array], [field_relationship])",
                  "Groups rows by key fields and aggregates the values of each group.", 3, 8, h_groupby));
  // The limits follow the signature: four required arguments and seven optional ones make 11. A
  // change to one must be carried over to the other.
  t.push_back(row("PIVOTBY",
                  "PIVOTBY(row_fields, col_fields, values, function, [field_headers], [row_total_depth], "
                  "[row_sort_order], [col_total_depth], [col_sort_order], [filter_array], [relative_to])",
                  "Builds a summary table grouping values by row and column fields.", 4, 11, h_pivotby));
  return t;
}

}  // namespace quarn_functions::dynamic
