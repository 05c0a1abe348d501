#pragma once
// Allow-edit ranges: titled cell ranges of a sheet that stay editable
// while it is protected, freely or once their own password was given in
// this session (the document's unlocked list, never saved).

#include <string>

#include "engine/command.h"
#include "model/features/protection.h"

namespace quarn_engine::cmd::review::edit_ranges {

// The range's rectangles in A1 without "$", joined by ",".
std::string range_text(const quarn_model::EditRange& range);

// The handler of `review.allowEditRanges`: {action?: list | add | modify |
// delete | unlock, title?, range?, password?, newTitle?, sheet?} → the
// sheet's ranges [{title, range, password, unlocked}].
Result<Json> allow_edit_ranges(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::review::edit_ranges
