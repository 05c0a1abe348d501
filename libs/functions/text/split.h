#pragma once
// Joining and splitting at delimiters: TEXTJOIN, TEXTSPLIT, TEXTBEFORE and
// TEXTAFTER, with the delimiter matcher the last three share.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "functions/registry.h"

namespace quarn_functions::text::split {

Value h_textjoin(std::span<const Arg> args, CallContext& ctx);
Value h_textbefore(std::span<const Arg> args, CallContext& ctx);
Value h_textafter(std::span<const Arg> args, CallContext& ctx);
Value h_textsplit(std::span<const Arg> args, CallContext& ctx);

// A delimiter argument as its list of texts (an array row by row); the
// first error element is the failure.
std::expected<std::vector<std::string>, CellError> delimiters(const Value& v);
// One occurrence: character positions [start, end).
using Match = std::pair<std::size_t, std::size_t>;
// The non-overlapping occurrences of any delimiter, the longest winning at a
// position, scanned from the start or from the end; ascending. Without a
// non-empty delimiter, the empty match at every position.
std::vector<Match> find_matches(std::u32string_view text, const std::vector<std::u32string>& delims,
                                bool from_end);

}  // namespace quarn_functions::text::split
