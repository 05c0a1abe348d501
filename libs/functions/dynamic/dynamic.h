#pragma once
// Dynamic-array functions: the category's table of registry rows and the
// pieces the whole family shares: the array argument, lists of positions,
// include flags, the row key that tells when two rows are the same, the
// sort comparison, and the builder of every multi-row result.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::dynamic {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// Rows of values that may differ in length, kept in one flat list.
class RowList {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  void reserve(std::size_t rows, std::size_t cells) {
    ends_.reserve(rows);
    cells_.reserve(cells);
  }
  // A whole row at once, or value by value ended by end_row.
  void add(std::span<const Value> row) {
    cells_.insert(cells_.end(), row.begin(), row.end());
    end_row();
  }
  void put(Value v) { cells_.push_back(std::move(v)); }
  void end_row() { ends_.push_back(cells_.size()); }
  std::span<const Value> row(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::span<const Value>(cells_).subspan(start, ends_[i] - start);
  }

 private:
  friend util::Outcome from_rows(RowList rows, const Value& pad);
  std::vector<Value> cells_;
  std::vector<std::size_t> ends_;
};

// The rows as one array, shorter rows filled at their end with `pad`:
// #CALC! with no rows or no values, #NUM! above 10,000,000 cells.
util::Outcome from_rows(RowList rows, const Value& pad);
// Every row of the array, top to bottom.
RowList rows_of(const Array& a);
// Row i of the array (empty past the data an array read as written holds).
std::span<const Value> row_span(const Array& a, std::size_t i);

// Counts and sizes beyond this are #NUM!.
inline constexpr double kMaxCount = 1e15;

// Whether argument i counts as left out: missing, or an Empty that did not
// come from a reference.
inline bool omitted(std::span<const Arg> args, std::size_t i) { return !util::given(args, i); }
// The first argument as an array: #VALUE! without arguments, its own error.
std::expected<util::ArrayView, CellError> array_arg(std::span<const Arg> args);

// Every element of the value, row by row, as a whole number: text by the
// typed-input grammar, #VALUE! beyond 1e15 or not finite, errors returned.
std::expected<std::vector<int64_t>, CellError> int_list(const Value& v);
// An include flag: Empty FALSE, text #VALUE!, errors returned, else the
// value's logical.
std::expected<bool, CellError> truthy(const Value& v);

// Appends the key of one row: for each value a length-prefixed piece, so
// that rows are the same exactly when their keys are equal texts (numbers by
// their bits with -0 as 0, texts after lower-casing, Empty only Empty).
void append_row_key(std::span<const Value> row, std::string& key);
std::string row_key(std::span<const Value> row);

// Rows numbered by their row key: the same number for the same key,
// numbers from 0 in order of first appearance.
struct KeyNumbers {
  std::vector<std::size_t> of_row;     // each row's number
  std::vector<std::size_t> first_row;  // each number's first row
};
KeyNumbers number_keys(std::size_t rows, const std::function<std::span<const Value>(std::size_t)>& row);

// The order of two sort keys for one direction (1 ascending, -1
// descending): blanks after everything in both directions, two errors
// equal, otherwise value::compare.
std::weak_ordering compare_key(const Value& x, const Value& y, int order);

}  // namespace quarn_functions::dynamic
