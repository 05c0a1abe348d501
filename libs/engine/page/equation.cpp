/*
 * Draws a laid-out formula into a box on a PDF page. draw_pdf finds the one scale at which the
 * layout fits the box, centres it, and paints the items in list order with that scale and offset.
 * Glyphs go through choose, which finds a character and font that can show them; where there is
 * none, a box with a question mark is drawn. Curves are turned into short straight pieces first.
 */
#include "engine/page/equation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/unicode.h"
#include "pdf/font.h"
#include "pdf/symbol.h"

namespace quarn_engine::page::equation {

namespace {

using quarn_math::Face;
using quarn_pdf::Font;
using quarn_pdf::Point;
using quarn_pdf::Rgb;

// A run of more points than this is left out whole, not shortened.
constexpr std::size_t kMaxSubpath = 4000;

Font face_font(Face f) {
  switch (f) {
    case Face::Italic: return Font::TimesItalic;
    case Face::Bold: return Font::TimesBold;
    case Face::BoldItalic: return Font::TimesBoldItalic;
    case Face::Sans: return Font::Helvetica;
    case Face::SansBold: return Font::HelveticaBold;
    case Face::SansItalic: return Font::HelveticaOblique;
    case Face::Mono: return Font::Courier;
    // Face::Size lands here too; its glyphs differ in how draw_pdf sizes and places them.
    default: return Font::TimesRoman;
  }
}

bool alnum(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

std::string utf8(char32_t c) {
  std::string s;
  quarn_core::unicode::append_utf8(s, c);
  return s;
}

Rgb colour_of(const std::optional<quarn_math::Rgb>& own, Rgb fallback) {
  return own ? Rgb{(*own)[0], (*own)[1], (*own)[2]} : fallback;
}

// The character drawn for a glyph and its font; none for the missing-glyph box.
std::optional<std::pair<char32_t, Font>> choose(const quarn_math::item::Glyph& g, Font own) {
  const char32_t ch = g.ch;
  if (alnum(ch)) return std::pair{ch, own};
  if (quarn_pdf::symbol::symbol_code(ch)) return std::pair{ch, Font::Symbol};
  // win_ansi answers '?' for characters it lacks, so a real question mark must be accepted before
  // that test.
  if (ch == U'?') return std::pair{ch, own};
  if (quarn_pdf::font::win_ansi(ch) != '?') return std::pair{ch, own};
  if (g.fallback) {
    const char32_t f = *g.fallback;
    if (alnum(f)) return std::pair{f, own};
    if (quarn_pdf::symbol::symbol_code(f)) return std::pair{f, Font::Symbol};
    if (quarn_pdf::font::can_encode(own, f)) return std::pair{f, own};
  }
  return std::nullopt;
}

}  // namespace

void draw_pdf(quarn_pdf::Page& page, const quarn_math::MathList& layout, float bx, float by, float bw, float bh,
              float inset, Rgb colour) {
  // The lower limits keep an empty layout from dividing by zero.
  const float W = std::max(layout.width, 0.01f), H = std::max(layout.height + layout.depth, 0.01f);
  const float sx = (bw - 2 * inset) / W, sy = (bh - 2 * inset) / H;
  // The tighter direction decides. A layout of 10 by 2 in a box of 110 by 60 with inset 5 gives 10
  // and 25, so s = 10, and the spare 40 points of height are split above and below.
  float s = std::isnan(sy) ? sx : std::min(sx, sy);
  // A box smaller than its insets gives a negative scale and draws nothing.
  if (!std::isfinite(s) || s <= 0.01f) return;
  s = std::min(s, 4000.0f);
  const float ox = bx + (bw - W * s) / 2, oy = by + (bh - H * s) / 2;
  const float lw = std::min(std::max(0.05f * s, 0.2f), 1.0f);
  std::size_t count = 0;
  for (const quarn_math::Item& item : layout.items) {
    if (++count > quarn_math::kMaxItems) break;
    if (const auto* r = std::get_if<quarn_math::item::Rect>(&item)) {
      // Thin rules keep at least a quarter point of height, so they stay visible at small scales.
      if (r->width > 0 && r->height > 0)
        page.fill_rect(r->x * s + ox, r->y * s + oy, r->width * s, std::max(r->height * s, 0.25f),
                       colour_of(r->color, colour));
    } else if (const auto* g = std::get_if<quarn_math::item::Glyph>(&item)) {
      const Rgb c = colour_of(g->color, colour);
      const float gx = g->x * s + ox, gy = g->y * s + oy;
      if (g->ch == U'\u221A') {
        // The root sign is sized by the height it has to span, not by g->size: 2 units at s = 10
        // give 20 / 1.064, about 18.8 points. It is then placed from the right edge and top of its
        // box.
        const float rs = (g->height + g->depth) * s / 1.064f;
        if (std::isfinite(rs) && rs >= 0.5f)
          page.text_rotated(gx + g->width * s - 0.558f * rs, gy - g->height * s + 0.917f * rs, rs, Font::Symbol, c,
                            "\xe2\x88\x9a", 0);
        continue;
      }
      const bool sized = g->face.face == Face::Size;
      // A sized glyph takes its font size from the full height of its box, others from their own
      // size.
      const float size = sized ? (g->height + g->depth) * s : g->size * s;
      if (!std::isfinite(size) || size < 0.5f) continue;
      const auto chosen = choose(*g, face_font(g->face.face));
      if (!chosen) {
        const float boxw = std::max(g->width, 0.3f) * s, boxh = (g->height + g->depth) * s;
        const float top = gy - g->height * s;
        page.rect_stroke(gx, top, boxw, boxh, lw, c);
        const float q = std::max(std::min(0.6f * boxh, 1.2f * boxw), 1.0f);
        // Centred in the box; 0.556 of the font size is the width of Helvetica's question mark.
        page.text_rotated(gx + (boxw - 0.556f * q) / 2, top + (boxh + 0.7f * q) / 2, q, Font::Helvetica, c, "?", 0);
        continue;
      }
      const std::string text = utf8(chosen->first);
      float x = gx, y = gy;
      if (sized) {
        const float tw = quarn_pdf::font::text_width(chosen->second, size, text);
        x = gx + (g->width * s - tw) / 2;
        // The box runs from y - height to y + depth, so this is its middle, with the baseline a
        // quarter of the font size lower.
        y = (g->y - (g->height - g->depth) / 2) * s + oy + 0.25f * size;
      }
      page.text_rotated(x, y, size, chosen->second, c, text, 0);
    } else if (const auto* path = std::get_if<quarn_math::item::Path>(&item)) {
      const Rgb c = colour_of(path->color, colour);
      const float px = path->x * s + ox, py = path->y * s + oy;
      const auto at = [&](float x, float y) { return Point{x * s + px, y * s + py}; };
      std::vector<std::vector<Point>> done;
      std::vector<Point> current;
      const auto finish = [&] {
        // A run of a single point has nothing to draw and is dropped.
        if (current.size() >= 2) done.push_back(std::move(current));
        current.clear();
      };
      for (const quarn_math::PathCmd& cmd : path->cmds) {
        if (const auto* m = std::get_if<quarn_math::path::MoveTo>(&cmd)) {
          finish();
          current.push_back(at(m->x, m->y));
        } else if (const auto* l = std::get_if<quarn_math::path::LineTo>(&cmd)) {
          current.push_back(at(l->x, l->y));
        } else if (const auto* q = std::get_if<quarn_math::path::QuadTo>(&cmd)) {
          // A curve that opens a run has no point to start from, so its first control point
          // serves.
          const Point p0 = current.empty() ? at(q->x1, q->y1) : current.back();
          const Point p1 = at(q->x1, q->y1), p2 = at(q->x, q->y);
          // Counting from 1 avoids repeating the start, which the open run already ends with. At t
          // = 0.5 the three points weigh 0.25, 0.5 and 0.25.
          for (int i = 1; i <= 8; ++i) {
            const float t = static_cast<float>(i) / 8, u = 1 - t;
            current.push_back({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x,
                               u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
          }
        } else if (const auto* k = std::get_if<quarn_math::path::CubicTo>(&cmd)) {
          const Point p0 = current.empty() ? at(k->x1, k->y1) : current.back();
          const Point p1 = at(k->x1, k->y1), p2 = at(k->x2, k->y2), p3 = at(k->x, k->y);
          for (int i = 1; i <= 10; ++i) {
            const float t = static_cast<float>(i) / 10, u = 1 - t;
            const float a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
            current.push_back(
                {a * p0.x + b * p1.x + d * p2.x + e * p3.x, a * p0.y + b * p1.y + d * p2.y + e * p3.y});
          }
        } else {
          finish();
        }
      }
      // No command follows the last run to end it, so it is closed off here.
      finish();
      for (const auto& sub : done) {
        if (sub.size() > kMaxSubpath) continue;
        // Two points enclose no area, so such a run is drawn as a line even in a filled path.
        if (path->fill && sub.size() > 2)
          page.polygon(sub, c, std::nullopt);
        else
          page.polyline(sub, lw, c, {});
      }
    }
  }
}

}  // namespace quarn_engine::page::equation
