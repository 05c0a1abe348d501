/*
 * Creates, answers, resolves, shows and deletes the notes and comments of cells. A sheet keeps one
 * record per cell, and a flag on it tells a threaded comment from a note. Each command runs its
 * change through the shared sheet edit, whose callback must answer whether anything changed, as
 * that decides about the undo step.
 */
#include "engine/cmd/insert/comments.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/try.h"
#include "engine/cmd/insert/cell_edit.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/features/comment.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::insert::comments {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::features::Comment;

// What a call says of a message: its text (empty when not a string) and its
// author, when one is named.
struct Message {
  std::string text;
  std::optional<std::string> author;
};

Message message(const Json& params) {
  // Missing text becomes empty, but a missing author stays absent, so callers can tell an unnamed
  // author from a given one.
  return {params::str_param(params, "text").value_or(std::string()), params::str_param(params, "author")};
}

// Changes the record at one cell, if there is one; `change` answers whether
// it changed anything.
template <class F>
Result<Json> on_record(Session& session, const Json& params, bool required, F&& change) {
  auto at = cell_edit::sheet_cell(session, params);
  QUARN_TRY(at);
  auto done = cell_edit::edit_sheet(session, at->first, [&](tx::Ctx&, tx::Sheet& sheet) -> Result<bool> {
    const auto it = sheet.comments.find(at->second);
    if (it == sheet.comments.end()) {
      // A reply has nothing to attach to without a record, so it fails; resolving and showing
      // treat a missing record as nothing to do.
      if (required) return std::unexpected(EngineError::message("There's no comment in this cell."));
      return false;
    }
    return change(it->second);
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace

Result<Json> comment(Session& session, const Json& params, bool threaded) {
  auto at = cell_edit::sheet_cell(session, params);
  QUARN_TRY(at);
  Message m = message(params);
  // The preference name is used only for a new record. Rewriting an existing one changes its
  // author only when the call names one.
  const std::string author = m.author ? *m.author : session.prefs.user_name;
  auto done = cell_edit::edit_sheet(session, at->first, [&](tx::Ctx&, tx::Sheet& sheet) -> Result<bool> {
    const auto it = sheet.comments.find(at->second);
    // A record of the other kind fails this test and is replaced whole below, so turning a comment
    // into a note drops its replies and its resolved mark.
    if (it != sheet.comments.end() && it->second.threaded == threaded) {
      // The same kind again rewrites the text; the thread, its marks and a
      // note's box stay.
      Comment& c = it->second;
      // Compared before anything is moved: the same text with no author, or with the same author,
      // is no change.
      if (c.text == m.text && (!m.author || c.author == *m.author)) return false;
      c.text = std::move(m.text);
      if (m.author) c.author = std::move(*m.author);
      return true;
    }
    Comment made;
    made.author = author;
    made.text = std::move(m.text);
    made.threaded = threaded;
    sheet.comments.insert_or_assign(at->second, std::move(made));
    return true;
  });
  QUARN_TRY(done);
  return Json{{"cell", at->second.a1()}};
}

Result<Json> new_note(Session& session, const Json& params) { return comment(session, params, false); }
Result<Json> new_comment(Session& session, const Json& params) { return comment(session, params, true); }

Result<Json> reply_comment(Session& session, const Json& params) {
  Message m = message(params);
  std::string author = m.author ? *m.author : session.prefs.user_name;
  return on_record(session, params, true, [&](Comment& c) {
    c.replies.emplace_back(std::move(author), std::move(m.text));
    // Each reply is appended, even one with empty text, so this is always a change.
    return true;
  });
}

Result<Json> resolve_comment(Session& session, const Json& params) {
  const bool resolved = params::bool_param(params, "resolved").value_or(true);
  // `std::exchange` returns the old flag, so resolving a comment that is already resolved reports
  // no change.
  return on_record(session, params, false, [&](Comment& c) { return std::exchange(c.resolved, resolved) != resolved; });
}

Result<Json> show_note(Session& session, const Json& params) {
  return on_record(session, params, false, [](Comment& c) {
    // A flip and not a set: two calls in a row bring back the first state, and each counts as a
    // change.
    c.visible = !c.visible;
    return true;
  });
}

Result<Json> delete_comment(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  auto done = cell_edit::edit_sheet(session, *sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<bool> {
    // The map key is the record's cell. Each record is tested once against all ranges, so
    // overlapping ranges do no harm, and notes and threaded comments go alike.
    const auto inside = [&](const auto& entry) {
      return std::ranges::any_of(*ranges, [&](const RangeRef& r) { return r.contains(entry.first); });
    };
    return std::erase_if(s.comments, inside) > 0;
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::insert::comments
