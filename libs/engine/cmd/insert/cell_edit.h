#pragma once
// What the note, comment and link commands share: the one cell a call aims
// at, and an edit of one sheet that may turn out to change nothing.

#include <cstddef>
#include <functional>
#include <utility>

#include "core/addr.h"
#include "engine/command.h"
#include "engine/transaction.h"

namespace quarn_engine::cmd::insert::cell_edit {

// (sheet, cell): `sheet` (else the prefix of `range` or `cell`, else the
// active sheet), then `cell` on that sheet, else the active cell. Their
// refusals come first; NoWorkbook without a document.
Result<std::pair<std::size_t, quarn_core::CellRef>> sheet_cell(const Session& session, const Json& params);

// Runs `change` on the working copy's sheet as one edit; it answers whether
// it changed anything, and a run that changed nothing leaves no undo step.
using SheetChange = std::function<Result<bool>(tx::Ctx&, tx::Sheet&)>;
Result<void> edit_sheet(Session& session, std::size_t sheet, const SheetChange& change);

}  // namespace quarn_engine::cmd::insert::cell_edit
