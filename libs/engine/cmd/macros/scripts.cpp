/*
 * Stores named scripts in the active workbook and runs them step by step. The scripts form one
 * JSON map, held under a single workbook setting, from script name to an array of steps; creating
 * and deleting go through `edit_scripts`, while listing and running read the setting directly.
 * Running takes a capped copy of the steps, refuses the whole script if a step breaks a rule, then
 * hands the steps to `session.execute` one at a time. Recording only puts a mark in the session
 * journal; ending it turns the entries after the mark into steps and saves them through
 * `automate.newScript`.
 */
#include "engine/cmd/macros/scripts.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/try.h"
#include "engine/base/workbook_data.h"
#include "engine/io/sandbox.h"
#include "engine/macros/debug.h"
#include "engine/params.h"
#include "engine/recorder.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/undo.h"

namespace quarn_engine::cmd::macros::scripts {

namespace {

using quarn_model::workbook::Workbook;

// The setting holds an object such as {"Tidy": [step, step]}. Readers check its shape again,
// because a stored value need not be an object and an entry need not be an array.
constexpr std::string_view kScripts = "_sc_scripts";
constexpr std::string_view kUntrusted =
    "scripts in this workbook came from a file and are disabled; trust the workbook first (Trust Scripts in View "
    "\u203a Macros, Alt+F8; `automate.trustScripts`; or `trusted: true`)";

// Ids a script may not run: they reach files, links or windows.
bool reaches_outside(std::string_view id) {
  // These four ids are matched exactly, so other `view.` commands stay usable in a script, while
  // the prefixes below shut out whole families of ids.
  static constexpr std::string_view kIds[] = {"view.newWindow", "view.hideWindow", "view.unhideWindow",
                                               "view.switchWindows"};
  return id.starts_with("file.") || id.starts_with("link.") || id.starts_with("window.") ||
         std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// Gives an empty string for a step that isn't an object or has no string `command`, so callers can
// compare ids without checking first. An empty id matches none of the prefixes, and
// `session.execute` gets to decide on it.
std::string step_id(const Json& step) {
  if (!step.is_object()) return {};
  const auto it = step.find("command");
  return it != step.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// The pointer leads into `step` and is good only as long as that step lives. Null means there is
// no `params` key; a `params` of another type is still returned, which is why `run_script` tests
// for an object before looking inside.
const Json* step_params(const Json& step) {
  if (!step.is_object()) return nullptr;
  const auto it = step.find("params");
  return it != step.end() ? &*it : nullptr;
}

// One edit of the stored scripts of the active document.
template <class F>
Result<void> edit_scripts(Session& session, F&& change) {
  // Reads the whole map, lets `change` alter it in place and writes it back inside one
  // transaction, so the scripts that `change` leaves alone are kept. An error from the transaction
  // goes back to the caller.
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    Json all = workbook_data::setting_map(ctx.workbook, kScripts);
    change(all);
    workbook_data::set_setting(ctx.workbook, kScripts, all);
    return {};
  });
}

// The steps of a stopped recording: the journal from its mark, without the
// script commands and the macro debugger.
Json recorded_steps(const Session& session, std::size_t from) {
  Json steps = Json::array();
  // The start is clamped in case the journal is now shorter than the mark: with a mark of 12 and 8
  // entries, `i` starts at 8 and no step is taken.
  for (std::size_t i = std::min(from, session.journal.size()); i < session.journal.size(); ++i) {
    const auto& [id, text] = session.journal[i];
    // Without this the calls that start and end the recording would become steps of the script
    // being saved.
    if (id.starts_with("automate.") || id == "macro.debug") continue;
    auto params = quarn_core::json::parse(text);
    // An entry whose text doesn't parse is kept as a step with null params, so the order and
    // number of steps still follow the journal.
    steps.push_back(Json{{"command", id}, {"params", params ? std::move(*params) : Json(nullptr)}});
  }
  return steps;
}

// A script is kept in the workbook and saved with it, in the clear: a step
// carrying a password is refused, naming it, rather than stored.
Result<void> without_secrets(const Json& commands) {
  // Stops at the first step that holds such a key. The message counts from one, so the entry at
  // index 1 is reported as step 2.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (auto key = undo::secret_key_in(commands[i]))
      return std::unexpected(bad("automate.newScript",
                                 fmt::format("step {} (`{}`) holds `{}`: a script is saved with the workbook, so it "
                                             "can't keep a password; leave it out of the step",
                                             i + 1, step_id(commands[i]), *key)));
  }
  return {};
}

bool opens_link(const session::UiRequest& r) { return std::holds_alternative<session::UiOpenUrl>(r); }
bool asks_dialog(const session::UiRequest& r) { return std::holds_alternative<session::UiDialog>(r); }

}  // namespace

// Checks run before the transaction opens, so a refused script changes nothing. Without `commands`
// an empty script is stored, and a name already in use has its steps replaced.
Result<Json> new_script(Session& session, const Json& params) {
  const auto name = params::str_param(params, "name");
  if (!name) return std::unexpected(bad("automate.newScript", "missing `name`"));
  Json commands = Json::array();
  if (const Json* given = params::member(params, "commands")) {
    if (!given->is_array()) return std::unexpected(bad("automate.newScript", "`commands` must be an array"));
    commands = *given;
  }
  // This has to come before the edit below, which moves `commands` into the map.
  if (auto kept = without_secrets(commands); !kept) return std::unexpected(std::move(kept.error()));
  if (session.active_doc() == nullptr) return std::unexpected(EngineError::no_workbook());
  if (auto done = edit_scripts(session, [&](Json& all) { all[*name] = std::move(commands); }); !done)
    return std::unexpected(std::move(done.error()));
  return Json{{"name", *name}};
}

Result<Json> delete_script(Session& session, const Json& params) {
  const auto name = params::str_param(params, "name");
  if (!name) return std::unexpected(bad("automate.deleteScript", "missing `name`"));
  if (session.active_doc() == nullptr) return std::unexpected(EngineError::no_workbook());
  // Erasing a name that isn't in the map is not an error, so deleting a script twice gives the
  // same reply.
  if (auto done = edit_scripts(session, [&](Json& all) { all.erase(*name); }); !done)
    return std::unexpected(std::move(done.error()));
  return Json(nullptr);
}

Result<Json> all_scripts(Session& session, const Json&) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  Json rows = Json::array();
  // When the setting is not an object there are simply no script rows. Trust belongs to the
  // document, so the rows all show the same flag, and an entry that isn't an array counts as 0
  // steps.
  const Json all = workbook_data::get_setting(*doc->workbook, kScripts);
  if (all.is_object())
    for (auto it = all.begin(); it != all.end(); ++it)
      rows.push_back(Json{{"name", it.key()},
                          {"steps", it->is_array() ? it->size() : 0},
                          {"trusted", doc->scripts_trusted}});
  // A VBA project is listed so that the user can see it is there, with its size and `executed`
  // false; it is not an entry of the script map, so this row gives `run_script` nothing to find.
  if (const auto& vba = doc->workbook->vba_project)
    rows.push_back(Json{{"name", "(VBA)"}, {"kind", "vba"}, {"steps", 0}, {"size", vba->size()}, {"executed", false}});
  return rows;
}

// A call without `trusted` grants trust; withdrawing it takes an explicit `trusted: false`. The
// flag is set on the document's state, outside any workbook transaction.
Result<Json> trust_scripts(Session& session, const Json& params) {
  bool trusted = true;
  if (const Json* given = params::member(params, "trusted")) {
    if (!given->is_boolean()) return std::unexpected(bad("automate.trustScripts", "`trusted` must be true or false"));
    trusted = given->get<bool>();
  }
  auto doc = session.doc();
  QUARN_TRY(doc);
  (*doc)->scripts_trusted = trusted;
  return Json{{"trusted", trusted}};
}

Result<Json> run_script(Session& session, const Json& params) {
  constexpr std::string_view kId = "automate.runScript";
  const auto name = params::str_param(params, "name");
  if (!name) return std::unexpected(bad(kId, "missing `name`"));
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Json all = workbook_data::get_setting(*doc->workbook, kScripts);
  const auto found = all.is_object() ? all.find(*name) : all.end();
  // A missing script is reported before trust is looked at, so a wrong name gets the same answer
  // in a trusted and an untrusted workbook.
  if (found == all.end() || !found->is_array()) return std::unexpected(bad(kId, "no such script"));
  // `trusted: true` on the call lets this one run go ahead and leaves the document's own flag as
  // it was.
  if (!doc->scripts_trusted && params::bool_param(params, "trusted") != true)
    return std::unexpected(bad(kId, kUntrusted));
  // Checking and running both use this capped copy, so they see the same steps: of 100,001 stored
  // steps, the last is neither checked nor run.
  const std::size_t count = std::min(found->size(), kMaxSteps);
  std::vector<Json> steps(found->begin(), found->begin() + static_cast<std::ptrdiff_t>(count));
  // All steps are checked before the first one runs, so a forbidden step near the end can't leave
  // the earlier ones already applied.
  for (const Json& step : steps) {
    const std::string id = step_id(step);
    if (reaches_outside(id))
      return std::unexpected(bad(kId, fmt::format("scripts can't run `{}`: it reaches outside the workbook", id)));
    if (const Json* p = step_params(step); p != nullptr && p->is_object() && p->contains("path"))
      return std::unexpected(bad(kId, fmt::format("scripts can't pass a file `path` to `{}`", id)));
  }

  // Must stay a named local: it is held until the function returns, on the error paths too, and so
  // covers each step below.
  const auto sandbox = io::ScriptSandbox::enter();
  const bool recording = session.macros.recording();
  record::RanList ran;
  std::size_t done = 0;
  for (const Json& step : steps) {
    const std::string id = step_id(step);
    // These steps are skipped, not refused, which keeps a script from starting another script or
    // itself. They don't count as run: three steps with one of these give `ran` 2.
    if (id.starts_with("automate.")) continue;
    // Requests from this position on were queued by the step about to run; the ones before it
    // belong to someone else and are left alone.
    const std::size_t queued = session.ui_requests.size();
    const DocState* before = session.active_doc();
    // The id and the workbook reference are copied now because the step may close or replace the
    // document, after which `before` may no longer be used to reach them.
    const std::uint64_t before_doc = before != nullptr ? before->id : 0;
    const WorkbookRef before_wb = before != nullptr ? before->workbook : nullptr;
    const Json* p = step_params(step);
    const Json given = p != nullptr ? *p : Json(nullptr);
    auto r = session.execute(id, given);
    auto& queue = session.ui_requests;
    // The clamp keeps the iterator inside the queue if the step left it shorter than it was.
    const auto first = queue.begin() + static_cast<std::ptrdiff_t>(std::min(queued, queue.size()));
    // This comes before the step's own result is looked at, so a link queued by a failing step is
    // removed as well.
    if (std::any_of(first, queue.end(), opens_link)) {
      queue.erase(std::remove_if(first, queue.end(), opens_link), queue.end());
      return std::unexpected(bad(kId, fmt::format("scripts can't open links (`{}`)", id)));
    }
    // The first failing step ends the run with its error; the steps after it are not tried, and
    // nothing is handed to the macro recorder.
    QUARN_TRY(r);
    if (recording) {
      const bool dialog = std::any_of(queue.begin() + static_cast<std::ptrdiff_t>(std::min(queued, queue.size())),
                                      queue.end(), asks_dialog);
      // Looked up again by id, since the step may have closed the document; a document that is
      // gone counts as unchanged.
      const DocState* noted = before != nullptr ? session.documents.find(before_doc) : nullptr;
      const bool changed = noted != nullptr && noted->workbook != before_wb;
      // A step that merely opened a dialog is left out of the recorded macro, unless the document
      // now holds a different workbook, which shows that the step also did its work.
      if (!dialog || changed) ran.emplace_back(id, record::with_toggle_state(id, given, *r));
    }
    ++done;
  }
  if (recording) session.macros.hand_ran(std::move(ran));
  return Json{{"ran", done}};
}

Result<Json> record(Session& session, const Json& params) {
  const bool stop = params::bool_param(params, "stop") == true;
  // No mark means no recording is going on: a plain call starts one at the current end of the
  // journal, and `stop` is answered without an error. With a mark set, a call ends the recording
  // with or without `stop`.
  if (!session.journal.mark()) {
    if (stop) return Json{{"recording", false}};
    session.journal.set_mark(session.journal.size());
    return Json{{"recording", true}};
  }
  const std::size_t mark = *session.journal.mark();
  // Cleared before saving, so the recording is over even if the script is then refused, for
  // instance over a password.
  session.journal.set_mark(std::nullopt);
  Json steps = recorded_steps(session, mark);
  // Counted here because `steps` is moved into the call below.
  const std::size_t count = steps.size();
  // The default name uses the journal position where recording began: a mark of 42 gives "Script
  // 42".
  const std::string name = params::str_param(params, "name").value_or(fmt::format("Script {}", mark));
  auto saved = session.execute("automate.newScript", Json{{"name", name}, {"commands", std::move(steps)}});
  QUARN_TRY(saved);
  return Json{{"recording", false}, {"saved", name}, {"steps", count}};
}

Result<Json> stop_action(Session& session, const Json&) {
  if (session.nested_call())
    return std::unexpected(EngineError::not_available(
        "automate.stopAction", "Stop Action runs on its own, not as a step of a script or macro."));
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const OpenGroup* earliest = session.groups.first_from(doc->id, 0);
  // Copied before the rollback, so that the debugger can be asked about the same document without
  // touching `doc` again.
  const std::uint64_t id = doc->id;
  // Having no open group, or a rollback that fails, gives `stopped` false and not an error; a
  // debugged macro is still ended below.
  const bool stopped = earliest != nullptr && session.group_rollback(earliest->id).has_value();
  Json reply{{"stopped", stopped}};
  if (auto ended = quarn_engine::macros::debug::end_stopped(session, id)) {
    reply["macro"] = ended->first;
    reply["message"] = fmt::format("Macro '{}', which was being debugged, was stopped and rolled back. {}",
                                   ended->first, quarn_engine::macros::run::rolled_back(ended->second));
  }
  return reply;
}

}  // namespace quarn_engine::cmd::macros::scripts
