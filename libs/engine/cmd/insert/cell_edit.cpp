/*
 * Resolves which sheet and cell a call means, and runs a caller's change on one sheet as a
 * transaction. The workbook reference taken before the edit goes to the history afterwards when
 * the change reports that it did nothing.
 */
#include "engine/cmd/insert/cell_edit.h"

#include "core/try.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"

namespace quarn_engine::cmd::insert::cell_edit {

Result<std::pair<std::size_t, quarn_core::CellRef>> sheet_cell(const Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto cell = params::cell_param_on(session, params, "cell", *sheet);
  QUARN_TRY(cell);
  auto d = session.doc();
  QUARN_TRY(d);
  return std::pair{*sheet, cell->value_or((*d)->selection.active)};
}

Result<void> edit_sheet(Session& session, std::size_t sheet, const SheetChange& change) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const WorkbookRef before = doc->workbook;
  bool changed = false;
  auto done = tx::edit_sheet(session, sheet, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<void> {
    auto r = change(ctx, s);
    QUARN_TRY(r);
    changed = *r;
    return {};
  });
  // A failed edit returns here, before `changed` is read: the flag may still be false then and
  // would look like a run without effect.
  if (!done) return done;
  if (!changed)
    if (DocState* now = session.active_doc()) history::keep_unchanged(*now, before);
  return {};
}

}  // namespace quarn_engine::cmd::insert::cell_edit
