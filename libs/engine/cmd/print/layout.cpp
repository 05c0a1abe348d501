/*
 * Works out which pages a print gives and what each one holds, measuring paper in points and sheet
 * lines in the sheet's own units. `layouts` picks the sheets and hands each to `layout_sheet`,
 * which settles paper, margins, range, titles and scale in a `SheetLayout`. `paginate` then reads
 * those fields, so they must be filled in first; it has `cut` split the rows and columns into
 * bands and lists the pages as pairs of band indexes. When a sheet must fit a number of pages,
 * `layout_sheet` runs `paginate` again at smaller scales.
 */
#include "engine/cmd/print/layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/unicode.h"
#include "engine/params.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::print {

using quarn_core::CellRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::Sheet;
using quarn_model::Workbook;
using quarn_model::features::Orientation;
using quarn_model::features::PageOrder;

Result<PrintOptions> PrintOptions::from_params(const Json& params, std::string_view command) {
  PrintOptions o;
  if (const auto sheets = params::str_param(params, "sheets")) {
    if (*sheets == "all" || *sheets == "workbook")
      o.all_sheets = true;
    else if (*sheets != "active")
      return std::unexpected(bad(command, fmt::format("`sheets` must be active or all, not `{}`", *sheets)));
  }
  if (const auto text = params::str_param(params, "range")) {
    const std::string_view trimmed = quarn_core::unicode::trim(*text);
    if (!trimmed.empty()) {
      const auto range = RangeRef::parse(quarn_core::addr::split_sheet(trimmed).rest);
      if (!range) return std::unexpected(bad(command, fmt::format("not a range: `{}`", trimmed)));
      o.range = *range;
    }
  }
  // Stays optional because `layout_sheet` tells three cases apart: true forces one page, false
  // turns off the sheet's own fit, and absent leaves that fit in force.
  o.fit_to_page = params::bool_param(params, "fitToPage");
  return o;
}

namespace layout {

namespace {

// Names must be in the folded form `known_paper` builds (lower case, no spaces, hyphens,
// underscores or parentheses), or they can never match. Sizes are points, 72 to the inch: letter's
// 612 by 792 is 8.5 by 11 inches.
struct Paper {
  std::string_view names[2];
  float width, height;
};

constexpr Paper kPapers[] = {
    {{"letter", "usletter"}, 612, 792},
    {{"legal", "uslegal"}, 612, 1008},
    {{"tabloid", "11x17"}, 792, 1224},
    {{"ledger", ""}, 1224, 792},
    {{"executive", ""}, 522, 756},
    {{"a3", ""}, 841.89f, 1190.55f},
    {{"a4", ""}, 595.28f, 841.89f},
    {{"a5", ""}, 419.53f, 595.28f},
    {{"a6", ""}, 297.64f, 419.53f},
    {{"b4", "b4jis"}, 728.5f, 1031.81f},
    {{"b5", "b5jis"}, 515.91f, 728.5f},
    {{"b6", "b6jis"}, 362.83f, 515.91f},
    {{"b4iso", ""}, 708.66f, 1000.63f},
    {{"b5iso", ""}, 498.9f, 708.66f},
    {{"b6iso", ""}, 354.33f, 498.9f},
    {{"postcard", "japanesepostcard"}, 283.46f, 419.53f},
    {{"doublepostcard", "japanesedoublepostcard"}, 419.53f, 566.93f},
    {{"chou#3", "japaneseenvelope#3"}, 340.16f, 666.14f},
    {{"chou#4", "japaneseenvelope#4"}, 255.12f, 581.1f},
    {{"kaku#2", "japaneseenvelopekaku#2"}, 680.31f, 941.1f},
    {{"kaku#3", "japaneseenvelopekaku#3"}, 612.28f, 785.2f},
};

// Whole rows or whole columns stop at the used range: a sheet's "A:C"
// prints only as far down as it holds anything.
RangeRef clip_whole(const Sheet& sheet, RangeRef area) {
  if (!area.is_whole_cols() && !area.is_whole_rows()) return area;
  const auto used = sheet.used_range();
  // The used range may end before the area starts, and taking the smaller end would then put the
  // end before the start. With cells only in A1:C10, "E:E" becomes the single cell E1.
  if (used && used->end.row >= area.start.row && used->end.col >= area.start.col) {
    area.end.row = std::min(area.end.row, used->end.row);
    area.end.col = std::min(area.end.col, used->end.col);
  } else {
    area = RangeRef::cell(area.start);
  }
  return area;
}

// Accepts the pair in either order and gives nothing when it lies wholly past the grid. Otherwise
// the band is cut to `kMaxTitleLines` lines and to the last line of the grid.
std::optional<Band> normal_titles(const std::optional<Band>& titles, std::uint32_t count) {
  if (!titles) return std::nullopt;
  const std::uint32_t lo = std::min(titles->first, titles->second), hi = std::max(titles->first, titles->second);
  if (lo >= count) return std::nullopt;
  return Band{lo, std::min({hi, lo + (kMaxTitleLines - 1), count - 1})};
}

unsigned digits(std::uint64_t v) {
  unsigned d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// Cuts one direction into bands.
std::vector<Band> cut(const Sheet& sheet, bool rows, std::uint32_t first, std::uint32_t last, float available_base,
                      float heading, const std::optional<Band>& titles, std::vector<std::uint32_t> breaks) {
  // `is_break` uses a binary search, which needs sorted input. The vector is a copy, so the
  // sheet's settings keep their order.
  std::sort(breaks.begin(), breaks.end());
  const auto is_break = [&](std::uint32_t j) { return std::binary_search(breaks.begin(), breaks.end(), j); };
  // Titles end before the page's first line; past their end their size
  // stays the same, so it is summed once.
  const float full_titles = titles ? seg_size(sheet, titles->first, titles->second, rows) : 0;
  const auto available = [&](std::uint32_t page_first) {
    float title = 0;
    if (titles && titles->first < page_first)
      title = page_first > titles->second ? full_titles
                                           : seg_size(sheet, titles->first, page_first - 1, rows);
    return std::max(available_base - heading - title, 1.0f);
  };
  std::vector<Band> bands;
  if (last < first) {
    bands.push_back({first, first});
    return bands;
  }
  const quarn_model::LineMap& lines = rows ? sheet.rows : sheet.cols;
  const float d = rows ? sheet.default_row_height : sheet.default_col_width;
  std::uint32_t page_first = first;
  float used = 0, avail = available(first);
  // The loop ends on equality with `last` after that line is counted, so no step goes past the
  // end.
  for (std::uint32_t j = first;; ++j) {
    const float size = quarn_model::sheet::line_size(lines, j, d);
    // A break index names the line that starts the new page. The test `j > page_first` gives every
    // band at least one line, so a line taller than the page gets its own band and a break on the
    // first line makes no empty one. With room for 100 and lines of 40, the third would reach 120
    // and starts the next band. The 0.01 absorbs rounding when lines fill the page exactly.
    if (j > page_first && (is_break(j) || used + size > avail + 0.01f)) {
      bands.push_back({page_first, j - 1});
      // At the cap the remaining lines are left out, and the closing band below is not added.
      if (bands.size() >= kMaxBands) return bands;
      page_first = j;
      used = 0;
      avail = available(j);
    }
    used += size;
    if (j == last) break;
  }
  bands.push_back({page_first, last});
  return bands;
}

}  // namespace

// Folds the name before the lookup, so "US Letter" becomes "usletter" and "B5 (JIS)" becomes
// "b5jis". Empty aliases are skipped, otherwise a blank name would match the first paper without
// one.
std::optional<std::pair<float, float>> known_paper(std::string_view name) {
  std::string key;
  for (char c : quarn_core::unicode::trim(name)) {
    if (c == ' ' || c == '-' || c == '_' || c == '(' || c == ')') continue;
    key += quarn_core::unicode::ascii_lower(c);
  }
  for (const Paper& p : kPapers)
    if (key == p.names[0] || (!p.names[1].empty() && key == p.names[1])) return std::pair{p.width, p.height};
  return std::nullopt;
}

// A print area that is set wins outright. Without one, the used range grows to cover charts,
// images and shapes, so a sheet with only a chart still prints; the result is empty only when
// there is nothing of either kind.
std::optional<RangeRef> print_range(const Sheet& sheet) {
  if (sheet.print.print_area) return clip_whole(sheet, *sheet.print.print_area);
  std::optional<RangeRef> area = sheet.used_range();
  const auto widen = [&](const quarn_model::features::Anchor& a) {
    const CellRef start{std::min(a.cell.row, kLastRow), std::min(a.cell.col, kLastCol)};
    // The far corner is found by turning the anchor cell into a position, adding offset and size,
    // and looking up the cell there. Negative sizes count as zero.
    const CellRef end{sheet.row_at(sheet.row_top(start.row) + a.dy + std::max(a.height, 0.0f)),
                      sheet.col_at(sheet.col_left(start.col) + a.dx + std::max(a.width, 0.0f))};
    const RangeRef box = RangeRef::make(start, end);
    area = area ? RangeRef::union_of(*area, box) : box;
  };
  for (const auto& c : sheet.charts) widen(c.anchor);
  for (const auto& i : sheet.images) widen(i.anchor);
  for (const auto& s : sheet.shapes) widen(s.anchor);
  return area;
}

// Both ends count, and a reversed pair gives 0.
float seg_size(const Sheet& sheet, std::uint32_t first, std::uint32_t last, bool rows) {
  float sum = 0;
  if (last < first) return sum;
  const quarn_model::LineMap& lines = rows ? sheet.rows : sheet.cols;
  const float d = rows ? sheet.default_row_height : sheet.default_col_width;
  for (std::uint32_t j = first;; ++j) {
    sum += quarn_model::sheet::line_size(lines, j, d);
    if (j == last) break;
  }
  return sum;
}

std::vector<Band> segments(const std::optional<Band>& titles, std::uint32_t first, std::uint32_t last) {
  if (titles && titles->first < first) return {{titles->first, std::min(titles->second, first - 1)}, {first, last}};
  return {{first, last}};
}

void paginate(const Sheet& sheet, SheetLayout& l, bool honour_breaks) {
  // Points per sheet unit; dividing by it turns paper room into sheet units. Letter paper with
  // 36-point side margins leaves 540 points, which is 720 units at scale 1 and 1440 at scale 0.5.
  const float px = l.scale * 0.75f;
  const float across = std::max(l.page_width - l.margins[0] - l.margins[1], 36.0f) / px;
  const float down = std::max(l.page_height - l.margins[2] - l.margins[3], 36.0f) / px;
  l.honour_breaks = honour_breaks;
  l.row_bands = cut(sheet, true, l.range.start.row, l.range.end.row, down, l.heading_height, l.title_rows,
                    honour_breaks ? l.settings.row_breaks : std::vector<std::uint32_t>{});
  l.col_bands = cut(sheet, false, l.range.start.col, l.range.end.col, across, l.heading_width, l.title_cols,
                    honour_breaks ? l.settings.col_breaks : std::vector<std::uint32_t>{});
  // The fitting loop calls this repeatedly on one layout, so pages from the previous round must
  // go.
  l.pages.clear();
  const bool down_first = l.settings.page_order == PageOrder::DownThenOver;
  const std::size_t outer = down_first ? l.col_bands.size() : l.row_bands.size();
  const std::size_t inner = down_first ? l.row_bands.size() : l.col_bands.size();
  // Each pair is row band first, column band second, whichever order is used. Two by two bands
  // going down first give (0,0), (1,0), (0,1), (1,1).
  for (std::size_t o = 0; o < outer && l.pages.size() < kMaxPages; ++o)
    for (std::size_t i = 0; i < inner && l.pages.size() < kMaxPages; ++i)
      l.pages.push_back(down_first ? std::pair{i, o} : std::pair{o, i});
}

std::optional<SheetLayout> layout_sheet(const Workbook& wb, std::size_t index, const PrintOptions& options,
                                        const std::optional<RangeRef>& range) {
  const Sheet* sheet = wb.sheet(index);
  if (!sheet) return std::nullopt;
  SheetLayout l;
  l.settings = sheet->print;
  l.sheet = index;
  const PrintSettings& ps = l.settings;
  const auto paper = known_paper(ps.paper).value_or(std::pair{612.0f, 792.0f});
  l.page_width = paper.first;
  l.page_height = paper.second;
  // Must come before the margins are fitted, since `keep_room` works against the final width and
  // height.
  if (ps.orientation == Orientation::Landscape) std::swap(l.page_width, l.page_height);
  float m[6];
  for (int i = 0; i < 6; ++i)
    m[i] = (std::isfinite(ps.margins[i]) ? static_cast<float>(std::clamp(ps.margins[i], 0.0, 20.0)) : 0.5f) * 72;
  // Shrinks two opposite margins in proportion until an inch of page remains between them. Two
  // margins of 360 on a 612-point page are multiplied by 540/720 and become 270 each.
  const auto keep_room = [](float& a, float& b, float page) {
    if (page - (a + b) >= 72) return;
    const float f = std::max(page - 72, 0.0f) / std::max(a + b, 1.0f);
    a *= f;
    b *= f;
  };
  keep_room(m[0], m[1], l.page_width);
  keep_room(m[2], m[3], l.page_height);
  std::copy(m, m + 4, l.margins);
  l.header_margin = m[4];
  l.footer_margin = m[5];
  l.range = range ? clip_whole(*sheet, *range) : print_range(*sheet).value_or(RangeRef::cell({0, 0}));
  l.title_rows = normal_titles(ps.title_rows, quarn_core::addr::kMaxRows);
  l.title_cols = normal_titles(ps.title_cols, quarn_core::addr::kMaxCols);
  if (ps.headings) {
    // Wide enough for the longest row number: a range ending at index 999 shows 1000, four digits,
    // giving 38 units.
    l.heading_width = 7.0f * static_cast<float>(digits(std::uint64_t{l.range.end.row} + 1)) + 10;
    l.heading_height = std::clamp(sheet->default_row_height, 10.0f, 60.0f);
  }

  // The request's choice comes before the sheet's own fit, and a sheet fit of 0 by 0 counts as
  // none.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> fit;
  if (options.fit_to_page)
    fit = *options.fit_to_page ? std::optional{std::pair<std::uint16_t, std::uint16_t>{1, 1}} : std::nullopt;
  else if (ps.fit_to && (ps.fit_to->first || ps.fit_to->second))
    fit = ps.fit_to;
  if (!fit) {
    l.scale = static_cast<float>(std::clamp<std::uint16_t>(ps.scale, 10, 400)) / 100;
    paginate(*sheet, l, true);
    return l;
  }
  const auto [w, h] = *fit;
  constexpr float kFree = std::numeric_limits<float>::infinity();
  const float content_w =
      std::max((l.heading_width + seg_size(*sheet, l.range.start.col, l.range.end.col, false)) * 0.75f, 1.0f);
  // Very tall ranges skip the summing of row heights; their height then sets no first scale, and
  // only the loop below shrinks them.
  const bool tall = l.range.height() > 200'000;
  const float content_h =
      tall ? kFree
           : std::max((l.heading_height + seg_size(*sheet, l.range.start.row, l.range.end.row, true)) * 0.75f, 1.0f);
  // A count of 0 means no limit in that direction, and infinity drops out of the minimum below.
  // Content 1080 points wide on one page with 540 points of room gives 0.5.
  const float sx = w > 0 ? w * std::max(l.page_width - l.margins[0] - l.margins[1], 36.0f) / content_w : kFree;
  const float sy = h > 0 && !tall ? h * std::max(l.page_height - l.margins[2] - l.margins[3], 36.0f) / content_h : kFree;
  l.scale = std::clamp(std::min(sx, sy), 0.1f, 1.0f);
  // The first scale ignores repeated titles and the space lost because lines are not split across
  // pages, so the bands may still be too many. Each round shrinks by 3 percent and cuts again,
  // without manual breaks.
  for (int round = 0; round < 40; ++round) {
    paginate(*sheet, l, false);
    const bool fits = (w == 0 || l.col_bands.size() <= w) && (h == 0 || l.row_bands.size() <= h);
    if (fits || l.scale <= 0.1f) break;
    l.scale = std::max(l.scale * 0.97f, 0.1f);
  }
  return l;
}

std::vector<SheetLayout> layouts(const Workbook& wb, const PrintOptions& options) {
  std::vector<SheetLayout> out;
  const std::size_t active = wb.active_index().value_or(0);
  std::size_t pages = 0;
  const auto take = [&](std::size_t index, const std::optional<RangeRef>& range) {
    auto l = layout_sheet(wb, index, options, range);
    if (!l) return;
    // `kMaxPages` covers all sheets together; `pages` never passes it, so the subtraction cannot
    // wrap.
    if (l->pages.size() > kMaxPages - pages) l->pages.resize(kMaxPages - pages);
    pages += l->pages.size();
    out.push_back(std::move(*l));
  };
  if (!options.all_sheets) {
    take(active, options.range);
    return out;
  }
  for (std::size_t i = 0; i < wb.sheet_count() && pages < kMaxPages; ++i) {
    const Sheet& sheet = *wb.sheet(i);
    if (sheet.visibility != quarn_model::Visibility::Visible) continue;
    // The requested range applies to the active sheet alone. Other visible sheets use their own
    // print range and are skipped when they have none.
    if (i == active && options.range)
      take(i, options.range);
    else if (print_range(sheet))
      take(i, std::nullopt);
  }
  // With nothing to print, the active sheet is still laid out, falling back to cell A1 when it is
  // empty.
  if (out.empty()) take(active, std::nullopt);
  return out;
}

}  // namespace layout

}  // namespace quarn_engine::cmd::print
