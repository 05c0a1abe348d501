/*
 * Steps through threaded comments, switches the comment and note displays, and turns notes into
 * threaded comments. Stepping and its availability test share one list of reachable comments, so
 * the command is offered exactly when a step has somewhere to go. The display flags live in the
 * session's state, while conversion goes through a transaction on the workbook.
 */
#include "engine/cmd/review/comments.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "core/try.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::review::comments {

namespace {

using quarn_core::CellRef;
using Place = std::pair<std::size_t, CellRef>;

// The threaded comments a step can land on, by sheet, row and column: notes
// are not stepped through, nor are sheets the user cannot see.
std::vector<Place> comment_cells(const quarn_model::Workbook& wb) {
  std::vector<Place> all;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    const auto& sheet = *wb.sheet(i);
    if (sheet.visibility != quarn_model::sheet::Visibility::Visible) continue;
    for (const auto& [at, c] : sheet.comments)
      if (c.threaded) all.emplace_back(i, at);
  }
  return all;
}

// Moves to the nearest comment after or before the active cell and wraps round at the ends. With
// comments on B2 and D5 of the first sheet and A1 of the third, going forward from B2 gives D5,
// and from the last A1 gives B2 again.
Result<Json> step(Session& session, bool forward) {
  auto d = session.doc();
  QUARN_TRY(d);
  const auto& wb = *(*d)->workbook;
  const std::vector<Place> all = comment_cells(wb);
  if (all.empty()) return std::unexpected(EngineError::message("There are no comments in this workbook."));
  // Compared by sheet first, then by cell. The comparisons below are strict, so a comment on the
  // active cell itself is passed over; if it is the only one, wrapping round returns to it.
  const Place here{wb.active_index().value_or(0), (*d)->selection.active};
  const Place* to = nullptr;
  if (forward) {
    for (const auto& p : all)
      if (here < p) {
        to = &p;
        break;
      }
    if (to == nullptr) to = &all.front();
  } else {
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (*it < here) {
        to = &*it;
        break;
      }
    if (to == nullptr) to = &all.back();
  }
  // Target and sheet name are copied before the command runs, so the reply doesn't depend on what
  // it does to the document.
  const Place target = *to;
  const std::string name = wb.sheet(target.first)->name;
  auto moved = session.execute("selection.set", Json{{"range", target.second.a1()}, {"sheet", target.first}});
  QUARN_TRY(moved);
  return Json{{"cell", target.second.a1()}, {"sheet", name}};
}

// An explicit `on` sets the flag; without it the flag flips. The reply gives the new state.
Json toggle(bool& flag, const Json& params) {
  flag = params::bool_param(params, "on").value_or(!flag);
  return Json{{"on", flag}};
}

}  // namespace

std::optional<std::string> has_comments(const Session& session) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::string("no workbook open");
  // Comments that exist only on hidden sheets, or only as notes, give this answer too.
  if (comment_cells(*doc->workbook).empty()) return std::string("there are no comments in this workbook");
  return std::nullopt;
}

Result<Json> previous_comment(Session& session, const Json&) { return step(session, false); }
Result<Json> next_comment(Session& session, const Json&) { return step(session, true); }

Result<Json> show_comments(Session& session, const Json& params) { return toggle(session.state<Panes>().comments, params); }
Result<Json> show_all_notes(Session& session, const Json& params) { return toggle(session.state<Panes>().all_notes, params); }

Result<Json> convert_notes(Session& session, const Json&) {
  auto d = session.doc();
  QUARN_TRY(d);
  const auto& wb = *(*d)->workbook;
  std::size_t notes = 0;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i)
    for (const auto& [at, c] : wb.sheet(i)->comments) notes += c.threaded ? 0 : 1;
  // With nothing to convert no transaction is opened.
  if (notes == 0) return Json{{"converted", 0}};
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    for (std::size_t i = 0; i < ctx.workbook.sheet_count(); ++i) {
      // Sheets without comments are skipped before `sheet_mut` asks for a writable one. Hidden
      // sheets are converted too, matching the count above.
      if (ctx.workbook.sheet(i)->comments.empty()) continue;
      auto s = ctx.sheet_mut(i);
      QUARN_TRY(s);
      // A shown note box has no place in a thread: the converted record is hidden.
      for (auto& [at, c] : (*s)->comments)
        if (!c.threaded) {
          c.threaded = true;
          c.visible = false;
        }
    }
    return {};
  });
  QUARN_TRY(done);
  return Json{{"converted", notes}};
}

}  // namespace quarn_engine::cmd::review::comments
