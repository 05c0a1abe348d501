#pragma once
// How a number's text is fitted to its column, as the sheet fits it, for the
// printed page and the web page alike: a General number rounded to the
// digits that fit, any other too wide for its cell shown as "#" marks.
// Widths are measured as the sheet measures them: in the face the text is
// drawn in, scaled so that its digit is a whole number of pixels (Calibri's
// 7.4 pixels at 11 points count as 7), since the sheet's columns are counted
// in such digits.
//
//   const number_fit::Measure m(typeface, 11);        // in points at 11 points
//   std::string t = number_fit::general(1234.5, m, 30);  // "1234.5", or fewer digits

#include <string>
#include <string_view>

#include "pdf/font.h"

namespace quarn_engine::number_fit {

class Measure {
 public:
  // `size` in points; `scale` multiplies the size drawn (a print scale).
  Measure(quarn_pdf::font::Typeface face, float size, float scale = 1);
  // The text's width in points at the drawn size, as the sheet counts it.
  float width(std::string_view text) const;

 private:
  quarn_pdf::font::Typeface face_;
  float size_ = 11, fit_ = 1;
};

// A General number in `room` points: the most digits that fit, at most 11,
// or "#" marks when no rounding fits.
std::string general(double value, const Measure& measure, float room);
// The "#" marks that fill `room` points, at least one.
std::string marks(const Measure& measure, float room);

}  // namespace quarn_engine::number_fit
