#pragma once
// The drawing primitives a chart is laid out into, in points of the chart
// box (origin top-left, y down), painted in list order; the context every
// chart kind draws through; and the clean-up that keeps the list finite and
// inside the box. Text widths come from the host through Measure.
//
//   render::Canvas ctx{prims, measure};
//   ctx.text(10, 10, ctx.fit(title, 14, 200), 14, color, TextAnchor::Start, TextBaseline::Top);
//   render::finalize(prims, 400, 300);

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chart/resolve.h"

namespace quarn_chart {

struct Stroke {
  Rgba color;
  float width = 0.75f;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

enum class TextAnchor : std::uint8_t { Start, Middle, End };
enum class TextBaseline : std::uint8_t { Top, Middle, Bottom };

using Point = std::array<float, 2>;

namespace prim {
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  float radius = 0;
  std::optional<Rgba> fill;  // with a gradient or pattern: its flat colour, for a page that cannot draw one
  std::optional<Stroke> stroke;
  std::optional<Gradient> gradient = std::nullopt;
  std::optional<Pattern> pattern = std::nullopt;
  friend bool operator==(const Rect&, const Rect&) = default;
};
struct Polyline {
  std::vector<Point> points;
  Rgba color;
  float width = 1;
  bool dashed = false;
  friend bool operator==(const Polyline&, const Polyline&) = default;
};
struct Polygon {
  std::vector<Point> points;
  Rgba fill;
  std::optional<Stroke> stroke;
  std::optional<Gradient> gradient = std::nullopt;
  std::optional<Pattern> pattern = std::nullopt;
  friend bool operator==(const Polygon&, const Polygon&) = default;
};
// Angles in radians, 0 at 12 o'clock, growing clockwise.
struct Wedge {
  float cx = 0, cy = 0, r = 0, inner = 0, start = 0, end = 0;
  Rgba fill;
  std::optional<Stroke> stroke;
  std::optional<Gradient> gradient = std::nullopt;
  std::optional<Pattern> pattern = std::nullopt;
  friend bool operator==(const Wedge&, const Wedge&) = default;
};
struct Circle {
  float cx = 0, cy = 0, r = 0;
  std::optional<Rgba> fill;
  std::optional<Stroke> stroke;
  friend bool operator==(const Circle&, const Circle&) = default;
};
struct Text {
  std::string text;  // never empty
  float x = 0, y = 0, size = 10;
  Rgba color;
  float rotation = 0;  // radians about (x, y), clockwise on screen
  bool bold = false;
  TextAnchor anchor = TextAnchor::Start;
  TextBaseline baseline = TextBaseline::Top;
  friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace prim

using Prim = std::variant<prim::Rect, prim::Polyline, prim::Polygon, prim::Wedge, prim::Circle, prim::Text>;

// The host's text measure: the width in points of a text set at `size`.
class Measure {
 public:
  virtual ~Measure();
  virtual float text_width(std::string_view text, float size, bool bold) const = 0;
};

namespace render {

inline constexpr std::size_t kMaxFitChars = 400;
inline constexpr float kMaxStroke = 50;
inline constexpr float kMinLine = 0.1f;
inline constexpr float kMinText = 1, kMaxText = 200;
inline constexpr double kMaxMagnitude = 1e300;

struct Canvas {
  std::vector<Prim>& prims;
  const Measure& measure;

  // The regular-face width; not finite or negative counts as 0.
  float tw(std::string_view text, float size) const;
  // The text, or its longest prefix with "…" that fits in `max`; empty
  // when not even one character does.
  std::string fit(std::string_view text, float size, float max) const;
  void line(std::vector<Point> points, Rgba color, float width);
  void rect(float x, float y, float w, float h, Rgba fill, std::optional<Stroke> stroke);
  void text(float x, float y, std::string text, float size, Rgba color, TextAnchor anchor, TextBaseline baseline);
  void hline(float x1, float x2, float y, Rgba color, float width);
  void vline(float x, float y1, float y2, Rgba color, float width);
};

// The chart laid out for a box of width × height points: background,
// title, legend, then the kind's drawing, cleaned by finalize. Empty for a
// size that is not finite or outside 1..10,000,000.
std::vector<Prim> render(const quarn_model::features::Chart& chart, const ChartData& data, float width, float height,
                         const Measure& measure);

// A capped copy of the data: 255 series, 100,000 values per list, 3 levels,
// 16 trendlines; values clamped to ±1e300, non-finite ones gaps.
ChartData sanitize(const ChartData& data);
Values sanitize_vals(const Values& values);
// Drops what is not finite, empty or outside, and clips the rest to the box.
void finalize(std::vector<Prim>& prims, float width, float height);
// Present only with a finite width above 0, capped at 50.
std::optional<Stroke> clamp_stroke(const std::optional<Stroke>& stroke);

}  // namespace render
}  // namespace quarn_chart
