#pragma once
// The charts of a sheet drawn in place on a printed page, from the same
// primitives the SVG writer draws, clipped to the page's own cells.

#include <cstddef>

#include "engine/cmd/print/draw.h"
#include "pdf/document.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::print::objects {

// Every chart whose box meets the block, placed as its anchor places it
// relative to the block's top-left cell.
void draw_objects(quarn_pdf::Page& page, const quarn_model::workbook::Workbook& wb, std::size_t sheet,
                  const draw::Block& block);

}  // namespace quarn_engine::cmd::print::objects
