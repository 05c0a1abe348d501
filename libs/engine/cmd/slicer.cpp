#include "engine/cmd/slicer.h"

namespace quarn_engine::cmd::slicer {

// Slicers. A row whose body is not built yet refuses its command by name.
std::vector<CommandSpec> specs() {
  return {
      row("insert.slicer", "Slicer", {"Insert", "Filters"}, {}, has_doc, Kind::Undoable,
          "{table?, column?: \"Region\", columns?: 1, at?: \"H2\", width?, height?}", later<"insert.slicer">),
      row("table.insertSlicer", "Insert Slicer", {"Table", "Tools"}, {}, has_doc, Kind::Undoable,
          "{table?, column?: \"Region\", columns?: 1, at?, width?, height?}", later<"table.insertSlicer">),
      row("slicer.toggle", "Toggle Slicer Value", {}, {}, has_doc, Kind::Undoable,
          "{slicer?: id, value: \"East\", multi?: false}", later<"slicer.toggle">),
      row("slicer.selectAll", "Clear Slicer Filter", {}, {}, has_doc, Kind::Undoable, "{slicer?: id}",
          later<"slicer.selectAll">),
      row("slicer.clear", "Clear Slicer Filter", {}, {}, has_doc, Kind::Undoable, "{slicer?: id}",
          later<"slicer.clear">),
      row("slicer.delete", "Delete Slicer", {}, {}, has_doc, Kind::Undoable, "{slicer?: id}", later<"slicer.delete">),
  };
}

}  // namespace quarn_engine::cmd::slicer
