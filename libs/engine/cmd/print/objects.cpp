/*
 * Paints charts onto a PDF page for one block of cells. `draw_objects` measures the block in sheet
 * units, skips charts that lie outside it, and has each remaining chart resolved to data and
 * rendered to primitives. `PdfPainter` is then visited with each primitive in turn, mapping chart
 * pixels to page points and flattening colours on the way. Primitives are painted in list order,
 * so later ones cover earlier ones.
 */
#include "engine/cmd/print/objects.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "chart/render.h"
#include "chart/resolve.h"
#include "engine/chart_svg.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::print::objects {

namespace {

namespace prim = quarn_chart::prim;
using quarn_pdf::Point;
using quarn_pdf::Rgb;

// Longest side a chart is laid out with; larger anchors are cut to this before the overlap test
// and rendering.
constexpr float kMaxSide = 16384;

// Colours with alpha are flattened against the white page.
Rgb flat(const quarn_chart::Rgba& c) {
  // Weighs the channel against white by alpha: black at alpha 128 gives 127, alpha 255 keeps the
  // colour, and alpha 0 gives white.
  const auto mix = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround((v * c.a + 255 * (255 - c.a)) / 255.0));
  };
  return Rgb{mix(c.r), mix(c.g), mix(c.b)};
}

// Draws primitives laid out in chart pixels at (x, y), `s` points each.
struct PdfPainter {
  quarn_pdf::Page& page;
  float x, y, s;

  // Only positions take the origin; lengths such as widths and radii are multiplied by `s` alone.
  Point at(float px, float py) const { return {x + px * s, y + py * s}; }
  std::optional<quarn_pdf::Stroke> stroke(const std::optional<quarn_chart::Stroke>& st) const {
    if (!st) return std::nullopt;
    return quarn_pdf::Stroke{flat(st->color), st->width * s};
  }
  void operator()(const prim::Rect& r) const {
    const Point p = at(r.x, r.y);
    // Fill goes first so that the outline stays visible on top of it.
    if (r.fill) page.fill_rect(p.x, p.y, r.w * s, r.h * s, flat(*r.fill));
    if (r.stroke) page.rect_stroke(p.x, p.y, r.w * s, r.h * s, r.stroke->width * s, flat(r.stroke->color));
  }
  void operator()(const prim::Polyline& l) const {
    std::vector<Point> pts;
    pts.reserve(l.points.size());
    for (const auto& q : l.points) pts.push_back(at(q[0], q[1]));
    const std::vector<float> dashes = l.dashed ? std::vector<float>{3 * s, 2 * s} : std::vector<float>{};
    page.polyline(pts, l.width * s, flat(l.color), dashes);
  }
  void operator()(const prim::Polygon& g) const {
    std::vector<Point> pts;
    pts.reserve(g.points.size());
    for (const auto& q : g.points) pts.push_back(at(q[0], q[1]));
    page.polygon(pts, flat(g.fill), stroke(g.stroke));
  }
  void operator()(const prim::Wedge& w) const {
    // The arcs as short chords: at most a degree each.
    const float sweep = std::clamp(w.end - w.start, -2 * std::numbers::pi_v<float>, 2 * std::numbers::pi_v<float>);
    // A half turn needs 180 chords and a full one 360. The minimum of 1 keeps the division by
    // `steps` valid for an empty sweep.
    const int steps = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / 0.0175f)), 1, 360);
    std::vector<Point> pts;
    const auto arc = [&](float rho, bool forward) {
      for (int i = 0; i <= steps; ++i) {
        // Angle 0 points up and grows clockwise, because y runs downwards.
        const float a = w.start + sweep * static_cast<float>(forward ? i : steps - i) / static_cast<float>(steps);
        pts.push_back(at(w.cx + rho * std::sin(a), w.cy - rho * std::cos(a)));
      }
    };
    // A ring slice runs out along the outer arc and back along the inner one, so its outline does
    // not cross itself. A plain slice closes through the centre.
    arc(w.r, true);
    if (w.inner > 0)
      arc(w.inner, false);
    else
      pts.push_back(at(w.cx, w.cy));
    page.polygon(pts, flat(w.fill), stroke(w.stroke));
  }
  void operator()(const prim::Circle& c) const {
    const Point p = at(c.cx, c.cy);
    page.circle(p.x, p.y, c.r * s, c.fill ? std::optional{flat(*c.fill)} : std::nullopt, stroke(c.stroke));
  }
  void operator()(const prim::Text& t) const {
    const quarn_pdf::Font font = t.bold ? quarn_pdf::Font::HelveticaBold : quarn_pdf::Font::Helvetica;
    const float size = t.size * s;
    const float width = quarn_pdf::font::text_width(font, size, t.text);
    const float along = t.anchor == quarn_chart::TextAnchor::Middle ? -width / 2
                        : t.anchor == quarn_chart::TextAnchor::End  ? -width
                                                                    : 0;
    // Distance from the anchor point down to the text's baseline. At size 10 it is 8 for top, 3.5
    // for middle, and 2 upwards otherwise.
    const float down = t.baseline == quarn_chart::TextBaseline::Top      ? 0.8f * size
                       : t.baseline == quarn_chart::TextBaseline::Middle ? 0.35f * size
                                                                         : -0.2f * size;
    const float c = std::cos(t.rotation), sn = std::sin(t.rotation);
    const Point p = at(t.x, t.y);
    // The two shifts are turned with the text, so alignment holds at any angle. At a quarter turn
    // `along` moves the start down the page and `down` moves it left.
    page.text_rotated(p.x + along * c - down * sn, p.y + along * sn + down * c, size, font, flat(t.color), t.text,
                      t.rotation);
  }
};

}  // namespace

void draw_objects(quarn_pdf::Page& page, const quarn_model::workbook::Workbook& wb, std::size_t sheet_index,
                  const draw::Block& b) {
  const quarn_model::Sheet* sheet = wb.sheet(sheet_index);
  if (!sheet || sheet->charts.empty()) return;
  // Kept in double because positions far down a sheet outgrow a float's exact whole numbers; only
  // differences from the block's corner are narrowed.
  const double left = sheet->col_left(b.cols.first), top = sheet->row_top(b.rows.first);
  const double right = sheet->col_left(b.cols.second) + sheet->col_width(b.cols.second);
  const double bottom = sheet->row_top(b.rows.second) + sheet->row_height(b.rows.second);
  const quarn_engine::chart_svg::HelveticaMeasure measure;
  for (const auto& chart : sheet->charts) {
    const float width = std::min(chart.anchor.width, kMaxSide), height = std::min(chart.anchor.height, kMaxSide);
    // Written as negated comparisons so that a NaN size is skipped too.
    if (!(width >= 1) || !(height >= 1)) continue;
    const double cx = sheet->col_left(std::min(chart.anchor.cell.col, quarn_core::addr::kLastCol)) + chart.anchor.dx;
    const double cy = sheet->row_top(std::min(chart.anchor.cell.row, quarn_core::addr::kLastRow)) + chart.anchor.dy;
    // Merely touching an edge is no overlap. A chart that spans several blocks passes for each of
    // them and is drawn whole each time, with the clip showing that block's part.
    if (cx >= right || cy >= bottom || cx + width <= left || cy + height <= top) continue;
    const quarn_chart::ChartData data = quarn_chart::resolve::resolve(chart, wb, sheet_index);
    const auto prims = quarn_chart::render::render(chart, data, width, height, measure);
    // Paired with `restore` below, so the clip ends with this chart.
    page.save();
    page.clip_rect(b.x, b.y, static_cast<float>(right - left) * b.s, static_cast<float>(bottom - top) * b.s);
    // The origin may lie outside the block: a chart starting 40 units left of it at 0.75 points
    // each begins 30 points before `b.x`.
    const PdfPainter painter{page, b.x + static_cast<float>(cx - left) * b.s, b.y + static_cast<float>(cy - top) * b.s,
                             b.s};
    for (const auto& p : prims) std::visit(painter, p);
    page.restore();
  }
}

}  // namespace quarn_engine::cmd::print::objects
