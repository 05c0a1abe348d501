#include "model/line_size.h"

#include <gtest/gtest.h>

namespace line_size_test {
namespace {

namespace line_size = quarn_model::line_size;

// Every pixel width up to the widest column reads back from the width a
// file is given and from the characters a person is shown.
TEST(LineSize, WidthsReadBackToTheirPixels) {
  for (int px = 0; px <= 1785; ++px) {
    EXPECT_EQ(line_size::width_to_pixels(line_size::pixels_to_width(static_cast<float>(px))), px) << px;
    EXPECT_EQ(line_size::chars_to_pixels(line_size::pixels_to_chars(px)), px) << px;
  }
  // Past 255 characters a file holds the widest column.
  EXPECT_EQ(line_size::width_to_pixels(line_size::pixels_to_width(1790)), 1785);
  EXPECT_EQ(line_size::width_to_pixels(300), 1785);
  // Below 12 pixels the file width comes from unrounded characters.
  EXPECT_DOUBLE_EQ(line_size::pixels_to_width(11), 1.62890625);
  EXPECT_DOUBLE_EQ(line_size::pixels_to_chars(11), 0.92);
  EXPECT_DOUBLE_EQ(line_size::pixels_to_chars(64), 8.43);
  // A base width rounds its padded pixels up to a multiple of 8.
  EXPECT_EQ(line_size::base_width_pixels(8), 64);
  EXPECT_EQ(line_size::base_width_pixels(-3), 8);
  EXPECT_EQ(line_size::base_width_pixels(1000), 1792);
}

TEST(LineSize, PointsAndPixels) {
  struct Case {
    double points, pixels;
  };
  for (const Case c : {Case{15, 20}, Case{409.5, 546}, Case{500, 546}, Case{0, 0}, Case{-1, 0}})
    EXPECT_DOUBLE_EQ(line_size::points_to_pixels(c.points), c.pixels) << c.points;
  EXPECT_DOUBLE_EQ(line_size::pixels_to_points(21), 15.75);
  EXPECT_DOUBLE_EQ(line_size::pixels_to_points(-4), 0);
}

}  // namespace
}  // namespace line_size_test
