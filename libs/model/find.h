#pragma once
// Text matching of find and replace: plain or wildcard patterns, with or
// without regard to case, against the whole cell or anywhere in it.

#include <string_view>

namespace quarn_model::find {

// Without match_case both sides are lower-cased first (full Unicode lower
// case). A pattern without "*" or "?" matches when it equals the text
// (whole cell) or occurs in it; one with them goes through wildcard(),
// wrapped in "*" on both sides unless whole cell is set.
bool matches(std::string_view text, std::string_view pattern, bool match_case, bool whole_cell);

// The whole text matches the pattern: "*" any run of characters, "?" one
// character, "~" makes the next character literal (a final "~" is itself).
// Characters are code points; time is at most text times pattern length.
bool wildcard(std::string_view text, std::string_view pattern);

}  // namespace quarn_model::find
