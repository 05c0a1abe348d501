#pragma once
// Pictures on printed pages (PNG, JPEG, GIF, BMP and the rasters inside WMF
// and EMF metafiles), decoded once per rendering and reduced to 150
// dots per inch of their printed size (at most 4,000 pixels a side) before
// they are embedded: pictures placed in cells, and floating pictures, which
// a cache keeps across the pages they are cut over.

#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "engine/base/image.h"
#include "engine/page/draw.h"
#include "model/cell.h"
#include "model/features/picture.h"
#include "pdf/document.h"

namespace quarn_engine::page::pictures {

using Pixels = image::Pixels;

// Decoded floating pictures by (sheet index, position in the sheet's list);
// a picture that could not be decoded is kept as none.
using PictureCache = std::map<std::pair<std::size_t, std::size_t>, std::optional<Pixels>>;

// The pixel size a printed side of `points` needs: 150 dots per inch, 1 to 4,000.
std::uint32_t target_side(float points);

// A picture in a cell: fitted inside the cell less 2 px a side, centred,
// proportions kept; a frame in its place when its bytes are too large or do
// not decode.
void draw_cell_picture(quarn_pdf::Page& page, const quarn_model::cell::CellPicture& picture, const draw::Rect& rect,
                       float pt_per_px);

// A floating picture stretched over its page rectangle; a frame when it
// could not be decoded (the slot stays none).
void draw_picture(quarn_pdf::Page& page, const quarn_model::Image& image, const draw::Rect& rect,
                  std::optional<Pixels>& slot, bool cached);

}  // namespace quarn_engine::page::pictures
