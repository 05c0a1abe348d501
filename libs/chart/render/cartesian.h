#pragma once
// The category charts (columns, bars, lines, areas and combos of them) and
// the charts on two value axes (scatter and bubble).

#include <cstdint>

#include "chart/render.h"
#include "chart/render/frame.h"

namespace quarn_chart::render::cartesian {

// The family a series is drawn and stacked with.
enum class Fam : std::uint8_t {
  Clustered, Stacked, Stacked100, Line, LineStacked, Area, AreaStacked, AreaStacked100, LineStacked100,
};

inline constexpr std::size_t kMaxPositions = 20'000;
inline constexpr std::size_t kMaxLabelPositions = 200;

Fam family(quarn_model::features::ChartKind kind);
// Bars grow left to right and categories run bottom to top when `horizontal`.
void cartesian(Canvas& ctx, const quarn_model::features::Chart& chart, const ChartData& data, Bx area,
               bool horizontal);
void scatter(Canvas& ctx, const quarn_model::features::Chart& chart, const ChartData& data, Bx area);

}  // namespace quarn_chart::render::cartesian
