/*
 * Draws a chart as one SVG element. The size is bounded, the chart's data is resolved from the
 * workbook, and the renderer lays it out as a list of primitives, which a visitor then writes one
 * by one. All of them append to one string, so list order is painting order and later shapes cover
 * earlier ones. Shape coordinates are cut to two decimals, with non-finite values written as 0.
 */
#include "engine/chart_svg.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "chart/resolve.h"
#include "core/numtext.h"
#include "engine/io/html.h"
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
// Maps 0 to 255 onto 0 to 1: 128 gives 0.50.
std::string opacity(std::uint8_t a) { return quarn_core::numtext::fixed_text(static_cast<double>(a) / 255.0, 2); }

void paint_stroke(std::string& out, const std::optional<Stroke>& stroke);

void paint(std::string& out, const std::optional<Rgba>& fill, const std::optional<Stroke>& stroke) {
  if (fill) {
    out += " fill=\"" + color_text(*fill) + '"';
    if (fill->a < 255) out += " fill-opacity=\"" + opacity(fill->a) + '"';
  } else {
    // SVG fills shapes in black by default, so a missing fill must be stated; a missing stroke
    // needs no attribute.
    out += " fill=\"none\"";
  }
  paint_stroke(out, stroke);
}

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

// Share of the font size added to y, because SVG places text by its baseline. For size 10 at y 20,
// Top writes 27.8, Middle 23.5 and Bottom 17.9.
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
    // A gradient fill is defined beside its shape; its id is its content,
    // so charts of one page that share a gradient share its definition.
    std::string id;
    // With fewer than two stops the id stays empty and the plain fill is used.
    if (r.gradient && r.gradient->stops.size() >= 2) {
      std::string stops;
      for (const auto& [at, c] : r.gradient->stops) {
        stops += "<stop offset=\"" + num(at) + "\" stop-color=\"" + color_text(c) + '"';
        if (c.a < 255) stops += " stop-opacity=\"" + opacity(c.a) + '"';
        stops += "/>";
      }
      // Degrees to radians. The line crosses the centre in fractions of the shape's box: angle 0
      // runs from (0, 0.5) to (1, 0.5), angle 90 from (0.5, 0) to (0.5, 1).
      const float a = r.gradient->angle * 0.017453293f;
      const float dx = std::cos(a) / 2, dy = std::sin(a) / 2;
      const std::string head = "x1=\"" + num(0.5f - dx) + "\" y1=\"" + num(0.5f - dy) + "\" x2=\"" + num(0.5f + dx) +
                               "\" y2=\"" + num(0.5f + dy) + '"';
      id = fmt::format("qg{:016x}", std::hash<std::string>{}(head + stops));
      out += "<defs><linearGradient id=\"" + id + "\" " + head + '>' + stops + "</linearGradient></defs>";
    }
    out += "<rect x=\"" + num(r.x) + "\" y=\"" + num(r.y) + "\" width=\"" + num(r.w) + "\" height=\"" + num(r.h) +
           '"';
    if (r.radius > 0) out += " rx=\"" + num(r.radius) + '"';
    if (!id.empty()) {
      out += " fill=\"url(#" + id + ")\"";
      paint_stroke(out, r.stroke);
    } else {
      paint(out, r.fill, r.stroke);
    }
    out += "/>";
  }
  void operator()(const prim::Polyline& p) const {
    out += "<polyline points=\"" + points(p.points) + '"';
    // An open line also needs fill none, or SVG would fill the area between its ends.
    paint(out, std::nullopt, Stroke{p.color, p.width});
    if (p.dashed) out += " stroke-dasharray=\"3 2\"";
    out += "/>";
  }
  void operator()(const prim::Polygon& p) const {
    out += "<polygon points=\"" + points(p.points) + '"';
    paint(out, p.fill, p.stroke);
    out += "/>";
  }
  void operator()(const prim::Wedge& w) const {
    out += "<path d=\"" + wedge_path(w) + '"';
    paint(out, w.fill, w.stroke);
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
    // Radians to degrees, turning about the given anchor point, not the shifted baseline.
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

// Layout is measured in Helvetica, the first family write_svg names, so positions suit the drawn
// text.
float HelveticaMeasure::text_width(std::string_view text, float size, bool bold) const {
  return quarn_pdf::font::text_width(bold ? quarn_pdf::Font::HelveticaBold : quarn_pdf::Font::Helvetica, size, text);
}

std::string num(float v) {
  if (!std::isfinite(v)) return "0";
  // 12.50 becomes 12.5 and 3.00 becomes 3. Trimming stops at the decimal point, so 100.00 keeps
  // its whole-number zeros.
  std::string text = quarn_core::numtext::fixed_text(static_cast<double>(v), 2);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// Angles are radians from twelve o'clock, clockwise when positive. Centre (50, 50), radius 10,
// from 0 to a quarter turn without an inner radius gives `M50 40 A10 10 0 0 1 60 50 L50 50 Z`.
std::string wedge_path(const prim::Wedge& w) {
  auto at = [&](float a, float rho) { return num(w.cx + rho * std::sin(a)) + ' ' + num(w.cy - rho * std::cos(a)); };
  // Held just below a full turn, about 6.2832, because SVG draws nothing for an arc that ends
  // where it starts.
  const float sweep = std::clamp(w.end - w.start, -6.2821856f, 6.2821856f);
  const float e = w.start + sweep;
  const int large = std::abs(sweep) > 3.1415927f ? 1 : 0;
  const int dir = sweep >= 0 ? 1 : 0;
  std::string d = fmt::format("M{} A{} {} 0 {} {} {}", at(w.start, w.r), num(w.r), num(w.r), large, dir, at(e, w.r));
  // A ring slice steps inwards at the end angle and runs the inner arc back, hence the reversed
  // direction flag.
  if (w.inner > 0)
    d += fmt::format(" L{} A{} {} 0 {} {} {} Z", at(e, w.inner), num(w.inner), num(w.inner), large, 1 - dir,
                     at(w.start, w.inner));
  else
    d += fmt::format(" L{} {} Z", num(w.cx), num(w.cy));
  return d;
}

std::string write_svg(const std::vector<Prim>& prims, float width, float height, std::string_view style) {
  // The viewBox repeats the size, so one unit of a primitive is one unit of the picture.
  const std::string w = quarn_core::numtext::plain_shortest_f32(width);
  const std::string h = quarn_core::numtext::plain_shortest_f32(height);
  std::string out;
  out.reserve(256 + prims.size() * 64);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
         ' ' + h + "\" font-family=\"Helvetica,Arial,sans-serif\" style=\"";
  // Copied as given, so the caller must pass CSS already fit for a quoted attribute.
  out += style;
  out += "\">";
  const Writer writer{out};
  for (const Prim& p : prims) std::visit(writer, p);
  out += "</svg>";
  return out;
}

std::optional<std::string> chart_svg(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                                     const quarn_model::features::Chart& chart, std::string_view style) {
  const float width = std::min(chart.anchor.width, kMaxSide);
  const float height = std::min(chart.anchor.height, kMaxSide);
  // Written as negations to refuse NaN too: std::min with the anchor first passes NaN on, and no
  // comparison with it holds.
  if (!(width >= 1) || !(height >= 1)) return std::nullopt;
  const quarn_chart::ChartData data = quarn_chart::resolve::resolve(chart, workbook, sheet);
  const HelveticaMeasure measure;
  return write_svg(quarn_chart::render::render(chart, data, width, height, measure), width, height, style);
}

}  // namespace quarn_engine::chart_svg
