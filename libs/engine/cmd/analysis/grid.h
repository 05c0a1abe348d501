#pragma once
// The report of one analysis tool, built in memory, and its placement: at
// an output cell or on a new sheet, checked for size, fit and data in the
// way, and written as static values in one edit.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cmd/analysis/input.h"

namespace quarn_engine::cmd::analysis {

class Grid {
 public:
  using Pos = std::pair<std::uint32_t, std::uint32_t>;

  // Cells shown as "0.00%".
  std::vector<Pos> pct;

  void txt(std::uint32_t row, std::uint32_t col, std::string_view text) { set(row, col, Value::text(text)); }
  // A finite number (-0 as 0), else #NUM!.
  void num(std::uint32_t row, std::uint32_t col, double x);
  // Nothing for Empty.
  void put(std::uint32_t row, std::uint32_t col, Value v);
  void err(std::uint32_t row, std::uint32_t col, CellError e) { set(row, col, Value::error(e)); }
  // A finite number (-0 as 0), else the error.
  void num_or(std::uint32_t row, std::uint32_t col, double x, CellError e);
  // (rows, cols) spanned by the entries; (0, 0) when empty.
  Pos extent() const;
  // The entries by row, then column; a position written twice holds its
  // last value.
  const std::vector<std::pair<Pos, Value>>& entries() const;
  // The value at a position; Empty when none.
  Value at(std::uint32_t row, std::uint32_t col) const;

 private:
  // Tools write mostly in reading order, so a list sorted on demand beats
  // a tree for the large reports (a million random numbers).
  void set(std::uint32_t row, std::uint32_t col, Value v);
  mutable std::vector<std::pair<Pos, Value>> list_;
  mutable bool sorted_ = true;
};

// A finite number (-0 as 0), else the error value.
Value finite(double x, CellError e);

// The label and the two values of a row of the test reports.
void pair_row(Grid& grid, std::uint32_t row, std::string_view label, Value a, Value b);
// The z-test's title and sample labels.
void test_head(Grid& grid, std::string_view label1, std::string_view label2);

Result<Json> write_report(Session& session, const Json& params, std::string_view tool, const Grid& grid);

}  // namespace quarn_engine::cmd::analysis
