#include "engine/cmd/draw.h"

namespace quarn_engine::cmd::draw {

// Ink. A row whose body is not built yet refuses its command by name.
std::vector<CommandSpec> specs() {
  return {
      row("draw.pen", "Pen", {"Draw", "Tools"}, {}, has_doc, Kind::Recorded, "{on?: bool, color?: hex, width?: 2}",
          later<"draw.pen">),
      row("draw.eraser", "Eraser", {"Draw", "Tools"}, {}, has_doc, Kind::Recorded, "{on?: bool}", later<"draw.eraser">),
      row("draw.lasso", "Lasso Select", {"Draw", "Tools"}, {}, has_doc, Kind::Recorded,
          "{} (selects ink by dragging; same as Select Objects)", later<"draw.lasso">),
      row("draw.stroke", "Ink Stroke", {}, {}, has_doc, Kind::Undoable,
          "{points: [[x,y],\u2026] in sheet points, color?: hex, width?: 2}", later<"draw.stroke">),
      row("draw.inkToShape", "Ink to Shape", {"Draw", "Convert"}, {}, has_doc, Kind::Undoable,
          "{id?} converts an ink stroke (default: the last) into a rectangle, ellipse, triangle or line",
          later<"draw.inkToShape">),
  };
}

}  // namespace quarn_engine::cmd::draw
