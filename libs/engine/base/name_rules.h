#pragma once
// A spelling rule that defined names and table names share: neither may read
// as an R1C1 reference.

#include <string_view>

namespace quarn_engine::name_rules {

// Whether the text reads as an R1C1 reference: R, R5, C12, RC, R1C1 (any
// case, any number of digits).
bool is_r1c1(std::string_view text);

}  // namespace quarn_engine::name_rules
