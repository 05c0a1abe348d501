#pragma once
// Checkbox cells: a cell control drawn from the cell's number format
// "checkbox" over a TRUE/FALSE value.

#include <cstddef>

#include "engine/command.h"

namespace quarn_engine::cmd::insert::checkbox {

// At most this many cells per range become checkboxes; a toggle visits at
// most this many positions per selected range.
inline constexpr std::size_t kMaxCheckboxCells = 100'000;

// insert.checkbox: {range?, sheet?}: every position takes its effective
// format with the code "checkbox"; empty cells without a formula become FALSE.
Result<Json> checkbox(Session& session, const Json& params);
// cell.toggleCheckbox: {cell?, sheet?}: stored checkbox cells without a
// formula flip between TRUE and FALSE (empty becomes TRUE).
Result<Json> toggle_checkbox(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert::checkbox
