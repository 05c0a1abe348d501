/*
 * Works out the default colour of a series from the theme, the chart style and the series' place.
 * The style's column in its row of eight picks a base colour, and the place picks a shade of it.
 * The count from series_places exceeds the number series_index gives for each series of the chart,
 * which keeps the shades in range.
 */
#include "model/features/chart_colors.h"

#include <algorithm>
#include <array>
#include <vector>

#include "model/features/chart.h"

namespace quarn_model::features {

namespace {

using style::ColorTransform;

// Place k of c shades: none of one; otherwise evenly from darker to
// lighter, the middle one (of an odd count) plain.
std::vector<ColorTransform> shade(std::size_t k, std::size_t c) {
  if (c <= 1) return {};
  // For three shades s is -0.5, 0 and 0.5: LumMod 0.8, then plain, then LumMod 0.575 with LumOff
  // 0.425. The middle of an odd count divides equal numbers, so s is exactly 0 there.
  const double s = 2.0 * static_cast<double>(k + 1) / static_cast<double>(c + 1) - 1.0;  // in (-1, 1)
  if (s < 0) return {{ColorTransform::Kind::LumMod, 1.0 + 0.4 * s}};
  if (s > 0) return {{ColorTransform::Kind::LumMod, 1.0 - 0.85 * s}, {ColorTransform::Kind::LumOff, 0.85 * s}};
  return {};
}

style::Rgb theme_rgb(const style::Theme& theme, std::size_t slot) {
  return style::Color::theme(static_cast<std::uint8_t>(slot), 0).resolve(theme).value_or(style::Rgb{});
}

style::Rgb shaded(style::Rgb base, std::size_t k, std::size_t c) {
  const auto t = shade(k, c);
  return style::apply_transforms(base, t).rgb;
}

}  // namespace

style::Rgb default_series_rgb(const style::Theme& theme, std::uint32_t chart_style, std::size_t index,
                              std::size_t count) {
  // This must precede the subtraction below, where a style of 0 would wrap and land on scheme 7.
  if (chart_style < 1 || chart_style > 48) chart_style = kDefaultChartStyle;
  // Raising a count that is too small keeps the place below it, as shade() needs.
  count = std::max(count, index + 1);
  constexpr std::size_t kAccent1 = 4, kAccents = 6;
  switch (const std::uint32_t scheme = (chart_style - 1) % 8) {
    case 0: {
      // Three greys of the text colour, lightened, in rounds.
      static constexpr std::array<double, 3> kGreys = {0.39, 0.71, 0.52};
      const style::Rgb text = theme_rgb(theme, 1);
      const double g = kGreys[index % kGreys.size()];
      const std::array<ColorTransform, 2> grey = {
          ColorTransform{ColorTransform::Kind::LumMod, 1 - g}, ColorTransform{ColorTransform::Kind::LumOff, g}};
      return shaded(style::apply_transforms(text, grey).rgb, index / kGreys.size(),
                    (count + kGreys.size() - 1) / kGreys.size());
    }
    case 1:
      // Index 7 of 14 takes slot 5 in round 1 of 3, the middle and so plain shade.
      return shaded(theme_rgb(theme, kAccent1 + index % kAccents), index / kAccents,
                    (count + kAccents - 1) / kAccents);
    default:
      // Style 5 is scheme 4, hence slot 6, the third accent.
      return shaded(theme_rgb(theme, kAccent1 + scheme - 2), index, count);
  }
}

std::size_t series_index(const Series& series, std::size_t position) {
  return series.index ? *series.index : position;
}

std::size_t series_places(const Chart& chart) {
  std::size_t out = 0;
  // An index of 5 followed by a series without one gives 6 places; a chart without series gives 0.
  for (std::size_t i = 0; i < chart.series.size(); ++i) out = std::max(out, series_index(chart.series[i], i) + 1);
  return out;
}

}  // namespace quarn_model::features
