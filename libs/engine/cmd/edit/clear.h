#pragma once
// The clear commands: contents, formats, comments and notes, hyperlinks, or
// everything, over the target ranges of one sheet. One body serves the
// five rows; it runs in the edit transaction, so a clear is one undo step
// and is refused whole by the protection and array checks. Rows hidden by
// a filter are left alone.

#include <string_view>

#include "engine/command.h"

namespace quarn_engine::cmd::edit {

// {range?, sheet?} → null. `kind`: "all", "formats", "contents",
// "comments" or "hyperlinks".
Result<Json> clear(Session& session, const Json& params, std::string_view kind);

Result<Json> clear_all(Session& session, const Json& params);
Result<Json> clear_formats(Session& session, const Json& params);
Result<Json> clear_contents(Session& session, const Json& params);
Result<Json> clear_comments(Session& session, const Json& params);
Result<Json> clear_hyperlinks(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::edit
