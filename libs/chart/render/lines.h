#pragma once
// Long series drawn with a bounded number of primitives: polylines thinned
// column by column (one column per point of x) keeping what each column
// shows, area outlines thinned on both edges at once, runs split at gaps
// and optionally smoothed, and markers that skip places already marked.

#include <optional>
#include <vector>

#include "chart/render.h"
#include "chart/render/frame.h"

namespace quarn_chart::render::lines {

inline constexpr std::size_t kRunBudget = 2000;
inline constexpr std::size_t kAreaBudget = 4000;
inline constexpr std::size_t kMaxMarkers = 5000;

using OptPoint = std::optional<Point>;

// Unchanged when it has no more points than `budget`.
std::vector<Point> decimate(const std::vector<Point>& points, std::size_t budget);
// The outline: kept top points left to right, then the same positions of
// the bottom edge right to left.
std::vector<Point> decimate_area(const std::vector<Point>& top, const std::vector<Point>& bottom,
                                 std::size_t budget);
// One polyline per run between gaps; smoothed within `smooth` when given.
void draw_runs(Canvas& ctx, const std::vector<OptPoint>& points, Rgba color, float width,
               const std::optional<Bx>& smooth);
void draw_markers(Canvas& ctx, const std::vector<OptPoint>& points, float radius, Rgba color);
// The points with the positions a line passes over (`passed`, none where
// it is empty) left out where they hold no point, so the runs join across
// them.
std::vector<OptPoint> joined(const std::vector<OptPoint>& points, const std::vector<bool>& passed);
// The points that make a run of their own, which a line does not show.
std::vector<OptPoint> lone(const std::vector<OptPoint>& points);

}  // namespace quarn_chart::render::lines
