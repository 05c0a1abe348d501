// The step debugger: starting a debug run, stepping, continuing to
// breakpoints, running to a step, the paused state, stopping, and the hooks
// the session and Stop Action call.

#include "engine/macros/debug.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/saturate.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/command.h"
#include "engine/params.h"
#include "model/sheet.h"

namespace quarn_engine::macros::debug {

namespace {

namespace ms = quarn_model::macros;
namespace uc = quarn_core::unicode;
using quarn_core::saturate::sat_add;
using quarn_model::workbook::Workbook;
using run::Machine;
using run::StepError;

constexpr std::string_view kId = "macro.debug";

// The answer both when there is no run and when its machine is out because a step is running.
EngineError no_run() { return EngineError::message("No macro is being debugged. Start one with action: start."); }

// Used where closing or rolling back the run's undo group fails, so the reply claims neither
// outcome.
std::string gone_text(std::string_view name) {
  return fmt::format(
      "Macro '{}' was no longer being debugged: its undo group had been closed outside the debugger, so nothing "
      "was kept or rolled back.",
      name);
}

// The key's value, none for null too.
const Json* member(const Json& params, std::string_view key) {
  const Json* v = params::member(params, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// A boolean parameter: none when missing or null.
Result<std::optional<bool>> flag(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  if (v == nullptr) return std::optional<bool>();
  if (!v->is_boolean()) return std::unexpected(error::bad(kId, fmt::format("`{}` must be true or false", key)));
  return std::optional<bool>(v->get<bool>());
}

// Takes the session's run out of it.
std::unique_ptr<Run> take(Session& session) {
  if (current(session) == nullptr) return nullptr;
  // Ownership passes from the session's base pointer to the caller. The cast relies on the
  // session's debugger being a Run, which is what start puts there.
  return std::unique_ptr<Run>(static_cast<Run*>(session.macros.take_debugger().release()));
}

// The machine's count may already include steps from before the debugger took it over. With a base
// of 40 and a count of 43, 3 steps were executed. It is 0 while the machine is out of the run.
std::uint64_t executed(const Run& run) {
  const std::uint64_t steps = run.machine ? run.machine->steps : 0;
  return steps > run.base ? steps - run.base : 0;
}

// Notes the selection and sheet at a pause. Selecting and changing sheets stay allowed while
// paused, so restore_view puts these back before the next step, which then goes on from where the
// macro left off.
void remember_view(Session& session, Run& run) {
  if (const DocState* d = session.documents.find(run.doc))
    run.view = View{d->selection, d->sheet_selections, d->active_sheet};
}

void restore_view(Session& session, Run& run) {
  if (!run.view) return;
  View v = std::move(*run.view);
  // The view is used up even when the document is gone, so a stale one can't be applied later.
  run.view.reset();
  DocState* d = session.documents.find(run.doc);
  if (d == nullptr) return;
  // The sheet noted may no longer exist; then the active sheet stays as it is.
  if (v.sheet < d->workbook->sheet_count()) d->active_sheet = v.sheet;
  d->selection = std::move(v.selection);
  d->sheet_selections = std::move(v.sheet_selections);
  d->sync_active_sheet();
}

using Versions = std::vector<std::pair<std::uint64_t, WorkbookRef>>;

// A snapshot of which workbook each open document holds, taken before steps run and compared by
// note_touched after them.
Versions versions(const Session& session) {
  Versions out;
  out.reserve(session.documents.size());
  for (const auto& d : session.documents) out.emplace_back(d.id, d.workbook);
  return out;
}

void note_touched(const Session& session, const Versions& seen, Run& run) {
  // A document opened while the steps ran is not in the snapshot and so isn't noted, nor is one
  // closed meanwhile.
  for (const auto& d : session.documents)
    for (const auto& [id, wb] : seen)
      if (id == d.id && wb != d.workbook) run.touched.insert(id);
}

void add_notes(Json& reply, const Run& run) {
  if (run.shifted) reply["shifted"] = *run.shifted;
  if (run.machine && !run.machine->wrote_files.empty()) reply["wroteFiles"] = run.machine->wrote_files;
}

void add_changed(Json& reply, const Changed& c) {
  reply["changed"] = c.list;
  reply["changedCells"] = c.cells;
}

Changed changed_of(const Session& session, const Run& run) {
  // Compares with the workbook kept at the start, so the list covers the whole run so far and not
  // just the last step.
  if (!run.before) return {};
  return changed(session, *run.before, run.doc);
}

// A rolled-back run leaves no journal entries of its steps, so the journal
// never replays work the document no longer holds.
void cut_journal(Session& session, const Run& run) {
  // run.journal is the number of entries counted in start before the first step; what lies beyond
  // it is dropped.
  session.journal.truncate(std::min(run.journal, session.journal.size()));
}

// Reads only the name, base and machine of the run, which lets advance call it with a Run that
// holds nothing else.
Json failed(const Run& run, const StepError& error) {
  Json reply = Json::object();
  reply["state"] = "failed";
  reply["macro"] = run.name;
  reply["executed"] = executed(run);
  reply["error"] = error.to_json();
  reply["message"] = error.describe() + " " + run::rolled_back(error.wrote_files);
  if (!error.wrote_files.empty()) reply["wroteFiles"] = error.wrote_files;
  return reply;
}

Result<Json> state(Session& session) {
  Run* run = current(session);
  // A run without its machine is in the middle of a step and can't be described as paused.
  if (run == nullptr || !run->machine) return std::unexpected(no_run());
  const DocState* d = session.documents.find(run->doc);
  if (d == nullptr) return std::unexpected(EngineError::no_workbook());
  Json reply = Json::object();
  reply["state"] = "paused";
  reply["macro"] = run->name;
  reply["current"] = run->machine->current_json(*d->workbook);
  reply["lastParams"] = run->machine->last_params;
  reply["executed"] = executed(*run);
  reply["breakpoints"] = run->breakpoints;
  add_changed(reply, changed_of(session, *run));
  add_notes(reply, *run);
  return reply;
}

// Ends a run whose steps ran out or whose step failed.
Result<Json> finish(Session& session, const std::optional<StepError>& failure) {
  // The run leaves the session before its group is closed, so whatever the outcome below, the
  // session no longer has a debugger.
  std::unique_ptr<Run> run = take(session);
  if (!run) return std::unexpected(no_run());
  const std::optional<std::uint64_t> gid = run->group();
  if (failure) {
    // The failure is reported as rolled back only if the rollback went through; otherwise the
    // message joins the step's error with the notice that the group was gone.
    if (gid && session.group_rollback(*gid)) {
      cut_journal(session, *run);
      return failed(*run, *failure);
    }
    return std::unexpected(EngineError::message(failure->describe() + " " + gone_text(run->name)));
  }
  const Changed c = changed_of(session, *run);
  // The text of the Stop step, and whether it rolls the run back. None means the steps simply ran
  // out.
  std::optional<std::pair<std::string, bool>> stop;
  if (run->machine) stop = run->machine->stopped;
  Json reply = Json::object();
  reply["macro"] = run->name;
  reply["executed"] = executed(*run);
  if (stop && stop->second) {
    if (!gid || !session.group_rollback(*gid)) return std::unexpected(EngineError::message(gone_text(run->name)));
    cut_journal(session, *run);
    reply["state"] = "stopped";
    reply["stopped"] = stop->first;
    reply["kept"] = false;
    reply["message"] = run::rolled_back(run->machine->wrote_files);
  } else {
    // Ending the group keeps the changes, both for a finished run and for a Stop that keeps its
    // work.
    if (!gid || !session.group_end(*gid)) return std::unexpected(EngineError::message(gone_text(run->name)));
    reply["state"] = stop ? "stopped" : "finished";
    if (stop) {
      reply["stopped"] = stop->first;
      reply["kept"] = true;
    }
    add_changed(reply, c);
  }
  add_notes(reply, *run);
  return reply;
}

// Ends a paused run at the user's word. As in finish, the run is taken out first, so it is over
// even when its undo group turns out to be gone.
Result<Json> stop(Session& session, bool keep) {
  std::unique_ptr<Run> run = take(session);
  if (!run) return std::unexpected(no_run());
  // The changes are listed only when they are kept; after a rollback there is nothing to list.
  const Changed c = keep ? changed_of(session, *run) : Changed{};
  const std::optional<std::uint64_t> gid = run->group();
  const bool done = gid && (keep ? session.group_end(*gid).has_value() : session.group_rollback(*gid).has_value());
  if (!done) return std::unexpected(EngineError::message(gone_text(run->name)));
  Json reply = Json::object();
  reply["state"] = "stopped";
  reply["macro"] = run->name;
  reply["kept"] = keep;
  reply["executed"] = executed(*run);
  if (keep) {
    add_changed(reply, c);
  } else {
    cut_journal(session, *run);
    static const std::vector<std::string> kNone;
    reply["message"] = run::rolled_back(run->machine ? run->machine->wrote_files : kNone);
  }
  add_notes(reply, *run);
  return reply;
}

// The path of the step the machine runs next and whether that step carries
// its own breakpoint; the machine has not ended.
std::pair<std::string, bool> next_step(const Machine& m) {
  // Reads the top frame unchecked, so callers must test ended() first.
  const run::Frame& top = m.frames.back();
  return {run::child_path(top.path, top.index), (*top.steps)[top.index].breakpoint};
}

// Runs one step, or several until a breakpoint, the target, a failure or the end. Afterwards the
// machine goes back into the run, which is then either finished or described as paused.
Result<Json> advance(Session& session, const Mode& mode) {
  Run* run = current(session);
  if (run == nullptr) return std::unexpected(no_run());
  restore_view(session, *run);
  if (!run->machine) return std::unexpected(no_run());
  // The machine leaves the debugger while its steps run: the commands they
  // issue come back through the session, whose hooks then see a busy run.
  Machine m = std::move(*run->machine);
  // The empty slot marks the run as busy: Run::ended then answers false and state refuses. A
  // moved-from optional would still count as full, hence the reset.
  run->machine.reset();
  // The clock starts anew, so the time spent paused isn't counted.
  m.start = std::chrono::steady_clock::now();
  const Versions seen = versions(session);
  // Copies, because a command issued by a step may end the debugger and free the run. Until the
  // pointer is fetched again below, only these locals may be used.
  const std::string name = run->name;
  const std::uint64_t base = run->base;
  const Paths breakpoints = run->breakpoints;
  const bool own_flags = !run->breakpoints_only;
  std::optional<StepError> failure;
  bool at_breakpoint = false;
  if (!m.ended()) {
    // The first step runs without a look at breakpoints; otherwise a run paused on one could never
    // leave it.
    failure = m.step(session);
    while (!failure && !m.ended() && mode.kind != Mode::Kind::Step) {
      const auto [path, flagged] = next_step(m);
      // Tested before the target, so a runTo that arrives at a step with a breakpoint reports
      // atBreakpoint as true. The step found here has not run yet.
      if ((own_flags && flagged) || breakpoints.contains(path)) {
        at_breakpoint = true;
        break;
      }
      if (mode.kind == Mode::Kind::RunTo && path == mode.target) break;
      failure = m.step(session);
    }
  }
  run = current(session);
  if (run == nullptr) {
    if (!failure) return std::unexpected(no_run());
    // The session's run is gone, but its machine is still held here, so a temporary Run carries
    // what the reply needs.
    Run gone;
    gone.name = name;
    gone.base = base;
    gone.machine = std::move(m);
    return failed(gone, *failure);
  }
  // The machine must be back before finish or state is called, as both read its counts from the
  // run.
  run->machine = std::move(m);
  note_touched(session, seen, *run);
  if (failure || run->machine->ended()) return finish(session, failure);
  remember_view(session, *run);
  auto reply = state(session);
  if (reply) (*reply)["atBreakpoint"] = at_breakpoint;
  return reply;
}

// Checks the name and breakpoints before it opens an undo group, so bad input leaves nothing to
// undo. Making way for the output happens inside the group and is therefore rolled back with the
// run. The session gets the run only once it is complete.
Result<Json> start(Session& session, const Json& params, bool breakpoints_only) {
  if (const Run* run = current(session))
    return std::unexpected(EngineError::message(fmt::format("Macro '{}' is being debugged. Stop it first.", run->name)));
  const Json* name = member(params, "name");
  if (name == nullptr || !name->is_string() || uc::trim(name->get_ref<const std::string&>()).empty())
    return std::unexpected(error::bad(kId, "missing `name`"));
  auto begun = run::begin(session, name->get_ref<const std::string&>(), params);
  QUARN_TRY(begun);
  auto out = std::make_unique<Run>();
  // Kept with the run, since later calls check new breakpoints and runTo targets against it.
  out->all_paths = all_paths(begun->macro.steps, "");
  if (const Json* b = member(params, "breakpoints")) {
    auto set = paths_param(*b, out->all_paths, begun->macro.name);
    QUARN_TRY(set);
    out->breakpoints = std::move(*set);
  }
  DocState* d = session.active_doc();
  if (d == nullptr) return std::unexpected(EngineError::no_workbook());
  // Taken before make_way can shift cells, so a shift shows up among the changes as well.
  out->before = d->workbook;
  out->doc = d->id;
  out->journal = session.journal.size();
  auto group = session.group_begin(fmt::format("Run Macro: {}", begun->macro.name));
  QUARN_TRY(group);
  auto way = run::make_way(session, *begun);
  // The group is open by now and no run owns it yet, so it has to be closed here or it would stay
  // open.
  if (!way) {
    (void)session.group_rollback(group->first);
    return std::unexpected(std::move(way.error()));
  }
  out->undo_group = *group;
  out->name = begun->macro.name;
  out->touched.insert(out->doc);
  out->breakpoints_only = breakpoints_only;
  if (way->shifted) out->shifted = std::string(quarn_model::macros::on_conflict_name(begun->rule));
  way->machine.keep_params = true;
  way->machine.start = std::chrono::steady_clock::now();
  // Steps counted while making way are left out, so executed begins at 0.
  out->base = way->machine.steps;
  out->machine = std::move(way->machine);
  // Only the pointer moves into the session, not the object, so this reference stays valid.
  Run& run = *out;
  session.macros.set_debugger(std::move(out));
  // A machine with nothing to run can't be paused on a step, so it finishes at once.
  if (run.machine->ended()) return finish(session, std::nullopt);
  remember_view(session, run);
  return state(session);
}

// The action named by "action": a text, or the one key of an object.
Result<std::string> action_of(const Json& params, const Session& session, bool ended) {
  const Json* a = member(params, "action");
  // Without an action, a call starts a run if there is none and otherwise reports its state. If a
  // run was dropped just now it is "state" too, so the caller hears of the loss instead of
  // starting anew unawares.
  if (a == nullptr) return std::string(session.macros.debugger() == nullptr && !ended ? "start" : "state");
  std::string text;
  if (a->is_string()) text = a->get<std::string>();
  else if (a->is_object() && a->size() == 1) text = a->begin().key();
  else
    return std::unexpected(error::bad(kId, "`action` must be start, step, continue, runTo, stop or state"));
  for (std::string_view known : {"start", "step", "continue", "runTo", "stop", "state"})
    if (text == known) return text;
  return std::unexpected(
      error::bad(kId, fmt::format("action must be start, step, continue, runTo, stop or state, not '{}'", text)));
}

}  // namespace

// ---- the run as the session sees it ----

bool Run::runs_while_locked(std::string_view id) const {
  const CommandSpec* spec = cmd::find_command(id);
  // An id that no command has counts as no query and must be in the list.
  return debug::runs_while_locked(id, spec != nullptr && spec->is_query());
}

bool Run::ended(const Session& session) const {
  // While a step runs the machine is out and the answer is false, so a busy run isn't dropped from
  // under its own commands.
  return machine.has_value() && (!undo_group || !session.groups.is_open(undo_group->first));
}

std::optional<std::uint64_t> Run::group() const {
  if (!undo_group) return std::nullopt;
  return undo_group->first;
}

bool runs_while_locked(std::string_view id, bool query) {
  static constexpr std::string_view kAllowed[] = {
      "macro.debug",      "selection.set",      "selection.move",    "selection.next",    "selection.row",
      "selection.column", "selection.currentRegion", "edit.selectAll", "sheet.activate",  "sheet.next",
      "sheet.previous",   "edit.goTo",          "edit.goToSpecial",  "edit.find",         "edit.copy",
      "view.zoom",        "view.zoom100",       "view.zoomToSelection", "window.activate", "file.close",
      "automate.stopAction"};
  // Queries pass except macro.check, which does a dry run. Of the rest, only the listed ids pass;
  // macro.debug must be among them, or a paused run could not be stepped or stopped.
  if (query && id != "macro.check") return true;
  return std::find(std::begin(kAllowed), std::end(kAllowed), id) != std::end(kAllowed);
}

// Null when nothing is being debugged. The pointer is borrowed and dies with end_debugger, so
// fetch it again after running commands.
Run* current(Session& session) { return static_cast<Run*>(session.macros.debugger()); }

std::optional<std::string> drop_if_ended(Session& session) {
  Run* run = current(session);
  if (run == nullptr || !run->ended(session)) return std::nullopt;
  // Copied first, since end_debugger destroys the run that holds the name.
  std::string name = run->name;
  session.macros.end_debugger();
  return name;
}

std::optional<std::pair<std::string, std::vector<std::string>>> end_stopped(Session& session, std::uint64_t doc) {
  Run* run = current(session);
  // Leaves the debugger alone if it is on another document or in the middle of a step.
  if (run == nullptr || run->doc != doc || !run->machine) return std::nullopt;
  auto out = std::make_pair(run->name, run->machine->wrote_files);
  session.macros.end_debugger();
  return out;
}

// ---- step paths ----

Paths all_paths(const ms::Steps& steps, std::string_view parent) {
  // Collects the path of each step, nested ones included. For an If step at path p, "p.then" and
  // "p.else" are only parents of the steps inside and are not paths to stop at.
  Paths out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string path = run::child_path(parent, i);
    if (const auto* r = std::get_if<ms::RepeatStep>(&steps[i].kind)) out.merge(all_paths(r->body, path));
    else if (const auto* f = std::get_if<ms::IfStep>(&steps[i].kind)) {
      out.merge(all_paths(f->then_steps, path + ".then"));
      out.merge(all_paths(f->else_steps, path + ".else"));
    }
    // Inserted last because the path is moved away here, after the nested calls have used it as
    // their parent.
    out.insert(std::move(path));
  }
  return out;
}

std::optional<std::string> path_of(const Json& value) {
  // Tested before the signed case, so values beyond the signed range keep their digits. The number
  // 3 gives "3" and the text " 2.1 " gives "2.1", while -1, 2.5 and blank text give none.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= 0 ? std::optional(std::to_string(n)) : std::nullopt;
  }
  if (value.is_string()) {
    const std::string_view t = uc::trim(value.get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

Result<Paths> paths_param(const Json& value, const Paths& all, std::string_view macro_name) {
  if (!value.is_array()) return std::unexpected(error::bad(kId, "`breakpoints` must be a list of step paths"));
  // Counts the list as given, so repeated paths count here although the set keeps one of each.
  if (value.size() > kMaxBreakpoints)
    return std::unexpected(error::bad(
        kId, fmt::format("`breakpoints` lists {} steps; at most {} can be set", value.size(), kMaxBreakpoints)));
  Paths out;
  for (const Json& e : value) {
    auto path = path_of(e);
    if (!path) return std::unexpected(error::bad(kId, "a breakpoint is a step path such as \"3\" or \"2.1\""));
    // One unknown path refuses the whole list, and the caller's breakpoints stay as they were.
    if (!all.contains(*path))
      return std::unexpected(
          error::bad(kId, fmt::format("macro '{}' has no step {} for a breakpoint", macro_name, *path)));
    out.insert(std::move(*path));
  }
  return out;
}

// ---- what the run changed ----

Changed changed(const Session& session, const Workbook& before, std::uint64_t doc) {
  // A document that is no longer open gives an empty result, not an error.
  Changed out;
  const auto at = session.documents.index(doc);
  if (!at) return out;
  const Workbook& now = *session.documents[*at].workbook;
  // Pairs the old sheets with the new ones, so a sheet moved or renamed is compared with itself;
  // an old sheet without a partner was deleted.
  const run::SheetPairs pairs = run::pair_sheets(before.sheets, now.sheets);
  for (std::size_t i = 0; i < before.sheets.size(); ++i) {
    const auto& old_sheet = before.sheets[i];
    if (!pairs.pairs[i]) {
      out.list.push_back(fmt::format("{} (deleted sheet)", old_sheet->name));
      continue;
    }
    const auto& new_sheet = now.sheets[*pairs.pairs[i]];
    if (new_sheet->name != old_sheet->name)
      out.list.push_back(fmt::format("{} (renamed from {})", new_sheet->name, old_sheet->name));
    if (old_sheet.same(new_sheet)) continue;
    std::vector<quarn_core::CellRef> cells = old_sheet->cells.diff(new_sheet->cells);
    // Counted before the cap is tested, so changedCells covers the cells of all compared sheets
    // even when the list is cut short.
    out.cells = sat_add(out.cells, std::uint64_t{cells.size()});
    if (out.list.size() >= kMaxChanged || cells.empty()) continue;
    const std::string prefix = quarn_core::addr::quote_sheet(new_sheet->name) + "!";
    for (const auto& r : run::ranges(cells)) {
      if (out.list.size() >= kMaxChanged) break;
      out.list.push_back(prefix + r);
    }
  }
  for (std::size_t j : pairs.added) out.list.push_back(fmt::format("{} (new sheet)", now.sheets[j]->name));
  // The sheet notes are added without a look at the cap, so the list may have grown past it.
  if (out.list.size() > kMaxChanged) out.list.resize(kMaxChanged);
  return out;
}

// ---- the handler ----

Result<Json> debug(Session& session, const Json& params) {
  if (session.nested_call())
    return std::unexpected(EngineError::not_available(
        std::string(kId), "The macro debugger runs on its own, not as a step of a script or macro."));
  // Comes first, so the rest sees either a live run or none. After a loss only an explicit start
  // goes on; other actions get the notice once, as the run is already dropped.
  const std::optional<std::string> ended = drop_if_ended(session);
  auto action = action_of(params, session, ended.has_value());
  QUARN_TRY(action);
  if (ended && *action != "start") return std::unexpected(EngineError::message(gone_text(*ended)));
  auto only = flag(params, "breakpointsOnly");
  QUARN_TRY(only);
  if (*action == "start") return start(session, params, only->value_or(false));
  auto keep = flag(params, "keep");
  QUARN_TRY(keep);
  Run* run = current(session);
  if (run == nullptr) return std::unexpected(no_run());
  Mode mode;
  if (*action == "runTo") {
    const Json* step = member(params, "step");
    std::optional<std::string> target;
    if (step != nullptr) {
      // A `step` beside the action wins over one inside it, as in {"action": {"runTo": {"step":
      // 4}}}.
      target = path_of(*step);
    } else if (const Json* a = member(params, "action"); a && a->is_object()) {
      const auto to = a->find("runTo");
      if (to != a->end() && to->is_object())
        if (const auto at = to->find("step"); at != to->end()) target = path_of(*at);
    }
    if (!target) return std::unexpected(error::bad(kId, "`runTo` needs `step`: the path of the step to stop at"));
    if (!run->all_paths.contains(*target))
      return std::unexpected(error::bad(kId, fmt::format("macro '{}' has no step {}", run->name, *target)));
    mode = Mode{Mode::Kind::RunTo, std::move(*target)};
  } else if (*action == "continue") {
    mode.kind = Mode::Kind::Continue;
  }
  if (const Json* b = member(params, "breakpoints")) {
    auto set = paths_param(*b, run->all_paths, run->name);
    QUARN_TRY(set);
    // The new list replaces the old one whole: an empty list clears it, and a missing parameter
    // leaves it alone. This holds for each action that gets here, state included.
    run->breakpoints = std::move(*set);
  }
  // Changed only when given, so a later call without the parameter keeps the earlier choice.
  if (*only) run->breakpoints_only = **only;
  if (*action == "stop") return stop(session, keep->value_or(false));
  if (*action == "state") return state(session);
  // What remains is step, continue and runTo, which differ only in their mode.
  return advance(session, mode);
}

}  // namespace quarn_engine::macros::debug
