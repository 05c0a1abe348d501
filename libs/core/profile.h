#pragma once
// Timing lines for QUARN_PROFILE: whether it is set (to anything, the empty
// text included), and one line to standard error.

#include <string_view>

namespace quarn_core::profile {

bool enabled();
// The text and a line feed; diagnostics only, so a failed write changes
// nothing.
void line(std::string_view text);

}  // namespace quarn_core::profile
