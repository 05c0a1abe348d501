/*
 * Turns a column's room in points into a count of digits or marks, using widths corrected so that
 * a digit takes whole pixels. A Measure settles that correction when it is built; general and
 * marks then divide the room by its width of one character.
 */
#include "engine/base/number_fit.h"

#include <algorithm>
#include <cmath>

#include "numfmt/decimal.h"

namespace quarn_engine::number_fit {

namespace {

constexpr std::size_t kMaxMarks = 255;
constexpr std::size_t kMaxDigits = 11;

}  // namespace

Measure::Measure(quarn_pdf::font::Typeface face, float size, float scale)
    : face_(face), size_(std::clamp(size, 1.0f, 409.0f) * scale) {
  // Cells repeat their fonts: the last one asked is kept.
  thread_local quarn_pdf::font::Typeface last_face{quarn_pdf::Font::Symbol};
  // The scale is not part of the key because the factor is worked out at 100%.
  thread_local float last_size = 0, last_fit = 1;
  if (face.standard == last_face.standard && face.face == last_face.face && size == last_size) {
    fit_ = last_fit;
    return;
  }
  // The digit at 100%, in pixels, and the whole pixels the sheet gives it.
  float digit = 0;
  for (char32_t c = U'0'; c <= U'9'; ++c) digit = std::max<float>(digit, quarn_pdf::font::char_width(face, c));
  const float px = digit * std::clamp(size, 1.0f, 409.0f) / 1000 * 4 / 3;
  // Below one pixel the factor stays 1; rounding could make it 0, and every width with it.
  if (px >= 1) fit_ = std::round(px) / px;
  last_face = face;
  last_size = size;
  last_fit = fit_;
}

float Measure::width(std::string_view text) const { return quarn_pdf::font::text_width(face_, size_, text) * fit_; }

std::string general(double value, const Measure& measure, float room) {
  // 30 points of room and a digit of 5.25 points give n = 5. The 0.1 floor keeps the division
  // finite.
  const auto n = static_cast<std::size_t>(std::max(1.0f, std::floor(room / std::max(0.1f, measure.width("0")))));
  const auto fit = quarn_numfmt::decimal::format_general_fit(value, std::min(n, kMaxDigits));
  return fit ? *fit : std::string(std::min(n, kMaxMarks), '#');
}

std::string marks(const Measure& measure, float room) {
  const auto k = static_cast<std::size_t>(std::max(1.0f, std::floor(room / std::max(0.1f, measure.width("#")))));
  return std::string(std::min(k, kMaxMarks), '#');
}

}  // namespace quarn_engine::number_fit
