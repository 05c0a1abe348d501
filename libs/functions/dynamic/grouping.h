#pragma once
// Grouped summaries: what GROUPBY and PIVOTBY share (the aggregation named
// by the function argument or a lambda, header rows, the filter, and the
// order of distinct keys) and the two handlers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::dynamic {

enum class AggKind : uint8_t {
  Sum,
  Average,
  Count,
  CountA,
  Max,
  Min,
  Product,
  Median,
  StdevS,
  StdevP,
  VarS,
  VarP,
  Lambda,
};

// The function argument given as a number (1..12, 101..111) or a name.
std::expected<AggKind, CellError> parse_agg(const Value& v);
// A group's values of one value column reduced; the result is a cell of the
// summary, so errors come back as error values.
Value aggregate_with(AggKind kind, std::span<const Value> values, CallContext& ctx);
// The numeric part of aggregate_with.
util::Num aggregate(AggKind kind, std::span<const double> xs);

struct Prepared {
  std::vector<Value> field_names;    // row fields, then column fields
  std::vector<Value> value_headers;  // one per values column
  std::vector<std::size_t> rows;     // surviving data rows, ascending
  bool show_headers = false;
};
// Checks the heights, finds or reads the header setting (0..3), names the
// fields and value columns and applies the filter.
std::expected<Prepared, CellError> prepare(std::span<const Array* const> fields, const Array& values,
                                           std::optional<int64_t> headers, const Array* filter);

// One field array's key rows, indexed by data row.
std::span<const Value> key_row(const Array& a, std::size_t row);
// The distinct keys of a field array over the surviving rows.
struct Groups {
  // The data row where each distinct key first appears, in output order.
  std::vector<std::size_t> firsts;
  // For each position of the surviving rows, its key's place in `firsts`.
  std::vector<std::size_t> group_of;
};
// Keys are the same by their row key; the order is by key column |s|
// (descending for s < 0) with ties by every column ascending, or by every
// column ascending when s is 0 or beyond the key columns. Stable.
Groups distinct_keys(const Array& fields, std::span<const std::size_t> rows, int64_t s);

Value h_groupby(std::span<const Arg> args, CallContext& ctx);
Value h_pivotby(std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions::dynamic
