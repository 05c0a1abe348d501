#pragma once
// Text to columns: the texts of one column split at delimiters (with a
// text qualifier that protects them, and runs of delimiters optionally
// taken as one) or at fixed character positions, the pieces entered side
// by side as typed input from a destination cell.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::data::text_columns {

// The pieces of `text` (at least one, possibly empty, never trimmed): a
// delimiter outside qualifiers ends a piece; a qualifier opens or closes a
// quoted part wherever it stands and a doubled one inside quotes is one
// literal qualifier; with `consecutive`, a run of delimiters ends one piece.
std::vector<std::string> split_delimited(std::string_view text, std::u32string_view delimiters, bool consecutive,
                                         char32_t qualifier);
// The pieces of `text` cut before the characters at `positions` (counted
// from the start; those outside the text ignored), each trimmed of white
// space.
std::vector<std::string> split_fixed(std::string_view text, std::vector<std::uint64_t> positions);

// data.textToColumns: {range?, delimiters?, other?, fixedWidths?,
// treatConsecutive?, textQualifier?, destination?} → null.
Result<Json> text_to_columns(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::data::text_columns
