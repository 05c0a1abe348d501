#pragma once
// The link of one cell: set with the hyperlink look, taken off, and
// followed. Following selects a place inside the workbook or queues an
// http, https or mailto address for the user interface to ask about; this
// program itself never opens or fetches anything.

#include "engine/command.h"

namespace quarn_engine::cmd::insert::hyperlinks {

// `insert.link` {cell?, target, text?, tooltip?, remove?} → null; without a
// target it asks the user interface for the Insert Link dialog.
Result<Json> insert_link(Session& session, const Json& params);
// `link.open` {url? | target?, cell?} → Go To's result, or {opened}.
Result<Json> open_link(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert::hyperlinks
