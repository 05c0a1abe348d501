#pragma once
// Text conversions of the CELL function and of INDIRECT in R1C1 style.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace quarn_calc::eval::format {

using quarn_core::CellError;

// The CELL "format" code of a number format ("G", "F2", "P0", "D1", ...).
std::string cell_format_code(std::string_view number_format);
// The "0" characters right after the first "." of the format.
uint32_t decimals(std::string_view number_format);
// An R1C1 reference text as A1 text relative to (row, col); none when the
// text is not an R1C1 reference; #REF! for a part off the grid.
std::expected<std::optional<std::string>, CellError> r1c1_to_a1(std::string_view text, uint32_t row, uint32_t col);

}  // namespace quarn_calc::eval::format
