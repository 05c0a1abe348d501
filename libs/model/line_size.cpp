#include "model/line_size.h"

#include <algorithm>
#include <cmath>

namespace quarn_model::line_size {

namespace {

// The widest column a file width is written for, in pixels.
constexpr float kMaxWrittenPixels = 1790;

}  // namespace

double points_to_pixels(double points) {
  if (points <= 0) return 0;
  return std::min(points, kMaxRowPoints) * 4.0 / 3.0;
}

double pixels_to_points(double pixels) { return std::round(std::fmax(pixels, 0.0) * 0.75 * 100) / 100; }

double width_to_pixels(double width) {
  return std::trunc(((std::min(width, kMaxWidthChars) * 256.0 + 18.0) * 0.00390625) * 7.0);
}

double pixels_to_width(float pixels) {
  const double m = std::fmin(std::round(std::fmax(pixels, 0.0f)), kMaxWrittenPixels);
  // Up to 12 pixels the characters stay unrounded: the two decimals of
  // `pixels_to_chars` would write another width for 11 pixels (1.6328125
  // for 1.62890625, which reads back as the same 11 pixels).
  const double chars = m > 12 ? pixels_to_chars(m) : m / 12;
  double width = std::trunc((chars * 7 + 5) / 7 * 256) * 0.00390625;
  const double back = std::isfinite(width) && width > 0 ? width_to_pixels(width) : 0;
  if (back != m) width = std::max(0.0, std::ceil(m * 256 / 7 - 18)) * 0.00390625;
  return width;
}

double base_width_pixels(double base) {
  return std::ceil((std::clamp(base, 0.0, kMaxWidthChars) * 7 + 5) * 0.125) * 8;
}

float chars_to_pixels(double chars) {
  if (chars == 0) return 0;
  return static_cast<float>(chars < 1 ? std::round(chars * 12) : std::round(chars * 7 + 5));
}

double pixels_to_chars(double pixels) {
  if (pixels <= 12) return std::round(pixels / 12 * 100) / 100;
  return std::trunc((pixels - 5) / 7 * 100 + 0.5) / 100;
}

}  // namespace quarn_model::line_size
