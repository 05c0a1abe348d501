/*
 * Carries a style change from request to document: targets are resolved and checked for
 * protection, then the change runs inside one edit. Toggling adds a step in front, settling a
 * single on/off value before any cell is touched.
 */
#include "engine/cmd/format/apply.h"

#include <optional>
#include <utility>

#include "core/try.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::format {

using quarn_core::CellRef;
using quarn_model::sheet::Sheet;

Result<Targets> format_targets(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto areas = params::target_ranges(session, params);
  QUARN_TRY(areas);
  const DocState* doc = session.active_doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  Targets t{*sheet, std::move(*areas), false};
  // Protection that forbids formatting cells refuses the whole request. Where it permits
  // formatting, the flag tells later steps that the sheet is protected.
  if (const Sheet* s = doc->workbook->sheet(t.sheet); s && s->protection) {
    if (!s->protection->format_cells) return std::unexpected(EngineError::message(std::string(kProtectedSheet)));
    t.protected_sheet = true;
  }
  return t;
}

Result<Json> apply_style(Session& session, const Json& params, const StyleChange& change) {
  auto targets = format_targets(session, params);
  QUARN_TRY(targets);
  // Targets are resolved before the edit begins, so a refused request never opens one.
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> { return apply_style_in(ctx, *targets, change); });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Style> active_style(const Session& session) {
  const DocState* doc = session.active_doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const Sheet* sheet = doc->active();
  if (!sheet) return std::unexpected(EngineError::no_workbook());
  const CellRef at = doc->selection.active;
  return doc->workbook->styles.get(sheet->style_id(at.row, at.col));
}

Result<Json> toggle(Session& session, const Json& params, StyleGet get, StyleSet set) {
  std::optional<bool> on = params::bool_param(params, "on");
  if (!on) {
    auto st = active_style(session);
    QUARN_TRY(st);
    // The active cell decides even when the request names another range. The result is fixed once,
    // so mixed cells end up alike instead of each being flipped.
    on = !get(*st);
  }
  const bool b = *on;
  auto r = apply_style(session, params, [&](Style& s) { set(s, b); });
  if (!r) return r;
  return Json{{"on", b}};
}

}  // namespace quarn_engine::cmd::format
