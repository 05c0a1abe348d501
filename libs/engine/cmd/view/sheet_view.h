#pragma once
// How a sheet is viewed: frozen panes, the sheet display flags, drawing
// objects shown or hidden, zoom, and the session's formula-bar and
// status-bar preferences.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/command.h"

namespace quarn_engine::cmd::view::sheet_view {

// Frozen (rows, columns); none when nothing is frozen.
using Freeze = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// One edit replacing the frozen panes of sheet `sheet` → {"freeze": [r, c] | null}.
Result<Json> set_freeze(Session& session, std::size_t sheet, Freeze value);

// view.freezePanes: {sheet?, cell?}; without `cell` a frozen sheet unfreezes
// and an unfrozen one freezes at the active cell.
Result<Json> freeze_panes(Session& session, const Json& params);
Result<Json> freeze_top_row(Session& session, const Json& params);
Result<Json> freeze_first_column(Session& session, const Json& params);
Result<Json> unfreeze_panes(Session& session, const Json& params);

// The flags of the active sheet that the display toggles set.
enum class Flag : std::uint8_t {
  Gridlines, Headings, Zeros, OutlineSymbols, RightToLeft, PrintGridlines, PrintHeadings
};
// {on?}: a boolean sets the flag, anything else toggles it → {"on": value}.
Result<Json> sheet_flag(Session& session, const Json& params, Flag flag);
template <Flag F>
Result<Json> flag_command(Session& session, const Json& params) {
  return sheet_flag(session, params, F);
}

// view.showObjects: {on?} → {"on"}; never sets placeholders.
Result<Json> show_objects(Session& session, const Json& params);

// view.zoom: {percent: number} → {"zoom"}; 10 to 400, truncated, written
// as view state: a document without unsaved changes keeps none.
Result<Json> zoom(Session& session, const Json& params);
Result<Json> zoom100(Session& session, const Json& params);
// view.zoomToSelection: {viewWidth?: 1200, viewHeight?: 700} fits the
// current range of the selection.
Result<Json> zoom_selection(Session& session, const Json& params);

// Session preferences, no document needed.
Result<Json> formula_bar(Session& session, const Json& params);
Result<Json> status_bar(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::view::sheet_view
