// The step debugger through the session: stepping, breakpoints, running to
// a step, the paused state and what it changed, stopping with and without
// keeping, a failing step, the lock on the workbooks a paused run holds, and
// the refusals of bad calls, which leave the run as it was.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/macros/debug.h"
#include "model/macro_record.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "macro_support.h"
#include "session_support.h"

namespace macro_debug_test {
namespace {

using Json = nlohmann::json;
using quarn_core::Value;
using quarn_engine::EngineError;
using quarn_engine::Session;
using quarn_model::Workbook;
namespace debug = quarn_engine::macros::debug;
namespace ms = quarn_model::macros;
namespace t = quarn_engine::testing;

using t::document;

Json set(const char* cell, const char* input) { return t::command_step("cell.set", {{"cell", cell}, {"input", input}}); }

// `steps` must be a JSON array; it becomes the body of the macro M, which the tests refer to by
// that name. A workbook passed in is used as the base, so a test can prepare other content first.
Workbook with_macro(Json steps, Workbook wb = Workbook()) {
  return t::with_macros({Json{{"name", "M"}, {"steps", std::move(steps)}}}, std::move(wb));
}

// Expects the call to succeed and gives its reply, while `dbg_fail` expects a refusal and gives
// the error.
Json dbg(Session& s, Json params) { return t::ok(s, "macro.debug", std::move(params)); }
EngineError dbg_fail(Session& s, Json params) { return t::fail(s, "macro.debug", std::move(params)); }
EngineError bad(const std::string& detail) { return EngineError::invalid_params("macro.debug", detail); }

// Reads the first sheet of the active document whichever sheet is showing, with rows and columns
// counted from 0: `value(s, 3)` is A4. The lock test relies on this to tell which sheet a step
// wrote to.
Value value(const Session& s, std::uint32_t row, std::uint32_t col = 0) {
  return s.documents[s.active_position()].workbook->sheet(0)->value(row, col);
}

// Writes one cell per step down column A, so the changed range tells how far a run got: A1:A2
// means that two steps ran.
const Json kFour = Json::array({set("A1", "1"), set("A2", "2"), set("A3", "3"), set("A4", "4")});

// Follows one run from start to finish. The position reported as `current` is the step that would
// run next, not the one that ran last, and `executed` counts those done.
TEST(MacroDebug, StepsContinuesToBreakpointsAndRunsTo) {
  auto s = t::open(with_macro(kFour));
  const std::size_t undo = s->active_doc()->undo.size();
  // Without an action and without a run: start. Start never runs a step.
  Json r = dbg(*s, {{"name", "m"}, {"breakpoints", {"3"}}});
  // Starting stops in front of step 1, even though no breakpoint is set there.
  EXPECT_EQ(r["state"], "paused");
  EXPECT_EQ(r["macro"], "M");
  EXPECT_EQ(r["executed"], 0);
  EXPECT_EQ(r["current"]["step"], "1");
  EXPECT_EQ(r["current"]["command"], "cell.set");
  EXPECT_TRUE(r["lastParams"].is_null());
  EXPECT_EQ(r["breakpoints"], Json::parse(R"(["3"])"));
  EXPECT_EQ(r["changed"], Json::array());
  EXPECT_FALSE(r.contains("atBreakpoint"));

  r = dbg(*s, {{"action", "step"}});
  EXPECT_EQ(r["executed"], 1);
  EXPECT_EQ(r["atBreakpoint"], false);
  EXPECT_EQ(r["lastParams"], Json::parse(R"({"cell":"A1","input":"1"})"));
  EXPECT_EQ(r["changed"], Json::parse(R"(["Sheet1!A1"])"));
  // Asking for the state gives the same reply as the last step except for `atBreakpoint`, which
  // belongs to calls that move the run.
  EXPECT_EQ(r["changedCells"], 1);
  // Without an action and with a run: the state, unchanged.
  EXPECT_EQ(dbg(*s, Json::object()), [&] { Json x = r; x.erase("atBreakpoint"); return x; }());

  r = dbg(*s, {{"action", "continue"}});
  // Step 2 runs and the run halts in front of step 3. Its breakpoint has not been executed yet,
  // which is why the changed cells end at A2.
  EXPECT_EQ(r["current"]["step"], "3");
  EXPECT_EQ(r["atBreakpoint"], true);
  EXPECT_EQ(r["changed"], Json::parse(R"(["Sheet1!A1:A2"])"));
  // runTo as the one key of an object; the breakpoint it starts on runs.
  r = dbg(*s, {{"action", {{"runTo", {{"step", 4}}}}}});
  // The target may be given as the number 4 as well as the text "4". Without the rule that a run
  // leaves the breakpoint it stands on, it would stay at step 3 for good.
  EXPECT_EQ(r["current"]["step"], "4");
  EXPECT_EQ(r["atBreakpoint"], false);
  EXPECT_EQ(r["executed"], 3);
  // While the run is paused its changes are not on the undo stack yet. They arrive as one entry
  // when it finishes, so a single undo takes back the whole macro.
  EXPECT_EQ(s->active_doc()->undo.size(), undo);

  r = dbg(*s, {{"action", "continue"}});
  // A finished run has no next step, so `current`, `lastParams` and `breakpoints` are absent from
  // the reply.
  EXPECT_EQ(r, Json::parse(R"({"changed":["Sheet1!A1:A4"],"changedCells":4,"executed":4,"macro":"M",
                               "state":"finished"})"));
  EXPECT_EQ(s->macros.debugger(), nullptr);
  EXPECT_EQ(value(*s, 3).as_number(), 4.0);
  ASSERT_EQ(s->active_doc()->undo.size(), undo + 1);
  EXPECT_EQ(s->active_doc()->undo.back().label, "Run Macro: M");
  t::ok(*s, "edit.undo");
  EXPECT_TRUE(value(*s, 0).is_empty());
}

TEST(MacroDebug, BreakpointFlagsIfBranchesAndDisabledSteps) {
  // Step 2 carries its own breakpoint; step 3 is an If whose then branch
  // holds 3.then.1; the else branch is taken (A1 is not empty after step 1).
  Json flagged = set("B1", "b");
  // This flag is stored in the macro itself, unlike the paths passed to a call, and
  // `breakpointsOnly` switches such flags off.
  flagged["breakpoint"] = true;
  const Json steps = Json::array({set("A1", "a"), flagged,
                                  Json{{"type", "if"}, {"cell", "A1"}, {"op", "empty"},
                                       {"then", Json::array({set("C1", "t")})},
                                       {"else", Json::array({set("C1", "e")})}},
                                  set("D1", "d")});
  {
    auto s = t::open(with_macro(steps));
    dbg(*s, {{"name", "M"}});
    EXPECT_EQ(dbg(*s, {{"action", "continue"}})["current"]["step"], "2");
    // Its own flag no longer counts: continue runs to the set breakpoint.
    Json r = dbg(*s, {{"action", "continue"}, {"breakpoints", {"3.else.1"}}, {"breakpointsOnly", true}});
    // A step inside a branch is named by the If's path, the branch and its position there. The run
    // halts in front of it, after the condition has been decided.
    EXPECT_EQ(r["current"]["step"], "3.else.1");
    EXPECT_EQ(r["atBreakpoint"], true);
    // An empty list clears them all.
    r = dbg(*s, {{"action", "continue"}, {"breakpoints", Json::array()}});
    EXPECT_EQ(r["state"], "finished");
    // C1 holds "e", which confirms that the else branch ran.
    EXPECT_EQ(value(*s, 0, 2).as_text(), "e");
  }
  {
    // runTo a step of the branch not taken runs to the end.
    auto s = t::open(with_macro(steps));
    // `breakpointsOnly` is needed here, as the flag on step 2 would otherwise halt the run before
    // it got past the If.
    dbg(*s, {{"name", "M"}, {"breakpointsOnly", true}});
    // The path is accepted because the step exists in the macro, even though this run doesn't
    // reach it.
    EXPECT_EQ(dbg(*s, {{"action", "runTo"}, {"step", "3.then.1"}})["state"], "finished");
  }
  {
    // Nothing enabled: finished at once, with nothing changed.
    Json off = set("A1", "x");
    off["enabled"] = false;
    auto s = t::open(with_macro(Json::array({off})));
    const std::size_t undo = s->active_doc()->undo.size();
    // With no enabled step to pause at, the start call itself ends the run. It must leave no
    // debugger, no undo entry and no open undo group behind.
    EXPECT_EQ(dbg(*s, {{"name", "M"}}), Json::parse(R"({"changed":[],"changedCells":0,"executed":0,"macro":"M",
                                                       "state":"finished"})"));
    EXPECT_EQ(s->macros.debugger(), nullptr);
    EXPECT_EQ(s->active_doc()->undo.size(), undo);
    EXPECT_TRUE(s->groups.empty());
  }
}

// Compares the ways a run can end early. Stopping with `keep` turns the work so far into one undo
// step; stopping without it, or a step that fails, restores the document as it was before the
// start.
TEST(MacroDebug, StopKeepsOrRollsBackAndAFailingStepRollsBack) {
  {
    auto s = t::open(with_macro(kFour));
    const std::size_t undo = s->active_doc()->undo.size();
    dbg(*s, {{"name", "M"}});
    dbg(*s, {{"action", "step"}});
    dbg(*s, {{"action", "step"}});
    EXPECT_EQ(dbg(*s, {{"action", "stop"}, {"keep", true}}),
              Json::parse(R"({"changed":["Sheet1!A1:A2"],"changedCells":2,"executed":2,"kept":true,"macro":"M",
                              "state":"stopped"})"));
    ASSERT_EQ(s->active_doc()->undo.size(), undo + 1);
    EXPECT_EQ(s->active_doc()->undo.back().label, "Run Macro: M");
    // Stopping doesn't run the remaining steps, so A3 is still empty.
    EXPECT_TRUE(value(*s, 2).is_empty());
  }
  {
    auto s = t::open(with_macro(kFour));
    const std::string before = document(*s);
    dbg(*s, {{"name", "M"}});
    dbg(*s, {{"action", "step"}});
    EXPECT_EQ(dbg(*s, {{"action", "stop"}}), Json::parse(R"({"executed":1,"kept":false,"macro":"M",
                                                            "message":"Nothing was changed.","state":"stopped"})"));
    EXPECT_EQ(document(*s), before);
    // Rolling back restores the unmodified state as well, so the user isn't asked to save a
    // document that is the same as before.
    EXPECT_FALSE(s->active_doc()->dirty());
  }
  {
    // The second step names a sheet that does not exist. Started with a
    // check first, the check finds it and the start is refused.
    auto s = t::open(with_macro(Json::array({set("A1", "1"), set("Nowhere!A1", "2"), set("A3", "3")})));
    const std::string before = document(*s);
    const std::size_t undo = s->active_doc()->undo.size();
    // The name of the missing sheet is found before the run opens, so the error names step 2
    // although no step has been carried out. No debugger and no undo group may remain.
    const std::string refused = dbg_fail(*s, {{"name", "M"}}).to_string();
    EXPECT_TRUE(refused.starts_with("Macro 'M' stopped. Step 2 (cell.set): ")) << refused;
    EXPECT_EQ(s->macros.debugger(), nullptr);
    EXPECT_TRUE(s->groups.empty());
    // With `overwrite` the start goes ahead without that refusal, which is how the test gets a
    // step to fail in the middle of a run.
    dbg(*s, {{"name", "M"}, {"onConflict", "overwrite"}});
    const Json r = dbg(*s, {{"action", "continue"}});
    EXPECT_EQ(r["state"], "failed");
    // The failing step is counted too: step 1 succeeded and step 2 was attempted.
    EXPECT_EQ(r["executed"], 2);
    EXPECT_EQ(r["error"]["step"], "2");
    const std::string message = r["message"];
    EXPECT_TRUE(message.starts_with("Step 2 (cell.set): ")) << message;
    // The reply to a failing step is a normal result with the state "failed", not an error. The
    // document check below shows that the value step 1 wrote to A1 is gone too.
    EXPECT_TRUE(message.ends_with(" Nothing was changed.")) << message;
    EXPECT_EQ(document(*s), before);
    EXPECT_EQ(s->active_doc()->undo.size(), undo);
    EXPECT_EQ(s->macros.debugger(), nullptr);
  }
}

// A paused run has half-finished changes in its workbook, and an edit in between would be mixed
// into them or lost in a rollback. Changing commands are therefore refused for that workbook until
// the run ends, while others remain editable.
TEST(MacroDebug, APausedRunLocksTheWorkbooksItHolds) {
  Workbook wb = with_macro(kFour);
  wb.sheets.push_back(quarn_model::SheetRef::make(quarn_model::Sheet("Sheet2")));
  auto s = t::open(wb);
  s->add_document(quarn_engine::DocState(Workbook(), std::nullopt, "Book2", quarn_engine::session::Trust::Local));
  t::ok(*s, "window.activate", {{"index", 0}});
  // The rest of the test takes the macro's workbook to be the active one, so it stops here if
  // activating it didn't work.
  ASSERT_EQ(s->active_position(), 0u);
  dbg(*s, {{"name", "M"}});
  dbg(*s, {{"action", "step"}});
  const std::string held = document(*s);
  const Json paused = dbg(*s, {{"action", "state"}});
  // The error carries the id of the refused command, which is why the two macro commands below
  // build their own.
  const EngineError locked = EngineError::not_available("cell.set", "Finish or stop the macro first");
  EXPECT_EQ(t::fail(*s, "cell.set", {{"cell", "B1"}, {"input", "x"}}), locked);
  // Deleting the macro being debugged is refused like any other change.
  EXPECT_EQ(t::fail(*s, "macro.delete", {{"name", "M"}}),
            EngineError::not_available("macro.delete", "Finish or stop the macro first"));
  // Checking a macro is held back as well, although `cell.get` gets through.
  EXPECT_EQ(t::fail(*s, "macro.check", {{"name", "M"}}),
            EngineError::not_available("macro.check", "Finish or stop the macro first"));
  EXPECT_EQ(document(*s), held);
  // Queries and navigation run; a sheet and selection chosen meanwhile are
  // put back before the next step.
  EXPECT_EQ(t::ok(*s, "cell.get", {{"cell", "A1"}})["value"], 1);
  t::ok(*s, "sheet.next");
  t::ok(*s, "selection.set", {{"range", "C5"}});
  EXPECT_EQ(s->active_doc()->active_sheet, 1u);
  // Another workbook no step changed stays editable.
  t::ok(*s, "window.activate", {{"index", 1}});
  t::ok(*s, "cell.set", {{"cell", "A1"}, {"input", "free"}});
  t::ok(*s, "window.activate", {{"index", 0}});
  const Json r = dbg(*s, {{"action", "step"}});
  EXPECT_EQ(r["executed"], 2);
  // Sheet2 was showing when the step was called. If the run's own sheet had not been put back
  // first, the 2 would have gone into A2 there and this cell would be empty.
  EXPECT_EQ(value(*s, 1).as_number(), 2.0);  // on Sheet1, as the run left it
  EXPECT_EQ(s->active_doc()->active_sheet, 0u);
  EXPECT_EQ(paused["current"]["step"], "2");
  dbg(*s, {{"action", "stop"}, {"keep", true}});
  // The same command that was refused above now works, so ending the run has released the
  // workbook.
  t::ok(*s, "cell.set", {{"cell", "B1"}, {"input", "x"}});
}

// Checks refusals first without a run and then with one paused after step 1. Parameters are
// checked before they take effect, so a bad list of breakpoints must not replace the current one
// or let the step go ahead.
TEST(MacroDebug, BadCallsLeaveTheRunAsItWas) {
  auto s = t::open(with_macro(kFour));
  EXPECT_EQ(dbg_fail(*s, {{"action", "step"}}),
            EngineError::message("No macro is being debugged. Start one with action: start."));
  EXPECT_EQ(dbg_fail(*s, {{"action", "start"}}), bad("missing `name`"));
  // An unknown breakpoint refuses the start altogether; the two checks after it make sure that no
  // half-started run is left.
  EXPECT_EQ(dbg_fail(*s, {{"name", "M"}, {"breakpoints", {"9"}}}), bad("macro 'M' has no step 9 for a breakpoint"));
  EXPECT_EQ(s->macros.debugger(), nullptr);
  EXPECT_TRUE(s->groups.empty());
  dbg(*s, {{"name", "M"}});
  dbg(*s, {{"action", "step"}});
  const Json paused = dbg(*s, {{"action", "state"}});
  const std::string held = document(*s);

  Json many = Json::array();
  // The same path 10001 times: the limit applies to the length of the list as passed, before
  // repeats are merged.
  for (int i = 0; i < 10001; ++i) many.push_back("1");
  // The step for `runTo` must be a path or a whole number that isn't negative, so 2.0 is refused
  // although it equals 2. A well-formed path that isn't in the macro gets a message of its own.
  const std::vector<std::pair<Json, EngineError>> cases = {
      {{{"action", 3}}, bad("`action` must be start, step, continue, runTo, stop or state")},
      {{{"action", {{"a", 1}, {"b", 2}}}}, bad("`action` must be start, step, continue, runTo, stop or state")},
      {{{"action", "jump"}}, bad("action must be start, step, continue, runTo, stop or state, not 'jump'")},
      {{{"action", "start"}, {"name", "M"}}, EngineError::message("Macro 'M' is being debugged. Stop it first.")},
      {{{"action", "stop"}, {"keep", "yes"}}, bad("`keep` must be true or false")},
      {{{"action", "step"}, {"breakpointsOnly", 1}}, bad("`breakpointsOnly` must be true or false")},
      {{{"action", "runTo"}}, bad("`runTo` needs `step`: the path of the step to stop at")},
      {{{"action", "runTo"}, {"step", 2.0}}, bad("`runTo` needs `step`: the path of the step to stop at")},
      {{{"action", "runTo"}, {"step", -1}}, bad("`runTo` needs `step`: the path of the step to stop at")},
      {{{"action", "runTo"}, {"step", "7"}}, bad("macro 'M' has no step 7")},
      {{{"action", "step"}, {"breakpoints", "3"}}, bad("`breakpoints` must be a list of step paths")},
      {{{"action", "step"}, {"breakpoints", {"3", true}}}, bad("a breakpoint is a step path such as \"3\" or \"2.1\"")},
      {{{"action", "step"}, {"breakpoints", {"5"}}}, bad("macro 'M' has no step 5 for a breakpoint")},
      {{{"action", "step"}, {"breakpoints", many}}, bad("`breakpoints` lists 10001 steps; at most 10000 can be set")},
  };
  for (const auto& [params, error] : cases) {
    EXPECT_EQ(dbg_fail(*s, params), error) << params;
    // The state is read back after each refusal and compared with the one before the loop, which
    // covers the position, the step count and the breakpoints together.
    EXPECT_EQ(dbg(*s, {{"action", "state"}}), paused) << params;
    EXPECT_EQ(document(*s), held) << params;
  }
  // Dropping one entry brings the list to exactly 10000, which is accepted. What remains is 9999
  // times "1" and a final "4", kept as two breakpoints.
  many.erase(many.begin());
  many.back() = "4";
  EXPECT_EQ(dbg(*s, {{"action", "state"}, {"breakpoints", many}})["breakpoints"], Json::parse(R"(["1","4"])"));

  // The debugger runs only on its own, never nested in another command
  // (here one on a workbook the run does not hold).
  static const quarn_engine::CommandSpec kNested =
      t::spec(
          "test.nestedDebug", "Nested",
          [](Session& session, const Json&) { return session.execute("macro.debug", Json{{"action", "state"}}); },
          false, false);
  // The new workbook isn't held by the run, so the refusal below comes from the nesting rule and
  // not from the lock.
  s->add_document(quarn_engine::DocState(Workbook(), std::nullopt, "Book2", quarn_engine::session::Trust::Local));
  auto nested = s->execute_spec(kNested, Json::object());
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), EngineError::not_available(
                                "macro.debug", "The macro debugger runs on its own, not as a step of a script or macro."))
      << nested.error().to_string();
}

// A run can also end without a `macro.debug` call. The debugger then has to notice or be told, and
// must not go on working on a document it no longer controls.
TEST(MacroDebug, RunsEndedOutsideTheDebugger) {
  {
    // Stop Action on the held workbook rolls the run back and ends it.
    auto s = t::open(with_macro(kFour));
    const std::string before = document(*s);
    dbg(*s, {{"name", "M"}});
    dbg(*s, {{"action", "step"}});
    EXPECT_EQ(t::ok(*s, "automate.stopAction"),
              Json({{"macro", "M"},
                    {"message", "Macro 'M', which was being debugged, was stopped and rolled back. Nothing was changed."},
                    {"stopped", true}}));
    EXPECT_EQ(document(*s), before);
    EXPECT_EQ(dbg_fail(*s, {{"action", "step"}}),
              EngineError::message("No macro is being debugged. Start one with action: start."));
  }
  {
    // Its undo group closed by something else: the next call says so once.
    auto s = t::open(with_macro(kFour));
    dbg(*s, {{"name", "M"}});
    dbg(*s, {{"action", "step"}});
    // Makes sure the group closed next is the run's own, as `front()` would be invalid on an empty
    // list.
    ASSERT_EQ(s->groups.open().size(), 1u);
    ASSERT_TRUE(s->group_end(s->groups.open().front().id));
    // Without its undo group the run can't be rolled back, so the debugger gives it up and says
    // so. That report also clears the run, which is why the second call gets the ordinary message.
    EXPECT_EQ(dbg_fail(*s, {{"action", "step"}}),
              EngineError::message("Macro 'M' was no longer being debugged: its undo group had been closed outside the "
                                   "debugger, so nothing was kept or rolled back."));
    EXPECT_EQ(dbg_fail(*s, {{"action", "step"}}),
              EngineError::message("No macro is being debugged. Start one with action: start."));
    // The value from step 1 stays, in line with the message that nothing was rolled back.
    EXPECT_EQ(value(*s, 0).as_number(), 1.0);
  }
  {
    // Closing the workbook discards the run.
    auto s = t::open(with_macro(kFour));
    dbg(*s, {{"name", "M"}});
    s->close_document(0);
    // Closing removes the debugger straight away; no further `macro.debug` call is needed to clear
    // it.
    EXPECT_EQ(s->macros.debugger(), nullptr);
  }
}

// What a run changed, against the workbook it started from: ranges per
// sheet (at most 500 of them, every cell counted), renamed, new and
// deleted sheets.
TEST(MacroDebug, ChangedListsRangesAndSheets) {
  const Workbook one;
  Workbook many = one.clone();
  // Fills every second row of column B, so that no two cells touch and none can be merged into a
  // longer range. That gives 600 separate ranges, more than the list may hold.
  for (std::uint32_t i = 0; i < 600; ++i) many.sheet_mut(0)->set_value(2 * i, 1, Value::number(i));
  many.sheets.push_back(quarn_model::SheetRef::make(quarn_model::Sheet("Added")));
  auto s = t::open(std::move(many));
  const std::uint64_t id = s->active_doc()->id;
  const auto c = debug::changed(*s, one, id);
  EXPECT_EQ(c.cells, 600u);
  // The list stops at 500 entries while `cells` still counts 600. The last entry comes from `i` =
  // 499, which is row 998 from 0 and so B999; the sheet Added no longer fits.
  ASSERT_EQ(c.list.size(), 500u);
  EXPECT_EQ(c.list[0], "Sheet1!B1");
  EXPECT_EQ(c.list[499], "Sheet1!B999");
  EXPECT_TRUE(debug::changed(*s, *s->active_doc()->workbook, id).list.empty());

  Workbook three = one.clone();
  three.sheets.push_back(quarn_model::SheetRef::make(quarn_model::Sheet("Old Name")));
  three.sheets.push_back(quarn_model::SheetRef::make(quarn_model::Sheet("Gone")));
  Workbook two = three.clone();
  // Prepares three differences from `three` at once: the last sheet is gone, the middle one has a
  // new name, and that same sheet has two new cells.
  two.sheets.pop_back();
  two.sheet_mut(1)->name = "New's";
  two.sheet_mut(1)->set_value(0, 0, Value::text("x"));
  two.sheet_mut(1)->set_value(0, 1, Value::text("y"));
  auto s2 = t::open(std::move(two));
  const auto c2 = debug::changed(*s2, three, s2->active_doc()->id);
  // A renamed sheet is matched with its old self, not reported as one deleted and one added. The
  // apostrophe is doubled inside the quoted sheet name, as in a formula reference.
  EXPECT_EQ(c2.list, (std::vector<std::string>{"New's (renamed from Old Name)", "'New''s'!A1:B1", "Gone (deleted sheet)"}));
  EXPECT_EQ(c2.cells, 2u);
  // Against a workbook without that sheet it counts as new, and a single entry stands for it
  // without listing its cells.
  EXPECT_EQ(debug::changed(*s2, one, s2->active_doc()->id).list, std::vector<std::string>{"New's (new sheet)"});
}

// Checks the helpers under the command directly: naming steps, reading a path from JSON and
// deciding what may run during a pause.
TEST(MacroDebug, StepPaths) {
  auto m = ms::macro_from_json(Json::parse(R"({"name":"P","steps":[
      {"type":"command","id":"cell.set","params":{}},
      {"type":"repeat","over":"A1:A3","body":[{"type":"command","id":"cell.set","params":{}}]},
      {"type":"if","cell":"A1","op":"empty","then":[{"type":"stop","message":"x"}],"else":[]}]})"));
  ASSERT_TRUE(m) << m.error();
  // A repeat's body continues the number of the repeat, as in 2.1, and an If adds the branch name,
  // as in 3.then.1. The empty else branch adds no path.
  EXPECT_EQ(debug::all_paths(m->steps, ""), (debug::Paths{"1", "2", "2.1", "3", "3.then.1"}));
  const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
      {3, "3"}, {" 2.1 ", "2.1"}, {0, "0"}, {-1, std::nullopt}, {2.0, std::nullopt}, {"  ", std::nullopt},
      {Json(), std::nullopt}, {Json::array({1}), std::nullopt}};
  // Only the form is judged here: 0 becomes "0" although steps are numbered from 1, so whether the
  // step exists has to be checked separately.
  for (const auto& [value, want] : cases) EXPECT_EQ(debug::path_of(value), want) << value;
  // The flag alone doesn't decide: `macro.check` is held back with true, and `sheet.next` is let
  // through with false.
  EXPECT_TRUE(debug::runs_while_locked("cell.get", true));
  EXPECT_FALSE(debug::runs_while_locked("macro.check", true));
  EXPECT_TRUE(debug::runs_while_locked("sheet.next", false));
  EXPECT_FALSE(debug::runs_while_locked("cell.set", false));
}

}  // namespace
}  // namespace macro_debug_test
