#include "engine/page/text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "engine/base/number_fit.h"
#include "engine/base/text_width.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/font.h"
#include "pdf/unicode_font.h"

namespace quarn_engine::page::text {

using quarn_core::Value;
using quarn_pdf::Font;
using quarn_pdf::font::Typeface;
using quarn_pdf::Rgb;
using draw::Rect;
namespace style = quarn_model::style;

namespace {

constexpr std::size_t kMaxStacked = 500;
constexpr float kOverflowReach = 20'000;  // points
constexpr float kCenterReach = 20'000;    // pixels

Rgb rgb_of_format(const quarn_numfmt::Rgb& c) { return Rgb{c.red, c.green, c.blue}; }

// The side a cell's text keeps to on the page; a right-to-left sheet's
// General texts keep to the right and its numbers to the left.
style::HAlign effective_align(style::HAlign h, const Value& v, bool rtl) {
  using H = style::HAlign;
  switch (h) {
    case H::Fill:
    case H::Justify: return H::Left;
    case H::CenterAcross:
    case H::Distributed: return H::Center;
    case H::General:
      if (v.is_bool() || v.is_error()) return H::Center;
      return v.is_number() != rtl ? H::Right : H::Left;
    default: return h;
  }
}

bool in_any(std::span<const quarn_core::RangeRef> merges, std::uint32_t row, std::uint32_t col) {
  return std::any_of(merges.begin(), merges.end(), [&](const auto& m) { return m.contains({row, col}); });
}

}  // namespace

namespace {

// What a cell shows and how, worked out before anything is drawn.
struct Shown {
  const style::Style* st = nullptr;
  Value v;
  Typeface font;
  float p = 0.75f;        // points per pixel
  float fs = 11;          // font size in points
  float indent = 0, aw = 0;  // the indent and the width left for the text
  std::string text;
  float w = 0;  // the text's width
  Rgb colour;
  std::int16_t rotation = 0;
  bool wrap = false;
  style::HAlign align = style::HAlign::Left;
  std::vector<std::string> lines;

  float width(std::string_view s) const { return quarn_pdf::font::text_width(font, fs, s); }
  float width_upto(std::string_view s, float reach) const {
    return quarn_pdf::font::text_width_upto(font, fs, s, reach);
  }
};

// How far a cell's text needs measuring: a single left-aligned line drawn
// without rules is only asked whether it runs on past the reach of
// neighbours it may take and past the page's edge, so once it is known to
// pass both (twice over, for the kerning of a shaped run) the rest of it is
// not read. Anything else is measured whole.
float reach(const Shown& s, const CellText& in) {
  const style::Style& st = *s.st;
  if (s.wrap || st.align.shrink || st.align.rotation != 0 || s.v.is_number() || s.align != style::HAlign::Left ||
      st.font.underline != style::Underline::None || st.font.strike)
    return std::numeric_limits<float>::infinity();
  return 2 * (kOverflowReach + in.rect.w + std::max(0.0f, in.block_right - in.rect.x) + 2 * s.fs);
}

// The text as the cell shows it (a General number to the room it has, too
// wide numbers as "#"), its size once shrunk, and its colour; none for a
// cell that shows nothing.
std::optional<Shown> shown(const draw::Block& b, const CellText& in) {
  const quarn_model::workbook::Workbook& wb = *b.workbook;
  const quarn_model::sheet::Sheet& sheet = *b.sheet;
  const draw::Look& look = *in.look;
  Shown out;
  out.v = sheet.value(in.row, in.col);
  const Value& v = out.v;
  if (v.is_empty() || (look.cf && look.cf->hide_value)) return std::nullopt;
  if (!sheet.show_zeros && v.is_number() && v.as_number() == 0) return std::nullopt;
  const style::Style& st = look.style;
  out.st = &st;
  out.font = quarn_pdf::font::typeface(st.font.name, st.font.bold, st.font.italic);
  out.p = b.pt_per_px;
  out.fs = std::clamp(st.font.size, 1.0f, 409.0f) * b.scale;
  out.indent = st.align.indent * 9 * out.p;
  out.aw = std::max(0.0f, in.rect.w - 4 * out.p - out.indent);
  const std::string& code = st.num_fmt.code();
  const bool general = code == "General";
  // Formatted once: the text (unless General decides it by the room) and
  // the colour of the section used.
  std::optional<quarn_numfmt::Formatted> formatted;
  if (!general) formatted = display::format(wb, v, code);
  const auto section = formatted ? formatted->color : std::nullopt;

  std::string& text = out.text;
  if (sheet.show_formulas) {
    text = display::cell_text(wb, sheet, in.row, in.col);
  } else if (general && v.is_number()) {
    text = number_fit::general(v.as_number(), number_fit::Measure(out.font, st.font.size, b.scale), out.aw);
  } else if (formatted) {
    text = display::shown_text(std::move(*formatted));
  } else {
    text = display::value_text_as(wb, v, code);
  }
  out.wrap = st.align.wrap;
  if (!out.wrap) std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  out.align = effective_align(st.align.h, v, sheet.right_to_left);
  out.w = out.width_upto(text, reach(out, in));
  if (!out.wrap && st.align.shrink && out.w > 0 && out.w > out.aw) {
    out.fs = std::max(1.0f, out.fs * out.aw / out.w);
    out.w = out.width(text);
  }
  if (v.is_number() && !out.wrap && !sheet.show_formulas) {
    const number_fit::Measure fit(out.font, out.fs / b.scale, b.scale);
    if (fit.width(text) > out.aw + 0.01f) {
      text = number_fit::marks(fit, out.aw);
      out.w = out.width(text);
    }
  }

  // A format section's colour shows unless a conditional format set the font's.
  const bool cf_colour = look.cf && look.cf->style_overrides && !look.cf->style_overrides->font.color.is_auto();
  out.colour = draw::rgb_of(st.font.color, wb).value_or(Rgb{});
  if (section && !cf_colour)
    if (const auto rgb = section->rgb()) out.colour = rgb_of_format(*rgb);
  out.rotation = st.align.rotation;
  return out;
}

// The lines the text is drawn in: wrapped to the room across (or along a
// vertical cell), the first paragraph of a turned wrapped text, or one line.
std::vector<std::string> lines_of(const Shown& s, const CellText& in) {
  const bool stacked = s.rotation == 255;
  if (s.wrap && (s.rotation == 0 || stacked)) return text_width::wrap_lines(s.text, s.font, s.fs, std::max(s.aw, s.fs));
  if (s.wrap && (s.rotation == 90 || s.rotation == -90))
    return text_width::wrap_lines(s.text, s.font, s.fs, std::max(in.rect.h - 4 * s.p, s.fs));
  if (s.wrap) {
    std::string first = s.text.substr(0, s.text.find('\n'));
    if (first.size() < s.text.size() && first.ends_with('\r')) first.pop_back();
    return {std::move(first)};
  }
  return {s.text};
}

// The width of the empty cells to the right that ask to be centred across
// too, in points.
float centre_across(const Shown& s, const draw::Block& b, const CellText& in) {
  if (in.merged || s.rotation != 0 || s.wrap || s.st->align.h != style::HAlign::CenterAcross) return 0;
  const quarn_model::sheet::Sheet& sheet = *b.sheet;
  float px = 0;
  for (std::uint32_t c = in.col + 1; c <= quarn_core::addr::kLastCol && px < kCenterReach; ++c) {
    if (!sheet.value(in.row, c).is_empty() || in_any(in.merges, in.row, c) ||
        b.workbook->styles.get(sheet.style_id(in.row, c)).align.h != style::HAlign::CenterAcross)
      break;
    px += sheet.col_width(c);
  }
  return px * b.col_pt();
}

// How far text runs on over empty neighbours on the side it is aligned
// towards: points to the left and to the right.
std::pair<float, float> spill(const Shown& s, const draw::Block& b, const CellText& in, float across) {
  if (in.merged || s.wrap || s.v.is_number() || s.rotation == 90 || s.rotation == -90 || across != 0 ||
      4 * s.p + s.w + s.indent <= in.rect.w)
    return {0, 0};
  const quarn_model::sheet::Sheet& sheet = *b.sheet;
  const float excess = 4 * s.p + s.w + s.indent - in.rect.w;
  const auto walk = [&](float want, int step) {
    float taken = 0;
    for (std::int64_t c = static_cast<std::int64_t>(in.col) + step;
         c >= 0 && c <= quarn_core::addr::kLastCol && want > 0 && taken <= kOverflowReach; c += step) {
      const auto col = static_cast<std::uint32_t>(c);
      const Value* next = sheet.value_ref(in.row, col);
      if ((next && !next->is_empty()) || in_any(in.merges, in.row, col)) break;
      const float cw = sheet.col_width(col) * b.col_pt();
      taken += cw;
      want -= cw;
    }
    return taken;
  };
  // The next column is to the right, or to the left on a mirrored page.
  const int rightwards = b.mirrored ? -1 : 1;
  if (s.align == style::HAlign::Left) return {0, walk(excess, rightwards)};
  if (s.align == style::HAlign::Right) return {walk(excess, -rightwards), 0};
  return {walk(excess / 2, -rightwards), walk(excess / 2, rightwards)};
}

// The part of a line drawn from x that can show between the clip's edges,
// and where that part starts: a text running far past the page's edge (a
// long shared text in every cell of a column) is cut there, so that a page
// holds what it shows rather than the whole text once per cell. A margin
// of two characters' size on each side keeps a glyph at an edge whole. A
// line with right-to-left characters is kept whole: its characters are not
// drawn in the order they are stored. A line of ordinary length is drawn
// whole, as the clip hides what runs past it.
std::pair<std::string_view, float> within(const Shown& s, std::string_view line, float x, float lw, float left,
                                          float right) {
  constexpr std::size_t kLongLine = 1024;  // bytes
  const float margin = 2 * s.fs;
  if (line.size() <= kLongLine || (x >= left - margin && x + lw <= right + margin)) return {line, x};
  // Plain ASCII holds no right-to-left character.
  if (!std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::vector<char32_t> chars;
    chars.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) chars.push_back(quarn_core::unicode::decode(line, i));
    if (!quarn_pdf::unicode_font::bidi_levels(chars).empty()) return {line, x};
  }
  const auto advance = [&](std::size_t& i) {
    // The font's widths are in thousandths of the size.
    return static_cast<float>(quarn_pdf::font::char_width(s.font, quarn_core::unicode::decode(line, i))) * s.fs / 1000;
  };
  std::size_t begin = 0;
  float start = x;
  while (begin < line.size()) {
    std::size_t next = begin;
    const float w = advance(next);
    if (start + w >= left - margin) break;
    start += w;
    begin = next;
  }
  std::size_t end = begin;
  for (float pos = start; end < line.size() && pos <= right + margin;) pos += advance(end);
  return {line.substr(begin, end - begin), start};
}

// Horizontal lines under the vertical alignment, with their underlines
// and strike-through.
void draw_across(quarn_pdf::Page& page, const Shown& s, const Rect& rect, float across, float clip_left,
                 float clip_right) {
  const float p = s.p, fs = s.fs, lh = 1.2f * fs;
  const style::Style& st = *s.st;
  const float top = rect.y, bottom = rect.y + rect.h, left = rect.x, right = rect.x + rect.w;
  const std::size_t n = std::max<std::size_t>(1, s.lines.size());
  float y0 = top + (rect.h - static_cast<float>(n) * lh) / 2 + 0.5f * lh + 0.33f * fs;
  if (st.align.v == style::VAlign::Top)
    y0 = top + 2 * p + 0.8f * fs;
  else if (st.align.v == style::VAlign::Bottom)
    y0 = bottom - 2 * p - 0.22f * fs - static_cast<float>(n - 1) * lh;
  const float thick = std::max(0.06f * fs, 0.2f);
  for (std::size_t k = 0; k < s.lines.size(); ++k) {
    const float base = y0 + static_cast<float>(k) * lh;
    if (base < top - lh || base - fs > bottom) continue;
    // A line that is the whole text was measured already.
    const float lw = s.lines.size() == 1 && s.lines[k] == s.text ? s.w : s.width(s.lines[k]);
    float x = left + 2 * p + s.indent;
    if (s.align == style::HAlign::Center)
      x = left + (rect.w + across - lw) / 2;
    else if (s.align == style::HAlign::Right)
      x = right - 2 * p - lw - s.indent;
    const auto [part, from] = within(s, s.lines[k], x, lw, clip_left, clip_right);
    page.text_rotated(from, base, fs, s.font, s.colour, part, 0);
    const auto rule = [&](float y) { page.stroke_line_dashed(x, y, x + lw, y, thick, s.colour, {}); };
    if (st.font.underline != style::Underline::None) rule(base + 0.12f * fs);
    if (st.font.underline == style::Underline::Double || st.font.underline == style::Underline::DoubleAccounting)
      rule(base + 0.24f * fs);
    if (st.font.strike) rule(base - 0.3f * fs);
  }
}

// One character under another, centred, from the top.
void draw_stacked(quarn_pdf::Page& page, const Shown& s, const Rect& rect) {
  const float lh = 1.2f * s.fs, bottom = rect.y + rect.h;
  std::string joined;
  for (const std::string& l : s.lines) joined += l;
  float base = rect.y + 2 * s.p + 0.8f * s.fs;
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < joined.size() && drawn < kMaxStacked && base <= bottom + lh; ++drawn, base += lh) {
    const std::size_t at = i;
    quarn_core::unicode::decode(joined, i);
    const std::string_view ch = std::string_view(joined).substr(at, i - at);
    page.text_rotated(rect.x + (rect.w - s.width(ch)) / 2, base, s.fs, s.font, s.colour, ch, 0);
  }
}

// Lines turned by the cell's angle: rising from the bottom left, or
// falling from the top left.
void draw_turned(quarn_pdf::Page& page, const Shown& s, const Rect& rect) {
  const float p = s.p, fs = s.fs, lh = 1.2f * fs;
  const std::size_t n = std::max<std::size_t>(1, s.lines.size());
  const float r = std::clamp<float>(s.rotation, -90, 90);
  const float rad = r * std::numbers::pi_v<float> / 180, sine = std::sin(rad);
  for (std::size_t k = 0; k < s.lines.size(); ++k) {
    const float fk = static_cast<float>(k);
    if (r > 0)
      page.text_rotated(rect.x + 2 * p + sine * 0.8f * fs + fk * lh, rect.y + rect.h - 2 * p, fs, s.font, s.colour,
                        s.lines[k], -rad);
    else
      page.text_rotated(rect.x + 2 * p + static_cast<float>(n - 1 - k) * lh, rect.y + 2 * p + 0.8f * fs, fs, s.font,
                        s.colour, s.lines[k], -rad);
  }
}

}  // namespace

void draw_text(quarn_pdf::Page& page, const draw::Block& b, const CellText& in) {
  std::optional<Shown> s = shown(b, in);
  if (!s) return;
  s->lines = lines_of(*s, in);
  const float across = centre_across(*s, b, in);
  const auto [spill_left, spill_right] = spill(*s, b, in, across);
  page.save();
  // The cells centred across lie to the right, or to the left on a mirrored page.
  Rect rect = in.rect;
  if (b.mirrored) rect.x -= across;
  const float clip_left = std::max(rect.x - spill_left, in.block_left);
  const float clip_right = std::min(rect.x + rect.w + across + spill_right, in.block_right);
  page.clip_rect(clip_left, in.rect.y, std::max(clip_right - clip_left, 0.0f), in.rect.h);
  if (s->rotation == 0)
    draw_across(page, *s, rect, across, clip_left, clip_right);
  else if (s->rotation == 255)
    draw_stacked(page, *s, in.rect);
  else
    draw_turned(page, *s, in.rect);
  page.restore();
}

}  // namespace quarn_engine::page::text
