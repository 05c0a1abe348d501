#pragma once
// The cell entry commands: one cell (optionally as an array formula), a
// block of JSON values from a top-left cell, and the same input in every
// cell of the target ranges with relative formulas moved along. Every body
// runs inside the edit transaction, so a failure changes nothing.

#include <cstdint>

#include "engine/command.h"

namespace quarn_engine::cmd::edit::cell {

// Rows of values `range.setValues` accepts at most.
inline constexpr std::size_t kMaxSetRows = 1'048'576;
// Cells one target range of `range.fill` may have at most.
inline constexpr std::uint64_t kMaxFillCells = 2'000'000;
// Positions array entry empties at most.
inline constexpr std::uint64_t kMaxArrayClear = 1'000'000;
// Conversions `range.setValues` lists at most.
inline constexpr std::size_t kMaxConverted = 20;

// cell.set: {cell?, input | value, sheet?, array?} → {cell, value}.
Result<Json> cell_set(Session& session, const Json& params);
// range.setValues: {range?, values, parse?, sheet?} → {cells, convertedCount, converted}.
Result<Json> range_set_values(Session& session, const Json& params);
// range.fill: {range?, input, sheet?} → null.
Result<Json> range_fill(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::edit::cell
