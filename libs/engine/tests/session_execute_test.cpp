/*
 * Drives whole commands and undo groups through a Session and checks what each call leaves behind:
 * the result or error text, the workbook, the undo and redo lists, the journal, the open groups
 * and the queued dialogs. Specs handed to execute_spec run as they are, while execute and
 * execute_headless start from an id. Most tests open a workbook first, since a command such as the
 * write is refused without one. Where nothing may change, a workbook handle is copied before the
 * call and compared after it. The handlers in the later part open groups from inside a running
 * command, to show how commands and groups nest.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/session.h"
#include "session_support.h"

namespace quarn_engine::testing {
namespace session_execute_test {
namespace {

// An unknown id is reported as such even with no workbook open, so that error comes ahead of the
// availability check. The write spec needs no lookup; its refusal joins the spec's id with the
// reason its availability test gave.
TEST(SessionExecute, UnknownIdAndNoDocument) {
  Session s;
  auto r = s.execute("no.such", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "unknown command `no.such`");
  auto w = s.execute_spec(kWrite, Json{{"value", 1}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_string(), "command `cell.write` is not available right now: no workbook open");
}

TEST(SessionExecute, NullParamsBecomeAnEmptyObject) {
  Session s;
  s.new_workbook();
  // The no-op's answer carries under `seen` the parameters its handler received, which makes the
  // change from null to an empty object visible. Handlers can therefore look up keys without
  // testing for null first.
  auto r = s.execute_spec(kNoOp, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["seen"], Json::object());
}

TEST(SessionExecute, MalformedParamsAnswerInvalidParams) {
  Session s;
  s.new_workbook();
  // A string in `value` is reported as missing, not as a wrong type. The text names `test.write`,
  // while the journal and the availability errors use the spec's id, `cell.write`.
  auto r = s.execute_spec(kWrite, Json{{"value", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidParams);
  EXPECT_EQ(r.error().to_string(), "invalid parameters for `test.write`: missing `value`");
  EXPECT_TRUE(s.journal.empty());
  EXPECT_TRUE(s.doc().value()->undo.empty());
}

TEST(SessionExecute, ChangePushesLabelledEntryAndJournal) {
  Session s;
  s.new_workbook();
  DocState& d = *s.doc().value();
  // This handle keeps hold of the workbook from before the write; the undo entry must carry that
  // same one, not the state after the change.
  const auto before = d.workbook;
  ASSERT_FALSE(d.dirty());
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 5}}));
  EXPECT_EQ(a1(d), 5.0);
  ASSERT_EQ(d.undo.size(), 1u);
  EXPECT_EQ(d.undo[0].label, "Write");
  EXPECT_EQ(d.undo[0].workbook, before);
  EXPECT_EQ(d.version, 2u);
  EXPECT_TRUE(d.dirty());
  ASSERT_EQ(s.journal.size(), 1u);
  EXPECT_EQ(s.journal[0].first, "cell.write");
  // Nothing changed: no entry, no new version.
  ASSERT_TRUE(s.execute_spec(kNoOp, Json::object()));
  EXPECT_EQ(d.undo.size(), 1u);
  EXPECT_EQ(d.version, 2u);
}

// A handler that throws must not let the exception out of execute_spec: it becomes an Internal
// error with the exception's text at its end. The write of 3 comes first so that there is a value,
// an undo entry and a journal entry to lose; on a fresh workbook a wiped history would look the
// same as a kept one.
TEST(SessionExecute, BreakdownLeavesTheDocumentExactlyAsItWas) {
  Session s;
  s.new_workbook();
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 3}}));
  DocState& d = *s.doc().value();
  const auto wb = d.workbook;
  const auto sel = d.selection;
  const auto undo_len = d.undo.size();
  const auto journal_len = s.journal.size();
  auto r = s.execute_spec(kThrow, Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(r.error().to_string(), "internal error in `test.throw` (the workbook was kept as it was): boom");
  EXPECT_EQ(d.workbook, wb);
  EXPECT_EQ(a1(d), 3.0);
  EXPECT_EQ(d.selection, sel);
  EXPECT_EQ(d.undo.size(), undo_len);
  EXPECT_EQ(s.journal.size(), journal_len);
  // The call depth has to unwind on the throwing path too, or the next top-level command would
  // look like a nested one.
  EXPECT_EQ(s.call_depth(), 0u);
  EXPECT_FALSE(s.groups.marked());
  EXPECT_TRUE(s.groups.empty());
}

// The counterpart for queries: the workbook is the same afterwards, but the undo list is not put
// back. The write leaves one entry in it, so the empty list at the end shows what the handler did.
TEST(SessionExecute, QueryBreakdownKeepsHistoryListsAsTheyAre) {
  Session s;
  s.new_workbook();
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 3}}));
  DocState& d = *s.doc().value();
  const auto wb = d.workbook;
  ASSERT_FALSE(s.execute_spec(kQueryThrow, Json::object()));
  EXPECT_EQ(d.workbook, wb);
  EXPECT_TRUE(d.undo.empty());  // the query's handler cleared it; no copy is put back
}

TEST(SessionExecute, OnlyTheJournalDropsPasswords) {
  Session s;
  s.new_workbook();
  // The secrets sit at the top, in a nested object and in an object inside an array, so the filter
  // has to walk both objects and arrays. The key `openPassword` shows that a longer key ending in
  // the word is dropped as well.
  const Json p = {{"password", "hunter2"},
                  {"value", 1},
                  {"nested", {{"openPassword", "x"}, {"list", Json::array({Json{{"password", "y"}}, 2})}}}};
  // The handler's answer is the caller's, secrets and all.
  auto r = s.execute_spec(kNoOp, p);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["seen"], p);
  // The no-op changed nothing and pushed no undo entry, yet it is journaled.
  ASSERT_EQ(s.journal.size(), 1u);
  // The object in the list is emptied but stays in its place, so the 2 after it keeps its
  // position.
  const Json want = {{"value", 1}, {"nested", {{"list", Json::array({Json::object(), 2})}}}};
  EXPECT_EQ(*quarn_core::json::parse(s.journal[0].second), want);
  // Messages are quoted as the handler wrote them, whatever the password spells.
  for (const char* secret : {"o", "nope", "n"}) {
    // Each of these secrets occurs within "nope", so blanking secrets by text replacement would
    // alter the message and fail here. The same goes for "boo" and "boom" below.
    auto e = s.execute_spec(kFailGroup, Json{{"password", secret}});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), EngineError::message("nope")) << secret;
  }
  auto b = s.execute_spec(kThrow, Json{{"password", "boo"}});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), "internal error in `test.throw` (the workbook was kept as it was): boom");
}

// Covers a handler that returns an error, where the breakdown tests cover one that throws. A group
// left open here would swallow the undo entries of the commands that follow, because commands
// inside an open group push none.
TEST(SessionExecute, FailedCommandRollsBackTheGroupsItOpened) {
  Session s;
  s.new_workbook();
  ASSERT_FALSE(s.execute_spec(kFailGroup, Json::object()));
  EXPECT_TRUE(s.groups.empty());
  EXPECT_TRUE(s.journal.empty());
}

TEST(SessionExecute, HistoryKeepsTheNewestHundred) {
  Session s;
  s.new_workbook();
  for (int i = 0; i < 105; ++i) ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", i}}));
  DocState& d = *s.doc().value();
  EXPECT_EQ(d.undo.size(), 100u);
  EXPECT_EQ(a1(*s.doc().value()), 104.0);
  // Each entry holds the state before its write. The write of i therefore stores i - 1, and the
  // 105 writes of 0 to 104 make 105 entries. The five oldest go, so the front entry belongs to the
  // write of 5 and shows 4.
  EXPECT_EQ(d.undo.front().workbook->sheet(0)->value(0, 0).as_number(), 4.0);
}

TEST(SessionExecute, RecorderTakesTopLevelRecordedCommands) {
  Session s;
  s.new_workbook();
  s.macros.start_recording();
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 2}, {"password", "p"}}));
  ASSERT_TRUE(s.macros.recording());
  ASSERT_EQ(s.macros.recorder()->steps().size(), 1u);
  // The step keeps the document id and the sheet name beside the command, and its parameters lose
  // the password just as in the journal.
  const auto& st = s.macros.recorder()->steps()[0];
  EXPECT_EQ(st.id, "cell.write");
  EXPECT_EQ(st.params, (Json{{"value", 2}}));
  EXPECT_EQ(st.doc, s.doc().value()->id);
  EXPECT_EQ(st.sheet_name, "Sheet1");
}

TEST(SessionExecute, HeadlessRefusesFileDialogs) {
  // The refusal names what the row takes in place of the dialog.
  static const CommandSpec open_dialog =
      cmd::asking_for("`path` or `base64`", spec("file.open", "Open", [](Session& ss, const Json&) -> Result<Json> {
                        // The handler succeeds and only queues a request for a dialog. The request
                        // in the queue is thus the one sign by which a headless run can tell that
                        // it must fail.
                        ss.ui_requests.push_back(session::UiDialog{"open", Json::object()});
                        return Json(nullptr);
                      }));
  // Built without asking_for, so the refusal falls back to naming `path` alone.
  static const CommandSpec save_dialog = spec("file.saveAs", "Save", [](Session& ss, const Json&) -> Result<Json> {
    ss.ui_requests.push_back(session::UiDialog{"saveAs", Json::object()});
    return Json(nullptr);
  });
  // Ties the spec made here to the real row in the command table, so that the text checked below
  // is the one callers of `file.open` get.
  EXPECT_EQ(cmd::find_command("file.open")->file_params, open_dialog.file_params);
  Session s;
  s.new_workbook();
  auto r = s.execute_spec(open_dialog, Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(s.ui_requests.size(), 1u);
  auto headless = s.execute_spec_headless(open_dialog, Json::object());
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error().to_string(),
            "invalid parameters for `file.open`: missing `path` or `base64`: programmatic calls never open dialogs");
  EXPECT_TRUE(s.ui_requests.empty());
  EXPECT_EQ(s.execute_spec_headless(save_dialog, Json::object()).error().to_string(),
            "invalid parameters for `file.saveAs`: missing `path`: programmatic calls never open dialogs");
  // Even a call that fails at the id lookup has to empty the queue, so a notice from earlier does
  // not outlive a headless call.
  s.ui_requests.push_back(session::UiNotice{"left"});
  auto h = s.execute_headless("no.such", Json::object());
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind(), ErrorKind::UnknownCommand);
  EXPECT_TRUE(s.ui_requests.empty());

  // A dialog left queued by an earlier interactive call is dropped, but it
  // does not fail a headless command that asked for none.
  static const CommandSpec quiet = spec("test.quiet", "Quiet", [](Session&, const Json&) -> Result<Json> {
    return Json(7);
  });
  ASSERT_TRUE(s.execute_spec(open_dialog, Json::object()));
  auto q = s.execute_spec_headless(quiet, Json::object());
  ASSERT_TRUE(q) << q.error().to_string();
  EXPECT_EQ(*q, Json(7));
  EXPECT_TRUE(s.ui_requests.empty());
}

// Commands that would ask for what was left out in a dialog: headless, the
// call fails naming the parameters, and nothing changes.
TEST(SessionExecute, HeadlessRefusesEveryDialogNamingWhatIsMissing) {
  Session s;
  s.new_workbook();
  ASSERT_TRUE(s.execute("range.setValues",
                        Json{{"range", "A1"}, {"values", Json::array({Json::array({"a", 1}), Json::array({"b", 2})})}}));
  const auto before = s.active_doc()->workbook;
  const std::pair<const char*, const char*> cases[] = {
      {"data.sort", "`keys`"},           {"data.validation", "`type`"},   {"insert.picture", "`path` or `base64`"},
      {"insert.link", "`target`"},       {"home.formatCells", "`style`"}, {"home.conditionalFormat", "`rule`"},
      {"formulas.defineName", "`name`"}, {"formulas.insertFunction", "`name`"}, {"data.analysisToolPak", "`tool`"},
  };
  for (const auto& [id, missing] : cases) {
    auto r = s.execute_headless(id, Json::object());
    // The streamed message is evaluated only when the assertion fails, and then r holds a result,
    // so reading it there is valid.
    ASSERT_FALSE(r) << id << ": " << r->dump();
    EXPECT_EQ(r.error().to_string(), fmt::format("invalid parameters for `{}`: missing {}: programmatic calls never "
                                                 "open dialogs",
                                                 id, missing));
  }
  EXPECT_EQ(s.active_doc()->workbook, before);
  // With a user interface the dialog is asked for as before.
  ASSERT_TRUE(s.execute("data.sort", Json::object()));
  EXPECT_FALSE(s.ui_requests.empty());
}

TEST(SessionExecute, PausedMacroHoldsTheDocument) {
  Session s;
  s.new_workbook();
  // The debugger is given this document's id and `test.noop`. A write to the document is refused
  // with the reason, while the no-op still runs.
  s.macros.set_debugger(std::make_unique<FakeDebugger>(s.doc().value()->id, "test.noop"));
  auto r = s.execute_spec(kWrite, Json{{"value", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "command `cell.write` is not available right now: Finish or stop the macro first");
  EXPECT_TRUE(s.execute_spec(kNoOp, Json::object()));
}

TEST(SessionGroups, EndCollapsesIntoOneEntry) {
  Session s;
  s.new_workbook();
  // The trailing ellipsis of a menu label is cut off, so the group and later its undo entry are
  // called "Sort".
  auto g = s.group_begin("Sort\u2026");
  ASSERT_TRUE(g);
  EXPECT_EQ(s.groups.open().back().label, "Sort");
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 1}}));
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 2}}));
  DocState& d = *s.doc().value();
  EXPECT_TRUE(d.undo.empty());  // commands inside an open group push nothing
  // can_undo answers with the reason undo is refused, so a value means it is not available.
  EXPECT_TRUE(cmd::can_undo(s).has_value());
  EXPECT_EQ(*cmd::can_undo(s), "finish or stop the running action first (automate.stopAction)");
  // The first member of the pair is the group's id. The answer tells whether anything changed
  // while the group was open; ending the same id a second time is an error, not a quiet no.
  auto changed = s.group_end(g->first);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  ASSERT_EQ(d.undo.size(), 1u);
  EXPECT_EQ(d.undo[0].label, "Sort");
  auto again = s.group_end(g->first);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "That undo group has already ended.");
}

TEST(SessionGroups, RollbackRestoresWorkbookSelectionAndRedo) {
  Session s;
  s.new_workbook();
  DocState& d = *s.doc().value();
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 7}}));
  d.redo.push_back(d.undo.back());  // a redo entry to keep
  const auto wb = d.workbook;
  const auto sel = d.selection;
  auto outer = s.group_begin("Outer").value();
  auto inner = s.group_begin("Inner").value();
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 8}, {"row", 3}}));
  // Rolling back the outer group by its id also takes the inner one, which was opened later and is
  // still open. Its id is dead afterwards, so ending it fails.
  ASSERT_TRUE(s.group_rollback(outer.first));
  EXPECT_EQ(d.workbook, wb);
  EXPECT_EQ(d.selection, sel);
  EXPECT_EQ(d.redo.size(), 1u);
  EXPECT_FALSE(s.groups.is_open(inner.first));
  EXPECT_FALSE(s.group_end(inner.first));
}

TEST(SessionGroups, NestedEndPushesOnlyAtTheOuterGroup) {
  Session s;
  s.new_workbook();
  DocState& d = *s.doc().value();
  auto outer = s.group_begin("Outer").value();
  auto inner = s.group_begin("Inner").value();
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 1}}));
  // Ending the inner group reports a change but pushes nothing, because the outer group is still
  // collecting. The single entry comes with the outer end and bears the outer label.
  ASSERT_TRUE(s.group_end(inner.first).value());
  EXPECT_TRUE(d.undo.empty());
  ASSERT_TRUE(s.group_end(outer.first).value());
  ASSERT_EQ(d.undo.size(), 1u);
  EXPECT_EQ(d.undo[0].label, "Outer");
  // A group in which nothing changed pushes nothing.
  auto g = s.group_begin("Idle").value();
  EXPECT_FALSE(s.group_end(g.first).value());
  // The step record is there after an idle group as well; only its changed flag tells that nothing
  // happened.
  ASSERT_TRUE(s.groups.step());
  EXPECT_FALSE(s.groups.step()->changed);
  EXPECT_EQ(d.undo.size(), 1u);
}

TEST(SessionGroups, OtherDocumentsGroupsSurviveATake) {
  Session s;
  s.new_workbook();
  auto a = s.group_begin("A").value();
  s.new_workbook();
  auto b = s.group_begin("B").value();
  ASSERT_TRUE(s.group_rollback(a.first));
  EXPECT_TRUE(s.groups.is_open(b.first));
  // The second member comes out as 2 because B still counts and the new group adds one. Had the
  // rollback of A taken B along, it would be 1.
  EXPECT_EQ(s.group_begin("x").value().first, 2u);
}

TEST(SessionGroups, NoDocument) {
  Session s;
  auto g = s.group_begin("x");
  ASSERT_FALSE(g);
  // The bare text, without the "command ... is not available" frame, because no command is
  // involved.
  EXPECT_EQ(g.error().to_string(), "no workbook open");
}


// Runs two complete commands through the session from within a handler and closes its own group.
// By the time the outer command returns, the undo entry has already been pushed.
Result<Json> grouped_write(Session& s, const Json&) {
  auto g = s.group_begin("Grouped").value();
  (void)s.execute_spec(kWrite, Json{{"value", 11}});
  (void)s.execute_spec(kWrite, Json{{"value", 12}});
  (void)s.group_end(g.first);
  return Json(nullptr);
}

// Returns with its group still open. The cell is written by a direct call, not through
// execute_spec, so the change belongs to the outer command itself.
Result<Json> open_group_and_write(Session& s, const Json&) {
  (void)s.group_begin("Left open");
  return write_cell(s, Json{{"value", 21}});
}

// Leaves both an open group and a changed cell behind when it throws, so the cleanup has to undo
// the two together.
Result<Json> group_then_throw(Session& s, const Json&) {
  (void)s.group_begin("Doomed");
  (void)write_cell(s, Json{{"value", 31}});
  throw std::runtime_error("midway");
}

TEST(SessionExecute, CommandThatGroupsItsOwnStepsLeavesOneEntry) {
  static const CommandSpec c = spec("test.grouped", "Macro Run", grouped_write);
  Session s;
  s.new_workbook();
  const auto start = s.doc().value()->workbook;
  ASSERT_TRUE(s.execute_spec(c, Json::object()));
  DocState& d = *s.doc().value();
  // The outer command must not add an entry of its own on top of the group's. The one entry
  // therefore reads "Grouped", not "Macro Run", and goes back to the state before both writes.
  ASSERT_EQ(d.undo.size(), 1u);
  EXPECT_EQ(d.undo[0].workbook, start);
  EXPECT_EQ(d.undo[0].label, "Grouped");
  EXPECT_EQ(a1(d), 12.0);
  EXPECT_FALSE(s.groups.step());
}

TEST(SessionExecute, GroupLeftOpenIsRebasedOnTheStateBefore) {
  static const CommandSpec c = spec("test.openGroup", "Open", open_group_and_write);
  Session s;
  s.new_workbook();
  const auto start = s.doc().value()->workbook;
  ASSERT_TRUE(s.execute_spec(c, Json::object()));
  ASSERT_EQ(s.groups.open().size(), 1u);
  // A group that outlives its command starts from the workbook before that command, so that
  // rolling it back also takes away the command's own change.
  EXPECT_EQ(s.groups.open()[0].workbook, start);
  ASSERT_TRUE(s.group_rollback(s.groups.open()[0].id));
  EXPECT_EQ(s.doc().value()->workbook, start);
}

TEST(SessionExecute, BreakdownDiscardsGroupsOpenedDuringTheCall) {
  static const CommandSpec c = spec("test.groupThrow", "Doomed", group_then_throw);
  Session s;
  s.new_workbook();
  const auto start = s.doc().value()->workbook;
  auto r = s.execute_spec(c, Json::object());
  ASSERT_FALSE(r);
  // The error's second part is the bare exception text, without the sentence that to_string puts
  // around it.
  EXPECT_EQ(r.error().second(), "midway");
  EXPECT_TRUE(s.groups.empty());
  EXPECT_EQ(s.doc().value()->workbook, start);
  EXPECT_TRUE(s.doc().value()->undo.empty());
}

TEST(SessionExecute, BreakdownInsideAnOuterGroupKeepsItsStart) {
  Session s;
  s.new_workbook();
  auto g = s.group_begin("Outer").value();
  ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 4}}));
  const auto mid = s.doc().value()->workbook;
  ASSERT_FALSE(s.execute_spec(kThrow, Json::object()));
  // Cleanup after a throw covers the groups opened during the failed call. This one was opened
  // before, so it stays, and it keeps the write of 4 that went into it; its end then still reports
  // a change and pushes one entry.
  EXPECT_TRUE(s.groups.is_open(g.first));
  EXPECT_EQ(s.doc().value()->workbook, mid);
  ASSERT_TRUE(s.group_end(g.first).value());
  EXPECT_EQ(s.doc().value()->undo.size(), 1u);
}

}  // namespace
}  // namespace session_execute_test
}  // namespace quarn_engine::testing
