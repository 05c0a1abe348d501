#pragma once
// Blocks of cells drawn onto a PDF page: gridlines, fills and data bars,
// borders, each cell's contents (text, checkbox or picture), the row and
// column heading strips, and hyperlinks: web links at once, links to places
// in the workbook kept until every page exists.
//
// Sheet sizes are pixels at 100% zoom, page positions points from the top
// left; a pixel is `pt_per_px` points (0.75 × the print scale).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/addr.h"
#include "engine/base/cf.h"
#include "engine/page/pagination.h"
#include "model/style/style.h"
#include "pdf/document.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::page::draw {

using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;
using quarn_pdf::Rgb;

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

// A rectangle of cells placed on a page: the page position of every column
// and row edge (one more than the lines; only the start edge when the last
// index is below the first). A right-to-left sheet's block is mirrored: its
// first column is at the right, and the column edges run leftwards.
struct Block {
  std::vector<float> xs, ys;
  bool mirrored = false;
  const Workbook* workbook = nullptr;
  const Sheet* sheet = nullptr;
  std::size_t sheet_index = 0;
  std::uint32_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;
  float pt_per_px = 0.75f, scale = 1;
  float col_scale = 1;  // printed pixels a sheet pixel across (SheetLayout::col_scale)

  // Points a sheet pixel across.
  float col_pt() const { return pt_per_px * col_scale; }

  // Any range of the sheet, also one reaching outside the block.
  Rect rect(const quarn_core::RangeRef& range) const;
  float left() const { return xs.empty() ? 0 : mirrored ? xs.back() : xs.front(); }
  float top() const { return ys.empty() ? 0 : ys.front(); }
  float width() const { return xs.empty() ? 0 : mirrored ? xs.front() - xs.back() : xs.back() - xs.front(); }
  float height() const { return ys.empty() ? 0 : ys.back() - ys.front(); }
  // The page position of a column's (row's) left (top) edge, beyond the
  // block's lists computed from the sheet.
  float col_edge(std::uint32_t col) const;
  float row_edge(std::uint32_t row) const;
};

// Everything about a cell that drawing needs besides its value: the style
// with any conditional look folded in, that look, and the background.
struct Look {
  quarn_model::style::Style style;
  std::optional<cf::CfLook> cf;
  std::optional<Rgb> fill;
};

// Where a block of cells was printed.
struct PrintedBlock {
  std::size_t page = 0, sheet = 0;
  std::uint32_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;
  float x = 0, y = 0, pt_per_px = 0.75f;
  float col_scale = 1;
  // A mirrored block runs from its right edge, `width` from `x`.
  bool mirrored = false;
  float width = 0;
};

// A link to a place in the workbook, waiting until every page exists:
// `link` is its page's go-to link number (quarn_pdf::Page::link_later).
struct PendingPdfLink {
  std::string target;
  std::size_t link = 0, sheet = 0;
};

// `x` is the block's left edge on the page, also when it is mirrored.
Block make_block(const Workbook& wb, std::size_t sheet_index, const Sheet& sheet, std::uint32_t first_row,
                 std::uint32_t last_row, std::uint32_t first_col, std::uint32_t last_col, float x, float y,
                 const pagination::SheetLayout& layout);
Look cell_look(const Workbook& wb, std::size_t sheet_index, const Sheet& sheet, std::uint32_t row, std::uint32_t col,
               cf::CfCache* cache);
// None for an automatic colour.
std::optional<Rgb> rgb_of(const quarn_model::style::Color& color, const Workbook& wb);
// Gridlines, then backgrounds and data bars, then borders, then contents,
// all clipped to the block.
void draw_block(quarn_pdf::Page& page, const Block& block, bool gridlines, cf::CfCache* cache);
// A gradient fill over the rectangle: bands of its colours across its
// direction, or rings in to its inner rectangle.
void draw_gradient(quarn_pdf::Page& page, const Rect& rect, const quarn_model::style::Gradient& gradient,
                   const Workbook& wb);
void draw_border(quarn_pdf::Page& page, const quarn_model::style::BorderLine& line, const Workbook& wb, float x1,
                 float y1, float x2, float y2, float pt_per_px);
// Column letters above the block and row numbers left of it, in strips of
// the given sizes; the caller asks for each only on the page's first run.
void draw_headings(quarn_pdf::Page& page, const Block& block, bool letters, bool numbers, float strip_left,
                   float strip_top, float strip_width, float strip_height);
// Web links of the block's cells at once; links to places appended to `pending`.
void draw_block_links(quarn_pdf::Page& page, const Block& block, std::vector<PendingPdfLink>& pending);
// Where the cell a link target names was first printed: page index and
// the cell's top-left corner; none when it names no printed cell.
std::optional<std::tuple<std::size_t, float, float>> printed_target(const Workbook& wb,
                                                                    std::span<const PrintedBlock> printed,
                                                                    std::size_t own_sheet, std::string_view target);

}  // namespace quarn_engine::page::draw
