#pragma once
// The colour a chart gives a series (or a point of a pie) that has none of
// its own, as the chart's style number assigns it. Styles run from 1 to 48
// in rows of eight: the first of each row is greyscale, the second cycles
// the theme's six accents, the other six are shades of one accent (accent
// 1 to 6). A series takes its place in that scheme by its index (the
// number its file gave it, which need not be its position), and the
// shades spread over as many places as the chart's series take up, from
// darker to lighter with the plain colour in the middle.
//
//   default_series_rgb(theme, 2, 7, 14)   // accent 2, a round of six plain
//   default_series_rgb(theme, 5, 0, 3)    // accent 3 darkened: the first of three shades

#include <cstddef>
#include <cstdint>

#include "model/style/color.h"
#include "model/style/theme.h"

namespace quarn_model::features {

struct Chart;
struct Series;

// The style a chart without one takes, and what a number outside 1 to 48
// (0, or what a later file version wrote) stands for.
inline constexpr std::uint32_t kDefaultChartStyle = 2;

// The colour of place `index` of `count` places (count at least index + 1)
// in the chart style `style`.
style::Rgb default_series_rgb(const style::Theme& theme, std::uint32_t style, std::size_t index, std::size_t count);

// The index a series is coloured by: the one its file gave it, else its
// position among the chart's series.
std::size_t series_index(const Series& series, std::size_t position);
// The places the chart's series take up: one past the highest index.
std::size_t series_places(const Chart& chart);

}  // namespace quarn_model::features
