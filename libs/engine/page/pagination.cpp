#include "engine/page/pagination.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/display.h"
#include "engine/params.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/font.h"
#include "xlsx/passthrough/vml.h"

namespace quarn_engine::pagination {

using quarn_core::CellRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::Sheet;
using quarn_model::Workbook;
using quarn_model::features::Orientation;
using quarn_model::features::PageOrder;

Result<PrintOptions> PrintOptions::from_params(const Json& params, std::string_view command, const Workbook& wb) {
  PrintOptions o;
  if (const auto sheets = params::str_param(params, "sheets")) {
    if (*sheets == "all" || *sheets == "workbook")
      o.all_sheets = true;
    else if (*sheets != "active")
      return std::unexpected(error::bad(command, fmt::format("`sheets` must be active or all, not `{}`", *sheets)));
  }
  if (const auto text = params::str_param(params, "range")) {
    const std::string_view trimmed = quarn_core::unicode::trim(*text);
    if (!trimmed.empty()) {
      const auto areas = params::range_areas(trimmed);
      if (!areas || areas->size() != 1) return std::unexpected(error::bad(command, params::not_a_range(trimmed)));
      o.range = areas->front();
      if (const auto name = quarn_core::addr::split_sheet(trimmed).sheet) {
        auto sheet = params::named_sheet(wb, *name, command);
        QUARN_TRY(sheet);
        o.range_sheet = *sheet;
      }
    }
  }
  o.fit_to_page = params::bool_param(params, "fitToPage");
  return o;
}

std::size_t PrintOptions::range_target(const Workbook& wb) const {
  return range_sheet.value_or(wb.active_index().value_or(0));
}

namespace {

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
  if (used && used->end.row >= area.start.row && used->end.col >= area.start.col) {
    area.end.row = std::min(area.end.row, used->end.row);
    area.end.col = std::min(area.end.col, used->end.col);
  } else {
    area = RangeRef::cell(area.start);
  }
  return area;
}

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

// The title lines that leave room on a page of `room` pixels for the
// largest of the range's lines after them: the first ones, as many as fit;
// `cut` tells whether any were left out.
std::optional<Band> fitting_titles(const Sheet& sheet, bool rows, const std::optional<Band>& titles,
                                   std::uint32_t first, std::uint32_t last, float room, float unit, bool& cut) {
  cut = false;
  if (!titles || last <= titles->second) return titles;
  const quarn_model::LineMap& lines = rows ? sheet.rows : sheet.cols;
  const float d = rows ? sheet.default_row_height : sheet.default_col_width;
  const auto size = [&](std::uint32_t j) { return quarn_model::sheet::line_size(lines, j, d) * unit; };
  float largest = 0;
  for (std::uint32_t j = std::max(first, titles->second + 1); j <= last; ++j) largest = std::max(largest, size(j));
  float used = 0;
  for (std::uint32_t j = titles->first; j <= titles->second; ++j) {
    used += size(j);
    if (used + largest > room + 0.01f) {
      cut = true;
      if (j == titles->first) return std::nullopt;
      return Band{titles->first, j - 1};
    }
  }
  return titles;
}

// Cuts one direction into bands.
std::vector<Band> cut(const Sheet& sheet, bool rows, std::uint32_t first, std::uint32_t last, float available_base,
                      float heading, const std::optional<Band>& titles, std::vector<std::uint32_t> breaks,
                      float unit, std::size_t max_bands) {
  std::sort(breaks.begin(), breaks.end());
  const auto is_break = [&](std::uint32_t j) { return std::binary_search(breaks.begin(), breaks.end(), j); };
  // Titles end before the page's first line; past their end their size
  // stays the same, so it is summed once.
  const float full_titles = titles ? seg_size(sheet, titles->first, titles->second, rows, unit) : 0;
  const auto available = [&](std::uint32_t page_first) {
    float title = 0;
    if (titles && titles->first < page_first)
      title = page_first > titles->second ? full_titles
                                           : seg_size(sheet, titles->first, page_first - 1, rows, unit);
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
  for (std::uint32_t j = first;; ++j) {
    const float size = quarn_model::sheet::line_size(lines, j, d) * unit;
    if (j > page_first && (is_break(j) || used + size > avail + 0.01f)) {
      bands.push_back({page_first, j - 1});
      if (bands.size() >= max_bands) return bands;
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

SheetLayout page_frame(const PrintSettings& settings) {
  SheetLayout l;
  l.settings = settings;
  const auto paper = known_paper(settings.paper).value_or(std::pair{612.0f, 792.0f});
  l.page_width = paper.first;
  l.page_height = paper.second;
  if (settings.orientation == Orientation::Landscape) std::swap(l.page_width, l.page_height);
  float m[6];
  for (int i = 0; i < 6; ++i)
    m[i] = (std::isfinite(settings.margins[i]) ? static_cast<float>(std::clamp(settings.margins[i], 0.0, 20.0)) : 0.5f) *
           72;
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
  return l;
}

namespace {

// Whether stored cells put anything on paper: a value or a formula, or a
// format with a fill or a border. A format's answer is remembered by id.
class Inked {
 public:
  explicit Inked(const Workbook& wb) : wb_(wb) {}

  bool operator()(const quarn_model::Cell& cell) {
    if (!cell.value.is_empty() || cell.formula) return true;
    if (cell.style == 0) return false;
    if (cell.style >= known_.size()) known_.resize(std::size_t{cell.style} + 1, kUnknown);
    std::int8_t& k = known_[cell.style];
    if (k == kUnknown) k = decorated(wb_.styles.get(cell.style)) ? 1 : 0;
    return k == 1;
  }

 private:
  static constexpr std::int8_t kUnknown = -1;
  static bool decorated(const quarn_model::style::Style& st) {
    using quarn_model::style::BorderStyle;
    const auto& b = st.borders;
    return st.fill.pattern != quarn_model::style::PatternType::None || b.left.style != BorderStyle::None ||
           b.right.style != BorderStyle::None || b.top.style != BorderStyle::None ||
           b.bottom.style != BorderStyle::None || b.diag_down.style != BorderStyle::None ||
           b.diag_up.style != BorderStyle::None;
  }

  const Workbook& wb_;
  std::vector<std::int8_t> known_;
};

// The cells an object's anchor box covers.
RangeRef object_box(const Sheet& sheet, const quarn_model::features::Anchor& a) {
  const CellRef start{std::min(a.cell.row, kLastRow), std::min(a.cell.col, kLastCol)};
  const CellRef end{sheet.row_at(sheet.row_top(start.row) + a.dy + std::max(a.height, 0.0f)),
                    sheet.col_at(sheet.col_left(start.col) + a.dx + std::max(a.width, 0.0f))};
  return RangeRef::make(start, end);
}

// Calls f(RangeRef) for every area of a sheet that puts something on paper
// besides its cells: tables, merged areas, spills, objects and form check
// boxes.
template <class F>
void each_marked_area(const Sheet& sheet, F&& f) {
  for (const auto& t : sheet.tables) f(t.range);
  for (const RangeRef& m : distinct_merges(sheet)) f(m);
  for (const auto& [anchor, r] : sheet.spill_ranges) f(r);
  for (const auto& c : sheet.charts) f(object_box(sheet, c.anchor));
  for (const auto& i : sheet.images) f(object_box(sheet, i.anchor));
  for (const auto& sh : sheet.shapes) f(object_box(sheet, sh.anchor));
  if (sheet.preserved && sheet.preserved->vml)
    for (const auto& box : quarn_xlsx::passthrough::read::check_boxes(sheet.preserved->vml->bytes()))
      f(RangeRef::make({std::min(box.row, kLastRow), std::min(box.col, kLastCol)},
                       {std::min(box.row2, kLastRow), std::min(box.col2, kLastCol)}));
}

// The last column a text in column `col` runs on to over empty cells to its
// right, as printing draws it; `col` itself for a text that fits, does not
// run on (wrapped, turned, a number, in a merged area) or is aligned away.
std::uint32_t run_on_end(const Workbook& wb, const Sheet& sheet, std::uint32_t row, std::uint32_t col, float unit) {
  using quarn_model::style::HAlign;
  const quarn_core::Value* v = sheet.value_ref(row, col);
  if (!v || !v->is_text() || sheet.show_formulas || col == kLastCol) return col;
  const quarn_model::style::Style& st = wb.styles.get(sheet.style_id(row, col));
  const HAlign h = st.align.h;
  // Text kept to the side of the first column runs on towards the later
  // ones: the left of a page, the right of a mirrored (right-to-left) one.
  const HAlign towards_later = sheet.right_to_left ? HAlign::Right : HAlign::Left;
  if (st.align.wrap || st.align.shrink || st.align.rotation == 90 || st.align.rotation == -90 ||
      st.align.rotation == 255 || (h != HAlign::General && h != towards_later && h != HAlign::Center))
    return col;
  const auto in_merge = [&](std::uint32_t c) {
    return std::any_of(sheet.merges.begin(), sheet.merges.end(), [&](const RangeRef& m) { return m.contains({row, c}); });
  };
  if (in_merge(col)) return col;
  const std::string text = display::value_text_as(wb, *v, st.num_fmt.code());
  const float size = std::clamp(st.font.size, 1.0f, 409.0f);
  constexpr float kReach = 20'000 / 0.75f;  // as far as printing lets a text run on
  // A text is measured only until it is known to run on past the reach,
  // from the middle of its column too (twice over, for the kerning of a
  // shaped run): past it the walk below ends at the reach all the same.
  const float known_past = 2 * 0.75f * (2 * kReach + sheet.col_width(col) * unit);
  // Pixels: the text, the padding on both sides and the indent.
  const float need = quarn_pdf::font::text_width_upto(
                         quarn_pdf::font::typeface(st.font.name, st.font.bold, st.font.italic), size, text, known_past) /
                         0.75f +
                     4 + static_cast<float>(st.align.indent) * 9;
  float excess = need - sheet.col_width(col) * unit;
  if (h == HAlign::Center) excess /= 2;
  std::uint32_t end = col;
  for (float taken = 0; excess > 0 && end < kLastCol && taken <= kReach;) {
    const quarn_core::Value* next = sheet.value_ref(row, end + 1);
    if ((next && !next->is_empty()) || in_merge(end + 1)) break;
    const float w = sheet.col_width(end + 1) * unit;
    ++end;
    taken += w;
    excess -= w;
  }
  return end;
}

}  // namespace

std::vector<RangeRef> distinct_merges(const Sheet& sheet) {
  std::vector<RangeRef> out(sheet.merges.begin(), sheet.merges.end());
  const auto corners = [](const RangeRef& r) { return std::tie(r.start.row, r.start.col, r.end.row, r.end.col); };
  std::ranges::sort(out, [&](const RangeRef& a, const RangeRef& b) { return corners(a) < corners(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<RangeRef> print_range(const Workbook& wb, const Sheet& sheet) {
  if (sheet.print.print_area) return clip_whole(sheet, *sheet.print.print_area);
  std::optional<RangeRef> area;
  const auto add = [&](const RangeRef& box) { area = area ? RangeRef::union_of(*area, box) : box; };
  Inked inked(wb);
  // Rows are met in order, so only the first and last inked cell of each
  // row can widen the area.
  sheet.cells.each_row(0, kLastRow, [&](const quarn_model::BandRow& r) {
    std::size_t first = 0, last = r.size();
    while (first < last && !inked(r.cells[first])) ++first;
    if (first == last) return;
    while (last > first + 1 && !inked(r.cells[last - 1])) --last;
    add(RangeRef{{r.row, r.cols[first]}, {r.row, r.cols[last - 1]}});
  });
  each_marked_area(sheet, add);
  // Texts in the last column run on past it, as on the sheet: the area
  // takes in the columns they cover, as it does an object's.
  if (area) {
    std::uint32_t end = area->end.col;
    const float unit = default_digit_scale(wb);
    sheet.cells.each_row(area->start.row, area->end.row, [&](const quarn_model::BandRow& r) {
      if (std::binary_search(r.cols.begin(), r.cols.end(), area->end.col))
        end = std::max(end, run_on_end(wb, sheet, r.row, area->end.col, unit));
    });
    area->end.col = end;
  }
  return area;
}

float seg_size(const Sheet& sheet, std::uint32_t first, std::uint32_t last, bool rows, float unit) {
  float sum = 0;
  if (last < first) return sum;
  const quarn_model::LineMap& lines = rows ? sheet.rows : sheet.cols;
  const float d = rows ? sheet.default_row_height : sheet.default_col_width;
  for (std::uint32_t j = first;; ++j) {
    sum += quarn_model::sheet::line_size(lines, j, d);
    if (j == last) break;
  }
  return sum * unit;
}

float default_digit_scale(const Workbook& wb) {
  const quarn_model::style::Font& font = wb.styles.get(0).font;
  // The digits of the common fonts, in thousandths of the size, as the
  // sheet measures them whatever face prints here.
  static constexpr std::pair<std::string_view, std::uint16_t> kDigits[] = {
      {"calibri", 507}, {"arial", 556}, {"helvetica", 556}, {"verdana", 636},
      {"tahoma", 546},  {"times new roman", 500}, {"courier new", 600},
  };
  const std::string name = quarn_core::unicode::ascii_lower(font.name);
  float digit = 0;
  for (const auto& [known, width] : kDigits)
    if (name == known) digit = width;
  if (digit == 0) {
    const quarn_pdf::font::Typeface face = quarn_pdf::font::typeface(font.name, false, false);
    for (char32_t c = U'0'; c <= U'9'; ++c) digit = std::max<float>(digit, quarn_pdf::font::char_width(face, c));
  }
  const float px = std::round(digit * std::clamp(font.size, 1.0f, 409.0f) / 1000 * 4 / 3);
  return px >= 1 ? px / 7 : 1;
}

std::vector<Band> segments(const std::optional<Band>& titles, std::uint32_t first, std::uint32_t last) {
  if (titles && titles->first < first) return {{titles->first, std::min(titles->second, first - 1)}, {first, last}};
  return {{first, last}};
}

namespace {

// Cuts the layout's range into bands, at most `max_bands` each way.
void cut_bands(const Sheet& sheet, SheetLayout& l, bool honour_breaks, std::size_t max_bands) {
  const float px = l.scale * 0.75f;
  const float across = std::max(l.page_width - l.margins[0] - l.margins[1], 36.0f) / px;
  const float down = std::max(l.page_height - l.margins[2] - l.margins[3], 36.0f) / px;
  l.honour_breaks = honour_breaks;
  l.title_rows = fitting_titles(sheet, true, normal_titles(l.settings.title_rows, quarn_core::addr::kMaxRows),
                                l.range.start.row, l.range.end.row, down - l.heading_height, 1, l.title_rows_cut);
  l.title_cols = fitting_titles(sheet, false, normal_titles(l.settings.title_cols, quarn_core::addr::kMaxCols),
                                l.range.start.col, l.range.end.col, across - l.heading_width, l.col_scale,
                                l.title_cols_cut);
  l.row_bands = cut(sheet, true, l.range.start.row, l.range.end.row, down, l.heading_height, l.title_rows,
                    honour_breaks ? l.settings.row_breaks : std::vector<std::uint32_t>{}, 1, max_bands);
  l.col_bands = cut(sheet, false, l.range.start.col, l.range.end.col, across, l.heading_width, l.title_cols,
                    honour_breaks ? l.settings.col_breaks : std::vector<std::uint32_t>{}, l.col_scale, max_bands);
  l.rows_capped = l.row_bands.back().second < l.range.end.row;
  l.cols_capped = l.col_bands.back().second < l.range.end.col;
}

// Lists the layout's pages in print order; with `occupied` only those
// flagged, the page budget counting only them.
void list_pages(SheetLayout& l, const std::vector<bool>* occupied) {
  l.pages.clear();
  l.cut_at = SheetLayout::kNoCut;
  const bool down_first = l.settings.page_order == PageOrder::DownThenOver;
  const std::size_t outer = down_first ? l.col_bands.size() : l.row_bands.size();
  const std::size_t inner = down_first ? l.row_bands.size() : l.col_bands.size();
  if (!occupied) {
    l.grid_pages = outer * inner;
    if (l.grid_pages > kMaxPages) l.cut_at = kMaxPages;
    for (std::size_t o = 0; o < outer && l.pages.size() < kMaxPages; ++o)
      for (std::size_t i = 0; i < inner && l.pages.size() < kMaxPages; ++i)
        l.pages.push_back(down_first ? std::pair{i, o} : std::pair{o, i});
    return;
  }
  l.grid_pages = 0;
  for (std::size_t o = 0; o < outer; ++o)
    for (std::size_t i = 0; i < inner; ++i) {
      const auto page = down_first ? std::pair{i, o} : std::pair{o, i};
      if (!(*occupied)[page.first * l.col_bands.size() + page.second]) continue;
      ++l.grid_pages;
      if (l.pages.size() < kMaxPages)
        l.pages.push_back(page);
      else if (l.cut_at == SheetLayout::kNoCut)
        l.cut_at = o * inner + i;
    }
}

}  // namespace

void paginate(const Sheet& sheet, SheetLayout& l, bool honour_breaks, const std::vector<bool>* occupied) {
  cut_bands(sheet, l, honour_breaks, kMaxBands);
  list_pages(l, occupied);
}

namespace {

// Calls mark(r0, r1, c0, c1) for every inked cell and marked area of the
// sheet within the layout's bands, with the half-open ranges of row and
// column bands it meets.
template <class F>
void each_inked_band_span(const Workbook& wb, const Sheet& sheet, const SheetLayout& l, F&& mark) {
  // The band holding a line, or none outside the bands.
  const auto band_of = [](const std::vector<Band>& bands, std::uint32_t line) -> std::optional<std::size_t> {
    const auto it = std::upper_bound(bands.begin(), bands.end(), line,
                                     [](std::uint32_t v, const Band& b) { return v < b.first; });
    if (it == bands.begin() || line > std::prev(it)->second) return std::nullopt;
    return static_cast<std::size_t>(std::prev(it) - bands.begin());
  };
  // The bands an area meets, as a half-open index range.
  const auto bands_met = [](const std::vector<Band>& bands, std::uint32_t lo, std::uint32_t hi) {
    const auto first = std::lower_bound(bands.begin(), bands.end(), lo,
                                        [](const Band& b, std::uint32_t v) { return b.second < v; });
    const auto last = std::upper_bound(bands.begin(), bands.end(), hi,
                                       [](std::uint32_t v, const Band& b) { return v < b.first; });
    return std::pair{static_cast<std::size_t>(first - bands.begin()),
                     static_cast<std::size_t>(std::max(first, last) - bands.begin())};
  };
  Inked inked(wb);
  sheet.cells.each_row(l.row_bands.front().first, l.row_bands.back().second, [&](const quarn_model::BandRow& r) {
    const auto ri = band_of(l.row_bands, r.row);
    if (!ri) return;
    for (std::size_t k = 0; k < r.size(); ++k) {
      if (!inked(r.cells[k])) continue;
      if (const auto ci = band_of(l.col_bands, r.cols[k])) mark(*ri, *ri + 1, *ci, *ci + 1);
    }
  });
  each_marked_area(sheet, [&](const RangeRef& area) {
    const auto [r0, r1] = bands_met(l.row_bands, area.start.row, area.end.row);
    const auto [c0, c1] = bands_met(l.col_bands, area.start.col, area.end.col);
    if (r0 < r1 && c0 < c1) mark(r0, r1, c0, c1);
  });
}

// Drops the bands of each direction that hold nothing at all and keeps the
// first kMaxBands of the rest, so that the cap counts only bands that
// print; false, and the layout untouched, when nothing prints at all.
bool keep_inked_bands(const Workbook& wb, const Sheet& sheet, SheetLayout& l) {
  std::vector<bool> rows(l.row_bands.size(), false), cols(l.col_bands.size(), false);
  each_inked_band_span(wb, sheet, l, [&](std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
    std::fill(rows.begin() + static_cast<std::ptrdiff_t>(r0), rows.begin() + static_cast<std::ptrdiff_t>(r1), true);
    std::fill(cols.begin() + static_cast<std::ptrdiff_t>(c0), cols.begin() + static_cast<std::ptrdiff_t>(c1), true);
  });
  if (std::find(rows.begin(), rows.end(), true) == rows.end()) return false;
  const auto keep = [](std::vector<Band>& bands, const std::vector<bool>& used, bool& capped) {
    std::vector<Band> kept;
    for (std::size_t i = 0; i < bands.size(); ++i)
      if (used[i]) kept.push_back(bands[i]);
    capped = capped || kept.size() > kMaxBands;
    if (kept.size() > kMaxBands) kept.resize(kMaxBands);
    bands = std::move(kept);
  };
  keep(l.row_bands, rows, l.rows_capped);
  keep(l.col_bands, cols, l.cols_capped);
  return true;
}

}  // namespace

std::vector<bool> occupied_pages(const Workbook& wb, const Sheet& sheet, const SheetLayout& l) {
  const std::size_t cols = l.col_bands.size();
  std::vector<bool> out(l.row_bands.size() * cols, false);
  each_inked_band_span(wb, sheet, l, [&](std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
    for (std::size_t ri = r0; ri < r1; ++ri)
      for (std::size_t ci = c0; ci < c1; ++ci) out[ri * cols + ci] = true;
  });
  return out;
}

std::optional<SheetLayout> layout_sheet(const Workbook& wb, std::size_t index, const PrintOptions& options,
                                        const std::optional<RangeRef>& range) {
  const Sheet* sheet = wb.sheet(index);
  if (!sheet) return std::nullopt;
  SheetLayout l = page_frame(sheet->print);
  l.sheet = index;
  l.col_scale = default_digit_scale(wb);
  const PrintSettings& ps = l.settings;
  l.range = range ? clip_whole(*sheet, *range) : print_range(wb, *sheet).value_or(RangeRef::cell({0, 0}));
  // Without a chosen area, pages with nothing on them are not printed (an
  // object reaching far past the cells would otherwise add blank pages).
  const bool skip_empty = !range && !sheet->print.print_area;
  // The bands are cut again without their cap, which then counts only the
  // bands that print: a far cell prints on the page after the first.
  const auto finish = [&](bool honour_breaks) {
    if (!skip_empty || l.row_bands.size() * l.col_bands.size() <= 1) return;
    SheetLayout inked = l;
    cut_bands(*sheet, inked, honour_breaks, std::numeric_limits<std::size_t>::max());
    if (!keep_inked_bands(wb, *sheet, inked)) return;
    const std::vector<bool> occupied = occupied_pages(wb, *sheet, inked);
    list_pages(inked, &occupied);
    l = std::move(inked);
  };
  if (ps.headings) {
    l.heading_width = 7.0f * static_cast<float>(digits(std::uint64_t{l.range.end.row} + 1)) + 10;
    l.heading_height = std::clamp(sheet->default_row_height, 10.0f, 60.0f);
  }

  std::optional<std::pair<std::uint16_t, std::uint16_t>> fit;
  if (options.fit_to_page)
    fit = *options.fit_to_page ? std::optional{std::pair<std::uint16_t, std::uint16_t>{1, 1}} : std::nullopt;
  else if (ps.fit_to && (ps.fit_to->first || ps.fit_to->second))
    fit = ps.fit_to;
  if (!fit) {
    // No scale (0) prints at 100%.
    l.scale = ps.scale == 0 ? 1 : static_cast<float>(std::clamp<std::uint16_t>(ps.scale, 10, 400)) / 100;
    paginate(*sheet, l, true);
    finish(true);
    return l;
  }
  const auto [w, h] = *fit;
  constexpr float kFree = std::numeric_limits<float>::infinity();
  const float content_w =
      std::max((l.heading_width + seg_size(*sheet, l.range.start.col, l.range.end.col, false, l.col_scale)) * 0.75f,
               1.0f);
  const bool tall = l.range.height() > 200'000;
  const float content_h =
      tall ? kFree
           : std::max((l.heading_height + seg_size(*sheet, l.range.start.row, l.range.end.row, true)) * 0.75f, 1.0f);
  const float sx = w > 0 ? w * std::max(l.page_width - l.margins[0] - l.margins[1], 36.0f) / content_w : kFree;
  const float sy = h > 0 && !tall ? h * std::max(l.page_height - l.margins[2] - l.margins[3], 36.0f) / content_h : kFree;
  l.scale = std::clamp(std::min(sx, sy), 0.1f, 1.0f);
  for (int round = 0; round < 40; ++round) {
    paginate(*sheet, l, false);
    const bool fits = (w == 0 || l.col_bands.size() <= w) && (h == 0 || l.row_bands.size() <= h);
    if (fits || l.scale <= 0.1f) break;
    l.scale = std::max(l.scale * 0.97f, 0.1f);
  }
  finish(false);
  return l;
}

namespace {

// The areas of a layout that its pages do not reach: the rest of the band
// grid after the last printed page (in print order), then the lines past
// the band cap.
void add_left_out(const SheetLayout& l, LeftOut& out) {
  out.pages += l.grid_pages - l.pages.size();
  const auto titles_cut = [&](bool rows, const std::optional<Band>& kept) {
    const LeftOut::CutTitles cut{l.sheet, rows, kept};
    if (std::ranges::find(out.cut_titles, cut) == out.cut_titles.end()) out.cut_titles.push_back(cut);
  };
  if (l.title_rows_cut) titles_cut(true, l.title_rows);
  if (l.title_cols_cut) titles_cut(false, l.title_cols);
  const auto add = [&](std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1) {
    if (r0 <= r1 && c0 <= c1) out.areas.emplace_back(l.sheet, RangeRef{{r0, c0}, {r1, c1}});
  };
  const std::uint32_t rows_end = l.row_bands.back().second, cols_end = l.col_bands.back().second;
  if (l.cut_at != SheetLayout::kNoCut) {
    const bool down_first = l.settings.page_order == PageOrder::DownThenOver;
    // The first page left out, and whether it starts its outer band.
    const std::size_t inner = down_first ? l.row_bands.size() : l.col_bands.size();
    const std::size_t o = l.cut_at / inner, i = l.cut_at % inner;
    if (down_first) {
      const Band& c = l.col_bands[o];
      if (i > 0) add(l.row_bands[i].first, c.first, rows_end, c.second);
      const std::size_t from = i > 0 ? o + 1 : o;
      if (from < l.col_bands.size()) add(l.row_bands.front().first, l.col_bands[from].first, rows_end, cols_end);
    } else {
      const Band& r = l.row_bands[o];
      if (i > 0) add(r.first, l.col_bands[i].first, r.second, cols_end);
      const std::size_t from = i > 0 ? o + 1 : o;
      if (from < l.row_bands.size()) add(l.row_bands[from].first, l.col_bands.front().first, rows_end, cols_end);
    }
  }
  if (l.rows_capped) add(rows_end + 1, l.range.start.col, l.range.end.row, l.range.end.col);
  if (l.cols_capped) add(l.range.start.row, cols_end + 1, std::min(rows_end, l.range.end.row), l.range.end.col);
}

// Cuts a layout's pages to `room`, remembering where the cut fell.
void cut_pages(SheetLayout& l, std::size_t room) {
  if (l.pages.size() <= room) return;
  const auto [ri, ci] = l.pages[room];
  const bool down_first = l.settings.page_order == PageOrder::DownThenOver;
  const std::size_t at = down_first ? ci * l.row_bands.size() + ri : ri * l.col_bands.size() + ci;
  l.cut_at = std::min(l.cut_at, at);
  l.pages.resize(room);
}

}  // namespace

std::vector<SheetLayout> layouts(const Workbook& wb, const PrintOptions& options, LeftOut* left_out) {
  std::vector<SheetLayout> out;
  const std::size_t active = wb.active_index().value_or(0);
  std::size_t pages = 0;
  const auto take_one = [&](std::size_t index, const std::optional<RangeRef>& range) {
    auto l = layout_sheet(wb, index, options, range);
    if (!l) return;
    cut_pages(*l, kMaxPages - pages);
    pages += l->pages.size();
    if (left_out) add_left_out(*l, *left_out);
    // A sheet past the budget prints nothing; it is laid out only to say
    // what was left out.
    if (!l->pages.empty() || out.empty()) out.push_back(std::move(*l));
  };
  // A print area of several areas prints each on pages of its own, in order.
  const auto take = [&](std::size_t index, const std::optional<RangeRef>& range) {
    const Sheet* sheet = wb.sheet(index);
    if (range || !sheet || sheet->print.more_print_areas.empty()) return take_one(index, range);
    for (const RangeRef& area : sheet->print.print_areas()) take_one(index, area);
  };
  const std::size_t target = options.range_target(wb);
  if (!options.all_sheets) {
    take(options.range ? target : active, options.range);
    return out;
  }
  for (std::size_t i = 0; i < wb.sheet_count() && (pages < kMaxPages || left_out); ++i) {
    const Sheet& sheet = *wb.sheet(i);
    if (sheet.visibility != quarn_model::Visibility::Visible) continue;
    if (i == target && options.range)
      take(i, options.range);
    else if (print_range(wb, sheet))
      take(i, std::nullopt);
  }
  if (out.empty()) take(active, std::nullopt);
  return out;
}

}  // namespace quarn_engine::pagination
