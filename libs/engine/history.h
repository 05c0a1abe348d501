#pragma once
// A document's versions put in place outside the edit transaction: the view
// state and the Watch Window list that stepping through history keeps, a
// view change that leaves a clean document clean, and a run that changed
// nothing kept out of the history. Undo and redo themselves are the edit
// group's commands (cmd/edit/undo_redo.h).

#include <functional>

#include "engine/command.h"
#include "engine/undo.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_engine::session {
struct DocState;
}

namespace quarn_engine::history {

using session::DocState;

// Every sheet of the document's workbook whose view mode differs from its
// counterpart in `previous` (the same name, else, with as many sheets, the
// same position when that sheet's name left the workbook) gets the previous
// mode back; a document unchanged since saving stays so.
void keep_view_modes(DocState& doc, const quarn_model::workbook::Workbook& previous);
// When the Watch Window list differs between `previous` and the document's
// workbook, the previous one (or none) replaces it.
void keep_watch_list(const quarn_model::workbook::Workbook& previous, DocState& doc);

// Puts a copy of the document's workbook that `change` edited in its place,
// outside the edit transaction and its recalculation: view state kept in
// the workbook (zoom, view modes). A document without unsaved changes
// keeps none when `stays_clean`.
void change_view_state(DocState& doc, const std::function<void(quarn_model::workbook::Workbook&)>& change,
                       bool stays_clean = true);

// The edit transaction commits a fresh version even when its body changed
// nothing; putting the previous version back keeps such a run out of the
// history (the two versions hold the same content).
void keep_unchanged(DocState& doc, WorkbookRef before);

}  // namespace quarn_engine::history
