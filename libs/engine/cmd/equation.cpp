#include "engine/cmd/equation.h"

#include "engine/cmd/equation/objects.h"

namespace quarn_engine::cmd::equation {

// Equation objects: placed on the active sheet from LaTeX source and edited.
std::vector<CommandSpec> specs() {
  return {
      reads_leniently(row("insert.equation", "Equation", {"Insert", "Symbols"}, {}, has_doc, Kind::Undoable,
          "{latex: \"x^2\", cell?|at?: \"B2\", size?: 11 (points), color?: hex|\"auto\"}", insert_equation),
          {"size"}),
      row("equation.edit", "Edit Equation", {}, {}, has_doc, Kind::Undoable, "{id, latex}", edit_equation),
  };
}

}  // namespace quarn_engine::cmd::equation
