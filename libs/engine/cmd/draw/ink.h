#pragma once
// Ink: the session's ink tool for a drawing front end (pen, eraser, lasso),
// finished strokes added to the active sheet as shapes of kind Ink, and a
// stroke turned into the geometric shape it most resembles.
//
// A stroke keeps its points in the shape's text, relative to its box's
// top-left corner, as "x,y" pairs with one decimal joined by ";"
// ("0.0,0.0;10.2,3.0"); its pen colour is the line colour and its pen width
// in whole pixels the red channel of an RGB fill.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::draw::ink {

// The session's ink (Session::state): the tool a drawing front end works
// with ("pen", "eraser" or empty for none) and the pen's colour text and
// width as draw.pen last set them; never saved or undone.
struct Ink {
  std::string tool;
  std::string pen_color;
  float pen_width = 0.0f;
};

// At most this many points of a stroke are kept.
inline constexpr std::size_t kMaxStrokePoints = 20'000;

// `draw.pen`: {on?, color?, width?} → {"tool", "color", "width"}.
Result<Json> pen(Session& session, const Json& params);
// `draw.eraser`: {on?} → {"tool"}.
Result<Json> eraser(Session& session, const Json& params);
// `draw.lasso`: clears the ink tool → null.
Result<Json> lasso(Session& session, const Json& params);
// `draw.stroke`: {points, color?, width?} → {"shape": id}.
Result<Json> stroke(Session& session, const Json& params);
// `draw.inkToShape`: {id?} → {"kind": "Rectangle" | "Ellipse" | "Triangle" | "Line"}.
Result<Json> ink_to_shape(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::draw::ink
