#pragma once
// Equation layout: LaTeX source to a flat list of positioned glyphs,
// rectangles and outline paths in ems of the equation's base size, ready to
// be scaled and drawn. Coordinates run from the box's top-left corner, x to
// the right and y down; the baseline lies at y = height. The metrics are
// our own approximations of a Computer Modern-like face: the list is good
// for sizing an equation's frame and for drawing it plainly, not for
// typesetting to TeX's standard.
//
//   auto list = quarn_math::layout("\\frac{a}{b}");   // MathList or MathError
//   list->width, list->height + list->depth           // the box, in ems

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "math/limits.h"

namespace quarn_math {

inline constexpr std::size_t kMaxItems = 50'000;
inline constexpr float kMaxExtent = 10'000;  // ems
inline constexpr std::string_view kTooLarge = "This equation is too large to draw.";

using Rgb = std::array<std::uint8_t, 3>;

enum class Face : std::uint8_t { Regular, Italic, Bold, BoldItalic, Sans, SansBold, SansItalic, Mono, Size };
// A glyph's face; `size` (1 to 4) only for the big-delimiter faces.
struct GlyphFace {
  Face face = Face::Regular;
  std::uint8_t size = 0;
  friend bool operator==(const GlyphFace&, const GlyphFace&) = default;
};

namespace path {
struct MoveTo {
  float x, y;
};
struct LineTo {
  float x, y;
};
struct QuadTo {
  float x1, y1, x, y;
};
struct CubicTo {
  float x1, y1, x2, y2, x, y;
};
struct Close {};
}  // namespace path
using PathCmd = std::variant<path::MoveTo, path::LineTo, path::QuadTo, path::CubicTo, path::Close>;

namespace item {
struct Glyph {
  char32_t ch = 0;
  std::optional<char32_t> fallback;  // the plain letter behind a styled one
  std::optional<Rgb> color;          // none: the equation's own colour
  float x = 0, y = 0;                // left end of the baseline
  float size = 1;
  float width = 0, height = 0, depth = 0;  // already times size
  GlyphFace face;
};
struct Rect {
  std::optional<Rgb> color;
  float x = 0, y = 0, width = 0, height = 0;
};
struct Path {
  std::vector<PathCmd> cmds;  // relative to x, y
  std::optional<Rgb> color;
  float x = 0, y = 0;
  bool fill = false;  // false: a stroked line
};
}  // namespace item
using Item = std::variant<item::Glyph, item::Rect, item::Path>;

struct MathList {
  std::vector<Item> items;  // in drawing order
  float width = 0;          // never negative
  float height = 0;         // above the baseline
  float depth = 0;          // below it
};

// The source laid out in display style at size 1. Fails with the source
// limits, the parser's error, kTooLarge past kMaxItems items or an extent
// past kMaxExtent, or the breakdown error.
std::expected<MathList, MathError> layout(std::string_view source);

// A letter of a mathematical alphabet ("mathbb", "mathcal", "mathscr",
// "mathfrak", "mathbffrak") as the character drawn, with the plain letter
// as its fallback; none for a character the alphabet does not change.
std::optional<char32_t> alphabet_letter(std::string_view alphabet, char32_t letter);

}  // namespace quarn_math
