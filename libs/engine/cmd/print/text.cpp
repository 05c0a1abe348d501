/*
 * Draws the text of one cell: it picks the text to show, breaks it into lines, finds how far it
 * may run beyond the cell, then paints it inside a clip. The font size must be final before lines
 * are broken, since wrapping, line height and baselines all derive from it. Measuring goes through
 * the PDF font's character widths, so breaks agree with the font the page is drawn in. Wrapping
 * can be used without a page; drawing relies on it for upright, stacked and quarter-turned cells.
 */
#include "engine/cmd/print/text.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/display.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "numfmt/decimal.h"
#include "pdf/font.h"

namespace quarn_engine::cmd::print::text {

using quarn_core::Value;
using quarn_pdf::Font;
using quarn_pdf::Rgb;
namespace style = quarn_model::style;

namespace {

constexpr std::size_t kMaxLines = 2000;
constexpr std::size_t kMaxStacked = 500;
constexpr float kOverflowReach = 20'000;  // points
constexpr float kCenterReach = 20'000;    // pixels

// Widths in thousandths of the font size, summed exactly.
std::uint64_t units(Font font, std::string_view s) {
  std::uint64_t sum = 0;
  // The loop has no step of its own: `decode` moves `i` past the character it reads.
  for (std::size_t i = 0; i < s.size();) sum += quarn_pdf::font::char_width(font, quarn_core::unicode::decode(s, i));
  return sum;
}

// 500 units at size 12 make 6 points.
float points(std::uint64_t u, float size) { return static_cast<float>(u) * size / 1000; }

// Cuts `line` while it is wider than the maximum: the longest prefix of at
// least one character that fits, found by bisection, becomes a line.
void cut_long(std::string& line, Font font, float size, float max_width, std::vector<std::string>& lines) {
  std::vector<std::size_t> starts;  // byte offset of each character, then the end
  std::vector<std::uint64_t> prefix{0};
  for (std::size_t i = 0; i < line.size();) {
    starts.push_back(i);
    const char32_t c = quarn_core::unicode::decode(line, i);
    prefix.push_back(prefix.back() + quarn_pdf::font::char_width(font, c));
  }
  starts.push_back(line.size());
  const std::size_t count = starts.size() - 1;
  std::size_t first = 0;  // the character the rest starts at
  // A single character is never cut, however narrow the room, so every pass removes at least one
  // character and leaves at least one. What remains stays in `line` for the caller to go on
  // filling.
  while (count - first >= 2 && points(prefix[count] - prefix[first], size) > max_width && lines.size() <= kMaxLines) {
    std::size_t low = 1, high = count - first;
    while (low < high) {
      // Rounded up so that `low = mid` always gains ground. With ten characters of 6 points and a
      // maximum of 20, the tries are 6 (too wide), 3 (18, fits) and 4 (24, too wide), so 3
      // characters are cut off.
      const std::size_t mid = low + (high - low + 1) / 2;
      if (points(prefix[first + mid] - prefix[first], size) <= max_width)
        low = mid;
      else
        high = mid - 1;
    }
    lines.push_back(line.substr(starts[first], starts[first + low] - starts[first]));
    first += low;
  }
  line.erase(0, starts[first]);
}

Rgb rgb_of_format(const quarn_numfmt::Rgb& c) { return Rgb{c.red, c.green, c.blue}; }

// Reduces the alignments to the ones drawing tells apart. General goes by the value: numbers
// right, booleans and errors centred, the rest left.
style::HAlign effective_align(style::HAlign h, const Value& v) {
  using H = style::HAlign;
  switch (h) {
    case H::Fill:
    case H::Justify: return H::Left;
    case H::CenterAcross:
    case H::Distributed: return H::Center;
    case H::General:
      return v.is_number() ? H::Right : v.is_bool() || v.is_error() ? H::Center : H::Left;
    default: return h;
  }
}

bool in_any(std::span<const quarn_core::RangeRef> merges, std::uint32_t row, std::uint32_t col) {
  return std::any_of(merges.begin(), merges.end(), [&](const auto& m) { return m.contains({row, col}); });
}

}  // namespace

// Splits at line feeds, then fills each line with words while they fit; a word too wide by itself
// is cut between characters. At least one line comes back, even for empty text.
std::vector<std::string> wrap_lines(std::string_view text, Font font, float size, float max_width) {
  std::vector<std::string> lines;
  const std::uint64_t space = quarn_pdf::font::char_width(font, U' ');
  // `<=` lets the empty piece after a final line feed count, so "a\n" gives two lines. The same
  // holds for the words below, where a run of spaces yields empty words that keep the spaces
  // inside a line; spaces that start a paragraph are dropped.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view paragraph = text.substr(start, end - start);
    std::string current;
    std::uint64_t current_units = 0;
    for (std::size_t w = 0; w <= paragraph.size();) {
      const std::size_t w_end = std::min(paragraph.find(' ', w), paragraph.size());
      const std::string_view word = paragraph.substr(w, w_end - w);
      const std::uint64_t word_units = units(font, word);
      const std::uint64_t candidate = current.empty() ? word_units : current_units + space + word_units;
      // With 5-point letters, a 2.5-point space and a maximum of 25, "aa bbb" needs 27.5, so "aa"
      // becomes a line and "bbb" starts the next.
      if (points(candidate, size) <= max_width) {
        if (!current.empty()) current += ' ';
        current += word;
        current_units = candidate;
      } else {
        if (!current.empty()) lines.emplace_back(std::move(current));
        current.assign(word);
        current_units = word_units;
      }
      if (points(current_units, size) > max_width) {
        // Only the tail is left in `current`, so it is measured again before the next word is
        // tried against it.
        cut_long(current, font, size, max_width, lines);
        current_units = units(font, current);
      }
      // Gives up on the remaining text, `current` included, once 2001 lines exist.
      if (lines.size() > kMaxLines) return lines;
      w = w_end + 1;
    }
    lines.emplace_back(std::move(current));
    start = end + 1;
  }
  return lines;
}

// Returns before touching the page when the cell is empty, hidden by a conditional format, or a
// zero on a sheet that hides zeros.
void draw_text(quarn_pdf::Page& page, const draw::Block& b, const CellText& in) {
  const quarn_model::workbook::Workbook& wb = *b.workbook;
  const quarn_model::sheet::Sheet& sheet = *b.sheet;
  const draw::Look& look = *in.look;
  const Value v = sheet.value(in.row, in.col);
  if (v.is_empty() || (look.cf && look.cf->hide_value)) return;
  if (!sheet.show_zeros && v.is_number() && v.as_number() == 0) return;
  const style::Style& st = look.style;
  const Font font = quarn_pdf::font::face(quarn_pdf::font::family_for(st.font.name), st.font.bold, st.font.italic);
  const float p = b.pt_per_px;
  // The limits of 1 to 409 apply to the styled size; the print scale comes after and may take it
  // below 1.
  float fs = std::clamp(st.font.size, 1.0f, 409.0f) * b.scale;
  const float indent = st.align.indent * 9 * p;
  // Two pixels of padding on each side and the indent come off the cell's width; a very narrow
  // cell leaves 0, not a negative room.
  const float aw = std::max(0.0f, in.rect.w - 4 * p - indent);
  const std::string& code = st.num_fmt.code();
  const bool general = code == "General";
  // Formatted once: the text (unless General decides it by the room) and
  // the colour of the section used.
  std::optional<quarn_numfmt::Formatted> formatted;
  if (!general) formatted = display::format(wb, v, code);
  // Taken now because `formatted` is moved from when the text is made.
  const auto section = formatted ? formatted->color : std::nullopt;
  // Holds `fs` by reference, so calls made after shrinking measure at the new size.
  const auto width = [&](std::string_view s) { return quarn_pdf::font::text_width(font, fs, s); };

  std::string text;
  if (sheet.show_formulas) {
    text = display::cell_text(wb, sheet, in.row, in.col);
  } else if (general && v.is_number()) {
    // The number of zeros that fit side by side, at least 1: a room of 30 and a digit of 5.5 give
    // 5. The number is formatted to that many characters, 11 at most, and turns into hash marks
    // when it can't be. The 0.1 keeps a zero width out of the division.
    const auto n = static_cast<std::size_t>(std::max(1.0f, std::floor(aw / std::max(0.1f, width("0")))));
    const auto fit = quarn_numfmt::decimal::format_general_fit(v.as_number(), std::min<std::size_t>(n, 11));
    text = fit ? *fit : std::string(std::min<std::size_t>(n, 255), '#');
  } else if (formatted) {
    text = display::shown_text(std::move(*formatted));
  } else {
    text = display::value_text_as(wb, v, code);
  }
  const bool wrap = st.align.wrap;
  // Without wrapping everything stays on one line, so breaks become spaces.
  if (!wrap) std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  float w = width(text);
  if (!wrap && st.align.shrink && w > 0 && w > aw) {
    // Width grows in step with size, so one division is enough: size 10, room 30 and width 60 give
    // 5. The floor of 1 can leave the text still too wide, hence the new measurement.
    fs = std::max(1.0f, fs * aw / w);
    w = width(text);
  }
  // Numbers never run into neighbours, so one that is still too wide is replaced by as many hash
  // marks as fit. The 0.01 absorbs float rounding, which matters right after shrinking to the
  // exact room.
  if (v.is_number() && !wrap && !sheet.show_formulas && w > aw + 0.01f) {
    const auto k = static_cast<std::size_t>(std::max(1.0f, std::floor(aw / std::max(0.1f, width("#")))));
    text.assign(std::min<std::size_t>(k, 255), '#');
    w = width(text);
  }

  // A format section's colour shows unless a conditional format set the font's.
  const bool cf_colour = look.cf && look.cf->style_overrides && !look.cf->style_overrides->font.color.is_auto();
  Rgb colour = draw::rgb_of(st.font.color, wb).value_or(Rgb{});
  if (section && !cf_colour)
    if (const auto rgb = section->rgb()) colour = rgb_of_format(*rgb);

  const std::int16_t rotation = st.align.rotation;
  const bool stacked = rotation == 255;
  const style::HAlign align = effective_align(st.align.h, v);
  std::vector<std::string> lines;
  if (wrap && (rotation == 0 || stacked)) {
    // The room is at least one font size, so a cell squeezed to nothing still gets a usable line
    // width.
    lines = wrap_lines(text, font, fs, std::max(aw, fs));
  } else if (wrap && (rotation == 90 || rotation == -90)) {
    // Quarter-turned text runs along the cell's height, so that is the length to wrap to.
    lines = wrap_lines(text, font, fs, std::max(in.rect.h - 4 * p, fs));
  } else if (wrap) {
    // At other angles nothing is wrapped and only the text before the first line feed is kept,
    // without the carriage return of a CR LF pair.
    std::string first = text.substr(0, text.find('\n'));
    if (first.size() < text.size() && first.ends_with('\r')) first.pop_back();
    lines.push_back(std::move(first));
  } else {
    lines.push_back(text);
  }
  const std::size_t n = std::max<std::size_t>(1, lines.size());
  const float lh = 1.2f * fs;
  const float top = in.rect.y, bottom = in.rect.y + in.rect.h, left = in.rect.x, right = in.rect.x + in.rect.w;

  // Centring across the empty cells to the right that ask for it too.
  float across = 0;
  // Walks right until a cell has a value, lies in a merge or isn't set to centre across. The reach
  // in pixels bounds the walk over a long empty row.
  if (!in.merged && rotation == 0 && !wrap && st.align.h == style::HAlign::CenterAcross) {
    float px = 0;
    for (std::uint32_t c = in.col + 1; c <= quarn_core::addr::kLastCol && px < kCenterReach; ++c) {
      if (!sheet.value(in.row, c).is_empty() || in_any(in.merges, in.row, c) ||
          wb.styles.get(sheet.style_id(in.row, c)).align.h != style::HAlign::CenterAcross)
        break;
      px += sheet.col_width(c);
    }
    across = px * p;
  }
  // Text runs on over empty neighbours on the side it is aligned towards.
  float spill_left = 0, spill_right = 0;
  // Only text that is too wide and isn't already centred across other cells spills. Merged,
  // wrapped and quarter-turned cells keep to their own box.
  if (!in.merged && !wrap && !v.is_number() && rotation != 90 && rotation != -90 && across == 0 &&
      4 * p + w + indent > in.rect.w) {
    const float excess = 4 * p + w + indent - in.rect.w;
    const auto walk = [&](float want, int step) {
      float taken = 0;
      // Signed, so a step left of column 0 ends the loop and doesn't wrap round. Whole columns are
      // taken: wanting 30 with neighbours 20 wide takes two and returns 40.
      for (std::int64_t c = static_cast<std::int64_t>(in.col) + step;
           c >= 0 && c <= quarn_core::addr::kLastCol && want > 0 && taken <= kOverflowReach; c += step) {
        const auto col = static_cast<std::uint32_t>(c);
        const Value* next = sheet.value_ref(in.row, col);
        if ((next && !next->is_empty()) || in_any(in.merges, in.row, col)) break;
        const float cw = sheet.col_width(col) * p;
        taken += cw;
        want -= cw;
      }
      return taken;
    };
    if (align == style::HAlign::Left)
      spill_right = walk(excess, 1);
    else if (align == style::HAlign::Right)
      spill_left = walk(excess, -1);
    else {
      // Centred text sticks out equally on both sides, so each side looks for half of the excess.
      spill_left = walk(excess / 2, -1);
      spill_right = walk(excess / 2, 1);
    }
  }

  // The clip set next must hold for this cell alone. No return lies between here and `restore`, so
  // the two stay paired.
  page.save();
  const float clip_left = std::max(left - spill_left, in.block_left);
  const float clip_right = std::min(right + across + spill_right, in.block_right);
  page.clip_rect(clip_left, top, std::max(clip_right - clip_left, 0.0f), in.rect.h);
  if (rotation == 0) {
    // Centres the block of lines and finds the first baseline: height 40, two lines and size 10
    // give 8 + 6 + 3.3, so 17.3 below the top, and the second line is 12 lower.
    float y0 = top + (in.rect.h - static_cast<float>(n) * lh) / 2 + 0.5f * lh + 0.33f * fs;
    if (st.align.v == style::VAlign::Top)
      y0 = top + 2 * p + 0.8f * fs;
    else if (st.align.v == style::VAlign::Bottom)
      y0 = bottom - 2 * p - 0.22f * fs - static_cast<float>(n - 1) * lh;
    const float thick = std::max(0.06f * fs, 0.2f);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const float base = y0 + static_cast<float>(k) * lh;
      // Lines wholly outside the cell would be clipped anyway, so they aren't sent to the page.
      if (base < top - lh || base - fs > bottom) continue;
      const float lw = width(lines[k]);
      float x = left + 2 * p + indent;
      if (align == style::HAlign::Center)
        x = left + (in.rect.w + across - lw) / 2;
      else if (align == style::HAlign::Right)
        x = right - 2 * p - lw - indent;
      page.text_rotated(x, base, fs, font, colour, lines[k], 0);
      const auto rule = [&](float y) { page.stroke_line_dashed(x, y, x + lw, y, thick, colour, {}); };
      if (st.font.underline != style::Underline::None) rule(base + 0.12f * fs);
      if (st.font.underline == style::Underline::Double || st.font.underline == style::Underline::DoubleAccounting)
        rule(base + 0.24f * fs);
      if (st.font.strike) rule(base - 0.3f * fs);
    }
  } else if (stacked) {
    std::string joined;
    for (const std::string& l : lines) joined += l;
    float base = top + 2 * p + 0.8f * fs;
    std::size_t drawn = 0;
    // Stops after 500 characters or once a baseline is more than a line below the cell, so long
    // text costs little.
    for (std::size_t i = 0; i < joined.size() && drawn < kMaxStacked && base <= bottom + lh; ++drawn, base += lh) {
      const std::size_t at = i;
      // Called only to move `i` past the character; the bytes from `at` to `i` are then drawn as
      // one.
      quarn_core::unicode::decode(joined, i);
      const std::string_view ch = std::string_view(joined).substr(at, i - at);
      page.text_rotated(left + (in.rect.w - width(ch)) / 2, base, fs, font, colour, ch, 0);
    }
  } else {
    const float r = std::clamp<float>(rotation, -90, 90);
    const float rad = r * std::numbers::pi_v<float> / 180, s = std::sin(rad);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const float fk = static_cast<float>(k);
      // Text turned upwards starts at the bottom edge and its lines follow each other to the
      // right. Otherwise it starts at the top and the first line stands rightmost: with three
      // lines it is offset by two line heights, the last by none.
      if (r > 0)
        page.text_rotated(left + 2 * p + s * 0.8f * fs + fk * lh, bottom - 2 * p, fs, font, colour, lines[k], -rad);
      else
        page.text_rotated(left + 2 * p + static_cast<float>(n - 1 - k) * lh, top + 2 * p + 0.8f * fs, fs, font,
                          colour, lines[k], -rad);
    }
  }
  page.restore();
}

}  // namespace quarn_engine::cmd::print::text
