#include "engine/cmd/draw.h"

#include "engine/cmd/draw/ink.h"

namespace quarn_engine::cmd::draw {

// Ink: the tools a drawing front end works with, strokes and their
// conversion into shapes.
std::vector<CommandSpec> specs() {
  return {
      row("draw.pen", "Pen", {"Draw", "Tools"}, {}, has_doc, Kind::Recorded, "{on?: bool, color?: hex, width?: 2}",
          ink::pen),
      row("draw.eraser", "Eraser", {"Draw", "Tools"}, {}, has_doc, Kind::Recorded, "{on?: bool}", ink::eraser),
      row("draw.lasso", "Lasso Select", {"Draw", "Tools"}, {}, has_doc, Kind::Recorded,
          "{} (selects ink by dragging; same as Select Objects)", ink::lasso),
      row("draw.stroke", "Ink Stroke", {}, {}, has_doc, Kind::Undoable,
          "{points: [[x,y],\u2026] in sheet points, color?: hex, width?: 2}", ink::stroke),
      row("draw.inkToShape", "Ink to Shape", {"Draw", "Convert"}, {}, has_doc, Kind::Undoable,
          "{id?} converts an ink stroke (default: the last) into a rectangle, ellipse, triangle or line",
          ink::ink_to_shape),
  };
}

}  // namespace quarn_engine::cmd::draw
