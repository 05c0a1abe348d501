#pragma once
// Notes and threaded comments of one cell: made, rewritten, answered,
// resolved, shown and removed. A cell holds one record at most, a note or
// a thread; asking for the other kind replaces it.

#include "engine/command.h"

namespace quarn_engine::cmd::insert::comments {

// `review.newNote` (threaded false) and `review.newComment` (threaded true):
// {cell?, text, author?} → {cell}.
Result<Json> comment(Session& session, const Json& params, bool threaded);
Result<Json> new_note(Session& session, const Json& params);
Result<Json> new_comment(Session& session, const Json& params);
// `review.replyComment` {cell?, text, author?} → null.
Result<Json> reply_comment(Session& session, const Json& params);
// `review.resolveComment` {cell?, resolved?: true} → null.
Result<Json> resolve_comment(Session& session, const Json& params);
// `review.deleteComment` {range? | cell?} → null: every record inside.
Result<Json> delete_comment(Session& session, const Json& params);
// `review.showNote` {cell?} → null: the box shown or hidden for good.
Result<Json> show_note(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert::comments
