#pragma once
// Border presets and merged areas. Both have edit bodies of their own:
// what a border preset draws depends on where a cell lies in its area, and
// merging records areas and clears cells besides changing formats.

#include <string_view>

#include "engine/command.h"

namespace quarn_engine::cmd::format {

// Areas of more than this many positions are refused by home.borders.
inline constexpr std::uint64_t kMaxBorderCells = 2'000'000;
// Merged areas this large or smaller have their other cells cleared.
inline constexpr std::uint64_t kMaxMergeClear = 1'000'000;

// home.borders: {range?, preset?, style?, color?} → null. Unknown presets,
// styles and colours fall back (no change, thin, automatic).
Result<Json> borders(Session& session, const Json& params);

// Mode "center", "across", "cells" or "unmerge" → null.
Result<Json> merge(Session& session, const Json& params, std::string_view mode);

// home.drawBorder: {edge: top|bottom|left|right|outline|grid, ...}: home.borders
// with the preset of the edge.
Result<Json> draw_border(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::format
