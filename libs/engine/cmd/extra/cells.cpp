/*
 * Handles checkbox cells, sheet backgrounds, borders, named cell styles and two formula helpers.
 * Commands that change the workbook themselves resolve their parameters first, then do all the
 * work in one tx::edit callback, whose error is passed back to the caller. draw_border and the
 * insert side of background do not edit: they rewrite a copy of the parameters and run another
 * command through the session. use_in_formula only queues a request for the interface, and
 * recently_used only reads preferences.
 */
#include "engine/cmd/extra/cells.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::extra::cells {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::style::StyleId;

constexpr std::string_view kCheckbox = "checkbox";
// This alt text is the only mark of a background picture: background writes it on insert and
// erases by it on clear, so pictures stored under another text would not be removed.
constexpr std::string_view kBackgroundAlt = "Sheet background";

// Counted in 64 bits, since a whole sheet of 1,048,576 rows by 16,384 columns is 17,179,869,184
// cells, more than 32 bits hold.
std::uint64_t cell_count(const RangeRef& r) {
  return static_cast<std::uint64_t>(r.height()) * static_cast<std::uint64_t>(r.width());
}

}  // namespace

Result<Json> checkbox(Session& session, const Json& params) {
  auto ranges = params::target_ranges(session, params);
  if (!ranges) return std::unexpected(std::move(ranges.error()));
  auto sheet = params::target_sheet(session, params);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto target = ctx.sheet_mut(*sheet);
    if (!target) return std::unexpected(std::move(target.error()));
    auto& s = **target;
    // Each effective format is derived once.
    std::unordered_map<StyleId, StyleId> derived;
    for (const RangeRef& r : *ranges) {
      // The limit holds for each range, not for the sum: two ranges of 60,000 cells pass, one of
      // 100,001 is refused.
      if (cell_count(r) > kMaxCheckboxCells) return std::unexpected(bad("insert.checkbox", "range too large"));
      for (std::uint32_t row = r.start.row; row <= r.end.row; ++row)
        for (std::uint32_t col = r.start.col; col <= r.end.col; ++col) {
          // The format is asked for by position, so a cell that is not stored yet is handled as
          // well. Only the number format is replaced in the derived style; the rest carries over.
          const StyleId from = s.style_id(row, col);
          auto it = derived.find(from);
          if (it == derived.end())
            it = derived
                     .emplace(from, ctx.workbook.styles.derive(
                                        from, [](auto& style) { style.num_fmt = quarn_model::NumFmt(kCheckbox); }))
                     .first;
          const Cell* old = s.cell(row, col);
          Cell next = old != nullptr ? *old : Cell();
          // A formula whose value is empty is left alone, so FALSE goes only into cells with
          // neither a value nor a formula.
          if (next.value.is_empty() && !next.formula) next.value = Value::boolean(false);
          next.style = it->second;
          s.set_cell(row, col, std::move(next));
          ctx.touch(*sheet, CellRef{row, col});
        }
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return Json(nullptr);
}

Result<Json> toggle_checkbox(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto cell = params::cell_param_on(session, params, "cell", *sheet);
  if (!cell) return std::unexpected(std::move(cell.error()));
  std::vector<CellRef> positions;
  if (*cell) {
    positions.push_back(**cell);
  } else {
    // Without `cell` the selection is used. Each range is cut off quietly at the limit, where
    // checkbox refuses: a selected column of 1,048,576 rows yields its first 100,000 positions.
    // Both loops test the count, because leaving the inner one does not end the outer.
    for (const RangeRef& r : doc->selection.ranges) {
      std::size_t taken = 0;
      for (std::uint32_t row = r.start.row; row <= r.end.row && taken < kMaxCheckboxCells; ++row)
        for (std::uint32_t col = r.start.col; col <= r.end.col && taken < kMaxCheckboxCells; ++col, ++taken)
          positions.push_back(CellRef{row, col});
    }
  }
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto target = ctx.sheet_mut(*sheet);
    if (!target) return std::unexpected(std::move(target.error()));
    auto& s = **target;
    for (const CellRef p : positions) {
      const bool boxed = quarn_model::queries::is_checkbox_cell(ctx.workbook, s, p.row, p.col);
      const Cell* old = s.cell(p.row, p.col);
      // Positions that are not stored, hold a `formula` or `py`, or are not checkboxes are skipped
      // without an error, so a mixed selection flips only the cells that qualify.
      if (old == nullptr || old->formula || old->py || !boxed) continue;
      Value next;
      // An empty cell goes straight to TRUE, as though it had been FALSE; text and numbers are
      // left as they are.
      if (old->value.is_empty())
        next = Value::boolean(true);
      else if (old->value.is_bool())
        next = Value::boolean(!old->value.as_bool());
      else
        continue;
      Cell changed = *old;
      changed.value = std::move(next);
      s.set_cell(p.row, p.col, std::move(changed));
      ctx.touch(*sheet, p);
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return Json(nullptr);
}

Result<Json> background(Session& session, const Json& params) {
  // Only an explicit true clears; a missing `clear` or false goes on to insert a picture.
  if (params.is_object() && params::bool_param(params, "clear") == true) {
    if (session.active_doc() == nullptr) return std::unexpected(EngineError::no_workbook());
    auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
      auto sheet = ctx.sheet_mut(static_cast<std::size_t>(ctx.workbook.active_sheet()));
      if (!sheet) return std::unexpected(std::move(sheet.error()));
      std::erase_if((*sheet)->images, [](const auto& image) { return image.alt == kBackgroundAlt; });
      return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
  }
  Json copy = params.is_object() ? params : Json::object();
  // Set after the copy, so a caller's own `alt` or `at` is overridden; without the fixed alt text
  // a later clear would miss the picture.
  copy["alt"] = kBackgroundAlt;
  copy["at"] = "A1";
  return session.execute("insert.picture", std::move(copy));
}

Result<Json> draw_border(Session& session, const Json& params) {
  static constexpr std::pair<std::string_view, std::string_view> kEdges[] = {
      {"top", "top"}, {"bottom", "bottom"}, {"left", "left"}, {"right", "right"}, {"outline", "outside"}};
  // `grid`, a missing edge and an unknown one all keep `all`; `outline` is the one edge whose
  // preset has another name, `outside`.
  std::string_view preset = "all";
  if (const auto edge = params::str_param(params, "edge"))
    for (const auto& [name, p] : kEdges)
      if (name == *edge) preset = p;
  Json copy = params.is_object() ? params : Json::object();
  copy["preset"] = preset;
  return session.execute("home.borders", std::move(copy));
}

Result<Json> new_cell_style(Session& session, const Json& params) {
  const auto name = params::str_param(params, "name");
  if (!name) return std::unexpected(bad("home.newCellStyle", "missing `name`"));
  const DocState* doc = session.active_doc();
  const auto index = doc != nullptr ? doc->active_index() : std::nullopt;
  if (!index) return std::unexpected(EngineError::no_workbook());
  auto from = params::cell_param_on(session, params, "fromCell", *index);
  if (!from) return std::unexpected(std::move(from.error()));
  const CellRef at = from->value_or(doc->selection.active);
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    const auto* sheet = ctx.workbook.sheet(*index);
    if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());
    // Taken as a copy, so the named style does not follow later changes to the cell.
    auto style = ctx.workbook.styles.get(sheet->style_id(at.row, at.col));
    auto& styles = ctx.workbook.cell_styles;
    // Erasing before appending keeps one entry per name: saving `good` removes `Good`, and the new
    // entry goes to the end of the list.
    std::erase_if(styles,
                  [&](const auto& entry) { return quarn_core::unicode::eq_ignore_ascii_case(entry.first, *name); });
    styles.emplace_back(*name, std::move(style));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return Json{{"name", *name}};
}

Result<Json> use_in_formula(Session& session, const Json& params) {
  const auto name = params::str_param(params, "name");
  if (!name) return std::unexpected(bad("formulas.useInFormula", "missing `name`"));
  // Nothing in the workbook changes here; the name waits in ui_requests and is not checked against
  // the defined names.
  session.ui_requests.push_back(session::UiInsertText{*name});
  return Json(nullptr);
}

Result<Json> recently_used(Session& session, const Json&) {
  Json out = Json::array();
  // Copied in stored order, so newest first must already hold in the preferences.
  for (const auto& name : session.prefs.recent_functions) out.push_back(name);
  return out;
}

}  // namespace quarn_engine::cmd::extra::cells
