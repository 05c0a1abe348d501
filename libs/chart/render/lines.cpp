/*
 * Cuts point lists down to a bounded size and draws them as polylines or marker circles. Both
 * decimate functions group consecutive points that share a whole-unit x column, keep each column's
 * ends and extremes so that spikes survive, and thin further if that is still too many. draw_runs
 * splits its input at the gaps, decimates each run and then optionally smooths it. joined and lone
 * work on the same gapped lists: joined removes gaps that a line should bridge, and lone finds the
 * isolated points that draw_runs leaves undrawn.
 */
#include "chart/render/lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

namespace quarn_chart::render::lines {

namespace {

// The column of an x; NaN columns never equal anything, so such a point is a
// run of its own.
struct Column {
  // Must already be floored, since same() floors only the other x.
  float key;
  bool same(float other_x) const {
    const float c = std::floor(other_x);
    return !std::isnan(key) && !std::isnan(c) && c == key;
  }
};

// Runs of consecutive points in one column, as [begin, end) positions.
template <class X>
std::vector<std::pair<std::size_t, std::size_t>> column_runs(std::size_t n, X x_of) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t begin = 0;
  // Goes one past the end so that the last run is closed too; n = 0 gives no runs. For x of 3.2,
  // 3.9, 4.1 the runs are [0, 2) and [2, 3). A line that returns to an earlier column starts a new
  // run, which keeps the drawing order.
  for (std::size_t i = 1; i <= n; ++i) {
    if (i < n && Column{std::floor(x_of(begin))}.same(x_of(i))) continue;
    runs.emplace_back(begin, i);
    begin = i;
  }
  return runs;
}

// Sorts the given positions in place and skips repeats. Comparing with the last one kept is enough
// because callers pass records in ascending order of position.
void append_unique(std::vector<std::size_t>& out, std::size_t* first, std::size_t count) {
  std::sort(first, first + count);
  for (std::size_t i = 0; i < count; ++i)
    if (out.empty() || out.back() != first[i]) out.push_back(first[i]);
}

// Total order on floats, as the IEEE totalOrder predicate.
std::int32_t total_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  // Negative floats read as integers sort backwards, so their lower 31 bits are flipped: -0.0
  // becomes -1, just below the 0 of +0.0.
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

std::int32_t saturating_cell(float v) {
  // Cells are 2 units wide, so 7.9 falls in cell 3. The checks below are needed because casting a
  // NaN or out-of-range float to an integer is undefined.
  const float t = std::trunc(v * 0.5f);
  if (std::isnan(t)) return 0;
  if (t >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

// Draws a Catmull-Rom curve through the points, which must not be empty.
std::vector<Point> smooth_run(const std::vector<Point>& p, const Bx& box) {
  const std::size_t m = p.size();
  // Steps per segment shrink as points grow, to hold the output near 4000: 3 points get 100 steps
  // each, 1000 points get 4.
  const std::size_t t = m > 4000 ? 1 : std::min<std::size_t>(4000 / m, 100);
  const float x0 = std::min(box.x, box.right()), x1 = std::max(box.x, box.right());
  const float y0 = std::min(box.y, box.bottom()), y1 = std::max(box.y, box.bottom());
  // The curve can overshoot its points, so it is held inside the box. std::clamp needs ordered
  // limits, hence the min and max above.
  auto clamp = [&](Point q) { return Point{std::clamp(q[0], x0, x1), std::clamp(q[1], y0, y1)}; };
  std::vector<Point> out;
  out.reserve((m - 1) * t + 1);
  for (std::size_t j = 0; j + 1 < m; ++j) {
    const Point& P0 = p[j == 0 ? 0 : j - 1];
    const Point& P1 = p[j];
    const Point& P2 = p[j + 1];
    const Point& P3 = p[std::min(j + 2, m - 1)];
    // Stops short of u = 1, as the next segment starts at that point; the final point is added
    // after the loops.
    for (std::size_t k = 0; k < t; ++k) {
      const float u = static_cast<float>(k) / static_cast<float>(t);
      const float u2 = u * u, u3 = u2 * u;
      Point q;
      for (int c = 0; c < 2; ++c)
        q[c] = 0.5f * (2 * P1[c] + (P2[c] - P0[c]) * u + (2 * P0[c] - 5 * P1[c] + 4 * P2[c] - P3[c]) * u2 +
                       (-P0[c] + 3 * P1[c] - 3 * P2[c] + P3[c]) * u3);
      out.push_back(clamp(q));
    }
  }
  out.push_back(clamp(p.back()));
  return out;
}

}  // namespace

// The budget must be at least 1, as the stride below divides by it. It is a target and not a
// strict limit: up to four times as many points may come back.
std::vector<Point> decimate(const std::vector<Point>& points, std::size_t budget) {
  if (points.size() <= budget) return points;
  std::vector<Point> kept;
  for (const auto& [b, e] : column_runs(points.size(), [&](std::size_t i) { return points[i][0]; })) {
    std::size_t lo = b, hi = b;
    for (std::size_t i = b + 1; i < e; ++i) {
      if (points[i][1] < points[lo][1]) lo = i;
      if (points[i][1] > points[hi][1]) hi = i;
    }
    std::array<std::size_t, 4> at{b, lo, hi, e - 1};
    // Back in position order, so the line visits the extremes as the data did; the loop below then
    // skips positions that fill more than one role.
    std::sort(at.begin(), at.end());
    std::size_t last = std::numeric_limits<std::size_t>::max();
    for (std::size_t i : at)
      if (i != last) {
        kept.push_back(points[i]);
        last = i;
      }
  }
  if (kept.size() <= 4 * budget) return kept;
  // With 10000 kept and a budget of 1000 the stride is 6, leaving 1667 points.
  const std::size_t s = kept.size() / (2 * budget) + 1;
  std::vector<Point> out;
  for (std::size_t i = 0; i < kept.size(); i += s) out.push_back(kept[i]);
  if (out.back() != kept.back()) out.push_back(kept.back());
  return out;
}

std::vector<Point> decimate_area(const std::vector<Point>& top, const std::vector<Point>& bottom,
                                 std::size_t budget) {
  const std::size_t n = std::min(top.size(), bottom.size());
  std::vector<std::size_t> at;
  if (n == 0) return {};
  if (n <= budget) {
    for (std::size_t i = 0; i < n; ++i) at.push_back(i);
  } else {
    // first, top min, top max, bottom min, bottom max, last
    std::vector<std::array<std::size_t, 6>> records;
    for (const auto& [b, e] : column_runs(n, [&](std::size_t i) { return top[i][0]; })) {
      std::array<std::size_t, 6> r{b, b, b, b, b, e - 1};
      for (std::size_t i = b + 1; i < e; ++i) {
        if (top[i][1] < top[r[1]][1]) r[1] = i;
        if (top[i][1] > top[r[2]][1]) r[2] = i;
        if (bottom[i][1] < bottom[r[3]][1]) r[3] = i;
        if (bottom[i][1] > bottom[r[4]][1]) r[4] = i;
      }
      records.push_back(r);
    }
    for (auto r : records) append_unique(at, r.data(), r.size());
    if (at.size() > 4 * budget) {
      at.clear();
      // Each group yields up to six positions, so this many groups stay within 4 * budget. For a
      // budget of 1000 that is 666 groups; 2000 records then merge 4 at a time.
      const std::size_t g = std::max<std::size_t>(4 * budget / 6, 1);
      const std::size_t c = (records.size() + g - 1) / g;
      for (std::size_t first = 0; first < records.size(); first += c) {
        const std::size_t last = std::min(first + c, records.size());
        std::array<std::size_t, 6> r{records[first][0], records[first][1], records[first][2],
                                     records[first][3], records[first][4], records[last - 1][5]};
        for (std::size_t k = first + 1; k < last; ++k) {
          const auto& q = records[k];
          if (total_key(top[q[1]][1]) < total_key(top[r[1]][1])) r[1] = q[1];
          // On a tie the later maximum wins, while the minima keep the earlier one. total_key
          // gives NaN a fixed place in the order too.
          if (total_key(top[q[2]][1]) >= total_key(top[r[2]][1])) r[2] = q[2];
          if (total_key(bottom[q[3]][1]) < total_key(bottom[r[3]][1])) r[3] = q[3];
          if (total_key(bottom[q[4]][1]) >= total_key(bottom[r[4]][1])) r[4] = q[4];
        }
        append_unique(at, r.data(), r.size());
      }
    }
  }
  std::vector<Point> out;
  out.reserve(2 * at.size());
  for (std::size_t i : at) out.push_back(top[i]);
  // The bottom edge runs backwards so that the two edges form one closed outline without crossing
  // over.
  for (auto it = at.rbegin(); it != at.rend(); ++it) out.push_back(bottom[*it]);
  return out;
}

void draw_runs(Canvas& ctx, const std::vector<OptPoint>& points, Rgba color, float width,
               const std::optional<Bx>& smooth) {
  std::vector<Point> run;
  auto flush = [&] {
    // A run of one point has no line to draw.
    if (run.size() >= 2) {
      std::vector<Point> kept = decimate(run, kRunBudget);
      if (kept.size() >= 2) {
        // Smoothing comes after decimation, as it adds points again.
        if (smooth && kept.size() > 2) kept = smooth_run(kept, *smooth);
        ctx.prims.emplace_back(prim::Polyline{std::move(kept), color, width, false});
      }
    }
    run.clear();
  };
  for (const OptPoint& p : points) {
    if (p) run.push_back(*p);
    else flush();
  }
  // The last run has no gap after it to trigger the flush.
  flush();
}

void draw_markers(Canvas& ctx, const std::vector<OptPoint>& points, float radius, Rgba color) {
  std::set<std::pair<std::int32_t, std::int32_t>> cells;
  for (const OptPoint& p : points) {
    if (!p) continue;
    if (cells.size() >= kMaxMarkers) break;
    // The first point in a cell is drawn and later ones are skipped, so the cell count is also the
    // number of circles drawn.
    if (!cells.emplace(saturating_cell((*p)[0]), saturating_cell((*p)[1])).second) continue;
    ctx.prims.emplace_back(prim::Circle{(*p)[0], (*p)[1], radius, color, Stroke{kWhite, kThin}});
  }
}

std::vector<OptPoint> joined(const std::vector<OptPoint>& points, const std::vector<bool>& passed) {
  if (passed.empty()) return points;
  std::vector<OptPoint> out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i] || i >= passed.size() || !passed[i]) out.push_back(points[i]);
  return out;
}

std::vector<OptPoint> lone(const std::vector<OptPoint>& points) {
  std::vector<OptPoint> out;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i] && (i == 0 || !points[i - 1]) && (i + 1 == points.size() || !points[i + 1])) out.push_back(points[i]);
  return out;
}

}  // namespace quarn_chart::render::lines
