#pragma once
// Row heights and column widths in one place. The model keeps both in
// pixels at 96 per inch. Files hold row heights in points (BIFF8 in
// twentieths of a point) and column widths as a count of the default font's
// digit, 7 pixels wide, padding included (BIFF8 in 256ths of one); people
// give widths as characters that leave the 5 pixels of padding out.

namespace quarn_model::line_size {

// The tallest row, in points; the widest column, in characters.
inline constexpr double kMaxRowPoints = 409.5;
inline constexpr double kMaxWidthChars = 255;

// Pixels of a height in points, cut to the tallest row; 0 for none.
double points_to_pixels(double points);
// Points of a height in pixels, to two decimals (what a file stores).
double pixels_to_points(double pixels);

// Pixels of a file's column width (at most 255 digits), whole pixels down.
double width_to_pixels(double width);
// The file width for a pixel width: the two-decimal characters a person
// would see, padding added back, to 1/256 of a digit; where that does not
// read back to the same pixels, the smallest width that does. Pixels are
// rounded and held to 0..1790 first.
double pixels_to_width(float pixels);
// The default column width from a file's base width in characters: the
// padded width rounded up to a multiple of 8 pixels.
double base_width_pixels(double base);

// Pixels of a width given in characters: 7 a character and 5 of padding;
// below one character, 12 a character.
float chars_to_pixels(double chars);
// The characters shown for a pixel width, to two decimals: the inverse of
// `chars_to_pixels`.
double pixels_to_chars(double pixels);

}  // namespace quarn_model::line_size
