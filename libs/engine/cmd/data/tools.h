#pragma once
// Removing duplicate rows of a block: rows compare by what their key cells
// show, case aside; the first of each stays and the kept rows close up
// inside the block's columns, with their pictures, notes and links.

#include "engine/command.h"

namespace quarn_engine::cmd::data::tools {

// data.removeDuplicates: {range?, columns?, header?} → {removed, remaining}.
Result<Json> remove_duplicates(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::data::tools
