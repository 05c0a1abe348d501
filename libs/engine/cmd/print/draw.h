#pragma once
// Blocks of cells drawn onto a PDF page: gridlines, fills, borders, the
// cells' display texts in the standard font nearest their own, web links,
// and the row and column heading strips.

#include <cstdint>

#include "engine/cmd/print/layout.h"
#include "pdf/document.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::print::draw {

// Rows × columns of one sheet placed with their top-left cell at (x, y) on
// a page, `s` points per pixel.
struct Block {
  Band rows, cols;
  float x = 0, y = 0, s = 0.75f;
};

Block make_block(const Band& rows, const Band& cols, float x, float y, float s);
void draw_block(quarn_pdf::Page& page, const quarn_model::workbook::Workbook& wb, const quarn_model::sheet::Sheet& sheet,
                const Block& block, bool gridlines);
// Cells linking to the web or mail get a link over the cell.
void draw_block_links(quarn_pdf::Page& page, const quarn_model::sheet::Sheet& sheet, const Block& block);
// The column letters above the block (when it is in the first row run) and
// the row numbers left of it (when it is in the first column run).
void draw_headings(quarn_pdf::Page& page, const quarn_model::sheet::Sheet& sheet, const Block& block, bool first_row_run,
                   bool first_col_run, float x0, float y0, float hc, float hr);

}  // namespace quarn_engine::cmd::print::draw
