/*
 * Draws a rectangular block of a sheet's cells onto a PDF page. draw_block works in passes over
 * the stored cells, with gridlines first, then fills, borders and texts, so that a neighbour's
 * fill can't cover a border or a text that spills over. Links and headings are separate calls that
 * take the same Block and work out positions again from the sheet's row and column sizes, which is
 * what keeps them aligned with the cells. Positions grow rightwards and downwards, and sheet
 * pixels become points through the block's `s`.
 */
#include "engine/cmd/print/draw.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/addr.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/display.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/font.h"

namespace quarn_engine::cmd::print::draw {

using quarn_model::Sheet;
using quarn_model::Workbook;
using quarn_pdf::Rgb;
namespace style = quarn_model::style;

namespace {

constexpr Rgb kGrid{0xD0, 0xD0, 0xD0};
constexpr Rgb kHeadingFill{0xF2, 0xF2, 0xF2};
constexpr Rgb kHeadingLine{0xA0, 0xA0, 0xA0};

// `automatic` stands in when the colour doesn't resolve against the theme; fills pass white,
// borders and texts pass `Rgb{}`.
Rgb rgb_of(const Workbook& wb, const style::Color& c, Rgb automatic) {
  const auto r = c.resolve(wb.theme);
  return r ? Rgb{r->r, r->g, r->b} : automatic;
}

// Pixel offsets of every line of a band from the band's first, one more
// than the lines (the last is the band's size).
std::vector<float> offsets(const Sheet& sheet, const Band& band, bool rows) {
  // Row heights of 20, 0 and 30 give {0, 20, 20, 50}: a hidden line shows as two equal offsets.
  std::vector<float> out{0};
  out.reserve(band.second - band.first + 2);
  // The end is tested by equality after the push, so a band must not have its first line after its
  // second.
  for (std::uint32_t j = band.first;; ++j) {
    out.push_back(out.back() + (rows ? sheet.row_height(j) : sheet.col_width(j)));
    if (j == band.second) break;
  }
  return out;
}

// Widths go to the page as they are, not multiplied by the block's scale, so borders keep their
// thickness on a shrunken page. Double is drawn as one thick line, and styles not listed take 0.5.
float border_width(style::BorderStyle b) {
  switch (b) {
    case style::BorderStyle::None: return 0;
    case style::BorderStyle::Hair: return 0.25f;
    case style::BorderStyle::Medium:
    case style::BorderStyle::MediumDashed:
    case style::BorderStyle::MediumDashDot:
    case style::BorderStyle::MediumDashDotDot:
    case style::BorderStyle::SlantDashDot: return 1.0f;
    case style::BorderStyle::Thick:
    case style::BorderStyle::Double: return 1.5f;
    default: return 0.5f;
  }
}

// Lengths alternate between dash and gap; an empty list is returned for the styles without a
// pattern.
std::vector<float> border_dashes(style::BorderStyle b) {
  switch (b) {
    case style::BorderStyle::Dashed:
    case style::BorderStyle::MediumDashed: return {3, 1.5f};
    case style::BorderStyle::Dotted:
    case style::BorderStyle::Hair: return {1, 1};
    case style::BorderStyle::DashDot:
    case style::BorderStyle::MediumDashDot:
    case style::BorderStyle::SlantDashDot: return {3, 1, 1, 1};
    case style::BorderStyle::DashDotDot:
    case style::BorderStyle::MediumDashDotDot: return {3, 1, 1, 1, 1, 1};
    default: return {};
  }
}

bool is_web(std::string_view target) {
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = quarn_core::unicode::ascii_lower(target.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace

Block make_block(const Band& rows, const Band& cols, float x, float y, float s) { return Block{rows, cols, x, y, s}; }

void draw_block(quarn_pdf::Page& page, const Workbook& wb, const Sheet& sheet, const Block& b, bool gridlines) {
  const std::vector<float> ys = offsets(sheet, b.rows, true), xs = offsets(sheet, b.cols, false);
  const float s = b.s, width = xs.back() * s, height = ys.back() * s;
  const std::uint32_t nrows = b.rows.second - b.rows.first + 1, ncols = b.cols.second - b.cols.first + 1;
  // These four helpers take row and column numbers of the sheet, not of the block, and index the
  // offsets directly; a cell outside the block would read out of bounds.
  const auto cell_x = [&](std::uint32_t c) { return b.x + xs[c - b.cols.first] * s; };
  const auto cell_y = [&](std::uint32_t r) { return b.y + ys[r - b.rows.first] * s; };
  const auto cell_w = [&](std::uint32_t c) { return (xs[c - b.cols.first + 1] - xs[c - b.cols.first]) * s; };
  const auto cell_h = [&](std::uint32_t r) { return (ys[r - b.rows.first + 1] - ys[r - b.rows.first]) * s; };

  if (gridlines) {
    // A line whose offset equals the previous one belongs to a hidden row and would be stroked
    // twice. Offsets {0, 20, 20, 50} draw lines at 0, 20 and 50, and the outer edges are drawn in
    // any case.
    for (std::uint32_t i = 0; i <= nrows; ++i)
      if (i == 0 || i == nrows || ys[i] != ys[i - 1])
        page.stroke_line(b.x, b.y + ys[i] * s, b.x + width, b.y + ys[i] * s, 0.25f, kGrid);
    for (std::uint32_t i = 0; i <= ncols; ++i)
      if (i == 0 || i == ncols || xs[i] != xs[i - 1])
        page.stroke_line(b.x + xs[i] * s, b.y, b.x + xs[i] * s, b.y + height, 0.25f, kGrid);
  }
  // Only stored cells have formats or content; a block's empty rows cost
  // nothing beyond the walk of the store.
  const quarn_core::RangeRef area{{b.rows.first, b.cols.first}, {b.rows.second, b.cols.second}};
  struct Drawn {
    std::uint32_t row, col;
  };
  std::vector<Drawn> cells;
  // The positions are collected once so that the three passes below share a single walk of the
  // store.
  for (const auto item : sheet.cells.iter_range(area)) cells.push_back({item.pos.row, item.pos.col});
  for (const Drawn& d : cells) {
    const style::Style& st = wb.styles.get(sheet.style_id(d.row, d.col));
    // Whatever the pattern, the cell is filled solid with the pattern's foreground colour.
    if (st.fill.pattern != style::PatternType::None && cell_w(d.col) > 0 && cell_h(d.row) > 0)
      page.fill_rect(cell_x(d.col), cell_y(d.row), cell_w(d.col), cell_h(d.row),
                     rgb_of(wb, st.fill.fg, Rgb{255, 255, 255}));
  }
  for (const Drawn& d : cells) {
    const style::Style& st = wb.styles.get(sheet.style_id(d.row, d.col));
    const float x = cell_x(d.col), y = cell_y(d.row), w = cell_w(d.col), h = cell_h(d.row);
    if (w <= 0 || h <= 0) continue;
    // Neighbouring cells share an edge, so one cell's bottom and the next one's top fall on the
    // same line and the later stroke lies on top.
    const auto side = [&](const style::BorderLine& line, float x1, float y1, float x2, float y2) {
      if (line.style == style::BorderStyle::None) return;
      page.stroke_line_dashed(x1, y1, x2, y2, border_width(line.style), rgb_of(wb, line.color, Rgb{}),
                              border_dashes(line.style));
    };
    side(st.borders.top, x, y, x + w, y);
    side(st.borders.bottom, x, y + h, x + w, y + h);
    side(st.borders.left, x, y, x, y + h);
    side(st.borders.right, x + w, y, x + w, y + h);
  }
  for (const Drawn& d : cells) {
    const float x = cell_x(d.col), y = cell_y(d.row), w = cell_w(d.col), h = cell_h(d.row);
    if (w <= 0 || h <= 0) continue;
    const std::string text = display::cell_text(wb, sheet, d.row, d.col);
    if (text.empty()) continue;
    const style::Style& st = wb.styles.get(sheet.style_id(d.row, d.col));
    const quarn_pdf::Font font =
        quarn_pdf::font::face(quarn_pdf::font::family_for(st.font.name), st.font.bold, st.font.italic);
    // A scale of 0.75 points per pixel leaves the font size as it is; at 0.375 a 12 point font is
    // drawn at 6.
    const float size = std::clamp(st.font.size, 1.0f, 409.0f) * (s / 0.75f);
    const float tw = quarn_pdf::font::text_width(font, size, text);
    const quarn_core::Value v = sheet.value(d.row, d.col);
    style::HAlign align = st.align.h;
    // General alignment depends on the value: numbers go right, booleans and errors to the centre,
    // the rest left. It is settled here because the spill below depends on the side.
    if (align == style::HAlign::General)
      align = v.is_number() ? style::HAlign::Right : v.is_bool() || v.is_error() ? style::HAlign::Center
                                                                                : style::HAlign::Left;
    // Text spills into empty neighbours on the side it runs towards, as far
    // as the block goes; numbers stay inside their cell.
    float clip_left = x, clip_right = x + w;
    if (!v.is_number() && tw > w - 2 * s) {
      // At scale 1, a text 100 wide in a cell 50 wide with neighbours of 30 widens the clip to 80,
      // then to 110, and stops. Centred text runs both loops: right first, then left for whatever
      // width is still lacking.
      if (align != style::HAlign::Right)
        for (std::uint32_t c = d.col + 1; c <= b.cols.second && tw > clip_right - x - 2 * s; ++c) {
          // Asking for the stored cell first spares formatting blank ones; a cell that is stored
          // but shows nothing lets the text pass.
          if (sheet.cell(d.row, c) && !display::cell_text(wb, sheet, d.row, c).empty()) break;
          clip_right += cell_w(c);
        }
      // `c` stays above the block's first column, so `c - 1` can't wrap below column 0.
      if (align != style::HAlign::Left)
        for (std::uint32_t c = d.col; c > b.cols.first && tw > clip_right - clip_left - 2 * s; --c) {
          if (sheet.cell(d.row, c - 1) && !display::cell_text(wb, sheet, d.row, c - 1).empty()) break;
          clip_left -= cell_w(c - 1);
        }
    }
    // Two pixels of margin plus nine per indent level: an indent of 2 at scale 0.75 gives 1.5 +
    // 13.5 = 15 points.
    const float pad = 2 * s + st.align.indent * 9 * s;
    float tx = x + pad;
    // Right-aligned text is placed from the cell's right edge, so an overlong one starts left of
    // the cell, in the room the second loop opened.
    if (align == style::HAlign::Right)
      tx = x + w - pad - tw;
    else if (align == style::HAlign::Center || align == style::HAlign::CenterAcross)
      tx = x + (w - tw) / 2;
    float ty = y + h - 0.25f * size;  // baseline above the descenders
    // For a row 20 high and a size of 10, the baseline lies 17.5 below the row's top by default,
    // 10 for Top and 13.5 for Center.
    if (st.align.v == style::VAlign::Top)
      ty = y + size;
    else if (st.align.v == style::VAlign::Center)
      ty = y + (h + 0.7f * size) / 2;
    // A PDF clip can only shrink until the saved state is restored, so without this pair each text
    // would also be cut to the cells drawn before it.
    page.save();
    page.clip_rect(clip_left, y, clip_right - clip_left, h);
    page.text(tx, ty, size, font, rgb_of(wb, st.font.color, Rgb{}), text);
    page.restore();
  }
}

void draw_block_links(quarn_pdf::Page& page, const Sheet& sheet, const Block& b) {
  if (sheet.hyperlinks.empty()) return;
  for (const auto& [ref, link] : sheet.hyperlinks) {
    // The sheet keeps its links in one collection, so those belonging to other blocks are skipped
    // here.
    if (ref.row < b.rows.first || ref.row > b.rows.second || ref.col < b.cols.first || ref.col > b.cols.second)
      continue;
    if (!is_web(link.target)) continue;
    // Subtracting the left edge of the block's first column makes the position relative to the
    // block. The link covers the cell alone, not text that spills out of it.
    const float x = b.x + static_cast<float>(sheet.col_left(ref.col) - sheet.col_left(b.cols.first)) * b.s;
    const float y = b.y + static_cast<float>(sheet.row_top(ref.row) - sheet.row_top(b.rows.first)) * b.s;
    page.link_uri(x, y, sheet.col_width(ref.col) * b.s, sheet.row_height(ref.row) * b.s, link.target);
  }
}

// (x0, y0) is the corner where the strips meet, `hc` the width of the row numbers and `hr` the
// height of the column letters. Each strip takes its other coordinate from the block, and one of
// zero size is left out.
void draw_headings(quarn_pdf::Page& page, const Sheet& sheet, const Block& b, bool first_row_run, bool first_col_run,
                   float x0, float y0, float hc, float hr) {
  // Both strips take their font size from `hr`, so a height of 20 gives 9; the floor of 1 applies
  // when `hr` is tiny or zero.
  const float font_size = std::max(hr * 0.45f, 1.0f);
  // One box of a strip with its label centred; hidden lines have none.
  const auto box = [&](float x, float y, float w, float h, const std::string& label) {
    if (w <= 0 || h <= 0) return;
    page.fill_rect(x, y, w, h, kHeadingFill);
    page.rect_stroke(x, y, w, h, 0.3f, kHeadingLine);
    const float tw = quarn_pdf::font::text_width(quarn_pdf::Font::Helvetica, font_size, label);
    page.text(x + (w - tw) / 2, y + h * 0.7f, font_size, quarn_pdf::Font::Helvetica, Rgb{}, label);
  };
  if (first_row_run && hr > 0) {
    float x = b.x;
    // Hidden columns add no width and get no box, but the letter follows the column number, so
    // hiding B leaves A and C side by side.
    for (std::uint32_t c = b.cols.first; c <= b.cols.second; ++c) {
      const float w = sheet.col_width(c) * b.s;
      box(x, y0, w, hr, quarn_core::addr::col_to_letters(c));
      x += w;
    }
  }
  if (first_col_run && hc > 0) {
    float y = b.y;
    // Rows count from zero while their labels start at 1.
    for (std::uint32_t r = b.rows.first; r <= b.rows.second; ++r) {
      const float h = sheet.row_height(r) * b.s;
      box(x0, y, hc, h, std::to_string(r + 1));
      y += h;
    }
  }
}

}  // namespace quarn_engine::cmd::print::draw
