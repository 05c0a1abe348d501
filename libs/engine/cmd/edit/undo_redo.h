#pragma once
// Undo and redo: move whole-workbook snapshots between a document's two
// history lists. Nothing is recomputed; the dependency graph is rebuilt
// from the restored version. Stepping through history never changes a
// sheet's view mode or the Watch Window list (engine/history.h).

#include "engine/command.h"

namespace quarn_engine::cmd::edit {

// edit.undo / edit.redo: {steps?: 1} → {"undone" | "redone": label}.
Result<Json> undo(Session& session, const Json& params);
Result<Json> redo(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::edit
