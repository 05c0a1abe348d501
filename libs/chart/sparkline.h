#pragma once
// A sparkline, the small chart inside a cell, as primitives for a box of
// width × height with its origin at the box's top-left corner: a line with
// optional markers, or one bar per value (columns, or wins and losses).

#include <vector>

#include "chart/render.h"
#include "model/features/sparkline.h"

namespace quarn_chart::sparkline {

inline constexpr std::size_t kMaxValues = 100'000;

// Empty for a size not finite or outside 1..1,000,000, or no present value.
std::vector<Prim> render_sparkline(quarn_model::features::SparklineKind kind, const Values& values, Rgba color,
                                   bool markers, float width, float height);

}  // namespace quarn_chart::sparkline
