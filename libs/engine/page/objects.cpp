/*
 * Paints the objects that lie over the cells of one printed block: sparklines, pictures, shapes,
 * charts and check boxes. For anchored objects, an Area turns a cell plus a pixel offset into a
 * page rectangle, or into none when the object misses the block; sparklines take the rectangle of
 * their own cell. Sparklines and charts are first rendered to lists of primitives in pixels, which
 * draw_prims paints through PdfPainter with an Xf that scales them to the page, while shapes are
 * drawn on the page directly. Clips are set between a save and its restore, so a new early exit
 * must not fall between the two.
 */
#include "engine/page/objects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "calc/recalc/evaluate.h"
#include "chart/resolve.h"
#include "chart/sparkline.h"
#include "engine/base/text_width.h"
#include "engine/page/chart_svg.h"
#include "engine/page/equation.h"
#include "engine/page/text.h"
#include "math/engine.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/font.h"

namespace quarn_engine::page::objects {

namespace {

namespace prim = quarn_chart::prim;
using quarn_pdf::Point;
using quarn_pdf::Rgb;
using quarn_model::ShapeKind;
using quarn_model::Sheet;
using quarn_model::Workbook;

// Values past this count are dropped from the end, so a sparkline over a huge range shows only its
// first part.
constexpr std::size_t kMaxSparkValues = 10'000;
// Wrapped lines past this count are cut before the text block is measured, so vertical placement
// counts only the lines really drawn.
constexpr std::size_t kMaxShapeLines = 500;
constexpr float kPi = std::numbers::pi_v<float>;

// Colours with alpha are flattened against the white page.
Rgb flat(const quarn_chart::Rgba& c) {
  // A weighted mean that stays within 0 to 255 for byte inputs, so the cast loses nothing but the
  // fraction. Pure red at alpha 128 gives 255 for red and 255 * 127 / 255 = 127 for green and
  // blue.
  const auto mix = [&](int v) { return static_cast<std::uint8_t>((v * c.a + 255 * (255 - c.a)) / 255); };
  return Rgb{mix(c.r), mix(c.g), mix(c.b)};
}

// A visitor with one overload for each kind of primitive. Positions go through xf.pt and lengths
// are multiplied by xf.scale; a length left unscaled would come out wrong at any other zoom. It
// holds references, so it must not outlive the page or the transform.
struct PdfPainter {
  quarn_pdf::Page& page;
  const Xf& xf;

  // Keeps thin lines visible on small output: a width of 1 at scale 0.05 would be 0.05 and is
  // raised to 0.1.
  float width(float w) const { return std::max(xf.scale * w, 0.1f); }
  std::optional<quarn_pdf::Stroke> stroke(const std::optional<quarn_chart::Stroke>& st) const {
    if (!st) return std::nullopt;
    return quarn_pdf::Stroke{flat(st->color), width(st->width)};
  }
  std::vector<Point> pts(const std::vector<quarn_chart::Point>& in) const {
    std::vector<Point> out;
    out.reserve(in.size());
    for (const auto& q : in) out.push_back(xf.pt(q[0], q[1]));
    return out;
  }
  void operator()(const prim::Rect& r) const {
    const Point p = xf.pt(r.x, r.y);
    if (r.fill) page.fill_rect(p.x, p.y, r.w * xf.scale, r.h * xf.scale, flat(*r.fill));
    if (r.stroke) page.rect_stroke(p.x, p.y, r.w * xf.scale, r.h * xf.scale, width(r.stroke->width), flat(r.stroke->color));
  }
  void operator()(const prim::Polyline& l) const {
    // The dash pattern scales with the drawing, so the look of a dashed line does not change with
    // the zoom.
    const std::vector<float> dashes =
        l.dashed ? std::vector<float>{3 * xf.scale, 2 * xf.scale} : std::vector<float>{};
    page.polyline(pts(l.points), width(l.width), flat(l.color), dashes);
  }
  void operator()(const prim::Polygon& g) const { page.polygon(pts(g.points), flat(g.fill), stroke(g.stroke)); }
  void operator()(const prim::Wedge& w) const {
    const float sweep = w.end - w.start;
    const float turn = std::min(std::fabs(sweep), 2 * kPi);
    // One straight segment for each 5 degrees begun: a sweep of 1 radian is 11.46 steps, so 12
    // segments. Capping the turn at a full circle bounds the count, and a NaN sweep takes 2
    // because converting it to int would be undefined.
    const int n = std::isfinite(turn) ? std::clamp(static_cast<int>(std::ceil(turn / (kPi / 36))), 2, 400) : 2;
    std::vector<Point> out;
    const auto arc = [&](float rho, bool forward) {
      for (int i = 0; i <= n; ++i) {
        // Angle 0 points up and angles grow clockwise, since y runs downward: at a quarter turn
        // the point is (cx + rho, cy). The sign of the sweep is kept here, so a negative one runs
        // the other way.
        const float t = w.start + sweep * static_cast<float>(forward ? i : n - i) / static_cast<float>(n);
        out.push_back(xf.pt(w.cx + rho * std::sin(t), w.cy - rho * std::cos(t)));
      }
    };
    // The outer arc runs forward and the inner one back, so the joined points form a ring segment
    // whose outline does not cross itself. Without an inner radius the centre closes the slice
    // instead.
    arc(w.r, true);
    if (w.inner > 0)
      arc(w.inner, false);
    else
      out.push_back(xf.pt(w.cx, w.cy));
    page.polygon(out, flat(w.fill), stroke(w.stroke));
  }
  void operator()(const prim::Circle& c) const {
    const Point p = xf.pt(c.cx, c.cy);
    page.circle(p.x, p.y, c.r * xf.scale, c.fill ? std::optional{flat(*c.fill)} : std::nullopt, stroke(c.stroke));
  }
  void operator()(const prim::Text& t) const {
    const quarn_pdf::Font font = t.bold ? quarn_pdf::Font::HelveticaBold : quarn_pdf::Font::Helvetica;
    const float size = t.size * xf.scale;
    const float w = quarn_pdf::font::text_width(font, size, t.text);
    const float dx = t.anchor == quarn_chart::TextAnchor::Middle ? -w / 2
                     : t.anchor == quarn_chart::TextAnchor::End  ? -w
                                                                 : 0;
    // Distance from the anchor point down to the text's baseline. At size 10 the baseline lies 7.8
    // below a top anchor and 3.5 below a middle one; otherwise it is raised by 2.1 to leave room
    // for descenders.
    const float dy = t.baseline == quarn_chart::TextBaseline::Top      ? 0.78f * size
                     : t.baseline == quarn_chart::TextBaseline::Middle ? 0.35f * size
                                                                       : -0.21f * size;
    const float r = std::isfinite(t.rotation) ? t.rotation : 0;
    const Point p = xf.pt(t.x, t.y);
    // The alignment offset is turned by the same angle as the text, so rotation pivots on the
    // anchor point and not on the start of the baseline.
    page.text_rotated(p.x + dx * std::cos(r) - dy * std::sin(r), p.y + dx * std::sin(r) + dy * std::cos(r), size, font,
                      flat(t.color), t.text, t.rotation);
  }
};

// Evaluates the source as seen from the sparkline's own cell. An entry that is not a number
// becomes an empty value rather than being skipped, so later values keep their positions; a single
// result gives a list of one.
quarn_chart::Values spark_values(const Workbook& wb, std::size_t sheet_index, const quarn_model::Sparkline& sp) {
  const quarn_core::Value v = quarn_calc::recalc::evaluate(wb, sheet_index, sp.cell.row, sp.cell.col, sp.source);
  quarn_chart::Values out;
  const auto one = [](const quarn_core::Value& x) {
    return x.is_number() ? std::optional<double>{x.as_number()} : std::nullopt;
  };
  if (v.is_array()) {
    for (const quarn_core::Value& x : v.as_array().data()) {
      if (out.size() == kMaxSparkValues) break;
      out.push_back(one(x));
    }
  } else {
    out.push_back(one(v));
  }
  return out;
}

void shape_text(quarn_pdf::Page& page, const Workbook& wb, const quarn_model::Shape& shape, const draw::Rect& r,
                const draw::Block& b) {
  const quarn_model::ShapeFormat& f = shape.format;
  // The limits apply to the font size before the block's scale, so the size on the page can still
  // be under 1 when the print is scaled down.
  const float size = std::clamp(f.font_size.value_or(11.0f), 1.0f, 4000.0f) * b.scale;
  const quarn_pdf::Font font = quarn_pdf::font::face(quarn_pdf::font::family_for(f.font.value_or("")), f.bold, f.italic);
  const Rgb colour = f.text_color ? draw::rgb_of(*f.text_color, wb).value_or(Rgb{}) : Rgb{};
  const float p = b.pt_per_px;
  // Leaves 2 pixels free at each side, but never wraps to less than one font size, so a very
  // narrow box still has a positive width to wrap to.
  std::vector<std::string> lines = text_width::wrap_lines(shape.text, font, size, std::max(size, r.w - 4 * p));
  if (lines.size() > kMaxShapeLines) lines.resize(kMaxShapeLines);
  const bool box = shape.kind == ShapeKind::TextBox;
  const float block_h = 1.2f * size * static_cast<float>(lines.size());
  // Without explicit settings, a text box starts at the top left and other shapes centre their
  // text both ways.
  const auto anchor = f.anchor.value_or(box ? quarn_model::ShapeTextAnchor::Top : quarn_model::ShapeTextAnchor::Middle);
  const auto align = f.align.value_or(box ? quarn_model::ShapeTextAlign::Left : quarn_model::ShapeTextAlign::Center);
  float top = r.y + (r.h - block_h) / 2;
  if (anchor == quarn_model::ShapeTextAnchor::Top)
    top = r.y + 2 * p;
  else if (anchor == quarn_model::ShapeTextAnchor::Bottom)
    top = r.y + r.h - 2 * p - block_h;
  // The first baseline is 0.8 of the size below the top and each next one 1.2 further. Two lines
  // of size 10 centred in a box 40 high make a block of 24, so top is 8 and the baselines are at
  // 16 and 28.
  float base = top + 0.8f * size;
  for (const std::string& line : lines) {
    const float lw = quarn_pdf::font::text_width(font, size, line);
    float x = r.x + (r.w - lw) / 2;
    if (align == quarn_model::ShapeTextAlign::Left)
      x = r.x + 2 * p;
    else if (align == quarn_model::ShapeTextAlign::Right)
      x = r.x + r.w - 2 * p - lw;
    page.text_rotated(x, base, size, font, colour, line, 0);
    base += 1.2f * size;
  }
}

// An equation whose source does not lay out shows the source itself.
void equation_source(quarn_pdf::Page& page, const quarn_model::Shape& shape, const draw::Rect& r,
                     const draw::Block& b, Rgb colour) {
  std::string_view src = shape.text;
  if (src.size() > quarn_model::features::kMaxEquationSource) {
    // Moves back while the first dropped byte is a UTF-8 continuation byte, so the cut never
    // splits a character.
    std::size_t cut = quarn_model::features::kMaxEquationSource;
    while (cut > 0 && (static_cast<unsigned char>(src[cut]) & 0xC0) == 0x80) --cut;
    src = src.substr(0, cut);
  }
  const float step = 12 * b.scale;
  const auto room = std::floor(r.h / step);
  // The negated test also sends NaN to 1, and the cap comes before the cast so that a huge or
  // infinite room is not converted. A box 40 high with a step of 12 has room for 3 lines.
  const std::size_t n = !(room >= 1) ? 1 : room >= 500 ? 500 : static_cast<std::size_t>(room);
  page.save();
  page.clip_rect(r.x, r.y, r.w, r.h);
  std::size_t k = 0;
  // Using <= lets an empty source, or the empty line after a final newline, count as a line. The
  // loop ends because start moves to one past the end once no newline is left.
  for (std::size_t start = 0; start <= src.size() && k < n;) {
    const std::size_t end = std::min(src.find('\n', start), src.size());
    std::string_view line = src.substr(start, end - start);
    // A carriage return is removed only when a newline follows it; one at the very end of the
    // source stays.
    if (line.ends_with('\r') && end < src.size()) line.remove_suffix(1);
    ++k;
    page.text_rotated(r.x + 2 * b.pt_per_px, r.y + step * static_cast<float>(k), 10 * b.scale,
                      quarn_pdf::Font::Courier, colour, line, 0);
    start = end + 1;
  }
  page.restore();
}

void draw_shape(quarn_pdf::Page& page, const Workbook& wb, const quarn_model::Shape& shape, const draw::Rect& r,
                const draw::Block& b) {
  const float p = b.pt_per_px;
  const std::optional<Rgb> fill = draw::rgb_of(shape.fill, wb);
  const std::optional<Rgb> line_colour = shape.format.no_line ? std::nullopt : draw::rgb_of(shape.line, wb);
  const std::optional<quarn_pdf::Stroke> outline =
      line_colour ? std::optional{quarn_pdf::Stroke{*line_colour, std::max(0.75f * p, 0.25f)}} : std::nullopt;
  const auto [x, y, w, h] = r;
  switch (shape.kind) {
    case ShapeKind::Equation: {
      const Rgb colour = draw::rgb_of(shape.line, wb).value_or(Rgb{});
      // Only a layout already in the cache is used; nothing is laid out here. A miss, a failed
      // layout or one without a math list falls back to the source text. Both paths return, so
      // shape_text does not draw the source a second time.
      const auto hit = shape.cache.get(shape.text);
      const quarn_math::MathList* list =
          hit && hit->layout && *hit->layout ? quarn_math::math_list(**hit->layout) : nullptr;
      if (list)
        equation::draw_pdf(page, *list, x, y, w, h, 4 * p, colour);
      else
        equation_source(page, shape, r, b, colour);
      return;
    }
    case ShapeKind::Ellipse: {
      std::vector<Point> pts;
      pts.reserve(72);
      // The ellipse is a polygon of 72 corners, one every 5 degrees, fitted to the box.
      for (int i = 0; i < 72; ++i) {
        const float t = static_cast<float>(i) / 72 * 2 * kPi;
        pts.push_back({x + w / 2 + w / 2 * std::cos(t), y + h / 2 + h / 2 * std::sin(t)});
      }
      page.polygon(pts, fill, outline);
      break;
    }
    case ShapeKind::Triangle: {
      const std::array<Point, 3> pts{{{x + w / 2, y}, {x + w, y + h}, {x, y + h}}};
      page.polygon(pts, fill, outline);
      break;
    }
    case ShapeKind::Line:
    case ShapeKind::Arrow: {
      // The line's own colour comes first, then the fill, then the default Rgb. With no_line set
      // the line colour is passed over, but the line is still drawn in one of the other two.
      const Rgb colour = draw::rgb_of(shape.line, wb).and_then([&](Rgb c) {
        return shape.format.no_line ? std::optional<Rgb>{} : std::optional{c};
      }).value_or(fill.value_or(Rgb{}));
      page.stroke_line_dashed(x, y, x + w, y + h, std::max(p, 0.3f), colour, {});
      if (shape.kind == ShapeKind::Arrow) {
        // The head's two back corners lie 8 pixels from the tip, 0.4 radians to either side of the
        // shaft. For an almost level arrow that is about 7.4 pixels back and 3.1 up or down.
        const float a = std::atan2(h, w), head = 8 * p;
        const Point tip{x + w, y + h};
        const std::array<Point, 3> pts{{tip,
                                        {tip.x - head * std::cos(a - 0.4f), tip.y - head * std::sin(a - 0.4f)},
                                        {tip.x - head * std::cos(a + 0.4f), tip.y - head * std::sin(a + 0.4f)}}};
        page.polygon(pts, colour, std::nullopt);
      }
      break;
    }
    case ShapeKind::Ink: {
      // A stroke is a line through its points (pixels from the box's
      // top-left) in the pen's colour and width; its text holds those
      // points, never shown.
      if (shape.format.no_line) return;
      const auto points = quarn_model::features::ink_points(shape.text);
      if (points.size() < 2) return;
      std::vector<Point> pts;
      pts.reserve(points.size());
      // Ink points are scaled by the pixel size alone, not stretched to the box, so the box's
      // width and height do not change the stroke.
      for (const auto& [px, py] : points) pts.push_back({x + px * p, y + py * p});
      const std::uint32_t pen = quarn_model::features::ink_pen_width(shape);
      // The pen's colour; a highlighter's lets the cells show through.
      const Rgb ink = draw::rgb_of(shape.line, wb).value_or(Rgb{});
      // A pen wider than the limit is mixed with white at 115 of 255, which turns black into a
      // grey of 140.
      const Rgb colour = pen > quarn_model::features::kInkHighlighterWidth
                             ? flat(quarn_chart::Rgba{ink.r, ink.g, ink.b, 115})
                             : ink;
      page.polyline(pts, std::max(static_cast<float>(pen) * p, 0.1f), colour, {});
      return;
    }
    default: {
      const std::array<Point, 4> pts{{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}};
      page.polygon(pts, fill, outline);
      break;
    }
  }
  // Text goes on last so that the fill cannot cover it.
  if (!shape.text.empty()) shape_text(page, wb, shape, r, b);
}

}  // namespace

// Paints in list order, so a later primitive covers an earlier one where they overlap.
void draw_prims(quarn_pdf::Page& page, std::span<const quarn_chart::Prim> prims, const Xf& xf) {
  const PdfPainter painter{page, xf};
  for (const auto& p : prims) std::visit(painter, p);
}

namespace {

// The sheet area a block shows, in sheet pixels.
struct Area {
  // Keeps references to the sheet and the block, so it must not outlive them. The rows and columns
  // are put in ascending order first, since the block may give them reversed; the far edges are
  // the near edges of the row and column just after.
  const Sheet& sheet;
  const draw::Block& b;
  std::uint32_t r0, r1, c0, c1;
  // Held as double because a float is exact for whole pixels only up to 16,777,216, which a
  // position far down a sheet can pass. place() narrows to float only after subtracting the
  // block's origin.
  double left, top, right, bottom;

  Area(const Sheet& s, const draw::Block& block)
      : sheet(s),
        b(block),
        r0(std::min(block.first_row, block.last_row)),
        r1(std::max(block.first_row, block.last_row)),
        c0(std::min(block.first_col, block.last_col)),
        c1(std::max(block.first_col, block.last_col)),
        left(s.col_left(c0) * block.col_scale),
        top(s.row_top(r0)),
        right(s.col_left(c1 + 1) * block.col_scale),
        bottom(s.row_top(r1 + 1)) {}

  // A sheet point: a cell's top-left corner moved by pixels. Across, the
  // columns are at their printed widths (Block::col_scale) and the offset
  // and the object's own size are not.
  double x_of(std::uint32_t col, double dx) const {
    // A column beyond the last is treated as the last one. With a left edge of 200, a scale of 1.1
    // and dx of 5 the result is 225: the offset is added after scaling.
    return sheet.col_left(std::min(col, quarn_core::addr::kLastCol)) * b.col_scale + dx;
  }
  double y_of(std::uint32_t row, double dy) const {
    return sheet.row_top(std::min(row, quarn_core::addr::kLastRow)) + dy;
  }
  // The page rectangle of a sheet rectangle, none when it does not meet the block.
  std::optional<draw::Rect> place(double x, double y, double w, double h) const {
    // Written as negated comparisons so that NaN is rejected too. Merely touching does not count:
    // an object ending at 100 is not placed in a block whose left is 100.
    if (!(w > 0) || !(h > 0) || !(x < right) || !(x + w > left) || !(y < bottom) || !(y + h > top))
      return std::nullopt;
    // The result may reach past the block, which is why callers clip. At 0.75 points per pixel in
    // a block 300 wide, an object 20 pixels wide and 40 from the left starts at 30, or at 300 - 60
    // * 0.75 = 255 when mirrored.
    const float p = b.pt_per_px;
    // A mirrored block places objects from its right edge.
    const float across = b.mirrored ? b.width() - static_cast<float>(x - left + w) * p : static_cast<float>(x - left) * p;
    return draw::Rect{b.left() + across, b.top() + static_cast<float>(y - top) * p, static_cast<float>(w) * p,
                      static_cast<float>(h) * p};
  }
};

}  // namespace

void draw_objects(quarn_pdf::Page& page, const Workbook& wb, std::size_t sheet_index, const Sheet& sheet,
                  const draw::Block& b, pictures::PictureCache& cache) {
  // Leaves before the graphics state is saved, so a sheet without objects adds nothing to the
  // page.
  if (sheet.sparklines.empty() && sheet.images.empty() && sheet.shapes.empty() && sheet.charts.empty()) return;
  const Area area(sheet, b);
  const std::uint32_t r0 = area.r0, r1 = area.r1, c0 = area.c0, c1 = area.c1;
  const float p = b.pt_per_px;
  // The page rectangle of an object, none when it does not meet the block.
  const auto place = [&](const quarn_model::features::Anchor& a) {
    // A negative size becomes 0, which place() rejects, so such an object is not drawn.
    return area.place(area.x_of(a.cell.col, a.dx), area.y_of(a.cell.row, a.dy), std::max(a.width, 0.0f),
                      std::max(a.height, 0.0f));
  };
  // The order below is the stacking order: sparklines lowest, then pictures, shapes and charts.
  page.save();
  page.clip_rect(b.left(), b.top(), b.width(), b.height());
  for (const quarn_model::Sparkline& sp : sheet.sparklines) {
    if (sp.cell.row < r0 || sp.cell.row > r1 || sp.cell.col < c0 || sp.cell.col > c1) continue;
    const draw::Rect r = b.rect(quarn_core::RangeRef::cell(sp.cell));
    const Rgb c = draw::rgb_of(sp.color, wb).value_or(Rgb{0x15, 0x60, 0x82});
    // Rendered at the cell's size in pixels; the Xf then brings the result back to page size, so
    // line widths and markers scale with the print.
    const auto prims = quarn_chart::sparkline::render_sparkline(sp.kind, spark_values(wb, sheet_index, sp),
                                                                quarn_chart::Rgba{c.r, c.g, c.b, 255}, sp.markers,
                                                                r.w / p, r.h / p);
    draw_prims(page, prims, Xf{r.x, r.y, p});
  }
  for (std::size_t i = 0; i < sheet.images.size(); ++i)
    if (const auto r = place(sheet.images[i].anchor)) {
      // The key is the sheet and the picture's index, so a picture crossing several blocks shares
      // one slot, and the last argument tells whether the slot already existed. The image list
      // must not be reordered while the cache is in use.
      const auto [slot, fresh] = cache.try_emplace({sheet_index, i});
      pictures::draw_picture(page, sheet.images[i], *r, slot->second, !fresh);
    }
  for (const quarn_model::Shape& shape : sheet.shapes)
    if (const auto r = place(shape.anchor)) draw_shape(page, wb, shape, *r, b);
  for (const auto& chart : sheet.charts)
    if (const auto r = place(chart.anchor)) draw_chart(page, wb, sheet_index, chart, *r, p);
  page.restore();
}

void draw_check_boxes(quarn_pdf::Page& page, const Sheet& sheet, std::span<const VmlCheckBox> boxes,
                      const draw::Block& b) {
  if (boxes.empty()) return;
  const Area area(sheet, b);
  const float p = b.pt_per_px;
  constexpr Rgb kBlack{0, 0, 0}, kWhite{0xFF, 0xFF, 0xFF};
  page.save();
  page.clip_rect(b.left(), b.top(), b.width(), b.height());
  for (const VmlCheckBox& box : boxes) {
    const double x = area.x_of(box.col, box.dx), y = area.y_of(box.row, box.dy);
    // The size is the distance between two anchored corners, so unlike other objects a check box
    // stretches with the printed column widths. A second corner left of or above the first gives a
    // size that place() rejects.
    const auto r = area.place(x, y, area.x_of(box.col2, box.dx2) - x, area.y_of(box.row2, box.dy2) - y);
    if (!r) continue;
    // A second clip, inside the block's, cuts a long label off at the control's edge. It is
    // restored for each box, or the next one would be clipped to this one as well.
    page.save();
    page.clip_rect(r->x, r->y, r->w, r->h);
    // A 12-pixel box at the control's left, centred up and down; the label
    // in the controls' 8-point face beside it.
    const float side = std::min(12 * p, r->h - p), bx = r->x + 2 * p, by = r->y + (r->h - side) / 2;
    // The side is limited to the control's height less one pixel, so a control under a pixel high
    // gets no square, though its label is still drawn.
    if (side > 0) {
      const std::array<Point, 4> square{{{bx, by}, {bx + side, by}, {bx + side, by + side}, {bx, by + side}}};
      page.polygon(square, kWhite, quarn_pdf::Stroke{Rgb{0x33, 0x33, 0x33}, 0.75f * p});
      if (box.state == VmlCheckBox::State::On) {
        const std::array<Point, 3> tick{{{bx + 0.2f * side, by + 0.5f * side},
                                         {bx + 0.42f * side, by + 0.74f * side},
                                         {bx + 0.8f * side, by + 0.24f * side}}};
        page.polyline(tick, 0.14f * side, kBlack, {});
      } else if (box.state == VmlCheckBox::State::Mixed) {
        page.fill_rect(bx + 0.25f * side, by + 0.25f * side, 0.5f * side, 0.5f * side, Rgb{0x80, 0x80, 0x80});
      }
    }
    if (!box.label.empty()) {
      // Points converted to pixels at 0.75 points each, then to the page: the size is 8 at p =
      // 0.75 and 4 at p = 0.375.
      const float size = 8 * p / 0.75f;
      page.text(bx + std::max(side, 0.0f) + 4 * p, r->y + r->h / 2 + 0.35f * size, size, quarn_pdf::Font::Helvetica,
                kBlack, box.label);
    }
    page.restore();
  }
  page.restore();
}

void draw_chart(quarn_pdf::Page& page, const Workbook& wb, std::size_t sheet_index,
                const quarn_model::features::Chart& chart, const draw::Rect& box, float pt_per_px) {
  const quarn_engine::chart_svg::HelveticaMeasure measure;
  const quarn_chart::ChartData data = quarn_chart::resolve::resolve(chart, wb, sheet_index);
  // The chart is laid out in pixels and scaled afterwards, so pt_per_px must not be zero. A box
  // 360 points wide at 0.75 is laid out 480 pixels wide.
  const auto prims = quarn_chart::render::render(chart, data, box.w / pt_per_px, box.h / pt_per_px, measure);
  draw_prims(page, prims, Xf{box.x, box.y, pt_per_px});
}

}  // namespace quarn_engine::page::objects
