/*
 * Steps a document through its history by swapping whole workbooks together with their selection
 * and active sheet. Undo and redo share one routine that differs only in which list it takes from
 * and which it fills; each step stores the state being left, so the opposite command can return to
 * it.
 */
#include "engine/cmd/edit/undo_redo.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/try.h"
#include "engine/history.h"
#include "engine/row_loan.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::edit {

namespace {

using undo::History;

// Moves up to `steps` entries from one list to the other, newest first.
Result<Json> step(Session& session, const Json& params, bool backward) {
  auto found = session.doc();
  QUARN_TRY(found);
  DocState& doc = **found;
  // Anything but a non-negative integer is one step; no step at all is
  // refused rather than taken for one.
  const std::uint32_t steps = params::u32_param(params, "steps").value_or(1);
  if (steps == 0)
    return std::unexpected(bad("steps", fmt::format("0 steps {} nothing: give 1 or more", backward ? "undo" : "redo")));
  History& from = backward ? doc.undo : doc.redo;
  History& to = backward ? doc.redo : doc.undo;

  // Kept because the loop replaces doc.workbook, while the watch list is carried over once, from
  // the version before the first step.
  const WorkbookRef first = doc.workbook;
  std::string label;
  for (std::uint32_t i = 0; i < steps && !from.empty(); ++i) {
    HistoryEntry e = std::move(from.back());
    from.pop_back();
    // A loan is given back before the entry's workbook becomes the document's.
    if (e.lent) e.lent->give_back();
    const WorkbookRef was = doc.workbook;
    Selection selection = std::move(doc.selection);
    const std::uint64_t sheet = doc.active_sheet;
    doc.workbook = e.workbook;
    doc.selection = std::move(e.selection);
    doc.active_sheet = e.sheet;
    doc.sync_active_sheet();
    // Runs before push_history, which is handed the restored workbook with the view modes already
    // carried over.
    history::keep_view_modes(doc, *was);
    undo::push_history(to, e.label, was, *doc.workbook, std::move(selection), sheet);
    // Moved only after push_history has used it; after several steps the answer names the last
    // entry reached.
    label = std::move(e.label);
  }
  history::keep_watch_list(*first, doc);
  doc.calc.rebuild(*doc.workbook);
  ++doc.version;
  return Json{{backward ? "undone" : "redone", std::move(label)}};
}

}  // namespace

Result<Json> undo(Session& session, const Json& params) { return step(session, params, true); }
Result<Json> redo(Session& session, const Json& params) { return step(session, params, false); }

}  // namespace quarn_engine::cmd::edit
