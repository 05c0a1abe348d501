#include "engine/cmd/sheet.h"

#include "engine/cmd/sheet/tabs.h"

namespace quarn_engine::cmd::sheet {

namespace {
CommandSpec row(std::string_view id, std::string_view label, std::string_view params, Handler handler,
                bool undoable) {
  CommandSpec c;
  c.id = id;
  c.label = label;
  c.params = params;
  c.available = has_doc;
  c.handler = handler;
  c.recorded = true;
  c.undoable = undoable;
  return c;
}
}  // namespace

std::vector<CommandSpec> specs() {
  std::vector<CommandSpec> rows;
  // Switching the active sheet is view state: recorded, never an undo step.
  rows.push_back(row("sheet.activate", "Activate Sheet", "{sheet: index | name}", tabs::activate, false));
  return rows;
}

}  // namespace quarn_engine::cmd::sheet
