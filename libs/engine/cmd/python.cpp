/*
 * Builds the two command rows that put Python code in a cell and change what it returns, each
 * bound to its handler. Each row's closing list names the parameter its handler reads through
 * `output_mode`.
 */
#include "engine/cmd/python.h"

#include "engine/cmd/python/cells.h"

namespace quarn_engine::cmd::python {

// The help texts state rules kept by `store`, the length limit and the #BLOCKED! value, so they
// must change along with it.
std::vector<CommandSpec> specs() {
  return {
      checks_itself(row("python.set", "Set Python Code", {}, {}, has_doc, Kind::Undoable,
          "{cell?, code, output?: object|value} makes the cell (default: the active cell) a Python cell with this "
          "code; the code must fit in the file format's 8,192-character formula once written as PY(\u2026). `output` "
          "is the return type: `value` (a cell value, the default) or `object` (a Python object).",
          set), {"output"}),
      checks_itself(row("python.output", "Python Output", {}, "Ctrl+Alt+Shift+M", has_doc, Kind::Undoable,
          "{cell?, mode?: object|value} sets the return type of a Python cell (default: the active cell): `object` (a "
          "Python object) or `value` (a cell value). Without `mode` it switches to the other one. The cell keeps its "
          "code; a cached result of the old return type goes, as with `python.set`, so the cell shows #BLOCKED! "
          "until it runs.",
          output), {"mode"}),
  };
}

}  // namespace quarn_engine::cmd::python
