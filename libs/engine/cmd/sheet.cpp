#include "engine/cmd/sheet.h"

#include "engine/cmd/sheet/tabs.h"

namespace quarn_engine::cmd::sheet {

std::vector<CommandSpec> specs() {
  return {
      // Switching the active sheet is view state: recorded, never an undo step.
      row("sheet.activate", "Activate Sheet", {}, {}, has_doc, Kind::Recorded, "{sheet: index | name}", tabs::activate),
  };
}

}  // namespace quarn_engine::cmd::sheet
