#pragma once
// The selection commands: set, move (arrows, Shift and Ctrl), cycle inside
// the current area, Select All, the current region and whole rows or
// columns. They change only the active document's selection (set may
// switch the active sheet), never a cell, so they run outside the edit
// transaction.

#include <cstdint>

#include "engine/command.h"

namespace quarn_model::sheet {
class Sheet;
}
namespace quarn_model::style {
class StyleTable;
}

namespace quarn_engine::cmd::edit::selection {

// Extra steps a move takes past hidden lines, and steps the search for a
// selectable cell on a protected sheet takes, at most.
inline constexpr std::uint32_t kMaxHiddenSkips = 100'000;
inline constexpr std::uint32_t kMaxLockedSkips = 10'000;

inline constexpr std::string_view kNotSelectable =
    "The cell you are trying to change is on a protected sheet that does not allow selecting it.";

// Whether the sheet's protection lets the user select the cell; always on
// an unprotected sheet.
bool cell_selectable(const quarn_model::style::StyleTable& styles, const quarn_model::sheet::Sheet& sheet,
                     std::uint32_t row, std::uint32_t col);

// selection.set: {range | cell, active?, sheet?} → {selection, active}.
Result<Json> selection_set(Session& session, const Json& params);
// selection.move: {dr, dc, extend?, jump?} → {selection, active}.
Result<Json> selection_move(Session& session, const Json& params);
// selection.next: {forward?, byRow?} → {active}.
Result<Json> selection_next(Session& session, const Json& params);
// edit.selectAll: the current region, then the whole grid → {selection}.
Result<Json> select_all(Session& session, const Json& params);
// selection.currentRegion → {selection}.
Result<Json> select_region(Session& session, const Json& params);
// selection.row / selection.column → {selection}.
Result<Json> select_row(Session& session, const Json& params);
Result<Json> select_col(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::edit::selection
