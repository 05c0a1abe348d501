/*
 * Turns a chart into SVG text. chart_svg bounds the size, resolves the data and has the chart laid
 * out as primitives; write_svg then sends each one through Writer, which appends its element to
 * one shared output string. Elements come out in list order, so later primitives paint over
 * earlier ones. A shape with a gradient or pattern writes its definition to that same string
 * first, so define has to finish before the shape's own tag is opened.
 */
#include "engine/page/chart_svg.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "chart/fill.h"
#include "chart/resolve.h"
#include "core/numtext.h"
#include "engine/page/html.h"
#include "pdf/font.h"

namespace quarn_engine::chart_svg {

namespace prim = quarn_chart::prim;
using quarn_chart::Point;
using quarn_chart::Prim;
using quarn_chart::Rgba;
using quarn_chart::Stroke;
using quarn_chart::TextAnchor;
using quarn_chart::TextBaseline;

namespace {

constexpr float kMaxSide = 16384;

std::string color_text(Rgba c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }
// Maps alpha 0 to 255 onto SVG's 0 to 1, so 128 gives 0.50. Callers write it only below 255, since
// full opacity is the SVG default.
std::string opacity(std::uint8_t a) { return quarn_core::numtext::fixed_text(static_cast<double>(a) / 255.0, 2); }

void paint_stroke(std::string& out, const std::optional<Stroke>& stroke);

void paint(std::string& out, const std::optional<Rgba>& fill, const std::optional<Stroke>& stroke) {
  if (fill) {
    out += " fill=\"" + color_text(*fill) + '"';
    if (fill->a < 255) out += " fill-opacity=\"" + opacity(fill->a) + '"';
  } else {
    // Must be written out: SVG fills a shape in black when the attribute is absent.
    out += " fill=\"none\"";
  }
  paint_stroke(out, stroke);
}

// Writes nothing without a stroke, which is enough because SVG draws no outline by default.
void paint_stroke(std::string& out, const std::optional<Stroke>& stroke) {
  if (stroke) {
    out += " stroke=\"" + color_text(stroke->color) + "\" stroke-width=\"" + num(stroke->width) + '"';
    if (stroke->color.a < 255) out += " stroke-opacity=\"" + opacity(stroke->color.a) + '"';
  }
}

std::string points(const std::vector<Point>& pts) {
  std::string out;
  out.reserve(pts.size() * 12);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i) out += ' ';
    out += num(pts[i][0]);
    out += ',';
    out += num(pts[i][1]);
  }
  return out;
}

std::string_view anchor_word(TextAnchor a) {
  switch (a) {
    case TextAnchor::Start: return "start";
    case TextAnchor::Middle: return "middle";
    case TextAnchor::End: return "end";
  }
  return "start";
}

float baseline_shift(TextBaseline b) {
  switch (b) {
    case TextBaseline::Top: return 0.78f;
    case TextBaseline::Middle: return 0.35f;
    case TextBaseline::Bottom: return -0.21f;
  }
  return 0;
}

struct Writer {
  std::string& out;
  void operator()(const prim::Rect& r) const {
    const std::string id = define(r.gradient, r.pattern);
    out += "<rect x=\"" + num(r.x) + "\" y=\"" + num(r.y) + "\" width=\"" + num(r.w) + "\" height=\"" + num(r.h) +
           '"';
    // SVG takes ry from rx when only rx is given, so the corners come out round.
    if (r.radius > 0) out += " rx=\"" + num(r.radius) + '"';
    fill_with(id, r.fill, r.stroke);
    out += "/>";
  }
  // Defines a gradient or pattern fill beside the shape that uses it and
  // gives its id, empty for a flat fill. The id is the definition's
  // content, so charts of one page that share a fill share its id.
  std::string define(const std::optional<quarn_chart::Gradient>& gradient,
                     const std::optional<quarn_chart::Pattern>& pattern) const {
    // With fewer than two stops there is nothing to blend, so the shape falls through to its
    // pattern or its flat fill.
    if (gradient && gradient->stops.size() >= 2) {
      std::string stops;
      for (const auto& [at, c] : gradient->stops) {
        stops += "<stop offset=\"" + num(at) + "\" stop-color=\"" + color_text(c) + '"';
        if (c.a < 255) stops += " stop-opacity=\"" + opacity(c.a) + '"';
        stops += "/>";
      }
      if (gradient->radial) {
        // Out to the farthest corner of the box.
        const float fx = gradient->cx, fy = gradient->cy;
        // Coordinates are fractions of the shape's box, SVG's default for gradients. A centre of
        // 0.5, 0.5 gives hypot(0.5, 0.5), written as 0.71.
        const float r = std::hypot(std::max(fx, 1 - fx), std::max(fy, 1 - fy));
        const std::string head = "cx=\"" + num(fx) + "\" cy=\"" + num(fy) + "\" r=\"" + num(r) + '"';
        const std::string id = fmt::format("qr{:016x}", std::hash<std::string>{}(head + stops));
        out += "<defs><radialGradient id=\"" + id + "\" " + head + '>' + stops + "</radialGradient></defs>";
        return id;
      }
      // Degrees to radians. The line runs through the middle of the box with length 1: angle 0
      // goes from 0, 0.5 to 1, 0.5, and 90 goes from top to bottom.
      const float a = gradient->angle * 0.017453293f;
      const float dx = std::cos(a) / 2, dy = std::sin(a) / 2;
      const std::string head = "x1=\"" + num(0.5f - dx) + "\" y1=\"" + num(0.5f - dy) + "\" x2=\"" + num(0.5f + dx) +
                               "\" y2=\"" + num(0.5f + dy) + '"';
      const std::string id = fmt::format("qg{:016x}", std::hash<std::string>{}(head + stops));
      out += "<defs><linearGradient id=\"" + id + "\" " + head + '>' + stops + "</linearGradient></defs>";
      return id;
    }
    if (!pattern) return {};
    // One tile cell is a pixel at 96 per inch: three quarters of a point.
    constexpr float kCell = 0.75f;
    const std::string side = num(kCell * static_cast<float>(quarn_chart::fill::kTileSide));
    // The background covers the whole tile and the foreground cells are drawn over it as a single
    // path.
    std::string body = "<rect width=\"" + side + "\" height=\"" + side + "\" fill=\"" + color_text(pattern->bg) + '"';
    if (pattern->bg.a < 255) body += " fill-opacity=\"" + opacity(pattern->bg.a) + '"';
    body += "/><path d=\"";
    const auto rows = quarn_chart::fill::tile(pattern->preset);
    for (std::size_t y = 0; y < rows.size(); ++y)
      for (std::size_t x = 0; x < quarn_chart::fill::kTileSide;) {
        // The leftmost cell of a row is the highest of its kTileSide bits.
        const auto set = [&](std::size_t k) { return ((rows[y] >> (quarn_chart::fill::kTileSide - 1 - k)) & 1) != 0; };
        if (!set(x)) {
          ++x;
          continue;
        }
        // Joins neighbouring set cells into one rectangle. Cells 2 to 4 of row 1 end at 5 and give
        // M1.5 0.75h2.25v0.75h-2.25z.
        std::size_t end = x;
        while (end < quarn_chart::fill::kTileSide && set(end)) ++end;
        const float w = kCell * static_cast<float>(end - x);
        body += "M" + num(kCell * static_cast<float>(x)) + ' ' + num(kCell * static_cast<float>(y)) + "h" + num(w) +
                "v" + num(kCell) + "h-" + num(w) + "z";
        x = end;
      }
    body += "\" fill=\"" + color_text(pattern->fg) + '"';
    if (pattern->fg.a < 255) body += " fill-opacity=\"" + opacity(pattern->fg.a) + '"';
    body += "/>";
    const std::string id = fmt::format("qp{:016x}", std::hash<std::string>{}(body));
    // User space units keep the tile at the same size whatever the shape's size; fractions of the
    // box would stretch it.
    out += "<defs><pattern id=\"" + id + "\" width=\"" + side + "\" height=\"" + side +
           "\" patternUnits=\"userSpaceOnUse\">" + body + "</pattern></defs>";
    return id;
  }
  // An empty id means define wrote nothing, so the flat fill applies; otherwise the reference
  // replaces it and only the stroke is shared.
  void fill_with(const std::string& id, const std::optional<Rgba>& fill, const std::optional<Stroke>& stroke) const {
    if (id.empty()) {
      paint(out, fill, stroke);
      return;
    }
    out += " fill=\"url(#" + id + ")\"";
    paint_stroke(out, stroke);
  }
  void operator()(const prim::Polyline& p) const {
    out += "<polyline points=\"" + points(p.points) + '"';
    // No fill, or SVG would close the open line and paint the area inside it.
    paint(out, std::nullopt, Stroke{p.color, p.width});
    if (p.dashed) out += " stroke-dasharray=\"3 2\"";
    out += "/>";
  }
  void operator()(const prim::Polygon& p) const {
    const std::string id = define(p.gradient, p.pattern);
    out += "<polygon points=\"" + points(p.points) + '"';
    fill_with(id, p.fill, p.stroke);
    out += "/>";
  }
  void operator()(const prim::Wedge& w) const {
    const std::string id = define(w.gradient, w.pattern);
    out += "<path d=\"" + wedge_path(w) + '"';
    fill_with(id, w.fill, w.stroke);
    out += "/>";
  }
  void operator()(const prim::Circle& c) const {
    out += "<circle cx=\"" + num(c.cx) + "\" cy=\"" + num(c.cy) + "\" r=\"" + num(c.r) + '"';
    paint(out, c.fill, c.stroke);
    out += "/>";
  }
  void operator()(const prim::Text& t) const {
    out += "<text x=\"" + num(t.x) + "\" y=\"" + num(t.y + t.size * baseline_shift(t.baseline)) +
           "\" font-size=\"" + num(t.size) + "\" text-anchor=\"";
    out += anchor_word(t.anchor);
    out += '"';
    if (t.bold) out += " font-weight=\"bold\"";
    // Rotation is in radians and SVG wants degrees. The turn is about the given x and y, not the
    // shifted baseline, so the text stays attached to its anchor point.
    if (std::isfinite(t.rotation) && t.rotation != 0)
      out += " transform=\"rotate(" + num(t.rotation * 57.29578f) + ' ' + num(t.x) + ' ' + num(t.y) + ")\"";
    out += " fill=\"" + color_text(t.color) + '"';
    if (t.color.a < 255) out += " fill-opacity=\"" + opacity(t.color.a) + '"';
    out += '>';
    out += io::esc(t.text);
    out += "</text>";
  }
};

}  // namespace

float HelveticaMeasure::text_width(std::string_view text, float size, bool bold) const {
  return quarn_pdf::font::text_width(bold ? quarn_pdf::Font::HelveticaBold : quarn_pdf::Font::Helvetica, size, text);
}

std::string num(float v) {
  if (!std::isfinite(v)) return "0";
  std::string text = quarn_core::numtext::fixed_text(static_cast<double>(v), 2);
  while (text.back() == '0') text.pop_back();
  // The point stops the loop above from eating whole-number zeros: 100.00 becomes "100." and then
  // "100", while 1.50 becomes "1.5".
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string wedge_path(const prim::Wedge& w) {
  // Angles run clockwise from twelve o'clock: 0 is straight above the centre and a quarter turn is
  // to its right.
  auto at = [&](float a, float rho) { return num(w.cx + rho * std::sin(a)) + ' ' + num(w.cy - rho * std::cos(a)); };
  // Held a thousandth of a radian short of a full turn, because SVG drops an arc whose two ends
  // coincide.
  const float sweep = std::clamp(w.end - w.start, -6.2821856f, 6.2821856f);
  const float e = w.start + sweep;
  const int large = std::abs(sweep) > 3.1415927f ? 1 : 0;
  const int dir = sweep >= 0 ? 1 : 0;
  // For centre 10, 10, radius 5 and angles 0 to π/2 the slice is M10 5 A5 5 0 0 1 15 10 L10 10 Z.
  std::string d = fmt::format("M{} A{} {} 0 {} {} {}", at(w.start, w.r), num(w.r), num(w.r), large, dir, at(e, w.r));
  // A ring segment steps in to the inner radius and returns along it, hence the reversed direction
  // flag; a full slice goes to the centre instead.
  if (w.inner > 0)
    d += fmt::format(" L{} A{} {} 0 {} {} {} Z", at(e, w.inner), num(w.inner), num(w.inner), large, 1 - dir,
                     at(w.start, w.inner));
  else
    d += fmt::format(" L{} {} Z", num(w.cx), num(w.cy));
  return d;
}

std::string write_svg(const std::vector<Prim>& prims, float width, float height, std::string_view style) {
  const std::string w = quarn_core::numtext::plain_shortest_f32(width);
  const std::string h = quarn_core::numtext::plain_shortest_f32(height);
  std::string out;
  out.reserve(256 + prims.size() * 64);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
         ' ' + h + "\" font-family=\"Helvetica,Arial,sans-serif\" style=\"";
  out += style;
  out += "\">";
  const Writer writer{out};
  // A new primitive type needs its own overload in Writer for this visit to compile.
  for (const Prim& p : prims) std::visit(writer, p);
  out += "</svg>";
  return out;
}

std::optional<std::string> chart_svg(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                                     const quarn_model::features::Chart& chart, std::string_view style) {
  const float width = std::min(chart.anchor.width, kMaxSide);
  const float height = std::min(chart.anchor.height, kMaxSide);
  // Written as negations so that a NaN size is turned away too.
  if (!(width >= 1) || !(height >= 1)) return std::nullopt;
  const quarn_chart::ChartData data = quarn_chart::resolve::resolve(chart, workbook, sheet);
  const HelveticaMeasure measure;
  // Layout and viewBox get the same cut size, so the drawing matches its frame.
  return write_svg(quarn_chart::render::render(chart, data, width, height, measure), width, height, style);
}

}  // namespace quarn_engine::chart_svg
