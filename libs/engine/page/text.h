#pragma once
// A cell's value as PDF text inside its rectangle: the text shown, its
// typeface (a standard font or the face standing for the cell's font),
// size and colour, wrapped, aligned, indented, rotated or stacked, numbers
// too wide for the cell as "#" marks, and text spilling over empty
// neighbours as far as the block goes. Wrapped text breaks into the lines
// of text_width::wrap_lines (engine/text_width.h).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "engine/page/draw.h"
#include "pdf/document.h"

namespace quarn_engine::page::text {

// One cell handed over by the block drawing.
struct CellText {
  std::uint32_t row = 0, col = 0;
  const draw::Look* look = nullptr;
  draw::Rect rect;     // the merged area's when `merged`
  bool merged = false;
  std::span<const quarn_core::RangeRef> merges;  // the block's merged areas
  float block_left = 0, block_right = 0;          // text never reaches past these
};

void draw_text(quarn_pdf::Page& page, const draw::Block& block, const CellText& cell);

}  // namespace quarn_engine::page::text
