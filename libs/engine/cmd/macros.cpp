/*
 * Builds the two lists of command rows that put the macro and script commands in the command
 * table. A row joins a command id and title to its placement, the has_doc condition, a Kind, a
 * help text and the handler that does the work, so nothing is executed while the lists are built.
 * The handlers live in the manage, recording, running and scripts namespaces and in the debugger,
 * and they share the session passed to them. Calls wrapped around a row change how its parameters
 * are checked before the handler sees them. The macro rows and the script rows are separate lists
 * because the table places them apart.
 */
#include "engine/cmd/macros.h"

#include "engine/cmd/macros/manage.h"
#include "engine/cmd/macros/recording.h"
#include "engine/cmd/macros/running.h"
#include "engine/cmd/macros/scripts.h"
#include "engine/macros/debug.h"

namespace quarn_engine::cmd::macros {

// Macros: listing, reading, saving, deleting, renaming, running, checking,
// recording and the step debugger.
std::vector<CommandSpec> specs() {
  // The Kind follows what a command does to the document: list, get and check are Query, record is
  // Recorded, and the rest are Undoable. A name given to checks_itself must have its own test in
  // the handler. For macro.record these are stop, cancel and relative, the three flags that
  // recording.cpp tests for true or false with its own messages. macro.save is unchecked because
  // its fields may stand under `macro` or at the top level, and parse_macro judges them in either
  // place. When a handler gains a parameter, update the help text and any such list together.
  return {
      row("macro.list", "List Macros", {}, {}, has_doc, Kind::Query,
          "{} \u2192 [{name, description, shortcut?, steps, inputs: [names], onConflict, permissions}]",
          manage::list),
      row("macro.get", "Get Macro", {}, {}, has_doc, Kind::Query,
          "{name} \u2192 the macro: {v, name, description, shortcut?, inputs, steps, output, permissions}",
          manage::get),
      // The macro's fields may also stand at the top level.
      unchecked(row("macro.save", "Save Macro", {}, {}, has_doc, Kind::Undoable,
          "{macro: {name, description?, shortcut?, inputs?: [{name, kind: cell|range, rows: [min, max], cols: [min, "
          "max], header, colTypes: [number|text|date|bool|any], nonEmpty, defaultRef?}], steps: [{type: command, id, "
          "params, enabled?, breakpoint?, note?} | {type: repeat, over, of: rows|columns, max, body} | {type: if, "
          "cell, op: eq|ne|gt|ge|lt|le|empty|notEmpty|contains, value, then, else} | {type: stop, message, "
          "rollback?}], output?: {anchor?, onConflict: ask|fail|overwrite|shiftDown|shiftRight}, permissions?: "
          "[command ids]} (or those fields at the top level), replace?: bool (default false: saving over a macro with "
          "the name is refused)} \u2192 {name, steps}",
          manage::save)),
      row("macro.delete", "Delete Macro", {}, {}, has_doc, Kind::Undoable, "{name}", manage::remove),
      row("macro.rename", "Rename Macro", {}, {}, has_doc, Kind::Undoable, "{name, to}", manage::rename),
      // The runner checks these itself, with messages naming the macro.
      checks_itself(row("macro.run", "Run Macro", {}, {}, has_doc, Kind::Undoable,
          "{name, inputs?: {Input: \"B2:D9\"} | \"B2:D9\", onConflict?: ask|fail|overwrite|shiftDown|shiftRight, "
          "overwrite?: bool, approve?: bool, timeLimit?: seconds} runs as one undo step; any error rolls it all back "
          "\u2192 {macro, ran, inputs, stopped?, shifted?}",
          running::run),
          {"inputs", "onConflict", "overwrite", "approve"}),
      // It takes macro.run's parameters, `approve` among them, unread.
      also_takes(row("macro.check", "Check Macro", {}, {}, has_doc, Kind::Query,
          "{name, inputs?, onConflict?, overwrite?, timeLimit?: seconds} validates the inputs and dry-runs the macro "
          "on the workbook (then puts everything back) \u2192 {ok (macro.run with these parameters would go ahead "
          "without a question), errors?, needsApproval?, onConflict, inputs, output?, conflicts, footprint}",
          running::check), {"approve"}),
      checks_itself(row("macro.record", "Record Macro", {"View", "Macros"}, {}, has_doc, Kind::Recorded,
          "{stop?: bool, cancel?: bool (ends a recording without saving it), relative?: bool (default true; when "
          "starting), name?, shortcut?: \"Ctrl+Shift+M\" | \"M\", description?} toggles recording; when starting, the "
          "name (new and valid) and the shortcut (free) are checked and kept for the save, and without a name the "
          "macro gets the next MacroN; when stopping, a name or description given then wins (a taken name gets a "
          "suffix); with relative references the selection when it starts is the example input \u2192 {recording, "
          "name?, relative?, input?} or {recording: false, saved, steps, dropped, skipped, inputs, shortcutDropped? "
          "(the shortcut another macro took while recording)}",
          recording::record), {"stop", "cancel", "relative"}),
      checks_itself(row("macro.debug", "Step Into", {}, {}, has_doc, Kind::Undoable,
          "{action: start|step|continue|runTo|stop|state, name, inputs?, onConflict?, overwrite?, approve?, "
          "timeLimit?: seconds per action (start, as macro.run), step: path (runTo), keep?: bool (stop), breakpoints?: "
          "[\"3\", \"2.1\"] (steps of the macro), breakpointsOnly?: bool (the list replaces the steps' own "
          "breakpoints)} debugs a macro one step at a time; stop keeps the changes as one undo step or rolls them "
          "back. Runs on its own, never as a step of a script or macro. Until it finishes or stops, its workbook runs "
          "only macro.debug, queries, selection and sheet changes, Go To, Find, Copy, zoom, Switch Window, Close and "
          "Stop Action (other workbooks stay editable) \u2192 {state: paused|finished|stopped|failed, current: {step, "
          "kind, command?, params?, iteration?}, lastParams, executed, changed (at most 500), changedCells, "
          "atBreakpoint?, shifted?, wroteFiles?, message?, error?}",
          quarn_engine::macros::debug::debug),
          {"action", "inputs", "onConflict", "overwrite", "approve", "keep", "breakpointsOnly"}),
  };
}

// Saved scripts: recording, writing, listing, trusting, running and
// deleting them, and Stop Action.
std::vector<CommandSpec> script_specs() {
  // Same row layout as in specs(), with handlers from the scripts namespace. Only allScripts is a
  // Query. Recording, trusting and stopping are Recorded, while creating, running and deleting a
  // script are Undoable. `trusted` occurs in two rows with different reach: on runScript it covers
  // a single run, and on trustScripts it holds for the rest of the session and counts as true when
  // left out. Only the trustScripts row hands the check of `trusted` to its handler. Rows come out
  // in the order written here, which is the table order the header promises, so insert a new one
  // where it should be listed.
  return {
      row("automate.recordActions", "Record Actions", {"Automate", "Scripting Tools"}, {}, has_doc, Kind::Recorded,
          "{stop?: bool, name?: script name when stopping}", scripts::record),
      row("automate.newScript", "New Script", {"Automate", "Scripting Tools"}, {}, has_doc, Kind::Undoable,
          "{name, commands: [{command, params}] }", scripts::new_script),
      row("automate.allScripts", "All Scripts", {"Automate", "Scripting Tools"}, {}, has_doc, Kind::Query,
          "{} \u2192 saved scripts", scripts::all_scripts),
      row("automate.runScript", "Run Script", {}, {}, has_doc, Kind::Undoable,
          "{name, trusted?: bool (runs a script from an untrusted workbook this once)} \u2014 refuses scripts in a "
          "workbook opened from a file until it is trusted, and steps that reach outside the workbook (file.*, link.*, "
          "any `path` param)",
          scripts::run_script),
      checks_itself(row("automate.trustScripts", "Trust Scripts", {"Automate", "Scripting Tools"}, {}, has_doc,
          Kind::Recorded,
          "{trusted?: bool (default true)} \u2192 {trusted}: lets this workbook's scripts run for the rest of the "
          "session",
          scripts::trust_scripts), {"trusted"}),
      row("automate.deleteScript", "Delete Script", {}, {}, has_doc, Kind::Undoable, "{name}", scripts::delete_script),
      row("automate.stopAction", "Stop Action", {}, {}, has_doc, Kind::Recorded,
          "{} \u2192 {stopped: bool}: stops an action left running on the active workbook (an open undo group, such as "
          "a debugger's) and puts back the workbook and its undo history as they were when it began",
          scripts::stop_action),
  };
}

}  // namespace quarn_engine::cmd::macros
