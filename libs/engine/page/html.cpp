#include "engine/page/html.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/unicode.h"
#include "engine/base/cf.h"
#include "engine/page/chart_svg.h"
#include "engine/base/display.h"
#include "engine/base/number_fit.h"
#include "engine/page/pagination.h"
#include "engine/base/text_width.h"
#include "model/b64.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "xlsx/csv/csv.h"

namespace quarn_engine::io {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::features::Anchor;
using quarn_model::features::Chart;
using quarn_model::style::HAlign;
using quarn_model::style::PatternType;

constexpr std::uint64_t kPageMaxRows = 100'001;
constexpr std::uint64_t kPageMaxCells = 4'000'000;
constexpr std::size_t kClipMaxText = 4'194'304;
constexpr std::uint64_t kClipMaxCells = 10'000;

// The largest page, as large as any export writes: one long text shown by
// many cells would otherwise make a small workbook's page unbounded.
constexpr std::uint64_t kPageMaxBytes = quarn_xlsx::csv::kWriteLimit;
constexpr std::uint64_t kMiB = 1'048'576;

EngineError page_too_large(std::optional<std::uint32_t> row) {
  const std::string where = row ? fmt::format(" (stopped at row {})", std::uint64_t{*row} + 1) : std::string();
  return EngineError::message(
      fmt::format("the web page would be more than {} MiB{}, over the limit of {} MiB. Save as .xlsx or CSV instead.",
                  kPageMaxBytes / kMiB, where, kPageMaxBytes / kMiB));
}

constexpr std::string_view kFontFamily = "font-family:Calibri,Carlito,Arial,sans-serif;font-size:11pt";

// The SVG drawing of a chart placed on the page, or none when the chart
// cannot be drawn.
std::optional<std::string> chart_svg_for_page(const Workbook& workbook, std::size_t sheet_index, const Chart& chart,
                                              std::string_view position_style) {
  return chart_svg::chart_svg(workbook, sheet_index, chart, position_style);
}

std::string_view dir_attr(CellDir dir) {
  switch (dir) {
    case CellDir::Auto: return " dir=\"auto\"";
    case CellDir::Ltr: return " dir=\"ltr\"";
    case CellDir::Inherit: break;
  }
  return {};
}

// Widths and heights are single-precision sizes, positions double-precision
// offsets; both are written in shortest plain decimal form.
std::string px(float v) { return quarn_core::numtext::plain_shortest_f32(v); }
std::string px(double v) { return quarn_core::numtext::plain_shortest(v); }

// The absolute position of a drawing object relative to the table's
// top-left corner; sizes not above 0 (NaN included) are written as 0.
// Columns are `col_scale` times their sheet width across (the default
// font's digit, pagination::default_digit_scale); the offset and size not.
// On a right-to-left sheet the columns run from the right, and so do the
// objects over them.
std::string position_style(const Sheet& sheet, const Anchor& anchor, double origin_x, double origin_y,
                           double col_scale) {
  const double x = (sheet.col_left(anchor.cell.col) - origin_x) * col_scale + static_cast<double>(anchor.dx);
  const double y = sheet.row_top(anchor.cell.row) + static_cast<double>(anchor.dy) - origin_y;
  const float w = anchor.width > 0 ? anchor.width : 0.0f;
  const float h = anchor.height > 0 ? anchor.height : 0.0f;
  return fmt::format("position:absolute;{}:{}px;top:{}px;width:{}px;height:{}px", sheet.right_to_left ? "right" : "left",
                     px(x), px(y), px(w), px(h));
}

// Whether the page shows a row or column: not hidden, and of a size above
// 0 (a line dragged shut shows nothing on the sheet either).
bool row_shown(const Sheet& sheet, std::uint32_t row) {
  return !sheet.is_row_hidden(row) && sheet.row_height(row) > 0;
}
bool col_shown(const Sheet& sheet, std::uint32_t col) {
  return !sheet.is_col_hidden(col) && sheet.col_width(col) > 0;
}

// Where the page writes a merged area, and its spans, `m` being the part of
// the area inside the table (an area may reach past the used range; spans
// past the table's columns would leave the browser a table of more columns
// than it was given widths for). The area shows at its top-left cell; when
// that cell's row or column is hidden, at the
// first row and column of the area the page writes, so the area's content is
// not lost. The spans count the rows and columns of the area that are
// written.
struct PageMerge {
  bool written = false;  // some position of the area is written
  CellRef anchor;
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
};

PageMerge page_merge(const Sheet& sheet, const RangeRef& m) {
  PageMerge out;
  bool have_row = false;
  for (std::uint32_t r = m.start.row;; ++r) {
    if (row_shown(sheet, r)) {
      if (!have_row) out.anchor.row = r;
      have_row = true;
      ++out.rows;
    }
    if (r == m.end.row) break;
  }
  bool have_col = false;
  for (std::uint32_t c = m.start.col;; ++c) {
    if (col_shown(sheet, c)) {
      if (!have_col) out.anchor.col = c;
      have_col = true;
      ++out.cols;
    }
    if (c == m.end.col) break;
  }
  out.written = have_row && have_col;
  return out;
}

// The merged areas of a sheet met by a walk down its rows in order, so that
// a cell is looked up among the areas over its own row rather than all of
// them.
class RowMerges {
 public:
  explicit RowMerges(const std::vector<RangeRef>& merges) : merges_(merges), by_start_(merges.size()) {
    std::iota(by_start_.begin(), by_start_.end(), std::size_t{0});
    std::stable_sort(by_start_.begin(), by_start_.end(),
                     [&](std::size_t a, std::size_t b) { return merges_[a].start.row < merges_[b].start.row; });
  }

  // Moves to `row`, at or below the row of the previous call.
  void at_row(std::uint32_t row) {
    std::erase_if(over_row_, [&](std::size_t i) { return merges_[i].end.row < row; });
    bool added = false;
    for (; next_ < by_start_.size() && merges_[by_start_[next_]].start.row <= row; ++next_) {
      if (merges_[by_start_[next_]].end.row < row) continue;
      over_row_.push_back(by_start_[next_]);
      added = true;
    }
    if (added) std::sort(over_row_.begin(), over_row_.end());
  }

  // The position in the sheet's list of the merged area holding column `col`
  // of the current row (the areas never overlap, so the first is the only
  // one).
  std::optional<std::size_t> find(std::uint32_t col) const {
    for (std::size_t i : over_row_)
      if (col >= merges_[i].start.col && col <= merges_[i].end.col) return i;
    return std::nullopt;
  }

 private:
  const std::vector<RangeRef>& merges_;
  std::vector<std::size_t> by_start_;  // positions ordered by start row
  std::size_t next_ = 0;               // the first of by_start_ not yet met
  std::vector<std::size_t> over_row_;  // areas over the current row, in list order
};

// Room for a text that runs on past its cell's edge into empty neighbours,
// as a sheet shows it, in the fixed layout (where cells clip what does not
// fit): the written columns of one row, and which of them hold something.
class RowRoom {
 public:
  RowRoom(const Sheet& sheet, const RowMerges& merges, const std::vector<bool>& col_written, std::uint32_t row,
          std::uint32_t first_col, std::uint32_t last_col, double col_scale)
      : sheet_(sheet),
        merges_(merges),
        col_written_(col_written),
        row_(row),
        c0_(first_col),
        c1_(last_col),
        col_scale_(col_scale) {}

  std::uint32_t row() const { return row_; }
  // A column's width on the page.
  double col_px(std::uint32_t col) const { return static_cast<double>(sheet_.col_width(col)) * col_scale_; }

  // One side of a cell: the width of the empty written columns next to it,
  // up to the first that holds something, or none (no limit) when they run
  // on to the table's last column, as the sheet holds nothing past it; and
  // the farthest of them a text `need` pixels wider than its cell reaches.
  struct Side {
    std::optional<double> room;
    std::uint32_t reach;
  };
  // Toward higher columns (`up`) or lower ones; hidden columns are passed
  // over.
  Side side(std::uint32_t col, bool up, double need) const {
    Side out{0.0, col};
    double width = 0;
    for (std::uint32_t c = col;;) {
      if (up ? c == c1_ : c == c0_) {
        if (up) out.room.reset();
        return out;
      }
      c = up ? c + 1 : c - 1;
      if (!col_written_[c - c0_]) continue;
      if (holds_something(c)) return out;
      if (width < need) out.reach = c;
      width += col_px(c);
      out.room = width;
    }
  }

 private:
  bool holds_something(std::uint32_t col) const {
    if (sheet_.cells.has(row_, col) || merges_.find(col)) return true;
    const Value* v = sheet_.value_ref(row_, col);
    return v != nullptr && !v->is_empty();
  }

  const Sheet& sheet_;
  const RowMerges& merges_;
  const std::vector<bool>& col_written_;
  std::uint32_t row_, c0_, c1_;
  double col_scale_;
};

// The entity of a character that text and attributes escape, else empty.
std::string_view entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return {};
  }
}

void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rep = entity(text[i]);
    if (rep.empty()) continue;
    out.append(text.substr(run, i - run));
    out.append(rep);
    run = i + 1;
  }
  out.append(text.substr(run));
}

// Rows and columns a merged area's cell spans.
using Spans = std::pair<std::uint64_t, std::uint64_t>;

// The opening tag of a cell: its style (after `style_lead`), its direction
// and the spans of a merged area.
void append_td(std::string& out, std::string_view style_lead, std::string_view css, CellDir dir,
               std::optional<Spans> spans) {
  out += "<td style=\"";
  out += style_lead;
  out += css;
  out += '"';
  out += dir_attr(dir);
  if (spans) fmt::format_to(std::back_inserter(out), " rowspan=\"{}\" colspan=\"{}\"", spans->first, spans->second);
  out += '>';
}

// The CSS of a cell from the format it shows.
std::string css_of(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col, CellDir dir,
                   const quarn_model::style::Style& style);
// The text-align word of that CSS, or empty.
std::string_view align_of(const Sheet& sheet, std::uint32_t row, std::uint32_t col, CellDir dir,
                          const quarn_model::style::Style& style);

// How far a cell's text may run past the sides of its cell on the page, in
// pixels: `open` when it may run on without a limit toward the side it
// grows to (it reaches past the table's last column). It covers the
// columns `first` to `last` (its own among them), as far as it was measured
// to reach.
struct RunOn {
  double left = 0;
  double right = 0;
  bool open = false;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

constexpr float kPageFontPt = 11;
constexpr double kCellPadding = 4;  // "0 2px" on both sides, the sheet's room beside a text

// On a right-to-left sheet a text of the general alignment starts at its
// cell's right edge and grows to the left, over the next columns; a text
// aligned otherwise stays inside its cell.
std::optional<RunOn> run_on_leftwards(const RowRoom& room, std::uint32_t col, std::string_view text,
                                      const quarn_model::style::Style& style) {
  if (style.align.h != HAlign::General) return std::nullopt;
  const double inside = std::max(0.0, room.col_px(col) - kCellPadding);
  const double wide = text_width::approx_text_width(text, kPageFontPt, style.font.bold);
  if (wide < inside * 0.75) return std::nullopt;
  const RowRoom::Side grows = room.side(col, true, wide - inside);
  RunOn out;
  out.first = col;
  out.last = grows.reach;
  if (!grows.room) {
    out.open = true;
    return out;
  }
  if (*grows.room <= 0) return std::nullopt;
  out.right = *grows.room;  // the box's extra width, laid out from its right edge
  return out;
}

// The room the text of a cell takes beside it; none when it stays inside
// (not a text, a wrapped or turned cell, a text that fits, or neighbours
// that hold something).
std::optional<RunOn> run_on(const Sheet& sheet, const RowRoom& room, std::uint32_t col, std::string_view text,
                            bool is_text, CellDir dir, const quarn_model::style::Style& style) {
  if (!is_text || text.empty() || style.align.wrap || style.align.shrink || style.align.rotation != 0)
    return std::nullopt;
  if (sheet.right_to_left) return run_on_leftwards(room, col, text, style);
  // A text whose direction the browser finds (CellDir::Auto) grows to the
  // side the browser gives it.
  if (dir == CellDir::Auto) return std::nullopt;
  const std::string_view align = align_of(sheet, room.row(), col, dir, style);
  if (align.empty()) return std::nullopt;
  const double inside = std::max(0.0, room.col_px(col) - kCellPadding);
  // The width is a rough measure, so a text near it runs on too.
  const double wide = text_width::approx_text_width(text, kPageFontPt, style.font.bold);
  if (wide < inside * 0.75) return std::nullopt;
  const bool centre = align == "center";
  const double need = centre ? (wide - inside) / 2 : wide - inside;
  const RowRoom::Side left = room.side(col, false, need);
  const RowRoom::Side right = room.side(col, true, need);
  RunOn out;
  if (!centre) {
    const bool grows_right = align == "left";
    const RowRoom::Side& grows = grows_right ? right : left;
    out.first = std::min(grows.reach, col);
    out.last = std::max(grows.reach, col);
    if (!grows.room) {
      out.open = true;
      return out;
    }
    if (*grows.room <= 0) return std::nullopt;
    (grows_right ? out.right : out.left) = *grows.room;
    return out;
  }
  // Centred text stays centred over its cell: as far on either side. The
  // side toward the lower columns always ends.
  constexpr double kEndless = std::numeric_limits<double>::infinity();
  const double both = std::min(left.room.value_or(kEndless), right.room.value_or(kEndless));
  if (both <= 0) return std::nullopt;
  out.left = out.right = both;
  // It reaches no farther on the wider side than on the narrower.
  const double reach = std::min(need, both);
  out.first = room.side(col, false, reach).reach;
  out.last = room.side(col, true, reach).reach;
  return out;
}

// The text of a cell that runs on: inside a box as wide as its cell and the
// room beside it, which clips the text where the room ends; its left margin
// reaches into the room on the left.
// On a right-to-left sheet the box is laid out from its right edge, so it
// reaches over the columns at its left, and the text in it keeps the
// direction the browser finds for it.
void append_run_on_text(std::string& out, const RunOn& run, double inside, std::string_view text, bool rtl) {
  if (run.open && !rtl) {
    append_escaped(out, text);
    return;
  }
  out += rtl ? "<div dir=\"rtl\"" : "<div";
  if (!run.open) {
    out += " style=\"";
    if (run.left > 0) fmt::format_to(std::back_inserter(out), "margin-left:-{}px;", px(run.left));
    fmt::format_to(std::back_inserter(out), "width:{}px;overflow:hidden\"", px(inside + run.left + run.right));
  }
  out += rtl ? "><bdi>" : ">";
  append_escaped(out, text);
  out += rtl ? "</bdi></div>" : "</div>";
}

// What a conditional look adds to a cell's CSS besides its folded format:
// the colour-scale fill and a data bar drawn from the left edge.
void append_look_css(std::string& css, const cf::CfLook& look) {
  if (look.scale_color) css += "background:" + quarn_model::style::hex_text(*look.scale_color) + ";";
  if (look.bar && look.bar->fraction > 0) {
    const std::string pct = quarn_core::numtext::plain_shortest(std::round(look.bar->fraction * 1000.0) / 10.0);
    const std::string hex = quarn_model::style::hex_text(look.bar->color);
    fmt::format_to(std::back_inserter(css), "background-image:linear-gradient(to right,{} {}%,transparent {}%);", hex,
                   pct, pct);
  }
}

// What the sheet shows of a cell beyond its format's look: the colour of
// the number-format section its value takes (unless a conditional format
// set the font's), and its line breaks, with the text wrapped where the
// cell wraps.
void append_shown_css(std::string& css, const Workbook& workbook, const Sheet& sheet, std::uint32_t row,
                      std::uint32_t col, const quarn_model::style::Style& style, std::string_view text,
                      bool cf_colour) {
  const std::string& code = style.num_fmt.code();
  if (!cf_colour && !sheet.show_formulas && code != "General") {
    const Value& v = sheet.value(row, col);
    if (!v.is_empty())
      if (const auto section = display::format(workbook, v, code).color)
        if (const auto rgb = section->rgb())
          fmt::format_to(std::back_inserter(css), "color:#{:02X}{:02X}{:02X};", rgb->red, rgb->green, rgb->blue);
  }
  if (style.align.wrap)
    css += "white-space:pre-wrap;";
  else if (text.find_first_of("\r\n") != std::string_view::npos)
    css += "white-space:pre;";
}

// One cell of a page row, worked out before the row is written: a text
// that runs on hides the grid lines between the cells it covers, and those
// may come before it.
struct PageCell {
  std::uint32_t col = 0;
  std::string text;
  std::string css;
  CellDir dir = CellDir::Inherit;
  std::optional<Spans> spans;
  std::optional<RunOn> run;
  // A merged area that reaches past the table's last column shows its text
  // across all of its width, as the sheet does: the width of its text box.
  std::optional<double> merged_box;
};

// One cell of the page; `room`, in the fixed layout for a cell outside the
// merged areas, lets its text run on into empty neighbours.
PageCell page_cell(const Workbook& workbook, const Sheet& sheet, std::size_t sheet_index, std::uint32_t col,
                   std::uint32_t text_row, std::uint32_t text_col, const PageMerge* merge, cf::CfCache* cache,
                   const RowRoom* room) {
  PageCell out;
  out.col = col;
  const std::optional<cf::CfLook> look =
      cache ? cache->look(workbook, sheet_index, text_row, text_col) : std::nullopt;
  const auto& plain = workbook.styles.get(sheet.style_id(text_row, text_col));
  // The folded format decides the look and the number format of the text;
  // a bar or icon rule may hide the value.
  std::optional<quarn_model::style::Style> folded;
  if (!look) {
    out.text = display::cell_text(workbook, sheet, text_row, text_col);
  } else {
    folded = cf::fold(plain, *look);
    if (!look->hide_value) {
      const auto* cell = sheet.cell(text_row, text_col);
      const bool formula = sheet.show_formulas && cell != nullptr && cell->formula &&
                           !display::formula_hidden(workbook, sheet, text_row, text_col);
      out.text = formula ? display::cell_text(workbook, sheet, text_row, text_col)
                         : display::value_text_as(workbook, sheet.value(text_row, text_col), folded->num_fmt.code());
    }
  }
  const quarn_model::style::Style& style = folded ? *folded : plain;
  out.dir = CellDir::of(sheet, text_row, text_col, out.text);
  out.css = css_of(workbook, sheet, text_row, text_col, out.dir, style);
  if (look) append_look_css(out.css, *look);
  append_shown_css(out.css, workbook, sheet, text_row, text_col, style, out.text,
                   look && look->style_overrides && !look->style_overrides->font.color.is_auto());
  if (merge) out.spans = Spans{merge->rows, merge->cols};
  if (room) {
    const Value* v = sheet.value_ref(text_row, text_col);
    out.run = run_on(sheet, *room, text_col, out.text, v != nullptr && v->is_text(), out.dir, style);
    // Cells clip here, so a number is fitted to its column as on the sheet
    // (and the printed page) rather than cut.
    if (v && v->is_number() && !merge && !style.align.wrap && !style.align.shrink && !sheet.show_formulas &&
        !out.text.empty()) {
      const number_fit::Measure measure(quarn_pdf::font::typeface(style.font.name, style.font.bold, style.font.italic),
                                        style.font.size);
      const float fit_room = static_cast<float>(std::max(0.0, room->col_px(col) - kCellPadding)) * 0.75f;
      if (style.num_fmt.code() == "General")
        out.text = number_fit::general(v->as_number(), measure, fit_room);
      else if (measure.width(out.text) > fit_room + 0.01f)
        out.text = number_fit::marks(measure, fit_room);
    }
  }
  return out;
}

// Writes a page row's cells, hiding the grid lines under the texts that run
// on: between each such cell and the cells it covers.
void write_page_row(std::string& out, const RowRoom& room, const std::vector<PageCell>& cells, bool rtl) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;  // column spans, in row order
  for (const PageCell& c : cells)
    if (c.run && c.run->first < c.run->last) covered.emplace_back(c.run->first, c.run->last);
  std::size_t next = 0;
  for (const PageCell& c : cells) {
    while (next < covered.size() && covered[next].second <= c.col) ++next;
    const bool hide = next < covered.size() && covered[next].first <= c.col;
    std::string css = c.css;
    if (c.run || c.merged_box) css += "overflow:visible;";
    // The line between a column and the next is its right edge, or its
    // left one where the columns run from right to left.
    if (hide) css += rtl ? "border-left-style:hidden;" : "border-right-style:hidden;";
    // A box that reaches past its cell is laid out in the sheet's direction;
    // the text in it keeps its own.
    const bool boxed_rtl = rtl && (c.run || c.merged_box);
    append_td(out, {}, css, boxed_rtl ? CellDir(CellDir::Inherit) : c.dir, c.spans);
    if (c.merged_box) {
      fmt::format_to(std::back_inserter(out), "<div{} style=\"width:{}px;overflow:hidden\">{}",
                     rtl ? " dir=\"rtl\"" : "", px(*c.merged_box), rtl ? "<bdi>" : "");
      append_escaped(out, c.text);
      out += rtl ? "</bdi></div>" : "</div>";
    } else if (c.run) {
      const double inside = std::max(0.0, room.col_px(c.col) - kCellPadding);
      append_run_on_text(out, *c.run, inside, c.text, rtl);
    } else {
      append_escaped(out, c.text);
    }
    out += "</td>";
  }
}

// The cells a page shows: the used range, widened up and left to the
// anchor of every picture and chart, so that none is placed above or left of
// the page where nobody can see it.
std::optional<RangeRef> page_range(const Sheet& sheet) {
  std::optional<RangeRef> range = sheet.used_range();
  if (!range) return range;
  CellRef start = range->start;
  const auto widen = [&](const Anchor& a) {
    start.row = std::min(start.row, a.cell.row);
    start.col = std::min(start.col, a.cell.col);
  };
  for (const auto& img : sheet.images) widen(img.anchor);
  for (const auto& chart : sheet.charts) widen(chart.anchor);
  return RangeRef::make(start, range->end);
}

// The row at which the texts the page must hold pass its limit, found
// before the page is made: a long text shared by many cells costs its
// length once per cell on the page, while the sheet holds it once, so a
// small workbook would otherwise grow a page to the limit before it is
// refused. Counted are the texts shown as they are stored (under General
// or "@") in cells that are written whole, escaped as the page escapes
// them: a bound the page itself can only pass, so nothing it could write
// is refused. None when they stay within it.
std::optional<std::uint32_t> texts_past_limit(const Workbook& workbook, const Sheet& sheet, const RangeRef& used) {
  // Merged areas and conditional formats may hide a text; formulas shown
  // replace it.
  if (!sheet.merges.empty() || !sheet.cond_formats.empty() || sheet.show_formulas) return std::nullopt;
  std::uint64_t bytes = 0;
  const char* last = nullptr;  // the last text measured, by where it lies
  std::size_t last_size = 0, last_bytes = 0;
  for (std::uint32_t r = used.start.row;; ++r) {
    if (!sheet.is_row_hidden(r)) {
      for (std::uint32_t c = used.start.col;; ++c) {
        const Value* v = sheet.is_col_hidden(c) ? nullptr : sheet.value_ref(r, c);
        if (v && v->is_text()) {
          const std::string& code = workbook.styles.get(sheet.style_id(r, c)).num_fmt.code();
          if (code == "@" || quarn_core::unicode::eq_ignore_ascii_case(code, "General")) {
            const std::string_view t = v->as_text();
            if (t.data() != last || t.size() != last_size) {
              last_bytes = t.size();
              for (char ch : t) last_bytes += entity(ch).empty() ? 0 : entity(ch).size() - 1;
              last = t.data();
              last_size = t.size();
            }
            bytes += last_bytes;
          }
        }
        if (c == used.end.col) break;
      }
      if (bytes > kPageMaxBytes) return r;
    }
    if (r == used.end.row) break;
  }
  return std::nullopt;
}

}  // namespace

// ---- the page -------------------------------------------------------------

Result<std::string> to_html(const Workbook& workbook, std::size_t sheet_index) {
  const Sheet* sheet_ptr = workbook.sheet(sheet_index);
  if (!sheet_ptr) return std::string();
  const Sheet& sheet = *sheet_ptr;
  const bool fixed = !sheet.images.empty() || !sheet.charts.empty();
  const std::optional<RangeRef> used = page_range(sheet);
  // The fixed layout's columns are as wide as the default font makes them.
  const double col_scale = fixed ? pagination::default_digit_scale(workbook) : 1.0;

  if (used) {
    const std::uint64_t rows = used->height();
    const std::uint64_t cols = used->width();
    if (rows > kPageMaxRows)
      return std::unexpected(EngineError::message(fmt::format(
          "the sheet is too tall for a web page ({} rows, at most {}). Save as .xlsx or CSV instead.", rows,
          kPageMaxRows)));
    if (rows * cols > kPageMaxCells)
      return std::unexpected(EngineError::message(fmt::format(
          "the sheet is too tall \u00d7 wide for a web page ({} \u00d7 {} cells, at most {}). Save as .xlsx or CSV "
          "instead.",
          rows, cols, kPageMaxCells)));
    if (const auto row = texts_past_limit(workbook, sheet, *used)) return std::unexpected(page_too_large(*row));
  }

  std::string out;
  out.reserve(used ? 256 + used->cell_count() * 48 : 512);
  out += "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  append_escaped(out, sheet.name);
  out += "</title><style>table{border-collapse:collapse;";
  out += kFontFamily;
  if (fixed) out += ";table-layout:fixed";
  out += "}td{border:1px solid #d4d4d4;padding:";
  out += fixed ? "0 2px" : "2px 4px";
  out += ";white-space:nowrap";
  if (fixed) out += ";overflow:hidden;line-height:1";
  out += "}</style></head><body>";
  // A right-to-left sheet's table stands at the page's right, where its
  // first column is.
  if (fixed) out += sheet.right_to_left ? "<div style=\"position:relative\" dir=\"rtl\">" : "<div style=\"position:relative\">";

  out += "<table";
  if (sheet.right_to_left) out += " dir=\"rtl\"";
  if (fixed && used) {
    float width = 0;
    for (std::uint32_t c = used->start.col;; ++c) {
      width += sheet.col_width(c) * static_cast<float>(col_scale);
      if (c == used->end.col) break;
    }
    out += " style=\"width:" + px(width) + "px\"";
  }
  out += '>';

  if (used) {
    const std::uint32_t r0 = used->start.row, r1 = used->end.row;
    const std::uint32_t c0 = used->start.col, c1 = used->end.col;
    // Whether each column is written (hidden ones never are, in either
    // layout), looked up once rather than per cell.
    std::vector<bool> col_written(static_cast<std::size_t>(c1 - c0) + 1, true);
    for (std::uint32_t c = c0;; ++c) {
      col_written[c - c0] = col_shown(sheet, c);
      if (c == c1) break;
    }
    if (fixed) {
      out += "<colgroup>";
      for (std::uint32_t c = c0;; ++c) {
        if (col_written[c - c0])
          out += "<col style=\"width:" + px(sheet.col_width(c) * static_cast<float>(col_scale)) + "px\">";
        if (c == c1) break;
      }
      out += "</colgroup>";
    }
    RowMerges merges(sheet.merges);
    std::vector<std::optional<PageMerge>> merge_cache(sheet.merges.size());
    // The conditional look, with its rule figures computed once per page.
    std::optional<cf::CfCache> looks;
    if (!sheet.cond_formats.empty()) looks.emplace();
    cf::CfCache* cache = looks ? &*looks : nullptr;
    std::vector<PageCell> row_cells;
    for (std::uint32_t r = r0;; ++r) {
      if (row_shown(sheet, r)) {
        if (fixed) out += "<tr style=\"height:" + px(sheet.row_height(r)) + "px\">";
        else out += "<tr>";
        merges.at_row(r);
        const RowRoom room(sheet, merges, col_written, r, c0, c1, col_scale);
        row_cells.clear();
        std::size_t row_bytes = 0;
        for (std::uint32_t c = c0;; ++c) {
          if (col_written[c - c0]) {
            const std::optional<std::size_t> mi = merges.find(c);
            if (!mi) {
              row_cells.push_back(
                  page_cell(workbook, sheet, sheet_index, c, r, c, nullptr, cache, fixed ? &room : nullptr));
            } else {
              const RangeRef& m = sheet.merges[*mi];
              auto& pm = merge_cache[*mi];
              if (!pm) pm = page_merge(sheet, *RangeRef::intersection(m, *used));
              if (pm->written && pm->anchor == CellRef{r, c}) {
                row_cells.push_back(
                    page_cell(workbook, sheet, sheet_index, c, m.start.row, m.start.col, &*pm, cache, nullptr));
                if (fixed && m.end.col > c1) {
                  double width = 0;
                  for (std::uint32_t mc = c;; ++mc) {
                    if (col_shown(sheet, mc)) width += room.col_px(mc);
                    if (mc == m.end.col) break;
                  }
                  row_cells.back().merged_box = std::max(0.0, width - kCellPadding);
                }
              }
            }
            if (!row_cells.empty() && row_cells.back().col == c) row_bytes += row_cells.back().text.size() + 64;
            if (out.size() + row_bytes > kPageMaxBytes) return std::unexpected(page_too_large(r));
          }
          if (c == c1) break;
        }
        write_page_row(out, room, row_cells, sheet.right_to_left);
        if (out.size() > kPageMaxBytes) return std::unexpected(page_too_large(r));
        out += "</tr>";
      }
      if (r == r1) break;
    }
  }
  out += "</table>";

  if (fixed) {
    const double origin_x = used ? sheet.col_left(used->start.col) : 0.0;
    const double origin_y = used ? sheet.row_top(used->start.row) : 0.0;
    for (const auto& img : sheet.images) {
      const auto bytes = img.bytes();
      // A picture linked by its address alone has no bytes to show: the
      // page shows none rather than a broken image (nor fetches the address).
      if (bytes.empty()) continue;
      out += "<img src=\"data:";
      append_escaped(out, img.mime);
      out += ";base64,";
      out += quarn_model::b64::encode(bytes);
      out += "\" alt=\"";
      append_escaped(out, img.alt);
      out += "\" style=\"";
      out += position_style(sheet, img.anchor, origin_x, origin_y, col_scale);
      out += "\">";
    }
    for (const auto& chart : sheet.charts) {
      if (auto svg = chart_svg_for_page(workbook, sheet_index, chart,
                                        position_style(sheet, chart.anchor, origin_x, origin_y, col_scale)))
        out += *svg;
    }
    out += "</div>";
  }
  out += "</body></html>";
  if (out.size() > kPageMaxBytes) return std::unexpected(page_too_large(std::nullopt));
  return out;
}

std::string chart_sheet_html(const Workbook& workbook, const quarn_xlsx::passthrough::ChartSheet& chart_sheet) {
  std::string out = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  append_escaped(out, chart_sheet.name);
  out += "</title></head><body style=\"margin:0\">";
  if (chart_sheet.chart) {
    // The size of its printed page inside the margins, at 100%: a pixel is
    // three quarters of a point.
    const pagination::SheetLayout frame = pagination::page_frame(chart_sheet.print);
    const float* m = frame.margins;
    const auto pixels = [](float pt) { return static_cast<float>(std::round(std::max(pt, 36.0f) / 0.75 * 100) / 100); };
    quarn_model::features::Chart chart = *chart_sheet.chart;
    chart.anchor.width = pixels(frame.page_width - m[0] - m[1]);
    chart.anchor.height = pixels(frame.page_height - m[2] - m[3]);
    if (auto svg = chart_svg_for_page(workbook, 0, chart, "display:block")) out += *svg;
  }
  out += "</body></html>";
  return out;
}

// ---- cell formatting ------------------------------------------------------

namespace {

std::string css_of(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col, CellDir dir,
                   const quarn_model::style::Style& style) {
  std::string css;
  if (style.font.bold) css += "font-weight:bold;";
  if (style.font.italic) css += "font-style:italic;";
  if (!style.font.color.is_auto())
    if (auto hex = style.font.color.hex(workbook.theme)) css += "color:" + *hex + ";";
  if (style.fill.pattern != PatternType::None && !style.fill.fg.is_auto())
    if (auto hex = style.fill.fg.hex(workbook.theme)) css += "background:" + *hex + ";";
  const std::string_view align = align_of(sheet, row, col, dir, style);
  if (!align.empty()) fmt::format_to(std::back_inserter(css), "text-align:{};", align);
  return css;
}

std::string_view align_of(const Sheet& sheet, std::uint32_t row, std::uint32_t col, CellDir dir,
                          const quarn_model::style::Style& style) {
  switch (style.align.h) {
    case HAlign::Left: return "left";
    case HAlign::Center: return "center";
    case HAlign::Right: return "right";
    default:
      if (sheet.value(row, col).is_number()) return sheet.right_to_left ? "left" : "right";
      if (dir != CellDir::Auto) return "left";
      return {};
  }
}

}  // namespace

std::string html_cell_css(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col,
                          CellDir dir) {
  return css_of(workbook, sheet, row, col, dir, workbook.styles.get(sheet.style_id(row, col)));
}

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string iso(const DateTimeParts& parts, bool date, bool time) {
  std::string out;
  const bool want_date = date || !time;
  if (want_date) {
    // The year zero-padded to four digits; the sign of a year before 1 comes
    // first ("-0001").
    if (parts.year < 0)
      fmt::format_to(std::back_inserter(out), "-{:04}", -static_cast<std::int64_t>(parts.year));
    else fmt::format_to(std::back_inserter(out), "{:04}", parts.year);
    fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", parts.month, parts.day);
  }
  if (want_date && time) out += 'T';
  if (time) {
    fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", parts.hour, parts.minute, parts.second);
    if (parts.millis != 0) fmt::format_to(std::back_inserter(out), ".{:03}", parts.millis);
  }
  return out;
}

// ---- the clipboard table --------------------------------------------------

bool ClipboardHtml::write_str(std::string_view text) {
  if (text.size() > kCap - text_.size()) return false;
  text_.append(text);
  return true;
}

bool ClipboardHtml::write_char(char32_t c) {
  std::string bytes;
  quarn_core::unicode::append_utf8(bytes, c);
  return write_str(bytes);
}

namespace {

// The text of a clipboard cell: line breaks (LF, CR LF, lone CR) as "<br>",
// the four special characters as entities, everything else as it is.
bool write_clip_text(ClipboardHtml& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view rep;
    std::size_t skip = 1;
    switch (text[i]) {
      case '\n': rep = "<br>"; break;
      case '\r':
        rep = "<br>";
        if (i + 1 < text.size() && text[i + 1] == '\n') skip = 2;
        break;
      default:
        rep = entity(text[i]);
        if (rep.empty()) continue;
        break;
    }
    if (!out.write_str(text.substr(run, i - run)) || !out.write_str(rep)) return false;
    i += skip - 1;
    run = i + 1;
  }
  return out.write_str(text.substr(run));
}

bool write_clip_cell(ClipboardHtml& out, const Workbook& workbook, const Sheet& sheet, std::uint32_t row,
                     std::uint32_t col, std::optional<Spans> spans) {
  const std::string text = display::cell_text(workbook, sheet, row, col);
  const CellDir dir = CellDir::of(sheet, row, col, text);
  std::string head;
  append_td(head, "border:1px solid #d4d4d4;padding:2px 4px;white-space:pre-wrap;",
            html_cell_css(workbook, sheet, row, col, dir), dir, spans);
  return out.write_str(head) && write_clip_text(out, text) && out.write_str("</td>");
}

}  // namespace

std::optional<std::string> range_html(const Workbook& workbook, std::size_t sheet_index, const RangeRef& range,
                                      std::string_view text) {
  if (text.size() > kClipMaxText) return std::nullopt;
  const Sheet* sheet_ptr = workbook.sheet(sheet_index);
  if (!sheet_ptr) return std::nullopt;
  const Sheet& sheet = *sheet_ptr;
  const RangeRef block = display::clipboard_range(range);
  if (block.is_inverted() || block.cell_count() > kClipMaxCells) return std::nullopt;

  ClipboardHtml out;
  std::string start = "<table";
  if (sheet.right_to_left) start += " dir=\"rtl\"";
  start += " style=\"border-collapse:collapse;";
  start += kFontFamily;
  start += "\">";
  if (!out.write_str(start)) return std::nullopt;

  RowMerges merges(sheet.merges);
  // Per merged area: its part inside the block and the row it shows at.
  struct ClipMerge {
    std::optional<RangeRef> clipped;
    std::uint32_t anchor_row = 0;
  };
  std::vector<std::optional<ClipMerge>> merge_cache(sheet.merges.size());
  for (std::uint32_t r = block.start.row;; ++r) {
    if (!sheet.is_row_hidden(r)) {
      if (!out.write_str("<tr>")) return std::nullopt;
      merges.at_row(r);
      for (std::uint32_t c = block.start.col;; ++c) {
        const std::optional<std::size_t> mi = merges.find(c);
        if (!mi) {
          if (!write_clip_cell(out, workbook, sheet, r, c, std::nullopt)) return std::nullopt;
        } else {
          auto& cm = merge_cache[*mi];
          if (!cm) {
            // The area shows at its first visible row within the block; the
            // current row is visible and inside it, so there is one.
            cm = ClipMerge{RangeRef::intersection(sheet.merges[*mi], block), 0};
            cm->anchor_row = cm->clipped->start.row;
            while (sheet.is_row_hidden(cm->anchor_row)) ++cm->anchor_row;
          }
          const RangeRef* clipped = &*cm->clipped;
          const std::uint32_t anchor_row = cm->anchor_row;
          if (r == anchor_row && c == clipped->start.col) {
            std::uint64_t rows = 0;
            for (std::uint32_t rr = anchor_row;; ++rr) {
              if (!sheet.is_row_hidden(rr)) ++rows;
              if (rr == clipped->end.row) break;
            }
            if (!write_clip_cell(out, workbook, sheet, r, c, Spans{rows, clipped->width()})) return std::nullopt;
          }
        }
        if (c == block.end.col) break;
      }
      if (!out.write_str("</tr>")) return std::nullopt;
    }
    if (r == block.end.row) break;
  }
  if (!out.write_str("</table>")) return std::nullopt;
  return std::move(out).take();
}

}  // namespace quarn_engine::io
