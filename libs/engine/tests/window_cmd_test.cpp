/*
 * Sends file.new, window and sheet.activate commands to a Session as JSON and compares the JSON
 * reply or the full error text, then reads the session's documents, windows and UI requests to see
 * what changed. TwoDocs and ThreeSheets build a fresh starting state inside the test that declares
 * them. The window tests turn on the difference between a document and the windows showing it; the
 * sheet tests on the active sheet and selection being view state, which must not dirty a document
 * or alter versions already held.
 */
#include <memory>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "engine/cmd/edit/clipboard.h"
#include "engine/cmd/sheet/tabs.h"
#include "engine/sample.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace window_cmd_test {
namespace {

using quarn_model::Sheet;
using quarn_model::Visibility;

// A failed ASSERT here returns from this helper only, so the calling test would run on with a
// clean document.
void make_dirty(Session& s) { ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", 7}})); }

TEST(FileNew, PlainWorkbooksAndSamples) {
  Session s;
  // The expected Json is wrapped in parentheses because the preprocessor would otherwise split the
  // macro's arguments at the commas inside the braces.
  EXPECT_EQ(ok(s, "file.new"), (Json{{"index", 0}, {"title", "Book1"}}));
  // An untouched blank workbook stays: file.new always adds one more.
  EXPECT_EQ(ok(s, "file.new", Json{{"sample", 3}}), (Json{{"index", 1}, {"title", "Book2"}}));
  // A sample that is not a string, 3 above, is passed over and a blank workbook is added; an
  // unknown string, below, is refused.
  EXPECT_EQ(s.documents.size(), 2u);
  EXPECT_EQ(s.active_position(), 1u);
  EXPECT_EQ(s.documents[1].trust, Trust::Local);
  EXPECT_FALSE(s.documents[1].dirty());

  // The samples there are are named, under the name the caller gave.
  EXPECT_EQ(fail(s, "file.new", Json{{"sample", "nope"}}).to_string(),
            "invalid parameters for `sample`: unknown sample `nope`: the samples are budget, sales, grades");
  EXPECT_EQ(s.documents.size(), 2u);
}

TEST(FileNew, SampleTitles) {
  EXPECT_EQ(sample::title("sales"), "Quarterly Sales Dashboard");
  EXPECT_EQ(sample::title("budget"), "Household Budget");
  EXPECT_EQ(sample::title("grades"), "Gradebook");
  // The lookup minds case: Sales is no sample key, so a fallback title comes back instead of an
  // error.
  EXPECT_EQ(sample::title("Sales"), "Sample");
}

// Two documents; the first shown in two windows, window 2 hidden.
struct TwoDocs {
  Session s;
  std::uint64_t w1 = 0, w2 = 0, w3 = 0;
  TwoDocs() {
    // Order matters: new_window adds a window to the document then current, so it must run before
    // the second new_workbook. That puts w1 and w2 on Book1 and w3 on Book2, with w3 left current.
    // Nothing is hidden here; a test that needs a hidden window calls hide_window itself.
    s.new_workbook();
    w1 = *s.documents.current_window();
    w2 = *s.documents.new_window();
    s.new_workbook();
    w3 = *s.documents.current_window();
  }
};

TEST(WindowActivate, ByIndexIdAndDocument) {
  TwoDocs t;
  Session& s = t.s;
  // Document 0's preferred window is the more recent one, window 2.
  EXPECT_EQ(ok(s, "window.activate", Json{{"index", 0}}), Json(nullptr));
  EXPECT_EQ(s.documents.current_window(), t.w2);
  EXPECT_EQ(s.active_position(), 0u);

  EXPECT_EQ(ok(s, "window.activate", Json{{"window", t.w3}}), Json(nullptr));
  EXPECT_EQ(s.documents.current_window(), t.w3);
  EXPECT_EQ(ok(s, "window.activate", Json{{"doc", s.documents[0].id}}), Json(nullptr));
  EXPECT_EQ(s.documents.current_window(), t.w2);

  // `window` wins over `index`; a null `window` leaves `index` in charge.
  EXPECT_EQ(ok(s, "window.activate", Json{{"index", 0}, {"window", t.w3}}), Json(nullptr));
  EXPECT_EQ(s.documents.current_window(), t.w3);
  EXPECT_EQ(ok(s, "window.activate", Json{{"index", 0}, {"window", nullptr}}), Json(nullptr));
  EXPECT_EQ(s.documents.current_window(), t.w2);
}

TEST(WindowActivate, HiddenWindowBecomesVisible) {
  TwoDocs t;
  Session& s = t.s;
  s.documents.hide_window(t.w1);
  s.documents.hide_window(t.w2);
  EXPECT_EQ(ok(s, "window.activate", Json{{"index", 0}}), Json(nullptr));
  // Either window of the document will do, since both were hidden. The check is fatal because the
  // next line dereferences the current window.
  ASSERT_TRUE(s.documents.current_window() == t.w1 || s.documents.current_window() == t.w2);
  EXPECT_FALSE(s.documents.window(*s.documents.current_window())->hidden);
  EXPECT_EQ(s.active_position(), 0u);
}

TEST(WindowActivate, Refusals) {
  TwoDocs t;
  Session& s = t.s;
  const auto before = s.documents.current_window();
  struct Case {
    Json params;
    std::string error;
  };
  // With two documents open, 2 is the first index past the end. An index of -1, 1.0 or a string
  // does not count as an index at all, so those rows read like a call that names no target. An
  // unknown id and a window of the wrong type get messages of their own.
  const Case cases[] = {
      {Json{{"index", 5}}, "invalid parameters for `window.activate`: no such window"},
      {Json{{"index", 2}}, "invalid parameters for `window.activate`: no such window"},
      {Json{{"index", -1}}, "invalid parameters for `window.activate`: missing `window`"},
      {Json{{"index", 1.0}}, "invalid parameters for `window.activate`: missing `window`"},
      {Json{{"index", "0"}}, "invalid parameters for `window.activate`: missing `window`"},
      {Json::object(), "invalid parameters for `window.activate`: missing `window`"},
      {Json{{"window", 99}}, "invalid parameters for `window.activate`: no open window has id 99"},
      {Json{{"doc", 999999}}, "invalid parameters for `window.activate`: no open workbook has id 999999"},
      {Json{{"window", "x"}}, "invalid parameters for `window.activate`: `window` must be a window or workbook id number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fail(s, "window.activate", c.params).to_string(), c.error) << c.params.dump();
    EXPECT_EQ(s.documents.current_window(), before);
  }
}

TEST(WindowClose, SharedWindowDirtyAndForced) {
  TwoDocs t;
  Session& s = t.s;
  // make_dirty changes the active document, and TwoDocs leaves Book2 active, so Book1 has to be
  // brought forward first.
  ok(s, "window.activate", Json{{"window", t.w1}});
  make_dirty(s);
  // Another window still shows the document: dirty or not, only this one goes.
  EXPECT_EQ(ok(s, "window.close", Json{{"window", t.w1}}), (Json{{"closed", true}, {"document", false}}));
  EXPECT_EQ(s.documents.window(t.w1), nullptr);
  EXPECT_EQ(s.documents.size(), 2u);

  // The last window of a dirty document: asked, not closed, made current.
  ok(s, "window.activate", Json{{"window", t.w3}});
  // Clearing first makes the count below cover this close alone; w3 was made current so that the
  // move to w2 shows.
  s.ui_requests.clear();
  auto r = s.execute("window.close", Json{{"window", t.w2}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Json{{"closed", false}, {"dirty", true}}));
  EXPECT_EQ(s.documents.current_window(), t.w2);
  ASSERT_EQ(s.ui_requests.size(), 1u);
  const auto* dlg = std::get_if<session::UiDialog>(&s.ui_requests[0]);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->kind, "saveChanges");
  EXPECT_EQ(dlg->params, (Json{{"title", "Book1"}}));
  EXPECT_EQ(s.documents.size(), 2u);

  EXPECT_EQ(ok(s, "window.close", Json{{"window", t.w2}, {"force", true}}),
            (Json{{"closed", true}, {"document", true}}));
  ASSERT_EQ(s.documents.size(), 1u);
  EXPECT_EQ(s.documents[0].title, "Book2");

  // A clean document closes with its last window; then nothing is left.
  EXPECT_EQ(ok(s, "window.close"), (Json{{"closed", true}, {"document", true}}));
  EXPECT_TRUE(s.documents.empty());
  EXPECT_EQ(ok(s, "window.list"), Json::array());
}

TEST(WindowClose, UnknownTargets) {
  TwoDocs t;
  EXPECT_EQ(fail(t.s, "window.close", Json{{"window", 42}}).to_string(),
            "invalid parameters for `window.close`: no open window has id 42");
  // A negative number is not accepted as an id, so -3 fails on its form, whereas 42 is well formed
  // but matches no window.
  EXPECT_EQ(fail(t.s, "window.close", Json{{"doc", -3}}).to_string(),
            "invalid parameters for `window.close`: `doc` must be a window or workbook id number");
  EXPECT_EQ(t.s.documents.windows().size(), 3u);
}

TEST(WindowList, RowsFollowTheWindows) {
  Session s;
  EXPECT_EQ(ok(s, "window.list"), Json::array());
  TwoDocs t;
  const Json list = ok(t.s, "window.list");
  ASSERT_EQ(list.size(), 3u);
  // Book1 has two windows, so its titles carry a window number; Book2 has one and keeps its bare
  // title.
  EXPECT_EQ(list[0]["title"], "Book1:1");
  EXPECT_EQ(list[1]["title"], "Book1:2");
  EXPECT_EQ(list[2]["title"], "Book2");
  EXPECT_EQ(list[2]["active"], true);
  EXPECT_EQ(list[0]["active"], false);
  // index is the document's position, not the row's: row 1 is the second window of document 0.
  EXPECT_EQ(list[1]["index"], 0);
}

// ---- sheet.activate ----

struct ThreeSheets {
  Session s;
  ThreeSheets() {
    // A default Workbook already holds Sheet1, so the two sheets added here become Data at 1 and
    // Secret at 2.
    Workbook wb;
    wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Data")));
    auto hidden = Sheet("Secret");
    hidden.visibility = Visibility::Hidden;
    wb.sheets.push_back(quarn_model::SheetRef::make(std::move(hidden)));
    s.add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  }
};

TEST(SheetActivate, ByIndexNameAndHidden) {
  ThreeSheets t;
  Session& s = t.s;
  EXPECT_EQ(ok(s, "sheet.activate", Json{{"sheet", 1}}), (Json{{"name", "Data"}, {"sheet", 1}}));
  EXPECT_EQ(s.documents[0].active_sheet, 1u);
  EXPECT_EQ(ok(s, "sheet.activate", Json{{"sheet", "sheet1"}}), (Json{{"name", "Sheet1"}, {"sheet", 0}}));
  // Visibility is not looked at.
  EXPECT_EQ(ok(s, "sheet.activate", Json{{"sheet", "SECRET"}}), (Json{{"name", "Secret"}, {"sheet", 2}}));
  // Without `sheet`, the active sheet.
  EXPECT_EQ(ok(s, "sheet.activate"), (Json{{"name", "Secret"}, {"sheet", 2}}));
  // A view change: no undo step, the document stays clean.
  EXPECT_TRUE(s.documents[0].undo.empty());
  EXPECT_FALSE(s.documents[0].dirty());
}

TEST(SheetActivate, KeepsEachSheetsSelection) {
  ThreeSheets t;
  Session& s = t.s;
  s.documents[0].selection = Selection::at(4, 2);
  ok(s, "sheet.activate", Json{{"sheet", 1}});
  // A sheet not shown before starts at A1; the (4, 2) set above was put away with sheet 0 when it
  // was left.
  EXPECT_EQ(s.documents[0].selection, Selection::a1());
  s.documents[0].selection = Selection::at(9, 9);
  ok(s, "sheet.activate", Json{{"sheet", 0}});
  EXPECT_EQ(s.documents[0].selection, Selection::at(4, 2));
  ok(s, "sheet.activate", Json{{"sheet", "data"}});
  EXPECT_EQ(s.documents[0].selection, Selection::at(9, 9));
}

TEST(SheetActivate, Refusals) {
  ThreeSheets t;
  EXPECT_EQ(fail(t.s, "sheet.activate", Json{{"sheet", 3}}).to_string(),
            "invalid parameters for `sheet`: no such sheet: the workbook has 3 sheets, numbered 0 to 2");
  EXPECT_EQ(fail(t.s, "sheet.activate", Json{{"sheet", "Nope"}}).to_string(),
            "invalid parameters for `sheet`: no sheet named `Nope`");
  EXPECT_EQ(t.s.documents[0].active_sheet, 0u);
  Session empty;
  EXPECT_EQ(fail(empty, "sheet.activate", Json{{"sheet", 0}}).to_string(),
            "command `sheet.activate` is not available right now: no workbook open");
  // Called directly, the handler returns the plain no_workbook error; the text above, with the
  // command's name, comes from running it through the session.
  EXPECT_EQ(cmd::sheet::tabs::activate(empty, Json{{"sheet", 0}}).error(), EngineError::no_workbook());
}

// The active sheet is the document's view state: switching never writes
// into the versions the last save, the clipboard and the history hold; a
// save writes the sheet shown, and undo brings back the sheet its step
// began on.
TEST(SheetActivate, VersionsKeepTheSheetTheyStored) {
  ThreeSheets t;
  Session& s = t.s;
  DocState& d = s.documents[0];
  TempDir dir;
  const std::string path = dir.path("book.json");
  ok(s, "file.save", Json{{"path", path}});
  const WorkbookRef saved = d.workbook;
  // The copy has to come before the switch, or the clipboard would hold a version that already
  // stores sheet 1.
  ok(s, "edit.copy", Json{{"range", "A1"}});
  ok(s, "sheet.activate", Json{{"sheet", 1}});
  EXPECT_EQ(saved->active_sheet(), 0u);
  EXPECT_EQ(s.clipboard->workbook->active_sheet(), 0u);
  // The current version is a new one that stores the sheet shown.
  EXPECT_EQ(d.workbook->active_sheet(), 1u);
  EXPECT_FALSE(d.dirty());
  EXPECT_EQ(d.active_sheet, 1u);
  EXPECT_EQ(ok(s, "document.inspect")["activeSheet"], 1);

  ok(s, "file.save");
  EXPECT_EQ(d.workbook->active_sheet(), 1u);
  EXPECT_EQ(saved->active_sheet(), 0u);
  Session again;
  ok(again, "file.open", Json{{"path", path}});
  EXPECT_EQ(again.documents[0].active_sheet, 1u);

  // Rows and columns count from 0, so (2, 1) is B3. The selection is set before the edit because
  // undo returns to the one the step began with.
  d.selection = Selection::at(2, 1);
  ok(s, "cell.set", Json{{"cell", "B3"}, {"input", "x"}});
  ASSERT_NE(d.workbook->sheet(1)->cell(2, 1), nullptr);
  ok(s, "sheet.activate", Json{{"sheet", 0}});
  ok(s, "edit.undo");
  EXPECT_EQ(d.active_sheet, 1u);
  EXPECT_EQ(d.selection, Selection::at(2, 1));
  EXPECT_FALSE(d.dirty());
  // Redo goes to sheet 0, the one shown when undo ran, not to sheet 1 where the cell was written.
  ok(s, "edit.redo");
  EXPECT_EQ(d.active_sheet, 0u);
}

}  // namespace
}  // namespace window_cmd_test
}  // namespace quarn_engine::testing
