// Macro runs through the session: one undo step, rollback of everything on
// failure, the refusals and limits, approval, following structural edits,
// output conflicts, the guard and the check.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/base/macros.h"
#include "engine/macros/run.h"
#include "model/macro_record.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"
#include "temp_dir.h"

namespace macro_run_test {
namespace {

using Json = nlohmann::json;
using quarn_core::Value;
using quarn_engine::DocState;
using quarn_engine::EngineError;
using quarn_engine::ErrorKind;
using quarn_engine::Session;
using quarn_model::Workbook;
namespace run = quarn_engine::macros::run;
namespace ms = quarn_model::macros;
namespace t = quarn_engine::testing;

// Passes each text through the macro reader and writer before storing it, so a malformed macro
// shows up here with its text and not later as a puzzling run error.
Workbook with_macros(Workbook wb, const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    auto m = ms::macro_from_json(Json::parse(text));
    // ASSERT_TRUE can't be used in a function that returns a value, so the expectation is followed
    // by an if that keeps a failed parse from being dereferenced.
    EXPECT_TRUE(m) << text << ": " << (m ? "" : m.error());
    if (m) wb.macros.make_mut().push_back(ms::Entry::from_tree(ms::to_json(*m)));
  }
  return wb;
}

// The workbook as the native JSON document writes it.
std::string document(const Session& s) {
  // Comparing this text before and after is how the tests show that nothing in the saved content
  // changed. Undo steps, the journal and the dirty flag are compared separately.
  auto bytes = quarn_engine::macros::json_bytes(*s.documents[s.active_position()].workbook);
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : "";
}

// The reference points into the session, so the tests call this again after a run instead of
// holding on to an older one.
const DocState& doc(const Session& s) { return s.documents[s.active_position()]; }
// Row and column count from 0: (1, 0) is A2.
Value value(const Session& s, std::uint32_t row, std::uint32_t col, std::size_t sheet = 0) {
  return doc(s).workbook->sheet(sheet)->value(row, col);
}

// Meant for runs that must fail: a success is recorded as a test failure along with its reply, and
// the empty string returned then matches no expected message.
std::string error_text(const quarn_engine::Result<Json>& r) {
  EXPECT_FALSE(r) << (r ? r->dump() : "");
  return r ? "" : r.error().to_string();
}

// Takes the steps back out of a finished macro text, so a test can build the same macro again with
// other settings.
Json json_steps(const std::string& macro) { return Json::parse(macro)["steps"]; }

Json cmd(std::string id, Json params) { return Json{{"type", "command"}, {"id", std::move(id)}, {"params", std::move(params)}}; }

// extra is merged over the top level and wins on equal keys, so {"name": "Export"} replaces the
// default name M.
std::string macro_text(Json steps, Json extra = Json::object()) {
  Json m = {{"name", "M"}, {"steps", std::move(steps)}};
  m.update(extra);
  return m.dump();
}

TEST(MacroRun, RunsAsOneUndoStep) {
  // The second step reads what the first wrote: 7 in A1 makes =A1*2 in A2 come to 14.
  auto s = t::open(with_macros(Workbook(), {macro_text(
                                               Json::array({cmd("cell.set", {{"cell", "Input.cell(1,1)"}, {"input", "7"}}),
                                                            cmd("cell.set", {{"cell", "Input.cell(2,1)"}, {"input", "=A1*2"}})}),
                                               {{"inputs", Json::array({{{"name", "Input"}}})}})}));
  const std::string before = document(*s);
  const std::size_t undo = doc(*s).undo.size();
  // The name is found despite spaces and case, and a bare string is enough for inputs because the
  // macro has just one. The reply gives the stored name and the input by name.
  auto r = run::run(*s, " m ", Json{{"inputs", "A1:A2"}});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, Json::parse(R"js({"macro":"M","ran":2,"inputs":{"Input":"A1:A2"}})js"));
  EXPECT_EQ(value(*s, 1, 0).as_number(), 14.0);
  // Two steps ran but a single entry was added, so one undo has to take back both.
  ASSERT_EQ(doc(*s).undo.size(), undo + 1);
  EXPECT_EQ(doc(*s).undo.back().label, "Run Macro: M");
  t::ok(*s, "edit.undo");
  EXPECT_EQ(document(*s), before);
  EXPECT_EQ(error_text(run::run(*s, " nope ", Json())), "There is no macro called ' nope '.");
}

// One fixed macro touching cells, rows, sheet names, a loop, a new sheet
// and the output anchor; a failure injected after each of its steps.
TEST(MacroRun, AFailureAtAnyStepLeavesTheWorkbookAsBefore) {
  // Input starts as A1:A3 and the two inserted rows push it to A3:A5, so the loop writes B3, B4
  // and B5. The formula has no braces and stays =A3+1 in every pass, which gives 2 each time.
  // Later steps must use the name Data, since the rename has already happened.
  const Json steps = Json::array({
      cmd("cell.set", {{"cell", "Input.cell(1,1)"}, {"input", "1"}}),
      cmd("home.insertRows", {{"rows", "1:2"}}),
      cmd("sheet.rename", {{"name", "Data"}}),
      Json{{"type", "repeat"}, {"over", "Input"}, {"of", "rows"},
           {"body", Json::array({cmd("cell.set", {{"cell", "Row.cell(1,2)"}, {"input", "=A3+1"}})})}},
      cmd("home.insertSheet", {{"name", "Out"}}),
      cmd("sheet.activate", {{"sheet", "Data"}}),
      cmd("cell.set", {{"cell", "Output"}, {"input", "done"}}),
  });
  // Three ways to fail: a reference that can't be resolved, a command that refuses its parameters,
  // and a Stop that asks for rollback.
  const std::vector<Json> failures = {
      cmd("cell.set", {{"cell", {{"$ref", "Nowhere!A1"}}}, {"input", "x"}}),
      cmd("home.deleteSheet", {{"sheet", "No such sheet"}}),
      Json{{"type", "stop"}, {"message", "halt"}, {"rollback", true}},
  };
  Workbook base;
  base.sheet_mut(0)->set_value(0, 0, Value::number(5));
  // The inserted rows carry this text from A3 to A5, so a rollback has to move cells back as well
  // as restore overwritten ones.
  base.sheet_mut(0)->set_value(2, 0, Value::text("keep"));
  const Json extra = {{"inputs", Json::array({{{"name", "Input"}, {"defaultRef", "A1:A3"}}})},
                      {"output", {{"anchor", "D1"}, {"onConflict", "overwrite"}}}};
  {
    // The unbroken macro must succeed first; otherwise the failures below might come from its own
    // steps and not from the injected one.
    auto s = t::open(with_macros(base, {macro_text(steps, extra)}));
    auto r = run::run(*s, "M", Json());
    ASSERT_TRUE(r) << r.error().to_string();
    // Seven top-level steps, the Repeat counted as one of them, plus its one body step run for
    // three rows: 7 + 3 = 10.
    EXPECT_EQ((*r)["ran"], 10);
    EXPECT_EQ(doc(*s).workbook->sheet(0)->name, "Data");
    EXPECT_EQ(value(*s, 2, 0).as_number(), 1.0);  // A1 moved down two rows
    EXPECT_EQ(value(*s, 4, 1).as_number(), 2.0);  // B5 = A3 + 1, the loop's last row
    EXPECT_EQ(value(*s, 2, 3).as_text(), "done");  // the anchor D1 followed to D3
  }
  // k runs from 0, before the first step, to 7, after the last. k % 3 picks the kind of failure,
  // so over the eight positions each kind comes up at least twice.
  for (std::size_t k = 0; k <= steps.size(); ++k) {
    for (const char* rule : {"ask", "overwrite"}) {
      // A fresh copy each time, so failures don't pile up from one round to the next.
      Json broken = steps;
      broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(k), failures[k % failures.size()]);
      auto s = t::open(with_macros(base, {macro_text(broken, extra)}));
      const std::string before = document(*s);
      // The journal and the undo list live outside the document text, so their lengths are noted
      // as well.
      const std::size_t undo = doc(*s).undo.size(), journal = s->journal.size();
      auto r = run::run(*s, "M", Json{{"onConflict", rule}});
      ASSERT_FALSE(r) << k << rule;
      EXPECT_EQ(document(*s), before) << k << rule << r.error().to_string();
      EXPECT_EQ(doc(*s).undo.size(), undo) << k;
      EXPECT_EQ(s->journal.size(), journal) << k;
      // The rollback also covers the unsaved-changes mark: a run that failed mustn't make the
      // document look edited.
      EXPECT_FALSE(doc(*s).dirty()) << k;
    }
  }
}

TEST(MacroRun, RefusalsAndLimitsLeaveTheDocumentUntouched) {
  // Two Ifs with empty branches change nothing but count as two steps in each pass, which lets a
  // loop reach the step limit without writing a cell.
  const Json ifs = Json::array({Json{{"type", "if"}, {"cell", "A1"}, {"op", "empty"}, {"then", Json::array()},
                                     {"else", Json::array()}},
                                Json{{"type", "if"}, {"cell", "A1"}, {"op", "empty"}, {"then", Json::array()},
                                     {"else", Json::array()}}});
  auto repeat = [&](std::string over, int max) {
    // max is the macro's own limit on passes. It can't lift the ceiling of 100000: with max
    // 200000, the loop over 150000 rows is still refused with the limit given as 100000.
    return Json::array({Json{{"type", "repeat"}, {"over", over}, {"max", max}, {"body", ifs}}});
  };
  struct Case {
    std::string macro;
    Json params;
    std::string error;
  };
  // A message with "can't run" comes before any step; "stopped" comes from the run itself. A
  // disabled step is passed over but keeps its number, so the second case names step 3, and only
  // the first forbidden step is named. In the loop over 60000 rows the Repeat is step 1 and 49999
  // passes bring the count to 99999; in pass 50000 the first If is the 100000th step and the
  // second goes over, hence Step 1.2.
  const std::vector<Case> cases = {
      {macro_text(Json::array({cmd("file.save", Json::object())})), Json(),
       "Macro 'M' can't run. Step 1 (file.save) can't run in a macro: macros don't open, save, close or create "
       "workbooks."},
      {macro_text(Json::array({Json{{"type", "repeat"}, {"over", "A1"}, {"enabled", false},
                                    {"body", Json::array({cmd("edit.undo", Json::object())})}},
                               cmd("cell.set", {{"cell", "A1"}, {"input", "1"}}), cmd("macro.run", {{"name", "M"}}),
                               cmd("automate.runScript", Json::object())})),
       Json(), "Macro 'M' can't run. Step 3 (macro.run) can't run in a macro: macros don't record or run other macros."},
      {macro_text(Json::array({cmd("file.exportPdf", {{"path", "/tmp/x.pdf"}})})), Json(),
       "Macro 'M' can't run. Step 1 (file.exportPdf) writes a file. Add file.exportPdf to the macro's permissions to "
       "allow it."},
      {macro_text(Json::array({cmd("cell.set", {{"cell", {{"$ref", "Report.cell(1,1)"}}}, {"input", "1"}})})), Json(),
       "Macro 'M' stopped. Step 1 (cell.set): There is no name or table called 'Report.cell(1,1)'. Nothing was "
       "changed."},
      {macro_text(repeat("A1:A60000", 100000)), Json{{"onConflict", "overwrite"}},
       "Macro 'M' stopped. Step 1.2: The macro ran more than 100000 steps and was stopped. Nothing was changed."},
      {macro_text(repeat("A:A", 10000)), Json(),
       "Macro 'M' stopped. Step 1: Repeat over A:A has 1048576 rows, more than its limit of 10000. Nothing was "
       "changed."},
      {macro_text(repeat("A1:A150000", 200000)), Json(),
       "Macro 'M' stopped. Step 1: Repeat over A1:A150000 has 150000 rows, more than its limit of 100000. Nothing was "
       "changed."},
      {macro_text(Json::array({Json{{"type", "if"}, {"cell", "A1:B2"}, {"op", "empty"}, {"then", Json::array()},
                                    {"else", Json::array()}}})),
       Json(), "Macro 'M' stopped. Step 1: If looks at one cell; A1:B2 is 4 cells. Nothing was changed."},
      {macro_text(Json::array({cmd("cell.set", {{"cell", "A1"}, {"input", "1"}}),
                               Json{{"type", "stop"}, {"message", "halt"}, {"rollback", true}}})),
       Json{{"onConflict", "overwrite"}}, "Macro 'M' stopped: halt Nothing was changed."},
      {macro_text(Json::array()), Json{{"timeLimit", 0}}, "Macro 'M': `timeLimit` must be a number of seconds above 0."},
      {macro_text(Json::array()), Json{{"timeLimit", "5"}},
       "Macro 'M': `timeLimit` must be a number of seconds above 0."},
      {macro_text(Json::array()), Json{{"approve", "yes"}}, "Macro 'M': `approve` must be true or false."},
      {macro_text(Json::array()), Json{{"inputs", {{"X", "A1"}}}},
       "Macro 'M': it has no input called 'X'; it takes no inputs."},
      {macro_text(Json::array()), Json{{"onConflict", "sideways"}},
       "onConflict must be ask, fail, overwrite, shiftDown or shiftRight, not 'sideways'."},
      {macro_text(Json::array(), {{"inputs", Json::array({{{"name", "Input"}, {"rows", {2, 2}}},
                                                          {{"name", "Other"}}})}}),
       Json{{"inputs", "A1:A3"}},
       "Macro 'M' can't run on these inputs. Input needs exactly 2 data rows; A1:A3 has 3. Other needs a range: pass "
       "inputs: {\"Other\": \"A1:B5\"}."},
      {macro_text(Json::array(), {{"inputs", Json::array({{{"name", "Input"}, {"colTypes", Json::array({"number"})},
                                                           {"nonEmpty", true}}})}}),
       Json{{"inputs", "C1:C7"}},
       "Macro 'M' can't run on these inputs. Input column 1 must hold numbers; C1 holds text, C2 holds text, C3 holds "
       "text and 2 more cells don't. Input must have no blank cells; C6 is blank (and 1 more)."},
  };
  Workbook base;
  // Text fills C1:C5, and C6 and C7 stay blank. The last case therefore names three text cells and
  // counts two more, then reports the blanks apart: a blank cell isn't counted as a wrong type.
  for (std::uint32_t r = 0; r < 5; ++r) base.sheet_mut(0)->set_value(r, 2, Value::text("t"));
  for (const auto& c : cases) {
    // Each case gets a new session, so the empty undo list below speaks for this run alone.
    auto s = t::open(with_macros(base, {c.macro}));
    const std::string before = document(*s);
    EXPECT_EQ(error_text(run::run(*s, "M", c.params)), c.error) << c.macro;
    EXPECT_EQ(document(*s), before) << c.macro;
    EXPECT_TRUE(doc(*s).undo.empty()) << c.macro;
  }
  // The time limit counts from the start of the run; a limit of a millisecond
  // prints as 0 seconds.
  auto s = t::open(with_macros(base, {macro_text(repeat("A1:A60000", 100000))}));
  // Where the clock runs out varies from run to run, so only the part of the message without a
  // step number is looked for.
  EXPECT_NE(error_text(run::run(*s, "M", Json{{"timeLimit", 0.001}, {"onConflict", "overwrite"}}))
                .find("The macro ran longer than 0 seconds and was stopped. Nothing was changed."),
            std::string::npos);
  // A Stop without rollback ends the run and keeps what it did.
  auto kept = t::open(with_macros(base, {macro_text(Json::array({cmd("cell.set", {{"cell", "A1"}, {"input", "1"}}),
                                                                  Json{{"type", "stop"}, {"message", "enough"}},
                                                                  cmd("cell.set", {{"cell", "A2"}, {"input", "2"}})}))}));
  auto r = run::run(*kept, "M", Json());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ((*r)["stopped"], "enough");
  // The Stop counts as a step too: one write and the Stop make 2, and the write to A2 after it
  // isn't reached.
  EXPECT_EQ((*r)["ran"], 2);
  EXPECT_EQ(value(*kept, 0, 0).as_number(), 1.0);
  EXPECT_TRUE(value(*kept, 1, 0).is_empty());
}

TEST(MacroRun, MacrosOfOpenedFilesAskOncePerText) {
  // The session is put together by hand because the document must be marked as coming from a file,
  // which is what makes the run ask.
  auto s = std::make_unique<Session>();
  s->add_document(DocState(with_macros(Workbook(), {macro_text(Json::array({cmd("cell.set", {{"cell", "A1"}, {"input", "1"}})}),
                                                              {{"inputs", Json::array({{{"name", "In"}, {"rows", {9, 9}}}})}})}),
                           std::nullopt, "Book1", quarn_engine::Trust::FromFile));
  // B1 also breaks the nine-row rule, but the approval question comes first, so the range isn't
  // judged yet.
  auto r = run::run(*s, "M", Json{{"inputs", "B1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Approve);
  EXPECT_EQ(r.error().to_string(),
            "approve: Run macro 'M'? It came with a workbook you opened. (run again with `approve: true`)");
  // Where the run returns an error, the check succeeds and lists the reason under needsApproval.
  // No range was given for In, and the reply carries no footprint.
  auto checked = run::check(*s, "M", Json());
  ASSERT_TRUE(checked);
  EXPECT_EQ((*checked)["needsApproval"], Json::array({"came with a workbook you opened"}));
  EXPECT_FALSE(checked->contains("footprint"));
  // Approved, the inputs are checked next; a run refused by its checks keeps
  // no approval, so the next run asks again.
  EXPECT_EQ(error_text(run::run(*s, "M", Json{{"inputs", "B1"}, {"approve", true}})),
            "Macro 'M' can't run on these inputs. In needs exactly 9 data rows; B1 has 1.");
  // The same call without approve: had the refused run stored its approval, this would fail on the
  // row count instead.
  EXPECT_EQ(run::run(*s, "M", Json{{"inputs", "B1"}}).error().kind(), ErrorKind::Approve);
  // A run that passes its checks keeps the approval.
  ASSERT_TRUE(run::run(*s, "M", Json{{"inputs", "B1:B9"}, {"approve", true}}));
  // No approve this time; the approval given with the run before still holds.
  EXPECT_TRUE(run::run(*s, "M", Json{{"inputs", "B1:B9"}}));
}

// Only the person running macro.run approves: an `approve` given by a step
// of the workbook's own script is refused and leaves no approval behind.
TEST(MacroRun, ScriptStepsCannotApprove) {
  // The CSV serves as evidence: whether it exists shows whether the export step really ran.
  t::TempDir dir;
  const std::string csv = dir.path("out.csv");
  auto s = std::make_unique<Session>();
  // The macro lists file.exportCsv in its permissions, but that only allows the step; someone
  // still has to approve the run.
  s->add_document(DocState(with_macros(Workbook(), {macro_text(Json::array({cmd("file.exportCsv", {{"path", csv}})}),
                                                               {{"name", "Export"},
                                                                {"permissions", Json::array({"file.exportCsv"})}})}),
                           std::nullopt, "Book1", quarn_engine::Trust::FromFile));
  const Json step = {{"command", "macro.run"}, {"params", {{"name", "Export"}, {"approve", true}}}};
  ASSERT_TRUE(s->execute("automate.newScript", Json{{"name", "S"}, {"commands", Json::array({step})}}));
  // trusted lets the script itself run and doesn't extend to the macro it starts.
  auto scripted = s->execute("automate.runScript", Json{{"name", "S"}, {"trusted", true}});
  ASSERT_FALSE(scripted);
  EXPECT_EQ(scripted.error().kind(), ErrorKind::Approve);
  // Asked for directly and without approve, the macro is still refused, so the script's attempt
  // stored nothing.
  auto later = s->execute("macro.run", Json{{"name", "Export"}});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), ErrorKind::Approve);
  EXPECT_FALSE(std::filesystem::exists(csv));
  // Given by the person, the approval holds for later runs.
  ASSERT_TRUE(s->execute("macro.run", Json{{"name", "Export"}, {"approve", true}}));
  EXPECT_TRUE(std::filesystem::exists(csv));
  // Removed so that the next check can only pass if the second run writes the file anew.
  std::filesystem::remove(csv);
  ASSERT_TRUE(s->execute("macro.run", Json{{"name", "Export"}}));
  EXPECT_TRUE(std::filesystem::exists(csv));
}

TEST(MacroRun, PlacesFollowStructuralEdits) {
  // defaultRef supplies the input, so these runs need no parameters.
  const Json in = {{"inputs", Json::array({{{"name", "Input"}, {"defaultRef", "A1:A3"}}})}};
  struct Case {
    Json steps;
    std::string error;  // empty: the run succeeds
  };
  // What counts is whether a tracked range survives and keeps its size. Deleting rows 1 to 3
  // leaves nothing of A1:A3, so the run stops. Inserting at row 2 falls inside the loop's range
  // and would stretch it to four rows, so that stops too. Inserting at row 1 only moves the range
  // down, which the run follows.
  const std::vector<Case> cases = {
      {Json::array({cmd("home.insertRows", {{"rows", "1:2"}}), cmd("cell.set", {{"cell", "Input.cell(1,1)"}, {"input", "x"}})}), ""},
      {Json::array({cmd("home.deleteRows", {{"rows", "1:3"}})}),
       "Macro 'M' stopped. Step 1 (home.deleteRows): It deleted the cells of Input. Nothing was changed."},
      {Json::array({Json{{"type", "repeat"}, {"over", "Input"},
                         {"body", Json::array({cmd("home.insertRows", {{"rows", "2:2"}})})}}}),
       "Macro 'M' stopped. Step 1.1 (home.insertRows): It changed the size of the range Repeat 1 goes over. Nothing "
       "was changed."},
      {Json::array({Json{{"type", "repeat"}, {"over", "Input"},
                         {"body", Json::array({cmd("home.insertRows", {{"rows", "1:1"}}),
                                               cmd("cell.set", {{"cell", "Row"}, {"input", "r"}})})}}}),
       ""},
  };
  for (const auto& c : cases) {
    auto s = t::open(with_macros(Workbook(), {macro_text(c.steps, in)}));
    auto r = run::run(*s, "M", Json());
    if (c.error.empty()) ASSERT_TRUE(r) << c.steps << r.error().to_string();
    else EXPECT_EQ(error_text(r), c.error);
  }
  // The inserted rows move the input down: its first cell is now A3.
  auto s = t::open(with_macros(Workbook(), {macro_text(cases[0].steps, in)}));
  ASSERT_TRUE(run::run(*s, "M", Json()));
  EXPECT_EQ(value(*s, 2, 0).as_text(), "x");
  // Each row inserted above the loop's range pushes it down once more; the
  // loop still walks the three rows it started on.
  auto loop = t::open(with_macros(Workbook(), {macro_text(cases[3].steps, in)}));
  // The first pass writes A2, and the second insert moves that to A3 while the second item becomes
  // A4. After the third pass the texts stand in A4, A5 and A6, at indexes 3 to 5.
  ASSERT_TRUE(run::run(*loop, "M", Json()));
  for (std::uint32_t row : {3u, 4u, 5u}) EXPECT_EQ(value(*loop, row, 0).as_text(), "r") << row;
  // A renamed sheet keeps the anchor on it.
  auto renamed = t::open(with_macros(
      Workbook(), {macro_text(Json::array({cmd("sheet.rename", {{"name", "Renamed"}}),
                                          cmd("cell.set", {{"cell", "Output"}, {"input", "ok"}})}),
                              {{"output", {{"anchor", "C1"}}}})}));
  // The anchor was given as plain C1, with no sheet name that the rename could break.
  ASSERT_TRUE(run::run(*renamed, "M", Json()));
  EXPECT_EQ(doc(*renamed).workbook->sheet(0)->name, "Renamed");
  EXPECT_EQ(value(*renamed, 0, 2).as_text(), "ok");
}

TEST(MacroRun, ConflictRules) {
  Workbook base;
  base.sheet_mut(0)->set_value(1, 1, Value::number(5));  // B2
  // Of the nine cells written only B2 holds data, so a single conflict is expected, and its new
  // value 50 can't be mistaken for the old 5.
  const std::string m = macro_text(Json::array({cmd("range.setValues", {{"range", "A1:C3"}, {"values", {{1, 2, 3}, {4, 50, 6}, {7, 8, 9}}}})}));
  {
    auto s = t::open(with_macros(base, {m}));
    const std::string before = document(*s);
    // Neither the macro nor the call sets a rule, so the run asks: it fails with Confirm and names
    // the cell.
    auto r = run::run(*s, "M", Json());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Confirm);
    // first() gives the message itself, while to_string() may put the kind of error in front, as
    // it does for approvals.
    EXPECT_EQ(r.error().first(),
              "Macro 'M' would write over cells that hold data (B2 on Sheet1). Overwrite them, or run again with "
              "onConflict shiftDown, shiftRight or fail");
    // When both are given, onConflict has the say and overwrite: true doesn't weaken it.
    EXPECT_EQ(error_text(run::run(*s, "M", Json{{"onConflict", "fail"}, {"overwrite", true}})),
              "Macro 'M' would write over cells that hold data (B2 on Sheet1). Nothing was changed.");
    EXPECT_EQ(document(*s), before);
    auto over = run::run(*s, "M", Json{{"overwrite", true}});
    ASSERT_TRUE(over) << over.error().to_string();
    // shifted appears in the reply only when room was made, as in the next block.
    EXPECT_FALSE(over->contains("shifted"));
    EXPECT_EQ(value(*s, 1, 1).as_number(), 50.0);
  }
  {
    auto s = t::open(with_macros(base, {m}));
    auto r = run::run(*s, "M", Json{{"onConflict", "shiftDown"}});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ((*r)["shifted"], "shiftDown");
    EXPECT_EQ(value(*s, 2, 2).as_number(), 9.0);
    // The block is three rows high, so the old value moves from row 2 to row 5.
    EXPECT_EQ(value(*s, 4, 1).as_number(), 5.0);  // the old B2, three rows down
    // Making room and writing the values are undone together, as one entry.
    ASSERT_EQ(doc(*s).undo.size(), 1u);
  }
  // Shifting right would move the input that lies right of the area.
  auto s = t::open(with_macros(base, {macro_text(json_steps(m), {{"inputs", Json::array({{{"name", "Input"}}})}})}));
  EXPECT_EQ(error_text(run::run(*s, "M", Json{{"onConflict", "shiftRight"}, {"inputs", "D1:D3"}})),
            "Shifting the data would move Input (D1:D3). Run with onConflict overwrite or fail, or make room first.");
  // The check meets the same obstacle but returns normally and puts the message in its list of
  // errors.
  auto checked = run::check(*s, "M", Json{{"onConflict", "shiftRight"}, {"inputs", "D1:D3"}});
  ASSERT_TRUE(checked);
  EXPECT_EQ((*checked)["errors"],
            Json::array({"Shifting the data would move Input (D1:D3). Run with onConflict overwrite or fail, or make "
                         "room first."}));
}

TEST(MacroRun, CheckReportsAndPutsEverythingBack) {
  Workbook base;
  base.sheet_mut(0)->set_value(1, 1, Value::number(5));  // B2
  base.sheet_mut(0)->set_value(0, 4, Value::text("in"));  // E1, the input
  // The steps meet three situations: a write over existing data in B2, a write into the input E1,
  // which also holds data, and a new sheet.
  const std::string m = macro_text(
      Json::array({cmd("range.setValues", {{"range", "A1:C3"}, {"values", {{1, 2, 3}, {4, 50, 6}, {7, 8, 9}}}}),
                   cmd("cell.set", {{"cell", "Input"}, {"input", "written"}}),
                   cmd("home.insertSheet", {{"name", "New"}})}),
      {{"inputs", Json::array({{{"name", "Input"}}})}, {"output", {{"anchor", "Sheet1!G1"}}}});
  auto s = t::open(with_macros(base, {m}));
  // An edit beforehand gives the undo list and the journal something to lose, so equal lengths
  // afterwards say more than two empty lists would.
  t::ok(*s, "cell.set", Json{{"cell", "H9"}, {"input", "x"}});
  const std::string before = document(*s);
  const std::size_t undo = doc(*s).undo.size(), journal = s->journal.size();
  auto r = run::check(*s, "M", Json{{"inputs", "E1"}});
  ASSERT_TRUE(r) << r.error().to_string();
  // A pending question counts as not ok, even though the run could go ahead once confirmed.
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["conflicts"], 1);
  EXPECT_EQ((*r)["inputs"], Json::parse(R"js({"Input":"E1"})js"));
  EXPECT_EQ((*r)["output"], "G1");
  EXPECT_EQ((*r)["errors"],
            Json::array({"It would write over cells that hold data (B2 on Sheet1); the run asks first."}));
  // The step that writes E1 leaves no trace here: a write into an input is neither a conflict nor
  // part of the listed cells. Only the nine cells of A1:C3 are counted, with B2 as the one
  // conflict.
  EXPECT_EQ((*r)["footprint"], Json::parse(R"js({"sheets":[{"sheet":"Sheet1","cells":["A1:C3"],"changed":9,
      "conflicts":["B2"],"conflictCount":1,"bounds":"A1:C3"}],"sheetsAdded":["New"],"sheetsRemoved":[],
      "objectsAdded":0,"objectsChanged":0,"objectsRemoved":0})js"));
  EXPECT_EQ(document(*s), before);
  EXPECT_EQ(doc(*s).undo.size(), undo);
  EXPECT_EQ(s->journal.size(), journal);
  // Whatever the check needs for its trial run, it mustn't leave another document open in the
  // session.
  EXPECT_EQ(s->documents.size(), 1u);
  // Under overwrite the run is counted once and nothing stands in its way;
  // shifting down makes room.
  auto over = run::check(*s, "M", Json{{"inputs", "E1"}, {"overwrite", true}});
  ASSERT_TRUE(over);
  EXPECT_EQ((*over)["ok"], true);
  EXPECT_EQ((*over)["onConflict"], "overwrite");
  // The old B2 is moved out of the way first, so no conflict remains to report.
  auto shifted = run::check(*s, "M", Json{{"inputs", "E1"}, {"onConflict", "shiftDown"}});
  ASSERT_TRUE(shifted);
  EXPECT_EQ((*shifted)["ok"], true) << shifted->dump();
  EXPECT_EQ(document(*s), before);
  // A Stop that rolls back is an error of the check; its footprint is empty.
  auto stop = t::open(with_macros(Workbook(), {macro_text(Json::array({cmd("cell.set", {{"cell", "A1"}, {"input", "1"}}),
                                                                       Json{{"type", "stop"}, {"message", "no"}, {"rollback", true}}}))}));
  auto rs = run::check(*stop, "M", Json());
  ASSERT_TRUE(rs);
  EXPECT_EQ((*rs)["errors"], Json::array({"A Stop step ends the run and rolls it back: no"}));
  // The step before the Stop did write A1, but the rollback takes that back, so no sheet is
  // listed.
  EXPECT_EQ((*rs)["footprint"]["sheets"], Json::array());
  EXPECT_EQ((*rs)["footprint"]["stopped"], "no");
}

// The guard refuses writes over data that existed when the check ran and
// allows the rest.
TEST(MacroRun, GuardHoldsTheRunToItsCheck) {
  Workbook base;
  base.sheet_mut(0)->set_value(4, 1, Value::number(1));  // B5
  base.sheets.push_back(quarn_model::workbook::SheetRef::make(quarn_model::sheet::Sheet("Data")));
  // A copy of its own, so that nothing done to the workbooks below can alter what the guard
  // compares with.
  auto baseline = std::make_shared<const Workbook>(base);
  run::Guard g = run::Guard::over(baseline, std::nullopt, false);
  Workbook wrote = base;
  wrote.sheet_mut(0)->set_value(4, 1, Value::number(2));
  wrote.sheet_mut(0)->set_value(0, 0, Value::number(2));  // a new cell: allowed
  // The arguments are the workbook before a step, the one after it and the inputs. The result
  // names the data written over, and an empty string means the step is allowed.
  EXPECT_EQ(g.check(base, wrote, {}), "B5 on Sheet1");
  // The same write passes once B5 is an input: a macro may change the cells it was given.
  EXPECT_EQ(g.check(base, wrote, {{"Input", {*quarn_core::RangeRef::parse("B5"), 0}, false}}), "");
  Workbook formatted = base;
  // Only the style differs here. The guard looks at the data, so formatting a filled cell isn't a
  // write over it.
  formatted.sheet_mut(0)->cells.get_mut(4, 1)->style = t::format(formatted, "0.00");
  EXPECT_EQ(g.check(base, formatted, {}), "");
  Workbook renamed = base;
  // The cell still counts as the same cell on the same sheet, so a new sheet name alone doesn't
  // look like lost data.
  renamed.sheet_mut(0)->name = "Renamed";
  EXPECT_EQ(g.check(base, renamed, {}), "");
  Workbook removed = renamed;
  removed.sheets.pop_back();
  removed.sheet_mut(0)->set_value(4, 1, Value());
  // Clearing a cell counts as writing over it, and a removed sheet is reported though this one was
  // empty. The message uses the sheet's name at that time, Renamed, and not the one in the
  // baseline.
  EXPECT_EQ(g.check(renamed, removed, {}), "B5 on Renamed; the sheet Data");
}

// A step the check cannot preview (a granted file write) ends the check
// early; what the run then writes over is refused by the guard, naming
// where the check stopped, and the file written stays.
TEST(MacroRun, GuardRefusesWhatTheCheckCouldNotSee) {
  t::TempDir dir;
  Workbook base;
  base.sheet_mut(0)->set_value(0, 0, Value::number(5));
  const std::string csv = dir.path("out.csv");
  // The order matters: the export comes first, so the check has already stopped when the write
  // over A1 comes up.
  auto s = t::open(with_macros(base, {macro_text(Json::array({cmd("file.exportCsv", {{"path", csv}}),
                                                              cmd("cell.set", {{"cell", "A1"}, {"input", "9"}})}),
                                                 {{"permissions", Json::array({"file.exportCsv"})}})}));
  const std::string before = document(*s);
  auto ask = run::run(*s, "M", Json());
  ASSERT_FALSE(ask);
  EXPECT_EQ(ask.error().kind(), ErrorKind::Approve);
  // Here the reason to ask is the file write, not where the workbook came from.
  EXPECT_EQ(ask.error().first(), "Run macro 'M'? It runs file.exportCsv, which writes a file.");
  auto checked = run::check(*s, "M", Json{{"approve", true}});
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->contains("needsApproval"));  // the check never approves
  // With approval the export runs, and then the guard meets the write to A1 that no check had
  // reported. Under the default rule that ends in a question, not an overwrite.
  auto r = run::run(*s, "M", Json{{"approve", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Confirm);
  EXPECT_EQ(r.error().first(),
            "Macro 'M' stopped. Step 2 (cell.set): It would write over data (A1 on Sheet1); the check before the run "
            "stopped at step 1 (file.exportCsv writes a file) and couldn't see this. The workbook was put back; the "
            "file step 1 (file.exportCsv) wrote stays.");
  EXPECT_EQ(document(*s), before);
  // A rollback covers the workbook, not files on disk, so the CSV remains and the message has to
  // say so.
  EXPECT_TRUE(std::filesystem::exists(csv));
  auto partial = run::check(*s, "M", Json());
  ASSERT_TRUE(partial);
  // ok says only that the part which could be previewed had no problem; partial tells where the
  // preview ended. The run above was refused on this same macro, so the two must be read together.
  EXPECT_EQ((*partial)["ok"], true);
  EXPECT_EQ((*partial)["footprint"]["partial"],
            Json::parse(R"js({"step":"1","reason":"file.exportCsv writes a file"})js"));
  // approve isn't passed again. The earlier run got past its checks before the guard stopped it,
  // so its approval was kept.
  auto over = run::run(*s, "M", Json{{"overwrite", true}});
  ASSERT_TRUE(over) << over.error().to_string();
  EXPECT_EQ(value(*s, 0, 0).as_number(), 9.0);
}

TEST(MacroRun, SmallHelpers) {
  using Op = ms::CompareOp;
  const Value ten = Value::number(10), text10 = Value::text("10"), na = Value::error(quarn_core::value::CellError::NA);
  // The step's value is text, but next to a number cell it is read as a number: 10 > 5.
  EXPECT_TRUE(run::compare(ten, Op::Gt, Json("5")));
  // As text "10" sorts before "5", since the first characters decide.
  EXPECT_FALSE(run::compare(text10, Op::Gt, Json("5")));  // two texts
  // An error cell equals its own name in either case, but errors have no order, so Gt is false
  // even against the same name. Ne holds against a value of another kind.
  EXPECT_TRUE(run::compare(na, Op::Eq, Json("#n/a")));
  EXPECT_FALSE(run::compare(na, Op::Gt, Json("#n/a")));
  EXPECT_TRUE(run::compare(na, Op::Ne, Json(1)));
  // Text of length zero counts as empty, like a blank cell.
  EXPECT_TRUE(run::compare(Value::text(""), Op::Empty, Json()));
  // Case is ignored beyond ASCII too: ü matches Ü.
  EXPECT_TRUE(run::compare(Value::text("Grüße"), Op::Contains, Json("GRÜ")));
  // Contains compares as text, so numbers on both sides are turned into text first.
  EXPECT_TRUE(run::compare(ten, Op::Contains, Json(10)));
  EXPECT_EQ(run::join_and({"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(run::rolled_back({"step 1 (x)"}), "The workbook was put back; the file step 1 (x) wrote stays.");
  EXPECT_EQ(run::rolled_back({"step 1 (x)", "step 2 (y)"}),
            "The workbook was put back; the files step 1 (x) and step 2 (y) wrote stay.");
  // The index counts from 0 but the path shown to users counts from 1.
  EXPECT_EQ(run::child_path("2.4.else", 0), "2.4.else.1");
  // The sum is 20, while the compact text has 14 characters, so this isn't the length of dump().
  EXPECT_EQ(run::json_bytes(Json::parse(R"js({"ab":[1,"x"]})js")), 2 + 2 + 3 + 2 + 8 + 3);
  // Unsorted on purpose: B2, A1, B1 and A2 must still be joined into one block, with D5 apart.
  std::vector<quarn_core::CellRef> cells = {{1, 1}, {0, 0}, {0, 1}, {1, 0}, {4, 3}};
  EXPECT_EQ(run::ranges(cells), (std::vector<std::string>{"A1:B2", "D5"}));
  // Row 1 covers two columns and row 2 three. Rows are joined only when they span the same
  // columns, so these stay separate.
  cells = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}};
  EXPECT_EQ(run::ranges(cells), (std::vector<std::string>{"A1:B1", "A2:C2"}));
}

}  // namespace
}  // namespace macro_run_test
