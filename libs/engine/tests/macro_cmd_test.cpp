/*
 * Runs the `macro.*` commands through a `Session` and compares their JSON replies, their errors
 * and what the document holds afterwards. The first tests list, save, rename and delete macros
 * that were loaded from JSON entries, and walk the undo stack over those changes. The recording
 * tests use `macro.record` as a switch: one call starts, the commands after it are captured, and
 * the next call stops and saves a macro into the workbook. Refused calls are bracketed by a
 * snapshot of the active document, so a failure that still left a trace shows up.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/base/macro_names.h"
#include "engine/base/macros.h"
#include "engine/cmd/macros/recording.h"
#include "engine/macros/recorder.h"
#include "model/macros.h"
#include "model/workbook.h"
#include "session_support.h"

namespace macro_cmd_test {
namespace {

using Json = nlohmann::json;
using quarn_engine::EngineError;
using quarn_engine::Session;
using quarn_engine::testing::fail;
using quarn_engine::testing::ok;
using quarn_model::Workbook;
namespace macros = quarn_engine::macros;

Json parse(const char* text) { return Json::parse(text); }

// `macro.list` reports 3 steps for this one: the repeat itself plus the two commands in its body.
const char* const kReport =
    R"({"name":"Report","steps":[{"type":"repeat","over":"Input","body":[
        {"type":"command","id":"cell.set","params":{"cell":"A1","input":"1"}},
        {"type":"command","id":"cell.set","params":{"cell":"A2","input":"2"}}]}]})";
// Carries a shortcut and a permission so that the tests can see a rename keep both, and so that
// the letter M is already taken when a recording asks for it.
const char* const kSales = R"({"name":"Sales","shortcut":"Ctrl+Shift+M","description":"d",
    "steps":[{"type":"command","id":"cell.set","params":{"cell":"B1","input":"x"}}],"permissions":["file.exportPdf"]})";

// A workbook whose macros are loaded from these entries, kept ones too.
Workbook with_macros(std::vector<std::string> entries) {
  Workbook wb;
  // The parse result is dereferenced unchecked, so an entry passed in here has to be one that
  // `Entry::from_json` accepts.
  for (const auto& e : entries) wb.macro_entries.push_back(*quarn_model::macros::Entry::from_json(e));
  (void)macros::load(wb);
  return wb;
}

// Gives the names in list order, which lets the tests see that a replaced or renamed macro keeps
// its position.
std::vector<std::string> names(const Session& s) {
  std::vector<std::string> out;
  for (const auto& e : s.active_doc()->workbook->macros.list()) out.push_back(*macros::entry_name(e));
  return out;
}

// The document's record before a refused call, to compare after it.
struct Unchanged {
  // Both the workbook and the undo depth are kept, because a call could push an undo step and
  // still leave equal content. The snapshot reads the active document, so the same document must
  // be active again when `check` runs.
  explicit Unchanged(const Session& s) : wb(s.active_doc()->workbook), undo(s.active_doc()->undo.size()) {}
  void check(const Session& s, const std::string& what) const {
    EXPECT_EQ(s.active_doc()->workbook, wb) << what;
    EXPECT_EQ(s.active_doc()->undo.size(), undo) << what;
  }
  quarn_engine::WorkbookRef wb;
  std::size_t undo;
};

TEST(MacroCmd, ListAndGet) {
  auto s = quarn_engine::testing::open();
  EXPECT_EQ(ok(*s, "macro.list"), Json::array());
  s = quarn_engine::testing::open(with_macros({kReport, kSales}));
  EXPECT_EQ(ok(*s, "macro.list"), parse(R"([
    {"name":"Report","description":"","steps":3,"inputs":[],"onConflict":"ask","permissions":[]},
    {"name":"Sales","description":"d","shortcut":"Ctrl+Shift+M","steps":1,"inputs":[],"onConflict":"ask",
     "permissions":["file.exportPdf"]}])"));
  // Names are looked up with outer blanks removed and letter case ignored, and the reply gives the
  // stored spelling.
  const Json got = ok(*s, "macro.get", {{"name", " report "}});
  EXPECT_EQ(got["name"], "Report");
  EXPECT_EQ(got["output"], parse(R"({"onConflict":"ask"})"));
  EXPECT_FALSE(got.contains("shortcut"));
  EXPECT_EQ(got["v"], 1);
  EXPECT_EQ(ok(*s, "macro.get", {{"name", "SALES"}})["shortcut"], "Ctrl+Shift+M");

  // An absent name, a blank one and one that isn't text give the same error, so callers can't tell
  // these three apart.
  for (const Json& p : {Json::object(), Json{{"name", "   "}}, Json{{"name", 5}}})
    EXPECT_EQ(fail(*s, "macro.get", p), EngineError::invalid_params("macro.get", "missing `name`")) << p;
  // The message quotes the name as it was passed, blanks included, although the lookup trimmed it.
  EXPECT_EQ(fail(*s, "macro.get", {{"name", " nope "}}), EngineError::message("There is no macro called ' nope '."));
}

// Makes five changes (save, replace, two renames, delete), then undoes and redoes them one at a
// time. The list of names after each move shows that a change took exactly one undo step.
TEST(MacroCmd, SaveReplacesInPlaceAndEachChangeIsOneUndoStep) {
  auto s = quarn_engine::testing::open(with_macros({kReport, kSales}));
  // The macro's fields at the top level.
  EXPECT_EQ(ok(*s, "macro.save", parse(R"({"name":" Third ","steps":[]})")), parse(R"({"name":"Third","steps":0})"));
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Report", "Sales", "Third"}));
  // Another spelling with replace takes the old macro's place.
  EXPECT_EQ(ok(*s, "macro.save", parse(R"({"macro":{"name":"REPORT","steps":[{"command":"cell.set","params":{}}]},
                                          "replace":true})")),
            parse(R"({"name":"REPORT","steps":1})"));
  EXPECT_EQ(names(*s), (std::vector<std::string>{"REPORT", "Sales", "Third"}));
  EXPECT_EQ(ok(*s, "macro.rename", {{"name", " sales "}, {"to", " SALES2 "}}), parse(R"({"name":"SALES2"})"));
  // Changing only the letter case must not count as a clash with the macro's own old name.
  EXPECT_EQ(ok(*s, "macro.rename", {{"name", "sales2"}, {"to", "Sales2"}}), parse(R"({"name":"Sales2"})"));
  EXPECT_EQ(ok(*s, "macro.delete", {{"name", "report"}}), Json(nullptr));
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Sales2", "Third"}));
  // The rename kept everything but the name.
  const Json renamed = ok(*s, "macro.get", {{"name", "Sales2"}});
  EXPECT_EQ(renamed["shortcut"], "Ctrl+Shift+M");
  EXPECT_EQ(renamed["permissions"], parse(R"(["file.exportPdf"])"));

  // The names expected after each undo, latest change first: undoing the delete brings back REPORT
  // at the front, and the fifth undo removes Third, which leaves the two macros the workbook was
  // opened with.
  const std::vector<std::vector<std::string>> back = {
      {"REPORT", "Sales2", "Third"}, {"REPORT", "SALES2", "Third"}, {"REPORT", "Sales", "Third"},
      {"Report", "Sales", "Third"},  {"Report", "Sales"}};
  for (const auto& want : back) {
    ok(*s, "edit.undo");
    EXPECT_EQ(names(*s), want);
  }
  // The loaded macros are not undo steps themselves, so five undos empty the stack, and the
  // document counts as unmodified again.
  EXPECT_EQ(s->active_doc()->undo.size(), 0u);
  EXPECT_FALSE(s->active_doc()->dirty());
  // Walks the table backwards. `i` starts at 5 and is lowered inside the condition, so the body
  // sees 4, 3, 2 and 1 and compares with `back[3]` down to `back[0]`. That is four redos; the
  // fifth, which repeats the delete, has no row in the table and is checked after the loop.
  for (std::size_t i = back.size(); i-- > 1;) {
    ok(*s, "edit.redo");
    EXPECT_EQ(names(*s), back[i - 1]);
  }
  ok(*s, "edit.redo");
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Sales2", "Third"}));
}

TEST(MacroCmd, RefusalsChangeNothing) {
  // The third entry has a higher `v` than this version handles. It is kept in the workbook but is
  // not found as a macro: deleting it reports that there is no such macro, while its name stays
  // reserved against saving and renaming.
  std::vector<std::string> entries = {kReport, kSales, R"({"v":3,"name":"Future"})"};
  auto s = quarn_engine::testing::open(with_macros(entries));
  const std::string kept =
      "A macro called 'Future' made by a newer version of Quarn is kept in this workbook; this version can't change "
      "it. Choose another name.";
  struct Case {
    const char* id;
    const char* params;
    EngineError error;
  };
  // Where the detail comes from `parse_macro`, the expected error is computed by calling it on the
  // same JSON, so the table checks that the command passes the text on and not how it is worded. A
  // clash is reported with the stored spelling: ` report ` is answered with 'Report'. `replace:
  // true` doesn't help against the kept entry.
  const std::vector<Case> cases = {
      {"macro.save", R"({"name":"Report","steps":[]})",
       EngineError::message("A macro called 'Report' already exists. Pass `replace: true` to replace it.")},
      {"macro.save", R"({"name":" report ","steps":[],"replace":false})",
       EngineError::message("A macro called 'Report' already exists. Pass `replace: true` to replace it.")},
      {"macro.save", R"({"name":"New","replace":"yes"})",
       EngineError::invalid_params("macro.save", "`replace` must be true or false")},
      {"macro.save", R"({"name":"future","replace":true})", EngineError::message(kept)},
      {"macro.save", R"({"name":"Bad\nName"})",
       EngineError::invalid_params("macro.save", macros::parse_macro(parse(R"({"name":"Bad\nName"})")).error())},
      {"macro.save", R"({"macro":{"name":"X","steps":5}})",
       EngineError::invalid_params("macro.save", macros::parse_macro(parse(R"({"name":"X","steps":5})")).error())},
      {"macro.delete", R"({"name":" "})", EngineError::invalid_params("macro.delete", "missing `name`")},
      {"macro.delete", R"({"name":"Future"})", EngineError::message("There is no macro called 'Future'.")},
      {"macro.rename", R"({"to":"X"})", EngineError::invalid_params("macro.rename", "missing `name`")},
      {"macro.rename", R"({"name":"Nope ","to":"X"})", EngineError::message("There is no macro called 'Nope '.")},
      {"macro.rename", R"({"name":"Report","to":" "})", EngineError::invalid_params("macro.rename", "missing `to`")},
      {"macro.rename", R"({"name":"Report","to":"A\u0085B"})",
       EngineError::invalid_params("macro.rename", "a macro name can't hold line breaks or other control characters")},
      {"macro.rename", R"({"name":"Report","to":" sales"})",
       EngineError::message("A macro called 'sales' already exists.")},
      {"macro.rename", R"({"name":"Report","to":"FUTURE"})", EngineError::message(kept)},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so a failure is reported with the parameters that caused it and
    // doesn't spill into the next comparison.
    const Unchanged before(*s);
    EXPECT_EQ(fail(*s, c.id, parse(c.params)), c.error) << c.id << " " << c.params;
    before.check(*s, c.params);
  }
  // A name past the limits is refused by the macro check.
  const Unchanged before(*s);
  // The expected message is taken from `macros::check` on a macro that has nothing but this name.
  // The test relies only on 256 characters being too many; if the limit were raised past that,
  // dereferencing the empty result would be invalid.
  const std::string long_name(256, 'n');
  quarn_model::macros::Macro probe;
  probe.name = long_name;
  EXPECT_EQ(fail(*s, "macro.rename", {{"name", "Report"}, {"to", long_name}}),
            EngineError::message(*macros::check(probe)));
  before.check(*s, "long name");
}

// The 999 readable macros and the one kept entry make 1000 together, so the kept one uses up a
// place although this version can't run it.
TEST(MacroCmd, SaveStopsAtTheWorkbookLimit) {
  std::vector<std::string> entries;
  // Doubled braces are fmt's escape for literal ones, so `i` = 5 gives `{"name":"M5"}`.
  for (int i = 0; i < 999; ++i) entries.push_back(fmt::format(R"({{"name":"M{}"}})", i));
  entries.push_back(R"({"v":2,"name":"Kept"})");
  auto s = quarn_engine::testing::open(with_macros(entries));
  const Unchanged before(*s);
  EXPECT_EQ(fail(*s, "macro.save", parse(R"({"name":"One more"})")),
            EngineError::message("A workbook can hold at most 1000 macros, and 1 of the 1000 in this one was made by "
                                 "a newer version of Quarn and kept unchanged."));
  before.check(*s, "full");
  // Replacing is still possible in a full workbook because the count doesn't grow. `m5` finds M5
  // by ignoring case and takes over its place with the new spelling.
  EXPECT_EQ(ok(*s, "macro.save", parse(R"({"name":"m5","replace":true})")), parse(R"({"name":"m5","steps":0})"));
}

// ---- recording -------------------------------------------------------------------

std::unique_ptr<Session> block_session() {
  Workbook wb;
  auto& sheet = *wb.sheet_mut(0);
  const char* head[] = {"Name", "Region", "Amount"};
  for (std::uint32_t c = 0; c < 3; ++c) sheet.set_value(1, 1 + c, quarn_core::Value::text(head[c]));
  for (std::uint32_t r = 2; r < 9; ++r) {
    sheet.set_value(r, 1, quarn_core::Value::text("n"));
    sheet.set_value(r, 2, quarn_core::Value::text("r"));
    sheet.set_value(r, 3, quarn_core::Value::number(r));
  }
  return quarn_engine::testing::open(std::move(wb));
}

// The selection at the start becomes the macro's `Input`, and addresses in the recorded steps are
// rewritten in terms of it, so that the macro can later run on another range. D3:D9, the third
// column without its header, turns into `Input.rows(2..).col(3)`, and D10 just under it into
// `Input.col(3).below`.
TEST(MacroRecord, RecordsCommandsRelativeToTheSelection) {
  auto s = block_session();
  ok(*s, "selection.set", {{"range", "B2:D9"}});
  EXPECT_EQ(ok(*s, "macro.record"), parse(R"({"input":"B2:D9","recording":true,"relative":true})"));
  ok(*s, "home.bold", {{"range", "B2:D2"}});
  ok(*s, "cell.set", {{"cell", "D10"}, {"input", "=SUM(D3:D9)"}});
  ok(*s, "cell.set", {{"cell", "F1"}, {"input", "{{note}}"}});  // near: made relative too
  ok(*s, "file.new");  // another workbook: left out
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  // Goes back to the workbook where recording began, since `file.new` made another one active and
  // the checks below read the active document.
  s->set_active(0);
  const Json stopped = ok(*s, "macro.record");
  // `file.new` is listed as skipped, while the `cell.set` made in the new workbook is counted as
  // dropped. Neither is among the 3 saved steps.
  EXPECT_EQ(stopped, parse(R"({"dropped":1,"inputs":["Input"],"recording":false,"saved":"Macro1","skipped":["file.new"],
                               "steps":3})"));
  EXPECT_FALSE(s->macros.recording());
  // A recording lives in two places, the recorder in `macros` and the start record in the session
  // state. Both have to be cleared, or the next `macro.record` would begin from leftovers.
  EXPECT_FALSE(s->state<quarn_engine::cmd::macros::recording::Recording>().start);
  const Json m = ok(*s, "macro.get", {{"name", "Macro1"}});
  // `Input.cell` counts from 1 at the block's first cell, B2, and may point outside it: F1 is one
  // row above and four columns right, so 1-1 = 0 and 1+4 = 5. The typed `{{note}}` gets its
  // opening braces doubled, as the step before shows that `{{` introduces an expression. Bold was
  // called without a value, and the step stores `on: true`, so a replay sets it.
  EXPECT_EQ(m["steps"], parse(R"J([
    {"type":"command","id":"home.bold","params":{"on":true,"range":"Input.row(1)"}},
    {"type":"command","id":"cell.set","params":{"cell":"Input.col(3).below","input":"=SUM({{Input.rows(2..).col(3)}})"}},
    {"type":"command","id":"cell.set","params":{"cell":"Input.cell(0,5)","input":"{{{{note}}"}}])J"));
  EXPECT_EQ(m["inputs"], parse(R"([{"name":"Input","kind":"range","rows":[1,0],"cols":[3,3],"header":true,
                                    "colTypes":["text","text","number"],"nonEmpty":false}])"));
  // The saved macro runs in this session without asking.
  const auto saved = macros::fingerprint(*quarn_model::macros::macro_from_json(m));
  // Approval is looked up by document id and fingerprint. The fingerprint is computed from the
  // reply of `macro.get`, so this also needs that reply to read back as the macro that was saved.
  EXPECT_TRUE(s->macros.approved(s->active_doc()->id, saved));
  // Stopping saved it as one undo step.
  EXPECT_EQ(s->active_doc()->undo.back().label, "Save Macro");
}

TEST(MacroRecord, StopRightAfterStartSavesAnEmptyMacro) {
  auto s = quarn_engine::testing::open();
  // With `relative: false` there is no input range, so the reply has no `input` key and the saved
  // macro has no inputs.
  EXPECT_EQ(ok(*s, "macro.record", {{"relative", false}}), parse(R"({"recording":true,"relative":false})"));
  EXPECT_EQ(ok(*s, "macro.record", {{"stop", true}}),
            parse(R"({"dropped":0,"inputs":[],"recording":false,"saved":"Macro1","skipped":[],"steps":0})"));
  // `stop: true` states an intent, so with nothing to stop it is answered quietly and must not
  // start a recording.
  EXPECT_EQ(ok(*s, "macro.record", {{"stop", true}}), parse(R"({"recording":false})"));
  // A second recording takes the next name; a selection change is a step.
  ok(*s, "selection.set", {{"range", "A1:B2,D4"}});
  // `stop: false` with no recording running starts one. Of the two selected areas the last, D4,
  // becomes the input.
  EXPECT_EQ(ok(*s, "macro.record", {{"stop", false}})["input"], "D4");
  ok(*s, "selection.set", {{"range", "C3"}});
  // A name and a description given with the stopping call are used for the saved macro. A
  // description that is too long is cut to 4096 characters here, so the recorded steps aren't
  // lost; at the start, where nothing is at stake yet, the same length is refused.
  EXPECT_EQ(ok(*s, "macro.record", {{"name", "Moves"}, {"description", std::string(4097, 'd')}})["saved"], "Moves");
  const Json m = ok(*s, "macro.get", {{"name", "Moves"}});
  EXPECT_EQ(m["description"].get<std::string>().size(), 4096u);
  // D4 is `Input.cell(1,1)`, so C3, one row up and one column left, comes out as
  // `Input.cell(0,0)`.
  EXPECT_EQ(m["steps"], parse(R"J([{"type":"command","id":"selection.set","params":{"range":"Input.cell(0,0)"}}])J"));
  EXPECT_EQ(m["inputs"][0]["kind"], "cell");
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Macro1", "Moves"}));
}

// The same parameter can be valid or not depending on whether a recording runs, so the cases say
// which state they need. A refused call must neither start a recording nor end the one in
// progress.
TEST(MacroRecord, BadCallsChangeNothing) {
  auto s = quarn_engine::testing::open(with_macros({kReport, kSales}));
  // Filled in with the offending key for two of the cases. Because the text is held in a variable,
  // fmt needs `fmt::runtime` to accept it as a format.
  const std::string cancel_note = "`cancel: true` ends the recording without saving it, so `{}` would be ignored";
  struct Case {
    std::string params;
    bool running;
    std::string detail;
  };
  // A shortcut may be given as a bare letter or as `Ctrl+Shift+` and a letter, in either case. S
  // is refused because the application uses it, M because the Sales macro does, and `Ctrl+1`
  // because it isn't a letter.
  const std::vector<Case> cases = {
      {R"({"stop":"yes"})", false, "`stop` must be true or false"},
      {R"({"relative":1})", false, "`relative` must be true or false"},
      {R"({"name":5})", false, "`name` must be text"},
      {R"({"shortcut":true})", true, "`shortcut` must be text"},
      {R"({"cancel":true,"name":"X"})", true, fmt::format(fmt::runtime(cancel_note), "name")},
      {R"({"cancel":true,"stop":false})", false, fmt::format(fmt::runtime(cancel_note), "stop")},
      {R"({"stop":false})", true,
       "a recording is in progress, and this call stops it: pass `stop: true`, or `cancel: true` to end it unsaved"},
      {R"({"relative":true})", true, "`relative` is chosen when recording starts"},
      {R"({"stop":true,"shortcut":"M"})", false, "`shortcut` is chosen when recording starts"},
      {R"({"shortcut":"m"})", true, "`shortcut` is chosen when recording starts"},
      {R"({"name":" report "})", false, macros::check_new_name(*s->active_doc()->workbook, "report").error()},
      {R"({"name":"a\tb"})", false, macros::check_new_name(*s->active_doc()->workbook, "a\tb").error()},
      {R"({"shortcut":"S"})", false, *macros::shortcut_conflict(*s->active_doc()->workbook, "", 'S')},
      {R"({"shortcut":"Ctrl+Shift+m"})", false, *macros::shortcut_conflict(*s->active_doc()->workbook, "", 'M')},
      {R"({"shortcut":"Ctrl+1"})", false, "`shortcut` must be one letter from A to Z (used as Ctrl+Shift+letter)"},
      {R"({"description":")" + std::string(4097, 'x') + R"("})", false,
       "`description` can be at most 4096 characters long"},
  };
  for (const auto& c : cases) {
    // Started before the snapshot is taken, so that the comparison covers the refused call alone.
    if (c.running) ok(*s, "macro.record", {{"relative", false}});
    const Unchanged before(*s);
    EXPECT_EQ(fail(*s, "macro.record", parse(c.params.c_str())), EngineError::invalid_params("macro.record", c.detail))
        << c.params;
    before.check(*s, c.params);
    EXPECT_EQ(s->macros.recording(), c.running) << c.params;
    if (c.running) {
      // Ends the case's own recording unsaved, which leaves the next case a session with no
      // recording and no extra macro.
      EXPECT_EQ(ok(*s, "macro.record", {{"cancel", true}}), parse(R"({"cancelled":true,"recording":false})"));
    }
  }
  // A null `name` counts as not given; a real one next to `cancel` would be refused, as in the
  // table.
  EXPECT_EQ(ok(*s, "macro.record", {{"cancel", true}, {"name", nullptr}}),
            parse(R"({"cancelled":false,"recording":false})"));
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Report", "Sales"}));
  // The built-in letter refusal names what the letter does.
  EXPECT_NE(macros::shortcut_conflict(*s->active_doc()->workbook, "", 'S')->find("Save As"), std::string::npos);
}

// The name and shortcut are checked when recording starts, but another command can take them
// before it stops. Stopping then picks a free name and gives up the shortcut instead of failing,
// since an error at that point would cost the user the steps.
TEST(MacroRecord, NamesAndShortcutsTakenWhileRecording) {
  auto s = quarn_engine::testing::open();
  EXPECT_EQ(ok(*s, "macro.record", {{"name", " Tidy "}, {"shortcut", "q"}, {"relative", false}}),
            parse(R"({"name":"Tidy","recording":true,"relative":false})"));
  // Saved meanwhile: macro.save is recorded but no macro may run it.
  ok(*s, "macro.save", parse(R"({"name":"tidy","shortcut":"Ctrl+Shift+Q"})"));
  const Json stopped = ok(*s, "macro.record");
  EXPECT_EQ(stopped["saved"], "Tidy (2)");
  EXPECT_EQ(stopped["shortcutDropped"], "Ctrl+Shift+Q");
  EXPECT_EQ(stopped["skipped"], parse(R"(["macro.save"])"));
  EXPECT_FALSE(ok(*s, "macro.get", {{"name", "Tidy (2)"}}).contains("shortcut"));
  // A name given when stopping wins, and is made unique too.
  ok(*s, "macro.record", {{"name", "Other"}, {"shortcut", "Ctrl+Shift+W"}});
  const Json renamed = ok(*s, "macro.record", {{"name", "TIDY"}});
  // Tidy and Tidy (2) both exist by now and case is ignored, so the first free number is 3.
  EXPECT_EQ(renamed["saved"], "TIDY (3)");
  EXPECT_FALSE(renamed.contains("shortcutDropped"));
  EXPECT_EQ(ok(*s, "macro.get", {{"name", "tidy (3)"}})["shortcut"], "Ctrl+Shift+W");
  // A name given when stopping is not checked first: macro.save refuses it
  // and the recording is gone.
  ok(*s, "macro.record");
  const Json bad_name = parse(R"({"name":"two\nlines"})");
  EXPECT_EQ(fail(*s, "macro.record", bad_name).kind(), quarn_engine::ErrorKind::InvalidParams);
  EXPECT_FALSE(s->macros.recording());
}

// The steps belong to the workbook where recording began. With that one gone, stopping reports an
// error instead of saving into whichever workbook is active.
TEST(MacroRecord, ClosingTheRecordingWorkbookLosesTheRecording) {
  auto s = quarn_engine::testing::open();
  ok(*s, "macro.record");
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  ok(*s, "file.new");
  s->close_document(0);
  EXPECT_EQ(fail(*s, "macro.record"),
            EngineError::message("The workbook where recording started was closed, so the recording was not saved."));
  EXPECT_FALSE(s->macros.recording());
  // The failed stop has cleared the state, so this call starts a new recording and doesn't repeat
  // the error.
  EXPECT_TRUE(ok(*s, "macro.record")["recording"]);
  // A recorder without a start record records on the active document.
  s->state<quarn_engine::cmd::macros::recording::Recording>().start.reset();
  ok(*s, "cell.set", {{"cell", "B1"}, {"input", "2"}});
  EXPECT_EQ(ok(*s, "macro.record")["steps"], 1);
}

TEST(MacroRecord, StoppingWaitsForAPausedDebugRun) {
  auto s = quarn_engine::testing::open();
  ok(*s, "macro.record");
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  s->macros.set_debugger(std::make_unique<quarn_engine::testing::FakeDebugger>(s->active_doc()->id, "macro.record"));
  const Unchanged before(*s);
  EXPECT_EQ(fail(*s, "macro.record"),
            EngineError::not_available("macro.record", "Finish or stop the macro first"));
  before.check(*s, "locked");
  ASSERT_TRUE(s->macros.recording());
  // The step count and the start record are both checked, because losing either one would spoil
  // the later stop.
  EXPECT_EQ(s->macros.recorder()->steps().size(), 1u);
  EXPECT_TRUE(s->state<quarn_engine::cmd::macros::recording::Recording>().start);
  s->macros.end_debugger();
  // Still one step: the refused stop was not recorded and took nothing away.
  EXPECT_EQ(ok(*s, "macro.record")["steps"], 1);
}

// `fit_size` shortens the macro in place and returns how many steps it removed.
TEST(MacroRecord, FitSizeCutsStepsFromTheEnd) {
  quarn_model::macros::Macro m;
  m.name = "Big";
  EXPECT_EQ(macros::fit_size(m), 0u);
  // Five steps of a million characters are too large together and four are not, so a single step
  // has to go and the rest must then pass `check`.
  for (int i = 0; i < 5; ++i)
    m.steps.push_back(quarn_model::macros::Step::command("cell.set", Json{{"input", std::string(1'000'000, 'x')}}));
  EXPECT_EQ(macros::fit_size(m), 1u);
  EXPECT_EQ(m.steps.size(), 4u);
  EXPECT_FALSE(macros::check(m));
  m.steps.push_back(quarn_model::macros::Step::command("cell.set", nullptr));
  EXPECT_EQ(macros::fit_size(m), 0u);
  // A character counts once however many bytes it takes.
  quarn_model::macros::Macro wide;
  wide.steps.push_back(quarn_model::macros::Step::command("cell.set", Json{{"input", std::string(4'000'000, 'x')}}));
  wide.steps.push_back(quarn_model::macros::Step::command("cell.set", Json{{"input", "\u00e9\u00e9"}}));
  EXPECT_EQ(macros::fit_size(wide), 0u);
}

}  // namespace
}  // namespace macro_cmd_test
