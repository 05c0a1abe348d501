#pragma once
// The drawing part of a sheet: one two-cell anchor per picture, chart frame,
// slicer frame or shape, placed on the sheet's grid, with pictures and charts referring
// to their parts through the drawing's relationships.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/features/anchor.h"
#include "model/features/chart.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/style/theme.h"

namespace quarn_xlsx::drawing {

inline constexpr std::string_view kXdrNs = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
inline constexpr std::string_view kANs = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// One object of the drawing, in drawing order; exactly one pointer is set.
struct Obj {
  const quarn_model::features::Image* image = nullptr;
  const quarn_model::features::Chart* chart = nullptr;
  const quarn_model::features::Shape* shape = nullptr;
  std::string rel_id;  // pictures and charts
  std::string link_id;  // pictures and shapes with a link: its relationship
  std::string source_id;  // pictures linked to an address: its relationship
};
// A slicer's frame after the objects: its anchor and the name its slicer
// part gives it.
struct SlicerFrame {
  const quarn_model::features::Anchor* anchor = nullptr;
  std::string_view name;
};

// The anchor's start tag with its from and to markers (every object is
// written as a two-cell anchor; the mode goes in editAs).
// An anchor of its form: one cell and its size, an absolute place and
// size, or two cells (with how it follows them) computed with the sheet's
// column widths and row heights; anchor_close ends it.
std::string anchor_open(const quarn_model::sheet::Sheet& sheet, const quarn_model::features::Anchor& anchor);
std::string_view anchor_close(const quarn_model::features::Anchor& anchor);
// `<{tag}><a:off x="0" y="0"/><a:ext cx cy/></{tag}>` from the anchor's size.
std::string xfrm(const quarn_model::features::Anchor& anchor, std::string_view tag);
// An a:srgbClr of the colour under the theme; empty for Auto.
std::string srgb(const quarn_model::style::Color& color, const quarn_model::style::Theme& theme);

std::string write_drawing(const quarn_model::sheet::Sheet& sheet, const quarn_model::style::Theme& theme,
                          std::span<const Obj> objects, std::span<const SlicerFrame> slicers = {});

// The file extension of a picture: from its MIME type, else its leading
// bytes, else "png".
std::string_view image_ext(std::string_view mime, std::span<const std::uint8_t> bytes);
// The content type of a picture extension ("image/png" for unknown ones).
std::string_view image_content_type(std::string_view extension);
// The MIME type of a picture part from its name's extension, in any case
// and with the common aliases ("JPG", "tif"); "application/octet-stream"
// for any other.
std::string_view image_mime(std::string_view part_name);

}  // namespace quarn_xlsx::drawing
