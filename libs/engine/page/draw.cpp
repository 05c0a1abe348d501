/*
 * Places ranges of sheet cells on a PDF page and paints them. make_block turns row and column
 * sizes in pixels into edge positions in points, and the drawing of cells, headings and links
 * takes its geometry from that Block. cell_look settles one cell's style and background;
 * draw_block gathers the cells that need painting and paints them layer by layer. Links to places
 * in the workbook are only noted while drawing; printed_target later finds their position from the
 * PrintedBlock records, which must be filled in by then.
 */
#include "engine/page/draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/tables_look.h"
#include "engine/links.h"
#include "engine/page/pictures.h"
#include "engine/page/text.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/font.h"

namespace quarn_engine::page::draw {

using quarn_core::CellRef;
using quarn_core::RangeRef;
namespace style = quarn_model::style;

namespace {

constexpr Rgb kGrid{0xB0, 0xB0, 0xB0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kHeadingFill{0xF2, 0xF2, 0xF2};
constexpr Rgb kHeadingLine{0xA0, 0xA0, 0xA0};
constexpr Rgb kHeadingText{0x40, 0x40, 0x40};
// Above this many positions draw_block builds its list from stored cells and spilled values; a
// block of exactly this size is still walked position by position.
constexpr std::uint64_t kScanLimit = 60'000;

Rgb pdf_rgb(const style::Rgb& c) { return Rgb{c.r, c.g, c.b}; }

std::vector<float> edges(const Sheet& sheet, float start, std::uint32_t first, std::uint32_t last, float p,
                         bool rows) {
  std::vector<float> out{start};
  if (last < first) return out;
  out.reserve(last - first + 2);
  for (std::uint32_t j = first;; ++j) {
    out.push_back(out.back() + (rows ? sheet.row_height(j) : sheet.col_width(j)) * p);
    // Leaving on equality rather than testing j <= last lets the loop end even when `last` is the
    // largest index and ++j would wrap to 0.
    if (j == last) break;
  }
  return out;
}

// Gridlines thin out with the print scale: 0.35 points at scale 1, held at 0.1 below a scale of
// about 0.29 and at 0.5 above about 1.43.
float grid_width(float scale) { return std::clamp(scale * 0.35f, 0.1f, 0.5f); }

// The format a position has without tables or conditional looks.
const style::Style& plain_style(const Workbook& wb, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  return wb.styles.get(sheet.style_id(row, col));
}

bool spilled_value(const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const auto it = sheet.spill_values.find(CellRef{row, col});
  return it != sheet.spill_values.end() && !it->second.is_empty();
}

// A line without a style but with a set colour counts as not plain. That merely keeps the cell in
// the list, since draw_border paints nothing for such a line.
bool plain_borders(const style::Borders& b) {
  for (const style::BorderLine* line : {&b.left, &b.right, &b.top, &b.bottom, &b.diag_down, &b.diag_up})
    if (line->style != style::BorderStyle::None || !line->color.is_auto()) return false;
  return true;
}

// A checkbox centred in the rectangle; ticked for true.
void draw_checkbox(quarn_pdf::Page& page, const Rect& r, bool checked, float p) {
  // The side is 13.2 sheet pixels, or less where the cell is small, so that one pixel stays free
  // on each side. With p = 0.75 it is 9.9 points, but in a row 10 points high it shrinks to 8.5.
  const float s = std::min({13.2f * p, r.w - 2 * p, r.h - 2 * p});
  if (!(s > 0)) return;
  const float x = r.x + (r.w - s) / 2, y = r.y + (r.h - s) / 2;
  const std::array<quarn_pdf::Point, 4> box{{{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}};
  if (checked) {
    constexpr Rgb kGreen{0x10, 0x7C, 0x41};
    page.polygon(box, kGreen, quarn_pdf::Stroke{kGreen, 0.75f * p});
    const std::array<quarn_pdf::Point, 3> tick{
        {{x + 0.22f * s, y + 0.52f * s}, {x + 0.42f * s, y + 0.72f * s}, {x + 0.78f * s, y + 0.30f * s}}};
    page.polyline(tick, 0.14f * s, kWhite, {});
  } else {
    page.polygon(box, kWhite, quarn_pdf::Stroke{Rgb{0x6E, 0x6E, 0x6E}, 0.75f * p});
  }
}

// One cell or merged area to paint. Look and rectangle are worked out once and shared by the
// passes for backgrounds, borders and contents.
struct Entry {
  std::uint32_t row, col;
  std::optional<RangeRef> merge;  // set for the top-left cell of a merged area
  Look look;
  Rect rect;
};

}  // namespace

// The list holds one edge more than there are columns, so last_col + 1 is still answered from it.
// Other columns are measured from the sheet relative to first_col, and on a mirrored block that
// distance counts leftwards.
float Block::col_edge(std::uint32_t i) const {
  if (i >= first_col && i - first_col < xs.size()) return xs[i - first_col];
  const float along = static_cast<float>(sheet->col_left(i) - sheet->col_left(first_col)) * col_pt();
  return xs.empty() ? along : mirrored ? xs.front() - along : xs.front() + along;
}

float Block::row_edge(std::uint32_t i) const {
  if (i >= first_row && i - first_row < ys.size()) return ys[i - first_row];
  return top() + static_cast<float>(sheet->row_top(i) - sheet->row_top(first_row)) * pt_per_px;
}

Rect Block::rect(const RangeRef& range) const {
  // The far edge of a range is the start of the next line; the largest index stays as it is,
  // because adding 1 would wrap to 0.
  const auto next = [](std::uint32_t i) { return i == UINT32_MAX ? i : i + 1; };
  float l = col_edge(range.start.col), r = col_edge(next(range.end.col));
  // On a mirrored block a column's own edge is its right side. With edges 300 and 250 the swap
  // gives x = 250 and a width of 50 instead of -50.
  if (mirrored) std::swap(l, r);
  const float t = row_edge(range.start.row), b = row_edge(next(range.end.row));
  return Rect{l, t, r - l, b - t};
}

// The block keeps pointers to the workbook and sheet, so both must outlive it. Rows are scaled by
// pt_per_px alone, columns by col_scale as well.
Block make_block(const Workbook& wb, std::size_t sheet_index, const Sheet& sheet, std::uint32_t first_row,
                 std::uint32_t last_row, std::uint32_t first_col, std::uint32_t last_col, float x, float y,
                 const pagination::SheetLayout& layout) {
  Block b;
  b.workbook = &wb;
  b.sheet = &sheet;
  b.sheet_index = sheet_index;
  b.first_row = first_row;
  b.last_row = last_row;
  b.first_col = first_col;
  b.last_col = last_col;
  b.scale = layout.scale;
  b.pt_per_px = 0.75f * layout.scale;
  b.col_scale = layout.col_scale;
  // col_pt() reads pt_per_px and col_scale, so both have to be set before this line.
  b.xs = edges(sheet, x, first_col, last_col, b.col_pt(), false);
  if (sheet.right_to_left) {
    // Mirrored about the block's middle: column `first_col` ends at the right.
    const float ends = b.xs.front() + b.xs.back();
    // Edges 10, 60, 90 become 90, 40, 10: the first column keeps its 50 points but now lies
    // between 40 and 90, and the block still covers 10 to 90.
    for (float& e : b.xs) e = ends - e;
    b.mirrored = true;
  }
  b.ys = edges(sheet, y, first_row, last_row, b.pt_per_px, true);
  return b;
}

std::optional<Rgb> rgb_of(const style::Color& color, const Workbook& wb) {
  const auto r = color.resolve(wb.theme);
  if (!r) return std::nullopt;
  return pdf_rgb(*r);
}

// The style is built in layers: the table's style or else the stored format, then the conditional
// look folded over it. A null cache leaves conditional looks out. A solid fill of automatic colour
// yields no background.
Look cell_look(const Workbook& wb, std::size_t sheet_index, const Sheet& sheet, std::uint32_t row, std::uint32_t col,
               cf::CfCache* cache) {
  Look look;
  if (const quarn_model::features::Table* table = sheet.table_at(row, col))
    look.style = tables::table_cell_style(wb, sheet_index, *table, row, col);
  else
    look.style = plain_style(wb, sheet, row, col);
  if (cache) {
    look.cf = cache->look(wb, sheet_index, row, col);
    if (look.cf) look.style = cf::fold(std::move(look.style), *look.cf);
  }
  // Taken from the style after the fold, so a fill changed by the conditional look is the one that
  // counts.
  const style::Fill& fill = look.style.fill;
  if (fill.pattern == style::PatternType::Solid) {
    look.fill = rgb_of(fill.fg, wb);
  } else if (fill.pattern != style::PatternType::None) {
    // Shaded and hatched patterns print as one flat colour: the pattern's
    // share of foreground over background.
    const Rgb fg = rgb_of(fill.fg, wb).value_or(Rgb{}), bg = rgb_of(fill.bg, wb).value_or(kWhite);
    // One part foreground to three parts background: 0 over 255 gives 765 / 4 = 191. The sum can
    // reach 1020, hence int until the division is done.
    const auto mix = [](int f, int b) { return static_cast<std::uint8_t>((f + 3 * b) / 4); };
    look.fill = Rgb{mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b)};
  }
  // Comes last because a colour scale replaces whatever fill the style has.
  if (look.cf && look.cf->scale_color) look.fill = pdf_rgb(*look.cf->scale_color);
  return look;
}

namespace {

// A gradient's colour at t (0 to 1): between the stops around it, by their
// positions; the first before the first stop, the last after the last.
Rgb gradient_colour(const std::vector<std::pair<double, Rgb>>& stops, double t) {
  // Needs at least one stop and stops in rising order; draw_gradient sorts them and returns early
  // when there are none.
  if (t <= stops.front().first) return stops.front().second;
  for (std::size_t k = 1; k < stops.size(); ++k) {
    const auto& [p1, c1] = stops[k];
    // Two stops at one position make a hard change: up to that position the colour runs towards
    // the earlier one, beyond it the blend starts from the later one.
    if (t > p1) continue;
    const auto& [p0, c0] = stops[k - 1];
    const double f = p1 > p0 ? (t - p0) / (p1 - p0) : 1;
    const auto mix = [&](std::uint8_t a, std::uint8_t b) {
      // The difference is taken in int and may be negative. From 200 down to 100 at f = 0.25 this
      // gives 175.
      return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
    };
    return Rgb{mix(c0.r, c1.r), mix(c0.g, c1.g), mix(c0.b, c1.b)};
  }
  return stops.back().second;
}

}  // namespace

void draw_gradient(quarn_pdf::Page& page, const Rect& r, const style::Gradient& g, const Workbook& wb) {
  // Enough bands that neighbours differ by less than the eye tells apart.
  constexpr int kBands = 64;
  std::vector<std::pair<double, Rgb>> stops;
  for (const style::GradientStop& s : g.used()) stops.emplace_back(s.position, rgb_of(s.color, wb).value_or(kWhite));
  // A stable sort keeps stops of equal position in their given order, which decides the colour on
  // each side of a hard change.
  std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (stops.empty()) return;
  page.save();
  // The bands below are drawn longer than the cell and rely on this clip to cut them; restore() at
  // the end lifts it again.
  page.clip_rect(r.x, r.y, r.w, r.h);
  if (g.path) {
    // From the cell's edges (t = 1) in to the inner rectangle (t = 0).
    const float ix = r.x + r.w * static_cast<float>(g.left), iy = r.y + r.h * static_cast<float>(g.top);
    // Left and right shares that add up to more than 1 would make the inner rectangle negative, so
    // it is held at zero width.
    const float iw = std::max(r.w * static_cast<float>(1 - g.left - g.right), 0.0f);
    const float ih = std::max(r.h * static_cast<float>(1 - g.top - g.bottom), 0.0f);
    // Painted from the outside in, each smaller rectangle over the one before. In the reverse
    // order the largest would cover them all.
    for (int k = 0; k <= kBands; ++k) {
      const float f = 1 - static_cast<float>(k) / kBands;  // 1 at the edges
      const float x = ix + (r.x - ix) * f, y = iy + (r.y - iy) * f;
      const float w = iw + (r.w - iw) * f, h = ih + (r.h - ih) * f;
      page.fill_rect(x, y, w, h, gradient_colour(stops, f));
    }
  } else {
    // Bands across the direction of the gradient, each one colour, over the
    // span the cell's corners project to.
    const double a = static_cast<double>(g.degree) * std::numbers::pi / 180;
    const float dx = static_cast<float>(std::cos(a)), dy = static_cast<float>(std::sin(a));
    const float cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    // At 0 degrees this is half the width, at 90 degrees half the height. A cell of 100 by 20 at
    // 45 degrees gives about 42.4, so the end colours fall at its corners.
    const float half = (std::abs(dx) * r.w + std::abs(dy) * r.h) / 2;  // the projected half-span
    const float reach = r.w + r.h;                                       // along each band, past the cell
    for (int k = 0; k < kBands; ++k) {
      const float s0 = -half + 2 * half * static_cast<float>(k) / kBands;
      // Each band reaches into the next, so no seam shows between them.
      const float s1 = -half + 2 * half * (static_cast<float>(k) + 1.5f) / kBands;
      const auto at = [&](float s, float side) {
        // `s` runs along the gradient from the cell's centre, `side` at right angles to it.
        return quarn_pdf::Point{cx + dx * s - dy * side, cy + dy * s + dx * side};
      };
      const quarn_pdf::Point band[] = {at(s0, -reach), at(s1, -reach), at(s1, reach), at(s0, reach)};
      // The colour is taken at the middle of the band's own step, (k + 0.5) / 64, so the extra
      // overlap does not shift it.
      page.polygon(band, gradient_colour(stops, (static_cast<double>(k) + 0.5) / kBands), std::nullopt);
    }
  }
  page.restore();
}

// `p` is the points of one sheet pixel, so lines shrink with the print scale: at 0.75 a medium
// line is 1.5 points and a thick one 2.25. The line is centred on the given coordinates.
void draw_border(quarn_pdf::Page& page, const style::BorderLine& line, const Workbook& wb, float x1, float y1,
                 float x2, float y2, float p) {
  using BS = style::BorderStyle;
  if (line.style == BS::None) return;
  const Rgb colour = rgb_of(line.color, wb).value_or(Rgb{});
  if (line.style == BS::Double) {
    const float w = std::max(0.75f * p, 0.2f);
    // A double line is two thin ones, each a pixel off the edge. Horizontal lines move apart up
    // and down; all others, diagonals included, move apart sideways.
    if (std::fabs(y1 - y2) < 0.001f) {
      page.stroke_line_dashed(x1, y1 - p, x2, y2 - p, w, colour, {});
      page.stroke_line_dashed(x1, y1 + p, x2, y2 + p, w, colour, {});
    } else {
      page.stroke_line_dashed(x1 - p, y1, x2 - p, y2, w, colour, {});
      page.stroke_line_dashed(x1 + p, y1, x2 + p, y2, w, colour, {});
    }
    return;
  }
  // Dash lengths have their own lower limit, so at very small scales the pattern does not shrink
  // towards nothing.
  const float d = std::max(p, 0.2f);
  float width = p;
  std::vector<float> dashes;
  // Lists alternate dash and gap: at p = 0.75 a dashed line has dashes of 3 points and gaps of
  // 1.5. Styles that leave the list empty are drawn solid.
  switch (line.style) {
    case BS::Medium: width = 2 * p; break;
    case BS::Thick: width = 3 * p; break;
    case BS::Dashed: dashes = {4 * d, 2 * d}; break;
    case BS::Dotted: dashes = {d, d}; break;
    case BS::Hair: dashes = {0.75f * d, 0.75f * d}; break;
    case BS::MediumDashed: width = 2 * p, dashes = {4 * d, 2 * d}; break;
    case BS::DashDot: dashes = {4 * d, 1.5f * d, d, 1.5f * d}; break;
    case BS::MediumDashDot: width = 2 * p, dashes = {4 * d, 1.5f * d, d, 1.5f * d}; break;
    case BS::DashDotDot: dashes = {4 * d, 1.5f * d, d, 1.5f * d, d, 1.5f * d}; break;
    case BS::MediumDashDotDot: width = 2 * p, dashes = {4 * d, 1.5f * d, d, 1.5f * d, d, 1.5f * d}; break;
    case BS::SlantDashDot: width = 2 * p, dashes = {4 * d, 1.5f * d, d, 1.5f * d}; break;
    default: break;
  }
  page.stroke_line_dashed(x1, y1, x2, y2, std::clamp(width, 0.25f, 6.0f), colour, dashes);
}

// First gathers the entries, then walks them once per layer. Painting each cell completely in turn
// would let a cell's background cover its neighbour's border or overflowing text.
void draw_block(quarn_pdf::Page& page, const Block& b, bool gridlines, cf::CfCache* cache) {
  const float left = b.left(), top = b.top(), width = b.width(), height = b.height();
  if (!(width > 0) || !(height > 0)) return;
  const Workbook& wb = *b.workbook;
  const Sheet& sheet = *b.sheet;
  const RangeRef area = RangeRef::make({std::min(b.first_row, b.last_row), std::min(b.first_col, b.last_col)},
                                       {std::max(b.first_row, b.last_row), std::max(b.first_col, b.last_col)});
  // Each merged area once, however often the sheet lists it.
  std::vector<RangeRef> merges = pagination::distinct_merges(sheet);
  // A merged area stays if it merely touches the block, so it may begin or end outside it.
  std::erase_if(merges, [&](const RangeRef& m) { return !RangeRef::intersection(m, area); });
  const auto in_merge = [&](std::uint32_t r, std::uint32_t c) {
    return std::any_of(merges.begin(), merges.end(), [&](const RangeRef& m) { return m.contains({r, c}); });
  };

  // Large blocks are not scanned position by position: only stored cells
  // and spilled values can show anything there.
  std::vector<CellRef> candidates;
  if (area.cell_count() > kScanLimit) {
    for (const auto item : sheet.cells.iter_range(area)) candidates.push_back(item.pos);
    // The map is walked by rows from the first row on, so it also yields cells left and right of
    // the block, which the contains test drops.
    for (auto it = sheet.spill_values.lower_bound(CellRef{area.start.row, 0});
         it != sheet.spill_values.end() && it->first.row <= area.end.row; ++it)
      if (area.contains(it->first)) candidates.push_back(it->first);
    // A position can be both a stored cell and a spilled value; sorting brings the two together so
    // that it is painted once.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::erase_if(candidates, [&](const CellRef& c) { return in_merge(c.row, c.col); });
  } else {
    for (std::uint32_t r = area.start.row;; ++r) {
      for (std::uint32_t c = area.start.col;; ++c) {
        // Merged positions are left out here because each merged area is added as a whole further
        // down.
        if (!in_merge(r, c)) candidates.push_back({r, c});
        if (c == area.end.col) break;
      }
      if (r == area.end.row) break;
    }
  }

  page.save();
  page.clip_rect(left, top, width, height);
  const float gw = grid_width(b.scale);
  if (gridlines) {
    for (const float x : b.xs) page.stroke_line_dashed(x, top, x, top + height, gw, kGrid, {});
    for (const float y : b.ys) page.stroke_line_dashed(left, y, left + width, y, gw, kGrid, {});
  }

  const bool any_cf = !sheet.cond_formats.empty();
  std::vector<Entry> entries;
  const auto add = [&](std::uint32_t r, std::uint32_t c, std::optional<RangeRef> merge) {
    Look look = cell_look(wb, b.sheet_index, sheet, r, c, cache);
    if (!merge && !look.fill && !look.cf) {
      const quarn_core::Value v = sheet.value(r, c);
      // An empty checkbox cell is kept although it has no value, because it shows an unticked box.
      if (v.is_empty() && plain_borders(look.style.borders) && look.style.num_fmt.code() != "checkbox") return;
    }
    const Rect rect = b.rect(merge ? *merge : RangeRef::cell({r, c}));
    // Rows or columns of zero size leave nothing to paint.
    if (!(rect.w > 0) || !(rect.h > 0)) return;
    entries.push_back(Entry{r, c, merge, std::move(look), rect});
  };
  for (const CellRef& c : candidates) {
    const quarn_model::Cell* cell = sheet.cell(c.row, c.col);
    // A cheap test that spares most blank positions the work in cell_look. When the sheet has
    // conditional formats no position can be ruled out this way, so all of them go to add().
    const bool keep = any_cf || (cell && !cell->value.is_empty()) ||
                      ((!cell || !cell->formula) && spilled_value(sheet, c.row, c.col)) ||
                      sheet.style_id(c.row, c.col) != 0 || sheet.table_at(c.row, c.col);
    if (keep) add(c.row, c.col, std::nullopt);
  }
  // The look comes from the top-left cell even when that lies outside the block; Block::rect then
  // measures the area from the sheet, and the clip leaves the part that belongs here.
  for (const RangeRef& m : merges) add(m.start.row, m.start.col, m);

  // Backgrounds, then data bars; a merged area hides the gridlines inside it.
  for (const Entry& e : entries) {
    const Rect& r = e.rect;
    if (e.look.fill || (e.merge && gridlines)) page.fill_rect(r.x, r.y, r.w, r.h, e.look.fill.value_or(kWhite));
    // A colour scale has already set the flat fill above, and a gradient would paint over it.
    if (e.look.style.fill.gradient && !(e.look.cf && e.look.cf->scale_color))
      draw_gradient(page, r, *e.look.style.fill.gradient, wb);
    // The fill just covered the inner half of the gridlines around the area, so its outline is
    // drawn again.
    if (e.merge && gridlines) page.rect_stroke(r.x, r.y, r.w, r.h, gw, kGrid);
    if (e.look.cf && e.look.cf->bar) {
      const float inset = 1.5f * b.pt_per_px;
      // For a cell 60 points wide at 0.75 points a pixel the inset is 1.125 and a full bar 57.75,
      // so a fraction of 0.5 gives about 28.9.
      const float bar = (r.w - 2 * inset) * std::clamp(e.look.cf->bar->fraction, 0.0f, 1.0f);
      page.fill_rect(r.x + inset, r.y + inset, std::max(bar, 0.0f), std::max(r.h - 2 * inset, 0.0f),
                     pdf_rgb(e.look.cf->bar->color));
    }
  }
  // Borders are centred on the cell edges: at the block's outer edge the
  // clip is widened by the half width of the thickest line, so that a thick
  // outline keeps its whole width; everything else stays inside the block.
  const float reach = 2 * b.pt_per_px;
  // In PDF a new clip can only narrow the current one, so the old state has to be restored before
  // a wider clip can take effect.
  page.restore();
  page.save();
  page.clip_rect(left - reach, top - reach, width + 2 * reach, height + 2 * reach);
  for (const Entry& e : entries) {
    const auto& [x, y, w, h] = e.rect;
    // These borders include table and conditional looks. The far sides of a merged area, chosen
    // below, come from the stored format alone.
    const style::Borders& own = e.look.style.borders;
    // A merged area takes its right side from its top-right cell and its
    // bottom from its bottom-left cell.
    const style::BorderLine& bottom =
        e.merge ? plain_style(wb, sheet, e.merge->end.row, e.merge->start.col).borders.bottom : own.bottom;
    const style::BorderLine& right =
        e.merge ? plain_style(wb, sheet, e.merge->start.row, e.merge->end.col).borders.right : own.right;
    // Neighbours may both draw the edge they share; the later entry then lies on top, and merged
    // areas come last in the list.
    draw_border(page, own.top, wb, x, y, x + w, y, b.pt_per_px);
    draw_border(page, bottom, wb, x, y + h, x + w, y + h, b.pt_per_px);
    draw_border(page, own.left, wb, x, y, x, y + h, b.pt_per_px);
    draw_border(page, right, wb, x + w, y, x + w, y + h, b.pt_per_px);
    draw_border(page, own.diag_down, wb, x, y, x + w, y + h, b.pt_per_px);
    draw_border(page, own.diag_up, wb, x, y + h, x + w, y, b.pt_per_px);
  }
  page.restore();
  page.save();
  page.clip_rect(left, top, width, height);
  for (const Entry& e : entries) {
    // A picture takes the place of the cell's text and checkbox.
    if (const auto* picture = sheet.picture(e.row, e.col)) {
      pictures::draw_cell_picture(page, *picture, e.rect, b.pt_per_px);
      continue;
    }
    const bool shown = !(e.look.cf && e.look.cf->hide_value);
    if (shown && e.look.style.num_fmt.code() == "checkbox") {
      const quarn_core::Value v = sheet.value(e.row, e.col);
      // A checkbox format over text or a number draws no box; the value goes on to draw_text like
      // any other.
      if (v.is_empty() || v.is_bool()) {
        draw_checkbox(page, e.rect, v.is_bool() && v.as_bool(), b.pt_per_px);
        continue;
      }
    }
    text::draw_text(page, b,
                    text::CellText{.row = e.row,
                                   .col = e.col,
                                   .look = &e.look,
                                   .rect = e.rect,
                                   .merged = e.merge.has_value(),
                                   .merges = merges,
                                   .block_left = left,
                                   .block_right = left + width});
  }
  page.restore();
}

void draw_headings(quarn_pdf::Page& page, const Block& b, bool letters, bool numbers, float strip_left,
                   float strip_top, float strip_width, float strip_height) {
  const float gw = grid_width(b.scale), fs = std::max(b.scale, 0.1f) * 9;
  const auto box = [&](float x, float y, float w, float h, const std::string& label) {
    page.fill_rect(x, y, w, h, kHeadingFill);
    page.rect_stroke(x, y, w, h, gw, kHeadingLine);
    const float tw = quarn_pdf::font::text_width(quarn_pdf::Font::Helvetica, fs, label);
    // Centres the label: text is placed by its baseline, and 0.35 of the font size is about half
    // the height of a Helvetica capital.
    page.text_rotated(x + (w - tw) / 2, y + h / 2 + 0.35f * fs, fs, quarn_pdf::Font::Helvetica, kHeadingText, label,
                      0);
  };
  if (letters && b.last_col >= b.first_col)
    for (std::uint32_t c = b.first_col;; ++c) {
      const Rect r = b.rect(RangeRef::cell({b.first_row, c}));
      // A hidden column gets no box, so the letters skip it, as in A, B, D.
      if (r.w > 0) box(r.x, strip_top, r.w, strip_height, quarn_core::addr::col_to_letters(c));
      if (c == b.last_col) break;
    }
  if (numbers && b.last_row >= b.first_row)
    for (std::uint32_t r = b.first_row;; ++r) {
      // Row indices start at 0 and labels at 1; rows of zero height are passed over.
      const float y = b.row_edge(r), h = b.row_edge(r + 1) - y;
      if (h > 0) box(strip_left, y, strip_width, h, std::to_string(r + 1));
      if (r == b.last_row) break;
    }
}

void draw_block_links(quarn_pdf::Page& page, const Block& b, std::vector<PendingPdfLink>& pending) {
  const Sheet& sheet = *b.sheet;
  if (b.xs.empty() || b.ys.empty() || sheet.hyperlinks.empty()) return;
  const RangeRef area = RangeRef::make({b.first_row, b.first_col}, {b.last_row, b.last_col});
  const float left = b.left(), top = b.top(), right = left + b.width(), bottom = top + b.height();
  // Links are ordered by row first, so the walk can stop at the first row below the block, while
  // columns outside it have to be skipped one by one.
  for (auto it = sheet.hyperlinks.lower_bound(area.start); it != sheet.hyperlinks.end(); ++it) {
    const auto& [ref, link] = *it;
    if (ref.row > area.end.row) break;
    if (!area.contains(ref)) continue;
    const std::optional<RangeRef> merge = sheet.merge_at(ref.row, ref.col);
    // A link on the top-left cell of a merged area covers the whole area; on any other cell it
    // covers just that cell.
    const Rect r = b.rect(merge && merge->start == ref ? *merge : RangeRef::cell(ref));
    // Cuts the clickable area to the block, so that a merged area running past it does not react
    // outside what is printed here.
    const float x1 = std::max(r.x, left), x2 = std::min(r.x + r.w, right);
    const float y1 = std::max(r.y, top), y2 = std::min(r.y + r.h, bottom);
    if (!(x1 < x2) || !(y1 < y2)) continue;
    // A place gets a numbered link on this page now and its destination later. The sheet index is
    // kept with it because a target may name no sheet.
    const links::LinkTarget target = links::classify(link.target);
    if (const auto* web = std::get_if<links::Link>(&target))
      page.link_uri(x1, y1, x2 - x1, y2 - y1, web->text);
    else if (const auto* place = std::get_if<links::Place>(&target); place && !link.external)
      if (const auto number = page.link_later(x1, y1, x2 - x1, y2 - y1))
        pending.push_back(PendingPdfLink{place->text, *number, b.sheet_index});
  }
}

std::optional<std::tuple<std::size_t, float, float>> printed_target(const Workbook& wb,
                                                                    std::span<const PrintedBlock> printed,
                                                                    std::size_t own_sheet, std::string_view target) {
  // Reduces the target to a plain reference. After the signs in front and the sheet name are gone,
  // $B$3:$C$5 becomes B3:C5, and its first cell B3 is looked up.
  std::string_view t = quarn_core::unicode::trim(target);
  while (t.starts_with('#')) t.remove_prefix(1);
  while (t.starts_with('=')) t.remove_prefix(1);
  std::size_t sheet_index = own_sheet;
  if (const auto split = quarn_core::addr::split_sheet(t); split.sheet) {
    // An unknown sheet name ends the search; falling back to the link's own sheet would lead to
    // the wrong cell.
    const auto named = wb.sheet_index(*split.sheet);
    if (!named) return std::nullopt;
    sheet_index = *named;
    t = split.rest;
  }
  std::string ref(t);
  std::erase(ref, '$');
  const auto range = RangeRef::parse(ref);
  const Sheet* sheet = wb.sheet(sheet_index);
  if (!range || !sheet) return std::nullopt;
  const CellRef cell = range->start;
  // The first matching record wins, so the order of `printed` decides where a cell printed more
  // than once is found.
  for (const PrintedBlock& pb : printed) {
    if (pb.sheet != sheet_index || cell.row < pb.first_row || cell.row > pb.last_row || cell.col < pb.first_col ||
        cell.col > pb.last_col)
      continue;
    const auto along = [&](std::uint32_t col) {
      return static_cast<float>(sheet->col_left(col) - sheet->col_left(pb.first_col)) * pb.pt_per_px * pb.col_scale;
    };
    // On a mirrored page the cell's left edge is where the next column ends.
    const float x = pb.mirrored ? pb.x + pb.width - along(cell.col + 1) : pb.x + along(cell.col);
    return std::tuple{pb.page, x,
                      pb.y + static_cast<float>(sheet->row_top(cell.row) - sheet->row_top(pb.first_row)) * pb.pt_per_px};
  }
  return std::nullopt;
}

}  // namespace quarn_engine::page::draw
