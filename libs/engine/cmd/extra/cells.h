#pragma once
// Cell controls and cell-style shortcuts of the extra commands: checkbox
// cells, a sheet background picture, Draw Border, New Cell Style, Use in
// Formula and the recently used functions.

#include <cstddef>

#include "engine/command.h"

namespace quarn_engine::cmd::extra::cells {

// At most this many cells per range become checkboxes; a toggle visits at
// most this many positions per selected range.
inline constexpr std::size_t kMaxCheckboxCells = 100'000;

// insert.checkbox: {range?, sheet?}: every position takes its effective
// format with the code "checkbox"; empty cells without a formula become FALSE.
Result<Json> checkbox(Session& session, const Json& params);
// cell.toggleCheckbox: {cell?, sheet?}: stored checkbox cells without a
// formula flip between TRUE and FALSE (empty becomes TRUE).
Result<Json> toggle_checkbox(Session& session, const Json& params);

// pageLayout.background: {clear: true} removes the active sheet's
// background pictures; otherwise insert.picture at A1 with the background
// text.
Result<Json> background(Session& session, const Json& params);
// home.drawBorder: {edge: top|bottom|left|right|outline|grid, ...}: home.borders
// with the preset of the edge.
Result<Json> draw_border(Session& session, const Json& params);
// home.newCellStyle: {name, fromCell?}: a named style from the cell's
// effective format, replacing one of the same name (ASCII case ignored).
Result<Json> new_cell_style(Session& session, const Json& params);
// formulas.useInFormula: {name}: asks the interface to type the name.
Result<Json> use_in_formula(Session& session, const Json& params);
// formulas.recentlyUsed: the session's recent functions, newest first.
Result<Json> recently_used(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::extra::cells
