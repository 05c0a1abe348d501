/*
 * Builds the list of slicer commands, tying each command name to its handler in slicer/commands.
 * The two insert commands run one handler, and so do slicer.selectAll and slicer.clear, so a
 * change to either handler changes both of its commands.
 */
#include "engine/cmd/slicer.h"

#include "engine/cmd/slicer/commands.h"

namespace quarn_engine::cmd::slicer {

// Slicers: placed for a table column, they filter the table through the
// sheet's AutoFilter.
std::vector<CommandSpec> specs() {
  // The usage strings are kept by hand apart from the handlers, so a parameter added to
  // insert_slicer has to be added to both insert rows.
  return {
      whole_numbers(row("insert.slicer", "Slicer", {"Insert", "Filters"}, {}, has_doc, Kind::Undoable,
          "{table?, column?: \"Region\", columns?: 1, at?: \"H2\", width?, height?}", commands::insert_slicer),
          {"columns"}),
      whole_numbers(row("table.insertSlicer", "Insert Slicer", {"Table", "Tools"}, {}, has_doc, Kind::Undoable,
          "{table?, column?: \"Region\", columns?: 1, at?, width?, height?}", commands::insert_slicer),
          {"columns"}),
      row("slicer.toggle", "Toggle Slicer Value", {}, {}, has_doc, Kind::Undoable,
          "{slicer?: id, value: \"East\", multi?: false}", commands::slicer_toggle),
      row("slicer.selectAll", "Clear Slicer Filter", {}, {}, has_doc, Kind::Undoable, "{slicer?: id}",
          commands::slicer_select_all),
      row("slicer.clear", "Clear Slicer Filter", {}, {}, has_doc, Kind::Undoable, "{slicer?: id}",
          commands::slicer_select_all),
      row("slicer.delete", "Delete Slicer", {}, {}, has_doc, Kind::Undoable, "{slicer?: id}", commands::slicer_delete),
  };
}

}  // namespace quarn_engine::cmd::slicer
