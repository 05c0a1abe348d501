#pragma once
// The drawing part of a worksheet (root xdr:wsDr): pictures, chart frames,
// shapes, text boxes, equations and ink strokes placed by cell anchors. The
// reader turns each anchored object into a model record, converting the
// anchor with the sheet's column widths and row heights; what it cannot
// represent (groups, SmartArt, OLE objects, linked pictures, charts whose
// part is missing) is skipped with a warning.
//
//   drawing::read_drawing(ctx, "xl/drawings/drawing1.xml", sheet);

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/addr.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "xlsx/parts/read_context.h"
#include "xlsx/report.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::drawing {

// EMU per pixel at 100% zoom, and per point.
inline constexpr double kEmuPerPixel = 9525.0;
inline constexpr double kEmuPerPoint = 12700.0;

// Whether the sheet holds any object its drawing part carries.
inline bool has_objects(const quarn_model::sheet::Sheet& sheet) {
  return !sheet.images.empty() || !sheet.charts.empty() || !sheet.shapes.empty() || !sheet.slicers.empty();
}

// Adds the drawing's objects to the sheet's images, charts and shapes (ids
// from ctx.next_id). Only a damaged or oversized package fails it.
std::expected<void, IoError> read_drawing(read::ImportContext& ctx, std::string_view part, quarn_model::sheet::Sheet& sheet);

// An EMU length in pixels: clamped to ±10,000,000 pixels, then anything not
// above 0 is 0.
float emu_px(double emu);
// An xdr:from or xdr:to marker: the cell (clamped to the grid) and the
// offsets in pixels.
std::tuple<quarn_core::CellRef, float, float> marker(const xml::El& marker);

// The colour of a fill element's srgbClr, sysClr or schemeClr child, with
// its transforms (lumMod, shade, …) applied. A theme colour stays one where
// a tint says what the transforms do; otherwise it is resolved under
// `theme` (left untransformed without one).
std::optional<quarn_model::style::Color> dml_color(const xml::El& fill,
                                                   const quarn_model::style::Theme* theme = nullptr);
// The first run colour at most 12 levels below `element`.
std::optional<quarn_model::style::Color> first_run_color(const xml::El& element, int depth,
                                                         const quarn_model::style::Theme* theme = nullptr);
// One text per `p` child: the first `t` of each of its `r` children.
std::vector<std::string> paragraph_texts(const xml::El& body);
// The paragraph texts joined with line feeds.
std::string body_text(const xml::El& body);
// The text format of a shape's text body.
quarn_model::features::ShapeFormat read_text_format(const xml::El& tx_body,
                                                    const quarn_model::style::Theme* theme = nullptr);

}  // namespace quarn_xlsx::drawing
