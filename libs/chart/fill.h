#pragma once
// The fills a chart draws beyond flat colours: preset pattern tiles and the
// single colour that stands for a gradient or a pattern where a page draws
// flat colours only.
//
//   const auto rows = fill::tile("dkUpDiag");  // 8 rows, high bit leftmost
//   const Rgba flat = fill::mean(pattern);

#include <array>
#include <cstdint>
#include <string_view>

#include "chart/resolve.h"

namespace quarn_chart::fill {

inline constexpr std::size_t kTileSide = 8;

// The 8 × 8 tile of a preset, one byte a row, a set bit a foreground cell
// (the high bit leftmost); a preset not known draws as "pct50".
std::array<std::uint8_t, kTileSide> tile(std::string_view preset);
// The share of a tile's cells that are foreground, 0 to 1.
float ink_share(std::string_view preset);
// The foreground and background mixed by the tile's ink share.
Rgba mean(const Pattern& pattern);
// The colour averaged along the gradient, the end colours holding to its
// ends.
Rgba mean(const Gradient& gradient);
// A flat colour for the fill: the mean of its gradient or pattern; `flat`
// when it has neither.
Rgba flat(const Paint& paint, Rgba flat);

}  // namespace quarn_chart::fill
