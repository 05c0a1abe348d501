#pragma once
// The text of the print area and print titles names, which a workbook
// package and a BIFF8 file both keep as defined names: "'Sheet 1'!$B$2:$C$9"
// and "$A:$C,$1:$3".
//
//   auto [rows, cols] = read::parse_print_titles("$1:$2");  // rows = {0, 1}

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"

namespace quarn_xlsx::read {

// The first area of the print area, sheet name and "$" left out.
std::optional<quarn_core::RangeRef> parse_print_area(std::string_view text);
// Every area of the print area in order; none when one of them is no range.
std::optional<std::vector<quarn_core::RangeRef>> parse_print_areas(std::string_view text);
using LineSpan = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
// The repeated rows and columns (zero-based, first and last).
std::pair<LineSpan, LineSpan> parse_print_titles(std::string_view text);

}  // namespace quarn_xlsx::read
