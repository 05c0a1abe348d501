// Windows and view modes, custom views and the Watch
// Window, checkbox cells, cell-style shortcuts and saved scripts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/value.h"
#include "engine/cmd/macros/scripts.h"
#include "engine/base/workbook_data.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace extra_cmd_test {
namespace {

using quarn_model::Sheet;
using quarn_model::SheetViewMode;
using quarn_model::cell::Cell;

// Malformed text makes nlohmann throw, so a typo in an expected literal fails the test instead of
// comparing as some other value.
Json parse(std::string_view text) { return Json::parse(text); }
// Needs an open document, since neither pointer is checked. Commands can swap in another workbook,
// so call this again after a command rather than holding on to the reference.
const Workbook& wb(const Session& s) { return *s.active_doc()->workbook; }
const Sheet& sheet(const Session& s, std::size_t i = 0) { return *wb(s).sheet(i); }

// A default Workbook already brings Sheet1, so the added sheet gets index 1.
std::unique_ptr<Session> two_sheets() {
  Workbook w;
  w.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  return open(std::move(w));
}

// Runs one document through two windows. The steps depend on each other: each check relies on
// which window the step before it left current or hidden.
TEST(Windows, NewHideUnhideSwitchArrange) {
  auto s = open();
  const std::uint64_t first = *s->documents.current_window();
  const Json made = ok(*s, "view.newWindow");
  const std::uint64_t second = made["window"];
  EXPECT_EQ(made["doc"], s->active_doc()->id);
  EXPECT_EQ(made["title"], "Book1:2");
  // The window just opened is current, so it comes ahead of `first` in the list.
  EXPECT_EQ(ok(*s, "view.arrangeAll"), (Json{{"arrange", "tiled"}, {"windows", {second, first}}}));
  // An `arrange` that isn't text falls back to tiled, while a text must be one of the four names
  // in lower case, which is why `Tiled` is refused below.
  EXPECT_EQ(ok(*s, "view.arrangeAll", {{"arrange", 3}})["arrange"], "tiled");
  EXPECT_EQ(fail(*s, "view.arrangeAll", {{"arrange", "Tiled"}}).to_string(),
            "invalid parameters for `view.arrangeAll`: `arrange` must be tiled, horizontal, vertical or cascade, not "
            "`Tiled`");

  // Without a `window` the current one is hidden, here `second`, and the window left over becomes
  // current.
  EXPECT_TRUE(ok(*s, "view.hideWindow").is_null());
  EXPECT_EQ(*s->documents.current_window(), first);
  EXPECT_EQ(ok(*s, "view.arrangeAll")["windows"], Json::array({first}));
  ok(*s, "view.hideWindow");  // the only visible one stays current
  EXPECT_EQ(*s->documents.current_window(), first);
  EXPECT_TRUE(s->documents.window(first)->hidden);
  // The most recently used hidden window comes back first.
  ok(*s, "view.unhideWindow");
  EXPECT_EQ(*s->documents.current_window(), first);
  EXPECT_FALSE(s->documents.window(first)->hidden);
  // `index` picks among the hidden windows. Only `second` is hidden by now, so 5 is out of range
  // and the 0 below finds it. The null `window` there counts as not given.
  EXPECT_EQ(fail(*s, "view.unhideWindow", {{"index", 5}}).to_string(),
            "invalid parameters for `view.unhideWindow`: no such window");
  ok(*s, "view.unhideWindow", {{"window", nullptr}, {"index", 0}});
  EXPECT_EQ(*s->documents.current_window(), second);
  // Ids must be JSON numbers: the text "2" is not converted, and a number that matches no open
  // window gets an error of its own.
  EXPECT_EQ(fail(*s, "view.switchWindows", {{"window", "2"}}).to_string(),
            "invalid parameters for `view.switchWindows`: `window` must be a window or workbook id number");
  EXPECT_EQ(fail(*s, "view.hideWindow", {{"window", 99}}).to_string(),
            "invalid parameters for `view.hideWindow`: no open window has id 99");
  const Json list = ok(*s, "view.switchWindows", {{"window", first}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["active"], true);
  EXPECT_EQ(list[0]["hidden"], false);

  // The command flips the ruler and reports the new state. It starts switched on, so the first
  // call answers false and the second true.
  EXPECT_EQ(ok(*s, "view.ruler"), parse(R"({"on":false})"));
  EXPECT_EQ(ok(*s, "view.ruler"), parse(R"({"on":true})"));
  // With no document at all the answer is an empty list, not an error.
  Session none;
  EXPECT_EQ(ok(none, "view.switchWindows"), Json::array());
}

// View modes are kept outside the edit history: setting one doesn't make the document dirty, and
// undo or redo must not bring back an older one.
TEST(ViewModes, ViewStateAcrossSavesUndoAndRedo) {
  auto s = two_sheets();
  EXPECT_EQ(ok(*s, "view.pageLayout"), parse(R"({"view":"pageLayout"})"));
  EXPECT_FALSE(s->active_doc()->dirty());
  EXPECT_EQ(sheet(*s).view, SheetViewMode::PageLayout);
  // A sheet that doesn't exist must fail before anything is set, so the first sheet still has its
  // page layout mode afterwards.
  EXPECT_FALSE(fail(*s, "view.normal", {{"sheet", "Missing"}}).to_string().empty());
  EXPECT_EQ(sheet(*s).view, SheetViewMode::PageLayout);
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  // The sheet named inside the range is the one that changes mode, which the check on index 1
  // below confirms.
  ok(*s, "view.pageBreakPreview", {{"range", "Sheet2!A1"}});
  ok(*s, "sheet.rename", {{"sheet", "Sheet2"}, {"name", "Renamed"}});
  // Undo and redo carry the modes over, a renamed sheet by its position.
  ok(*s, "edit.undo", {{"steps", 2}});
  EXPECT_EQ(sheet(*s).view, SheetViewMode::PageLayout);
  // The restored workbook calls this sheet Sheet2 again, so a lookup by the name Renamed would
  // miss it and lose the mode.
  EXPECT_EQ(sheet(*s, 1).view, SheetViewMode::PageBreakPreview);
  // This mode is set between undo and redo. The redo has to keep Normal rather than return to the
  // page break preview that was on when the rename was made.
  ok(*s, "view.normal", {{"sheet", 1}});
  ok(*s, "edit.redo", {{"steps", 2}});
  EXPECT_EQ(sheet(*s, 1).view, SheetViewMode::Normal);

  // Split freezes at the active cell, then unfreezes.
  s->active_doc()->selection = Selection::at(2, 1);
  // Row 2 and column 1 count from zero, so the active cell is B3: the two rows above it and the
  // one column to its left are frozen.
  EXPECT_EQ(ok(*s, "view.split"), parse(R"({"freeze":[2,1]})"));
  EXPECT_EQ(ok(*s, "view.split"), parse(R"({"freeze":null})"));
}

// A custom view holds the sheet, selection, zoom and frozen panes under a name. Each call to the
// command answers with the whole map of saved views, so its size tells how many there are.
TEST(CustomViews, SaveShowDelete) {
  auto s = two_sheets();
  EXPECT_EQ(ok(*s, "view.customViews"), Json::object());
  ok(*s, "sheet.activate", {{"sheet", 1}});
  ok(*s, "selection.set", {{"range", "B2:C4"}});
  ok(*s, "view.zoom", {{"percent", 150}});
  ok(*s, "view.freezeTopRow");
  // The freeze is stored as rows and columns, so a frozen top row reads [1,0]. The sheet is stored
  // by its index.
  const Json saved = ok(*s, "view.customViews", {{"save", "Q1"}});
  EXPECT_EQ(saved, parse(R"({"Q1":{"freeze":[1,0],"selection":"B2:C4","sheet":1,"zoom":150}})"));
  ok(*s, "view.customViews", {{"save", "Q1"}});
  // Saving Q1 a second time replaced it, but names are told apart by case, so `q1` is a second
  // view and the count is 2.
  EXPECT_EQ(ok(*s, "view.customViews", {{"save", "q1"}}).size(), 2u);

  ok(*s, "sheet.activate", {{"sheet", 0}});
  // A `save` that isn't text is passed over, so the call goes on to `show`. The sheet was switched
  // to 0 just before, so the checks below can pass only if the view was really applied.
  ok(*s, "view.customViews", {{"save", 7}, {"show", "Q1"}});
  EXPECT_EQ(s->active_doc()->active_sheet, 1u);
  EXPECT_EQ(s->active_doc()->selection.text(), "B2:C4");
  EXPECT_EQ(sheet(*s, 1).zoom, 150);
  EXPECT_EQ(fail(*s, "view.customViews", {{"show", "Nope"}}).to_string(),
            "invalid parameters for `view.customViews`: no such view");
  // Deleting an unknown name changes nothing and is no error, unlike showing one. The next delete
  // takes away `q1` alone, as case counts here too.
  EXPECT_EQ(ok(*s, "view.customViews", {{"delete", "Nope"}}).size(), 2u);
  EXPECT_EQ(ok(*s, "view.customViews", {{"delete", "q1"}}).size(), 1u);
  // A view saved without frozen panes clears them when shown.
  ok(*s, "view.unfreezePanes");
  ok(*s, "view.customViews", {{"save", "Plain"}});
  // Gives the sheet a freeze that Plain doesn't have. Without it the last check would hold even if
  // showing a view left the panes alone.
  ok(*s, "view.freezeFirstColumn");
  ok(*s, "view.customViews", {{"show", "Plain"}});
  EXPECT_FALSE(sheet(*s, 1).freeze);
}

// Watches are kept as the texts they were added with and evaluated when listed. The order of `add`
// calls is the order of the rows.
TEST(WatchWindow, RowsAndUndo) {
  Workbook w;
  // Row 4, column 1 from zero is B5. The formula is made without its equals sign, which the row's
  // `formula` shows again as `=1/0`.
  w.sheet_mut(0)->set_cell(4, 1, Cell::with_formula(quarn_model::Formula::make("1/0")));
  // A1 holds 3, the value that the rows for `Nope!A1` and for the range B5:C6 report further down.
  w.sheet_mut(0)->set_value(0, 0, quarn_core::Value::number(3));
  auto s = open(std::move(w));
  // An ordinary edit made before any watch gives the undo near the end a step to take back.
  ok(*s, "cell.set", {{"cell", "D1"}, {"input", "x"}});
  // The document's formulas are computed on open.
  const Json rows = ok(*s, "formulas.watchWindow", {{"add", "Sheet1!B5"}});
  EXPECT_EQ(rows, parse(R"([{"cell":"Sheet1!B5","formula":"=1/0","value":"#DIV/0!"}])"));
  // The same text again adds no row. The lower-case spelling, the sheet that doesn't exist and the
  // range each add one, so with the first there are four.
  ok(*s, "formulas.watchWindow", {{"add", "Sheet1!B5"}});
  ok(*s, "formulas.watchWindow", {{"add", "sheet1!b5"}});
  ok(*s, "formulas.watchWindow", {{"add", "Nope!A1"}});
  const Json all = ok(*s, "formulas.watchWindow", {{"add", "Sheet1!B5:C6"}});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1]["value"], "#DIV/0!");
  EXPECT_EQ(all[2], parse(R"({"cell":"Nope!A1","formula":null,"value":"3"})"));
  EXPECT_EQ(all[3]["value"], "3");
  EXPECT_TRUE(s->active_doc()->dirty());
  // Undoing an earlier edit keeps the watches.
  ok(*s, "edit.undo");
  // If adding a watch were an undo step of its own, the undo would have dropped the newest one and
  // left three.
  EXPECT_EQ(ok(*s, "formulas.watchWindow").size(), 4u);
  // Removal goes by the exact text, so `Sheet1!B5` stays although it means the same cell.
  EXPECT_EQ(ok(*s, "formulas.watchWindow", {{"remove", "sheet1!b5"}}).size(), 3u);
}

// Covers the four kinds of content a checkbox can land on: A1 is true, B1 a number, B2 a formula
// giving an empty text, and A2 is empty.
TEST(Checkbox, InsertAndToggle) {
  Workbook w;
  Sheet& sh = *w.sheet_mut(0);
  sh.set_value(0, 0, quarn_core::Value::boolean(true));
  sh.set_value(0, 1, quarn_core::Value::number(5));
  sh.set_cell(1, 1, Cell::with_formula(quarn_model::Formula::make("\"\"")));
  auto s = open(std::move(w));
  EXPECT_TRUE(ok(*s, "insert.checkbox", {{"range", "A1:B2"}}).is_null());
  const auto is_box = [&](std::uint32_t r, std::uint32_t c) {
    return quarn_model::queries::is_checkbox_cell(wb(*s), sheet(*s), r, c);
  };
  // Being a checkbox is separate from the content: all four cells become one, the number and the
  // formula included.
  EXPECT_TRUE(is_box(0, 0) && is_box(0, 1) && is_box(1, 0) && is_box(1, 1));
  EXPECT_EQ(sheet(*s).value(0, 0), quarn_core::Value::boolean(true));
  // Only the empty cell gets a value, false. A1, B1 and B2 keep what they had, and B2 keeps its
  // formula even though the result looks empty.
  EXPECT_EQ(sheet(*s).value(1, 0), quarn_core::Value::boolean(false));
  EXPECT_EQ(sheet(*s).value(0, 1), quarn_core::Value::number(5));
  EXPECT_TRUE(sheet(*s).cell(1, 1)->formula);
  const std::size_t formats = wb(*s).styles.size();
  ok(*s, "insert.checkbox", {{"range", "A1:B2"}});
  // Inserting over existing checkboxes must reuse the styles already there, or the style table
  // would grow with each repeat.
  EXPECT_EQ(wb(*s).styles.size(), formats);

  // Column A alone has 1,048,576 rows. The size is judged over both areas before anything is
  // written, so D1 stays absent although its own area is small. The 100,000 cells asked for next
  // are accepted.
  EXPECT_EQ(fail(*s, "insert.checkbox", {{"range", "D1:D10,A:A"}}).to_string(),
            "invalid parameters for `insert.checkbox`: range too large");
  EXPECT_EQ(sheet(*s).cell(0, 3), nullptr);
  ok(*s, "insert.checkbox", {{"range", "D1:D100000"}});

  ok(*s, "cell.toggleCheckbox", {{"cell", "A2"}});
  EXPECT_EQ(sheet(*s).value(1, 0), quarn_core::Value::boolean(true));
  ok(*s, "cell.toggleCheckbox", {{"cell", "B1"}});  // a number stays
  EXPECT_EQ(sheet(*s).value(0, 1), quarn_core::Value::number(5));
  // A2 is selected twice: it flips back; A1 and A3 flip once.
  ok(*s, "insert.checkbox", {{"range", "A3"}});
  ok(*s, "selection.set", {{"range", "A1:A3,A2"}});
  ok(*s, "cell.toggleCheckbox");
  // Before the toggle A1 and A2 are true and A3 is false. A1 turns false, A2 goes to false and
  // back to true, and A3 turns true.
  EXPECT_EQ(sheet(*s).value(0, 0), quarn_core::Value::boolean(false));
  EXPECT_EQ(sheet(*s).value(1, 0), quarn_core::Value::boolean(true));
  EXPECT_EQ(sheet(*s).value(2, 0), quarn_core::Value::boolean(true));
}

TEST(CellShortcuts, StylesBordersAndRecent) {
  auto s = open();
  // Bold is set first so that the style taken from A1 differs from the one taken from B1 later.
  ok(*s, "home.bold", {{"range", "A1"}});
  EXPECT_EQ(ok(*s, "home.newCellStyle", {{"name", "Heading"}, {"fromCell", "A1"}}), parse(R"({"name":"Heading"})"));
  ok(*s, "home.newCellStyle", {{"name", "HEADING"}, {"fromCell", "B1"}});
  // Style names match without regard to case. HEADING replaces Heading, taking over the new
  // spelling as well as the plain font of B1, so one style is left.
  ASSERT_EQ(wb(*s).cell_styles.size(), 1u);
  EXPECT_EQ(wb(*s).cell_styles[0].first, "HEADING");
  EXPECT_FALSE(wb(*s).cell_styles[0].second.font.bold);
  // A `name` of the wrong type is reported as missing, not as a type error.
  EXPECT_EQ(fail(*s, "home.newCellStyle", {{"name", 5}}).to_string(),
            "invalid parameters for `home.newCellStyle`: missing `name`");
  EXPECT_EQ(fail(*s, "formulas.useInFormula", {{"name", 5}}).to_string(),
            "invalid parameters for `formulas.useInFormula`: missing `name`");
  ok(*s, "formulas.useInFormula", {{"name", "Total"}});

  ok(*s, "home.drawBorder", {{"range", "B2"}, {"edge", "outline"}});
  // Row 1, column 1 from zero is B2. Comparing with a default Style shows that some border was set
  // without tying the test to a line kind.
  EXPECT_NE(wb(*s).styles.get(sheet(*s).style_id(1, 1)).borders, quarn_model::style::Style{}.borders);
  EXPECT_TRUE(ok(*s, "pageLayout.background", {{"clear", true}}).is_null());
  EXPECT_TRUE(ok(*s, "formulas.recentlyUsed").is_array());
}

TEST(Scripts, SaveListRunDelete) {
  auto s = open();
  // Leaving `commands` out saves a script with no steps, which runs and reports 0. A null
  // `commands` is refused further down.
  ok(*s, "automate.newScript", {{"name", "Empty"}});
  EXPECT_EQ(ok(*s, "automate.runScript", {{"name", "Empty"}}), parse(R"({"ran":0})"));
  // The second step would run a script from within a script. Such a step is saved and listed but
  // passed over in a run, so the script lists 3 steps and reports 2 as run.
  const Json steps = parse(R"([{"command":"cell.set","params":{"cell":"A1","input":"1"}},
                              {"command":"automate.runScript","params":{"name":"Empty"}},
                              {"command":"cell.set","params":{"cell":"A2","input":"=A1+1"}}])");
  ok(*s, "automate.newScript", {{"name", "Fill"}, {"commands", steps}});
  EXPECT_EQ(ok(*s, "automate.allScripts"),
            parse(R"([{"name":"Empty","steps":0,"trusted":true},{"name":"Fill","steps":3,"trusted":true}])"));
  EXPECT_EQ(ok(*s, "view.macros"), ok(*s, "automate.allScripts"));
  EXPECT_EQ(ok(*s, "automate.runScript", {{"name", "Fill"}}), parse(R"({"ran":2})"));
  // A2 is 1+1, so the first step had taken effect by the time the formula was worked out.
  EXPECT_EQ(sheet(*s).value(1, 0), quarn_core::Value::number(2));
  EXPECT_EQ(fail(*s, "automate.newScript", {{"name", "x"}, {"commands", nullptr}}).to_string(),
            "invalid parameters for `automate.newScript`: `commands` must be an array");
  // Script names are told apart by case: `fill` doesn't find `Fill`.
  EXPECT_EQ(fail(*s, "automate.runScript", {{"name", "fill"}}).to_string(),
            "invalid parameters for `automate.runScript`: no such script");
  EXPECT_TRUE(ok(*s, "automate.deleteScript", {{"name", "Nope"}}).is_null());
  ok(*s, "automate.deleteScript", {{"name", "Empty"}});
  EXPECT_EQ(ok(*s, "automate.allScripts").size(), 1u);
}

TEST(Scripts, RefusedStepsAndLimits) {
  TempDir dir;
  auto s = open();
  // Each pair is a script and the end of the error it must give. In the first, the `cell.set`
  // without params would fail if it ran, so an error naming `file.save` shows that the whole
  // script is checked before step one.
  const std::vector<std::pair<Json, std::string>> refused = {
      {parse(R"([{"command":"cell.set","params":{"cell":"A1","input":"1"}},{"command":"cell.set"},
                {"command":"file.save","params":{}}])"),
       "scripts can't run `file.save`: it reaches outside the workbook"},
      {parse(R"([{"command":"link.open"}])"), "scripts can't run `link.open`: it reaches outside the workbook"},
      {parse(R"([{"command":"window.close"}])"), "scripts can't run `window.close`: it reaches outside the workbook"},
      {parse(R"([{"command":"view.newWindow"}])"),
       "scripts can't run `view.newWindow`: it reaches outside the workbook"},
      {Json::array({Json{{"command", "edit.copy"}, {"params", {{"path", dir.path("x.csv")}}}}}),
       "scripts can't pass a file `path` to `edit.copy`"},
  };
  for (const auto& [steps, detail] : refused) {
    // Every round saves under the same name and so replaces the script before it.
    ok(*s, "automate.newScript", {{"name", "Bad"}, {"commands", steps}});
    EXPECT_EQ(fail(*s, "automate.runScript", {{"name", "Bad"}}).to_string(),
              "invalid parameters for `automate.runScript`: " + detail);
    // A1 must still be empty: the first script would have written it if steps ran before the check
    // was finished.
    EXPECT_EQ(sheet(*s).cell(0, 0), nullptr);
  }
  // A step that differs from a refused prefix in case fails when its turn comes.
  ok(*s, "automate.newScript",
     {{"name", "Case"}, {"commands", parse(R"([{"command":"cell.set","params":{"cell":"A1","input":"1"}},
                                                      {"command":"File.save"}])")}});
  EXPECT_EQ(fail(*s, "automate.runScript", {{"name", "Case"}}).to_string(), "unknown command `File.save`");
  // The check up front let this script through, so its first step ran and the value in A1 stays
  // after the second one failed.
  EXPECT_NE(sheet(*s).cell(0, 0), nullptr);
  // Steps past 100,000 are never looked at (the script stored as a file
  // would bring it, so the run needs trust).
  Json many = Json::array();
  // Fills the script to the limit with steps that a run passes over, which is why it reports 0.
  // The `file.save` added after them is one past the limit; if it were looked at, the run would be
  // refused.
  for (std::size_t i = 0; i < cmd::macros::scripts::kMaxSteps; ++i) many.push_back(Json{{"command", "automate.x"}});
  many.push_back(Json{{"command", "file.save"}});
  Workbook stored;
  workbook_data::set_setting(stored, "_sc_scripts", Json{{"Many", std::move(many)}});
  auto m = open(std::move(stored));
  EXPECT_EQ(ok(*m, "automate.runScript", {{"name", "Many"}, {"trusted", true}}), parse(R"({"ran":0})"));
}

// Passwords are looked for when a script is saved, not when it runs, because the saved script
// becomes part of the workbook.
TEST(Scripts, StepsNeverKeepAPassword) {
  auto s = open();
  // Holds the workbook itself, so the comparisons below are by identity: a refused save must not
  // even put an equal copy in its place.
  const auto before = s->doc().value()->workbook;
  // Steps are counted from 1 in the message. The key is found at any depth shown here, also inside
  // a list, and a number as its value counts like a text.
  const std::vector<std::pair<Json, std::string>> refused = {
      {parse(R"([{"command":"cell.set","params":{"cell":"A1","input":"1"}},
                {"command":"review.protectSheet","params":{"password":"pw-41"}}])"),
       "step 2 (`review.protectSheet`) holds `password`"},
      {parse(R"([{"command":"file.open","params":{"path":"a.xlsx","openPassword":7}}])"),
       "step 1 (`file.open`) holds `openPassword`"},
      {parse(R"([{"command":"x.y","params":{"list":[{"password":"deep"}]}}])"), "step 1 (`x.y`) holds `password`"},
  };
  for (const auto& [steps, detail] : refused) {
    EXPECT_EQ(fail(*s, "automate.newScript", {{"name", "Lock"}, {"commands", steps}}).to_string(),
              "invalid parameters for `automate.newScript`: " + detail +
                  ": a script is saved with the workbook, so it can't keep a password; leave it out of the step");
    EXPECT_EQ(s->doc().value()->workbook, before);
  }
  // A secret beside a step's command is a key no step takes.
  EXPECT_EQ(fail(*s, "automate.newScript", {{"name", "Lock"}, {"commands", parse(R"([{"password":"beside"}])")}})
                .to_string(),
            "invalid parameters for `automate.newScript`: unknown key `password` in `commands[0]`; it accepts: "
            "command, params");
  EXPECT_EQ(s->doc().value()->workbook, before);
  // An empty password is no secret: the step protects without one.
  ok(*s, "automate.newScript",
     {{"name", "Open"}, {"commands", parse(R"([{"command":"review.protectSheet","params":{"password":""}}])")}});
  EXPECT_EQ(ok(*s, "automate.allScripts").size(), 1u);
}

// Goes from a script that came with a file, through trusting it, to recording a new one that
// includes a run of it.
TEST(Scripts, TrustAndRecording) {
  Workbook w;
  // Writing the setting straight into the workbook, not through `automate.newScript`, leaves the
  // script untrusted, as it would be when read from a file.
  workbook_data::set_setting(w, "_sc_scripts",
                        parse(R"({"Tidy":[{"command":"cell.set","params":{"cell":"A1","input":"x"}}]})"));
  auto s = open(std::move(w));
  EXPECT_EQ(ok(*s, "automate.allScripts")[0]["trusted"], false);
  // Only a JSON boolean can give trust: the text "true" is refused, and so is the number 1 for
  // `automate.trustScripts`.
  EXPECT_NE(
      fail(*s, "automate.runScript", {{"name", "Tidy"}, {"trusted", "true"}}).to_string().find("`trusted` cannot be"),
      std::string::npos);
  EXPECT_NE(fail(*s, "automate.runScript", {{"name", "Tidy"}}).to_string().find("came from a file"), std::string::npos);
  EXPECT_EQ(ok(*s, "automate.runScript", {{"name", "Tidy"}, {"trusted", true}}), parse(R"({"ran":1})"));
  EXPECT_EQ(fail(*s, "automate.trustScripts", {{"trusted", 1}}).to_string(),
            "invalid parameters for `automate.trustScripts`: `trusted` must be true or false");
  EXPECT_EQ(ok(*s, "automate.trustScripts"), parse(R"({"trusted":true})"));
  // With the scripts trusted, the run no longer needs `trusted` in its own parameters.
  ok(*s, "automate.runScript", {{"name", "Tidy"}});

  // Asking to stop while nothing is recorded answers false and is no error. Without `stop` the
  // command switches between starting and stopping.
  EXPECT_EQ(ok(*s, "automate.recordActions", {{"stop", true}}), parse(R"({"recording":false})"));
  EXPECT_EQ(ok(*s, "automate.recordActions"), parse(R"({"recording":true})"));
  // Taken right after recording starts, because the name of the saved script is built from this
  // journal position.
  const std::size_t mark = *s->journal.mark();
  ok(*s, "cell.set", {{"cell", "B1"}, {"input", "1"}});
  ok(*s, "automate.runScript", {{"name", "Tidy"}});
  const Json stopped = ok(*s, "automate.recordActions");
  EXPECT_EQ(stopped, (Json{{"recording", false}, {"saved", "Script " + std::to_string(mark)}, {"steps", 2}}));
  const Json saved = workbook_data::get_setting(wb(*s), "_sc_scripts")["Script " + std::to_string(mark)];
  EXPECT_EQ(saved[0]["command"], "cell.set");
  // Running Tidy was recorded as the `cell.set` it carried out, not as a call of the script, so
  // the recording doesn't depend on Tidy.
  EXPECT_EQ(saved[1]["params"]["input"], "x");

  EXPECT_EQ(ok(*s, "automate.stopAction"), parse(R"({"stopped":false})"));
  auto group = s->group_begin("Debug");
  ASSERT_TRUE(group);
  ok(*s, "cell.set", {{"cell", "C1"}, {"input", "5"}});
  // Stopping rolls the open group back, so the edit made inside it is gone and C1 is absent again.
  // With no group open the same command answered false.
  EXPECT_EQ(ok(*s, "automate.stopAction"), parse(R"({"stopped":true})"));
  EXPECT_EQ(sheet(*s).cell(0, 2), nullptr);
}

}  // namespace
}  // namespace extra_cmd_test
}  // namespace quarn_engine::testing
