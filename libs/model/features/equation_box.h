#pragma once
// How an equation shape's box holds its laid-out source: the scale, in
// pixels per em, that the box gives the layout across and down once the
// inset on every side is taken off. Sizing a new box, keeping the scale on
// an edit and the text size written to files all read it from here.

#include <algorithm>
#include <optional>
#include <utility>

#include "model/features/picture.h"

namespace quarn_model::features {

// Pixels between an equation and its box's edge, on each side.
inline constexpr float kEquationInset = 4;

// (across, down) for the layout cached for the shape's own source; none
// without one (nothing cached, or a cached error).
inline std::optional<std::pair<float, float>> equation_box_scales(const Shape& s) {
  const auto hit = s.cache.get(s.text);
  if (!hit || !hit->layout || !*hit->layout) return std::nullopt;
  const MathLayout& l = **hit->layout;
  return std::pair{(s.anchor.width - 2 * kEquationInset) / std::max(l.width(), 0.01f),
                   (s.anchor.height - 2 * kEquationInset) / std::max(l.height() + l.depth(), 0.01f)};
}

}  // namespace quarn_model::features
