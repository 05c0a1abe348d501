#pragma once
// The View tab's window layer: other windows on a workbook, hiding,
// unhiding, switching and arranging them, the ruler option, Split, the
// sheet view modes and custom views.

#include <cstdint>
#include <string_view>

#include "engine/command.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::view::window {

// View › Ruler for the whole session (Session::state).
struct Ruler {
  bool hidden = false;
};

Result<Json> new_window(Session& session, const Json& params);
// {arrange?: tiled|horizontal|vertical|cascade, activeWorkbook?} → the
// visible windows taking part, the current one first.
Result<Json> arrange_all(Session& session, const Json& params);
Result<Json> hide_window(Session& session, const Json& params);
// {window? | doc? | index?}; without them the most recently used hidden window.
Result<Json> unhide_window(Session& session, const Json& params);
// {window? | doc?} shown first → the window list.
Result<Json> switch_windows(Session& session, const Json& params);
// {on?} → {"on": rulers shown}; a session option.
Result<Json> ruler(Session& session, const Json& params);
// Unfreezes a frozen active sheet, else freezes it at the active cell.
Result<Json> split(Session& session, const Json& params);

// The sheet's view mode, set as view state: a document without unsaved
// changes keeps none → {"view": name}.
Result<Json> set_view(Session& session, const Json& params, quarn_model::SheetViewMode mode);
template <quarn_model::SheetViewMode M>
Result<Json> view_mode(Session& session, const Json& params) {
  return set_view(session, params, M);
}

// view.customViews: {save? | show? | delete?: name} → the stored views.
Result<Json> custom_views(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::view::window
