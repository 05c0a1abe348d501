#pragma once
// A sheet's floating content drawn in place on a printed page, cut to the
// page's own block of cells: sparklines, pictures, shapes with their text,
// text boxes, equations and charts. Charts and sparklines come from the
// same primitives the SVG writer draws.

#include <cstddef>
#include <span>

#include "chart/render.h"
#include "engine/page/draw.h"
#include "engine/page/pictures.h"
#include "pdf/document.h"
#include "xlsx/passthrough/vml.h"

namespace quarn_engine::page::objects {

// Where a list of primitives lands: a point (px, py) goes to
// (x + scale × px, y + scale × py).
struct Xf {
  float x = 0, y = 0, scale = 1;
  quarn_pdf::Point pt(float px, float py) const { return {x + scale * px, y + scale * py}; }
};

// Every object that overlaps the block, in the order sparklines, pictures,
// shapes, charts.
void draw_objects(quarn_pdf::Page& page, const draw::Workbook& wb, std::size_t sheet_index, const draw::Sheet& sheet,
                  const draw::Block& block, pictures::PictureCache& cache);
using quarn_xlsx::passthrough::read::VmlCheckBox;

// The form-control check boxes that meet the block, as the sheet shows
// them: a box at the control's left, ticked when checked (a grey square
// when mixed), and the label beside it, cut to the control.
void draw_check_boxes(quarn_pdf::Page& page, const draw::Sheet& sheet, std::span<const VmlCheckBox> boxes,
                      const draw::Block& block);
// A chart laid out for `box` (points) at `pt_per_px` points a pixel, its
// references read from sheet `sheet_index` where they name none.
void draw_chart(quarn_pdf::Page& page, const draw::Workbook& wb, std::size_t sheet_index,
                const quarn_model::features::Chart& chart, const draw::Rect& box, float pt_per_px);
// The primitives in list order, colours flattened against the white page.
void draw_prims(quarn_pdf::Page& page, std::span<const quarn_chart::Prim> prims, const Xf& xf);

}  // namespace quarn_engine::page::objects
