#pragma once
// The comment and note rows of the Review tab: stepping through the
// workbook's comments, the Comments pane and show-all-notes switches, and
// turning every note into a comment.

#include <optional>
#include <string>

#include "engine/command.h"

namespace quarn_engine::cmd::review::comments {

// The session's panes (Session::state): Show Comments and Show All Notes.
struct Panes {
  bool comments = false;
  bool all_notes = false;
};

// Availability of the previous and next comment rows.
std::optional<std::string> has_comments(const Session& session);

// `review.previousComment` and `review.nextComment` → {sheet, cell}.
Result<Json> previous_comment(Session& session, const Json& params);
Result<Json> next_comment(Session& session, const Json& params);
// `review.showComments` and `review.showAllNotes` → {on}.
Result<Json> show_comments(Session& session, const Json& params);
Result<Json> show_all_notes(Session& session, const Json& params);
// `review.convertToComments` → {converted}.
Result<Json> convert_notes(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::review::comments
