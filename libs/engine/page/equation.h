#pragma once
// An equation's layout drawn into its box on a PDF page with the standard
// fonts: letters and digits in the face's Times, Helvetica or Courier font,
// symbols in Symbol, rules as filled rectangles, outlines as polylines or
// filled polygons, and a boxed "?" for a character no standard font shows.

#include "math/layout.h"
#include "pdf/document.h"

namespace quarn_engine::page::equation {

// Fitted inside the box less `inset` on every side and centred in the
// whole box; nothing when it does not fit.
void draw_pdf(quarn_pdf::Page& page, const quarn_math::MathList& layout, float x, float y, float width, float height,
              float inset, quarn_pdf::Rgb colour);

}  // namespace quarn_engine::page::equation
