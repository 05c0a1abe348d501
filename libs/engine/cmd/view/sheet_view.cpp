/*
 * Changes how sheets are shown, by three routes that differ in what they touch. Frozen panes,
 * display flags and object visibility are edited in a transaction; zoom is written as view state
 * through the history module; the formula-bar and status-bar choices are set straight in the
 * session's preferences. The freeze commands all end in one setter and the zoom commands in
 * another, so their replies have the same shape. Where a flag's `on` is missing, the new value is
 * derived from the current one.
 */
#include "engine/cmd/view/sheet_view.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/try.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::view::sheet_view {

namespace {

using quarn_core::RangeRef;
using quarn_model::ShowObjects;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

Json freeze_json(const Freeze& value) {
  if (!value) return Json{{"freeze", nullptr}};
  return Json{{"freeze", Json::array({value->first, value->second})}};
}

// Takes a function rather than a Freeze, because std::optional cannot be the type of a template
// argument. Each instance runs the same steps: resolve the sheet, then set the fixed value.
template <Freeze (*Value)()>
Result<Json> fixed_freeze(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  return set_freeze(session, *sheet, Value());
}
// The pair holds counts, not indexes: one row and no column.
Freeze top_row() { return std::pair<std::uint32_t, std::uint32_t>{1, 0}; }
Freeze first_column() { return std::pair<std::uint32_t, std::uint32_t>{0, 1}; }
Freeze none() { return std::nullopt; }

// Returns a reference so that a caller can read the old value and write the new one in place.
// PrintHeadings leaves the switch for the final return, which gives the function a result on each
// path.
bool& flag_of(Sheet& sheet, Flag flag) {
  switch (flag) {
    case Flag::Gridlines: return sheet.show_gridlines;
    case Flag::Headings: return sheet.show_headings;
    case Flag::Zeros: return sheet.show_zeros;
    case Flag::OutlineSymbols: return sheet.show_outline_symbols;
    case Flag::RightToLeft: return sheet.right_to_left;
    case Flag::PrintGridlines: return sheet.print.gridlines;
    case Flag::PrintHeadings: break;
  }
  return sheet.print.headings;
}

// The zoom as every path stores it: a whole percent from 10 to 400.
std::uint16_t clamp_zoom(double percent) {
  // Clamping before the cast keeps the value within 16 bits: 1000 becomes 400, and 66.67 is cut to
  // 66, not rounded.
  return static_cast<std::uint16_t>(std::clamp(percent, 10.0, 400.0));
}

// Expects a zoom already in range. The sheet pointer is used without a check, which relies on
// `active_index` naming a sheet that exists.
Result<Json> set_zoom(Session& session, std::uint16_t zoom) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  DocState& d = **doc;
  if (const auto index = d.active_index())
    history::change_view_state(d, [&](Workbook& wb) { wb.sheet_mut(*index)->zoom = zoom; });
  return Json{{"zoom", zoom}};
}

}  // namespace

Result<Json> set_freeze(Session& session, std::size_t sheet, Freeze value) {
  auto done = tx::edit_sheet(session, sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<void> {
    s.freeze = value;
    return {};
  });
  QUARN_TRY(done);
  return freeze_json(value);
}

// Acts as a toggle when no `cell` is given, and as a plain setter when one is: a frozen sheet with
// a `cell` is frozen anew there. The sheet is resolved first because both the toggle and the
// reading of `cell` depend on it.
Result<Json> freeze_panes(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Sheet* target = doc->workbook->sheet(*sheet);
  if (target != nullptr && target->freeze && params::member(params, "cell") == nullptr)
    return set_freeze(session, *sheet, std::nullopt);
  auto cell = params::cell_param_on(session, params, "cell", *sheet);
  QUARN_TRY(cell);
  // The selection stands in for a missing `cell` only if the target is the active sheet; for
  // another sheet its position would mean nothing, so the request is refused.
  quarn_core::CellRef at = doc->selection.active;
  if (*cell) at = **cell;
  else if (doc->active_index() != *sheet)
    return std::unexpected(bad("view.freezePanes", "missing `cell`: the selection is on the active sheet"));
  Freeze value;
  // A zero-based index equals the number of rows or columns before the cell, so B3 freezes 2 rows
  // and 1 column. A1 has nothing before it; the value stays empty and the panes are unfrozen.
  if (at.row != 0 || at.col != 0) value.emplace(at.row, at.col);
  return set_freeze(session, *sheet, value);
}

Result<Json> freeze_top_row(Session& session, const Json& params) { return fixed_freeze<top_row>(session, params); }
Result<Json> freeze_first_column(Session& session, const Json& params) {
  return fixed_freeze<first_column>(session, params);
}
Result<Json> unfreeze_panes(Session& session, const Json& params) { return fixed_freeze<none>(session, params); }

Result<Json> sheet_flag(Session& session, const Json& params, Flag flag) {
  const auto on = params::bool_param(params, "on");
  bool now = false;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto sheet = ctx.sheet_mut(static_cast<std::size_t>(ctx.workbook.active_sheet()));
    QUARN_TRY(sheet);
    // A reference into the sheet: the toggle reads the old value through it and the next line
    // overwrites it. `now` carries the result out of the lambda for the reply.
    bool& value = flag_of(**sheet, flag);
    value = on.value_or(!value);
    now = value;
    return {};
  });
  QUARN_TRY(done);
  return Json{{"on", now}};
}

Result<Json> show_objects(Session& session, const Json& params) {
  const auto on = params::bool_param(params, "on");
  bool shown = false;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    // Belongs to the workbook, not to one sheet. Any state other than None counts as shown, so a
    // toggle from placeholders hides the objects.
    shown = on.value_or(ctx.workbook.show_objects == ShowObjects::None);
    ctx.workbook.show_objects = shown ? ShowObjects::All : ShowObjects::None;
    return {};
  });
  QUARN_TRY(done);
  return Json{{"on", shown}};
}

Result<Json> zoom(Session& session, const Json& params) {
  const auto percent = params::f64_param(params, "percent");
  if (!percent) return std::unexpected(bad("view.zoom", "missing `percent`"));
  return set_zoom(session, clamp_zoom(*percent));
}

Result<Json> zoom100(Session& session, const Json&) { return set_zoom(session, 100); }

// Measures the range, finds the scale at which each side fills the view and takes the smaller, so
// that both sides fit. A range 600 wide and 200 high in the default view gives 1200/600 = 2 and
// 700/200 = 3.5, hence a zoom of 200.
Result<Json> zoom_selection(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  const Sheet* sheet = doc != nullptr ? doc->active() : nullptr;
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());
  const Selection& sel = doc->selection;
  // The last range in the list is the one measured; with no ranges the active cell stands for the
  // selection.
  const RangeRef r = sel.ranges.empty() ? RangeRef::cell(sel.active) : sel.ranges.back();
  // Runs from the left edge of the first column to the left edge of the one after the last. The
  // floor of 1 keeps the division below from meeting a zero width.
  const double width = std::max(1.0, sheet->col_left(r.end.col + 1) - sheet->col_left(r.start.col));
  const double height = std::max(1.0, sheet->row_top(r.end.row + 1) - sheet->row_top(r.start.row));
  const double view_width = params::f64_param(params, "viewWidth").value_or(1200.0);
  const double view_height = params::f64_param(params, "viewHeight").value_or(700.0);
  const double scale = std::min(view_width / width, view_height / height);
  return set_zoom(session, clamp_zoom(scale * 100.0));
}

Result<Json> formula_bar(Session& session, const Json& params) {
  bool& shown = session.prefs.formula_bar;
  // The right side is evaluated before the assignment, so `!shown` still sees the old value.
  shown = params::bool_param(params, "on").value_or(!shown);
  return Json{{"on", shown}};
}

// A missing key keeps its flag, unlike the toggles above, and the reply lists the six flags either
// way. An empty request thus reads them without a change.
Result<Json> status_bar(Session& session, const Json& params) {
  auto& p = session.prefs;
  // The pointers lead into the session's own preferences, so a write through `flag` takes effect
  // at once.
  const std::array<std::pair<std::string_view, bool*>, 6> flags = {{
      {"average", &p.status_average},
      {"count", &p.status_count},
      {"numericalCount", &p.status_numerical_count},
      {"minimum", &p.status_minimum},
      {"maximum", &p.status_maximum},
      {"sum", &p.status_sum},
  }};
  Json out = Json::object();
  for (const auto& [key, flag] : flags) {
    if (const auto on = params::bool_param(params, key)) *flag = *on;
    out[std::string(key)] = *flag;
  }
  return out;
}

}  // namespace quarn_engine::cmd::view::sheet_view
