#pragma once
// Insert Copied Cells (Insert Cut Cells for a cut): room is made for the
// clipboard's cells at a cell and they are pasted there; a cut of whole
// rows or columns from the same document then deletes its source, so the
// lines move. Built from other commands run through the session, inside
// one undo group: all of it is one undo step, and a failing step puts the
// document and the clipboard back as they were.

#include "engine/command.h"

namespace quarn_engine::cmd::sheet {

// home.insertCopiedCells: {at?, shift?: down|right, sheet?} → the paste's result.
Result<Json> insert_copied_cells(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::sheet
