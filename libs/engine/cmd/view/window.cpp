/*
 * Carries out the View commands for windows, frozen panes, sheet view modes and saved views.
 * Window commands work on the session's document list; those that name a window resolve it with
 * params::window_param and pass its error on. Sheet changes go through tx::edit,
 * history::change_view_state or another command run by session.execute. Saved views are one JSON
 * object in a workbook setting: custom_views reads it whole, edits its own copy and writes that
 * back, while show_view replays a single entry.
 */
#include "engine/cmd/view/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/try.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/base/workbook_data.h"
#include "engine/transaction.h"
#include "engine/windows.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::view::window {

namespace {

using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// Workbook setting holding the saved views by name; under another key, views already stored would
// no longer be found.
constexpr std::string_view kViews = "_sc_custom_views";

// Whether `window` or `doc` is given with a value other than null.
bool aimed(const Json& params) {
  // A null counts as absent, so {"window": null, "index": 1} still reaches the index branch of
  // unhide_window.
  for (const char* key : {"window", "doc"})
    if (const Json* v = params::member(params, key); v != nullptr && !v->is_null()) return true;
  return false;
}

// A document's preferred window: visible before hidden, then the latest use,
// the later in the list on a tie.
std::optional<std::uint64_t> preferred_window(const Session& session, std::uint64_t doc) {
  const WindowState* best = nullptr;
  for (const auto& w : session.documents.windows()) {
    if (w.doc != doc) continue;
    // Hidden state outranks use: a hidden window last used at 9 loses to a visible one at 3, and a
    // second visible one at 3 then replaces the first through `>=`.
    if (best == nullptr || (best->hidden && !w.hidden) || (best->hidden == w.hidden && w.last_used >= best->last_used))
      best = &w;
  }
  return best != nullptr ? std::optional<std::uint64_t>(best->id) : std::nullopt;
}

// A non-negative whole JSON number.
std::optional<std::uint64_t> whole(const Json& v) {
  // The JSON library keeps unsigned, signed and floating numbers apart, so 7 is accepted while -1
  // and 7.0 give nullopt.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Shows a saved view step by step, each a command of its own.
Result<void> show_view(Session& session, const Json& view) {
  if (!view.is_object()) return {};
  // The sheet goes first because the freeze step below writes to whichever sheet is then active.
  // An absent or unreadable sheet, selection or zoom is skipped; a failing command ends the replay
  // with its error, and nothing here takes back the steps before it.
  if (const auto it = view.find("sheet"); it != view.end())
    if (const auto sheet = whole(*it))
      if (auto r = session.execute("sheet.activate", Json{{"sheet", *sheet}}); !r) return std::unexpected(r.error());
  if (const auto it = view.find("selection"); it != view.end() && it->is_string())
    if (auto r = session.execute("selection.set", Json{{"range", *it}}); !r) return std::unexpected(r.error());
  if (const auto it = view.find("zoom"); it != view.end())
    if (const auto zoom = whole(*it))
      if (auto r = session.execute("view.zoom", Json{{"percent", *zoom}}); !r) return std::unexpected(r.error());
  // Without a "freeze" entry the panes stay as they are. Any other value that isn't a usable pair,
  // such as the null stored for an unfrozen sheet, leaves `freeze` empty and so unfreezes the
  // sheet.
  const auto it = view.find("freeze");
  if (it == view.end()) return {};
  std::optional<std::pair<std::uint32_t, std::uint32_t>> freeze;
  if (it->is_array() && it->size() >= 2) {
    const auto rows = whole((*it)[0]), cols = whole((*it)[1]);
    // Checked before narrowing: 4294967296 would otherwise turn into 0 rows.
    if (rows && cols && *rows <= 0xFFFF'FFFFu && *cols <= 0xFFFF'FFFFu)
      freeze.emplace(static_cast<std::uint32_t>(*rows), static_cast<std::uint32_t>(*cols));
  }
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto sheet = ctx.sheet_mut(static_cast<std::size_t>(ctx.workbook.active_sheet()));
    QUARN_TRY(sheet);
    (*sheet)->freeze = freeze;
    return {};
  });
  QUARN_TRY(done);
  return {};
}

}  // namespace

Result<Json> new_window(Session& session, const Json&) {
  auto id = session.documents.new_window();
  QUARN_TRY(id);
  // The lookup gives a pointer that may be null; the reply then still carries the new id, with
  // null for the document.
  const WindowState* w = session.documents.window(*id);
  const auto title = session.documents.window_title(*id);
  return Json{{"window", *id},
              {"doc", w != nullptr ? Json(w->doc) : Json(nullptr)},
              {"title", title ? Json(*title) : Json(nullptr)}};
}

Result<Json> arrange_all(Session& session, const Json& params) {
  static constexpr std::array<std::string_view, 4> kArrangements = {"tiled", "horizontal", "vertical", "cascade"};
  const std::string arrange = params::str_param(params, "arrange").value_or("tiled");
  if (std::find(kArrangements.begin(), kArrangements.end(), arrange) == kArrangements.end())
    return std::unexpected(bad(
        "view.arrangeAll", fmt::format("`arrange` must be tiled, horizontal, vertical or cascade, not `{}`", arrange)));
  const bool only_active = params::bool_param(params, "activeWorkbook").value_or(false);
  const auto current_id = session.documents.current_window();
  const WindowState* current = current_id ? session.documents.window(*current_id) : nullptr;
  Json ids = Json::array();
  for (const auto& w : session.documents.windows()) {
    // With activeWorkbook set but no current window, nothing can match and the list comes back
    // empty.
    if (w.hidden || (only_active && (current == nullptr || w.doc != current->doc))) continue;
    // Inserting at the front keeps the others in list order: windows 1, 2, 3 with 2 current give
    // [2, 1, 3]. A hidden current window was already skipped above.
    if (current != nullptr && w.id == current->id)
      ids.insert(ids.begin(), w.id);
    else
      ids.push_back(w.id);
  }
  return Json{{"arrange", arrange}, {"windows", std::move(ids)}};
}

Result<Json> hide_window(Session& session, const Json& params) {
  auto w = params::window_param(session, "view.hideWindow", params);
  QUARN_TRY(w);
  session.documents.hide_window(*w);
  return Json(nullptr);
}

// Tries three ways in turn: a named window, then a document's position, then the most recently
// used hidden window. Finding nothing hidden in the last case is still a success.
Result<Json> unhide_window(Session& session, const Json& params) {
  if (aimed(params)) {
    auto w = params::window_param(session, "view.unhideWindow", params);
    QUARN_TRY(w);
    session.documents.unhide_window(*w);
    return Json(nullptr);
  }
  if (const auto index = params::u32_param(params, "index")) {
    // The index counts documents, not windows, so a document with three windows takes up one
    // position.
    if (*index >= session.documents.size()) return std::unexpected(bad("view.unhideWindow", "no such window"));
    const std::uint64_t doc = session.documents[*index].id;
    std::optional<std::uint64_t> chosen;
    // Walks backwards, so the document's last listed hidden window is chosen, whatever its last
    // use.
    for (auto it = session.documents.windows().rbegin(); it != session.documents.windows().rend() && !chosen; ++it)
      if (it->doc == doc && it->hidden) chosen = it->id;
    // Reached when none of the document's windows is hidden, so this picks the latest used of the
    // visible ones.
    if (!chosen) chosen = preferred_window(session, doc);
    if (chosen) session.documents.unhide_window(*chosen);
    return Json(nullptr);
  }
  const WindowState* latest = nullptr;
  for (const auto& w : session.documents.windows())
    if (w.hidden && (latest == nullptr || w.last_used >= latest->last_used)) latest = &w;
  if (latest != nullptr) session.documents.unhide_window(latest->id);
  return Json(nullptr);
}

Result<Json> switch_windows(Session& session, const Json& params) {
  // Without a target this changes nothing and serves as a plain query for the list.
  if (aimed(params)) {
    auto w = params::window_param(session, "view.switchWindows", params);
    QUARN_TRY(w);
    session.documents.unhide_window(*w);
  }
  return session.documents.window_list();
}

Result<Json> ruler(Session& session, const Json& params) {
  bool& hidden = session.state<Ruler>().hidden;
  // Without "on" the option flips: shown takes the old `hidden`, so hidden rulers become shown and
  // shown ones hidden.
  const bool shown = params::bool_param(params, "on").value_or(hidden);
  hidden = !shown;
  return Json{{"on", shown}};
}

Result<Json> split(Session& session, const Json&) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Sheet* sheet = doc->active();
  const bool frozen = sheet != nullptr && sheet->freeze.has_value();
  // Hands over to the freeze commands instead of editing panes here; a missing sheet counts as not
  // frozen.
  return session.execute(frozen ? "view.unfreezePanes" : "view.freezePanes", Json::object());
}

Result<Json> set_view(Session& session, const Json& params, quarn_model::SheetViewMode mode) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto doc = session.doc();
  QUARN_TRY(doc);
  // The sheet index was resolved by target_sheet above, which is why the sheet pointer is used
  // without a null check.
  history::change_view_state(**doc, [&](Workbook& wb) { wb.sheet_mut(*sheet)->view = mode; });
  return Json{{"view", std::string(quarn_model::sheet::name(mode))}};
}

Result<Json> custom_views(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  Json views = workbook_data::get_setting(*doc->workbook, kViews);
  // A missing or malformed setting starts over as an empty object, so the lookups and assignments
  // below have an object to work on.
  if (!views.is_object()) views = Json::object();
  // Captures `views` by reference, so it stores the object as it stands when called; call it after
  // the change.
  auto write_back = [&]() -> Result<void> {
    return tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
      workbook_data::set_setting(ctx.workbook, kViews, views);
      return {};
    });
  };
  // One action per call: "save" wins over "show", and "show" over "delete". With none of them the
  // stored views are just returned.
  if (const auto name = params::str_param(params, "save")) {
    const Sheet* sheet = doc->active();
    Json freeze = nullptr;
    // An unfrozen sheet is stored as null rather than left out, so that showing the view clears
    // panes frozen since. Saving under an existing name replaces that view.
    if (sheet != nullptr && sheet->freeze) freeze = Json::array({sheet->freeze->first, sheet->freeze->second});
    views[*name] = Json{{"sheet", doc->active_sheet},
                        {"selection", doc->selection.text()},
                        {"zoom", sheet != nullptr ? sheet->zoom : 100},
                        {"freeze", std::move(freeze)}};
    if (auto done = write_back(); !done) return std::unexpected(std::move(done.error()));
  } else if (const auto shown = params::str_param(params, "show")) {
    const auto it = views.find(*shown);
    if (it == views.end()) return std::unexpected(bad("view.customViews", "no such view"));
    // `it` points into the local copy, so the commands run by show_view can't invalidate it.
    if (auto done = show_view(session, *it); !done) return std::unexpected(std::move(done.error()));
  } else if (const auto removed = params::str_param(params, "delete")) {
    // Erasing an unknown name does nothing, and the unchanged object is written back without an
    // error.
    views.erase(*removed);
    if (auto done = write_back(); !done) return std::unexpected(std::move(done.error()));
  }
  // The document is looked up afresh, since commands and edits have run since `doc` was fetched.
  const DocState* now = session.active_doc();
  return now != nullptr ? workbook_data::get_setting(*now->workbook, kViews) : Json::object();
}

}  // namespace quarn_engine::cmd::view::window
