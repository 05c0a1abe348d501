// The clear commands, undo and redo through the session.

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/features/comment.h"
#include "model/features/hyperlink.h"
#include "model/features/protection.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_clear_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::DefinedName;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;
using quarn_model::sheet::SheetViewMode;
namespace features = quarn_model::features;

// Both helpers dereference the parse result without checking it, so pass only literals that are
// valid A1 notation.
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }

// The reference belongs to the workbook the document holds at the moment of the call. Fetch it
// again after a command, since edits may put another workbook in its place.
const Sheet& sheet0(const Session& s) { return *s.active_doc()->workbook->sheet(0); }
Value at(const Session& s, std::string_view a1) { return sheet0(s).value(C(a1).row, C(a1).col); }
// Null means that no cell is stored at that place, which lets a test tell a removed cell from one
// that is empty but still has a style.
const Cell* cell(const Session& s, std::string_view a1) { return sheet0(s).cell(C(a1).row, C(a1).col); }
// Goes from the cell's style id through the workbook's style table to the number format code. It
// needs no stored cell: a cleared place reads as "General".
std::string code_at(const Session& s, std::string_view a1) {
  const auto& wb = *s.active_doc()->workbook;
  return wb.styles.get(sheet0(s).style_id(C(a1).row, C(a1).col)).num_fmt.code();
}

// ---- clearing ----

TEST(Clear, CheckboxesUntickFirstThenGo) {
  Workbook wb;
  const auto box = format(wb, "checkbox");
  Sheet* sh = wb.sheet_mut(0);
  // `r != 1` ticks A1 and A3 and leaves A2 unticked, so the first clear meets a mixed range.
  for (std::uint32_t r = 0; r < 3; ++r) sh->set_cell(r, 0, Cell(Value::boolean(r != 1), box));
  sh->set_cell(0, 1, Cell(Value::number(7), box));  // not boolean, still a checkbox format
  auto s = open(std::move(wb));
  // B1 is left out on purpose. This pass only sets the ticked boxes to false and keeps both cells
  // and format.
  EXPECT_TRUE(ok(*s, "edit.clearContents", {{"range", "A1:A3"}}).is_null());
  for (auto a : {"A1", "A2", "A3"}) {
    EXPECT_EQ(at(*s, a), Value::boolean(false)) << a;
    EXPECT_EQ(code_at(*s, a), "checkbox") << a;
  }
  EXPECT_EQ(s->active_doc()->undo.back().label, "Clear Contents");
  // Nothing ticked now: the second clear removes the boxes; ordinary
  // values go in the same pass.
  ok(*s, "edit.clearContents", {{"range", "A1:B3"}});
  // Removing a box takes its format along with its value. That holds for B1 too, which had the
  // checkbox format but the number 7 in it.
  for (auto a : {"A1", "A2", "A3", "B1"}) {
    EXPECT_TRUE(at(*s, a).is_empty()) << a;
    EXPECT_EQ(code_at(*s, a), "General") << a;
  }
}

TEST(Clear, FilteredRowsAreLeftAlone) {
  Workbook wb;
  Sheet* sh = wb.sheet_mut(0);
  // Each value tells its own place as zero-based row times 10 plus column, so B5 (row 4, column 1)
  // holds 41, the number checked after the clear.
  for (std::uint32_t r = 0; r < 10; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) sh->set_value(r, c, Value::number(r * 10 + c));
  sh->autofilter = features::AutoFilter{R("A1:C10"), {{0, features::FilterCriterion{}}}};
  // The hidden flag is set directly on the row. Row indexes are zero-based, so 4 is row 5, inside
  // the filter range A1:C10.
  sh->rows.edit(4)->hidden = true;   // row 5, filtered
  // Being hidden is not enough to be spared: this row lies below the filter range, so the clear
  // must still empty A13.
  sh->rows.edit(12)->hidden = true;  // row 13, hidden by hand (outside the filter)
  sh->set_value(12, 0, Value::number(1));
  // Comments and hyperlinks each get one entry in the filtered row 5 and one in the visible row 2,
  // so exactly one of each should survive.
  sh->comments[C("A5")] = features::Comment{};
  sh->comments[C("B2")] = features::Comment{};
  sh->hyperlinks[C("C5")] = features::Hyperlink{"https://example.com", std::nullopt, true};
  sh->hyperlinks[C("C2")] = features::Hyperlink{"https://example.com", std::nullopt, true};
  // A4:B5 reaches into the filtered row and must stay whole, even though B4 itself is emptied.
  // A7:B8 lies in visible rows only and goes.
  sh->merges = {R("A4:B5"), R("A7:B8")};
  auto s = open(std::move(wb));
  ok(*s, "edit.clearAll", {{"range", "A1:C13"}});
  const Sheet& now = sheet0(*s);
  EXPECT_EQ(at(*s, "B5"), Value::number(41));
  EXPECT_TRUE(at(*s, "B4").is_empty());
  EXPECT_TRUE(at(*s, "A13").is_empty());
  EXPECT_EQ(now.comments.size(), 1u);
  EXPECT_TRUE(now.comments.contains(C("A5")));
  EXPECT_EQ(now.hyperlinks.size(), 1u);
  EXPECT_TRUE(now.hyperlinks.contains(C("C5")));
  EXPECT_EQ(now.merges, (std::vector<RangeRef>{R("A4:B5")}));
}

TEST(Clear, FormatsCommentsAndHyperlinks) {
  Workbook wb;
  const auto pct = format(wb, "0%");
  Sheet* sh = wb.sheet_mut(0);
  sh->set_cell(1, 1, Cell(Value::text("merged"), pct));  // B2
  // With an empty value the style is all this cell has, so clearing formats should drop the cell
  // itself, while B2 keeps its text and falls back to style 0.
  sh->set_cell(2, 2, Cell(Value(), pct));                 // C3, format only
  sh->merges = {R("B2:C3"), R("E1:F1")};
  sh->set_cell(0, 4, Cell(Value::text("link"), pct));    // E1
  sh->hyperlinks[C("E1")] = features::Hyperlink{"#A1", std::nullopt, false};
  sh->comments[C("E1")] = features::Comment{};
  auto s = open(std::move(wb));

  // The range has two areas. B2:C3 covers its merge completely, while E1 is only half of E1:F1.
  ok(*s, "edit.clearFormats", {{"range", "B2:C3,E1"}});
  EXPECT_EQ(at(*s, "B2"), Value::text("merged"));
  EXPECT_EQ(cell(*s, "B2")->style, 0u);
  EXPECT_EQ(cell(*s, "C3"), nullptr);  // nothing left: gone
  // The whole merge inside the range goes, the one only touched stays.
  EXPECT_EQ(sheet0(*s).merges, (std::vector<RangeRef>{R("E1:F1")}));

  // Brings back the percent format on E1, which the "0%" check after the hyperlink clear depends
  // on.
  ok(*s, "edit.undo");
  ok(*s, "edit.clearHyperlinks", {{"range", "E1"}});
  EXPECT_TRUE(sheet0(*s).hyperlinks.empty());
  EXPECT_EQ(at(*s, "E1"), Value::text("link"));
  EXPECT_EQ(code_at(*s, "E1"), "0%");
  EXPECT_EQ(sheet0(*s).comments.size(), 1u);
  // A range wholly outside the used range clears nothing: no undo step.
  const auto steps = s->active_doc()->undo.size();
  ok(*s, "edit.clearComments", {{"range", "Z100:Z200"}});
  EXPECT_EQ(sheet0(*s).comments.size(), 1u);
  EXPECT_EQ(s->active_doc()->undo.size(), steps);
  ok(*s, "edit.clearComments", {{"range", "E:E"}});
  EXPECT_TRUE(sheet0(*s).comments.empty());
  EXPECT_EQ(s->active_doc()->undo.back().label, "Clear Comments and Notes");
}

TEST(Clear, RefusalsChangeNothing) {
  Workbook wb;
  Sheet* sh = wb.sheet_mut(0);
  sh->set_value(0, 0, Value::number(1));
  auto s = open(std::move(wb));
  // Holding this reference keeps the workbook alive, so comparing against it later shows whether a
  // refused command left the very same object in place.
  const WorkbookRef before = s->active_doc()->workbook;
  const auto steps = s->active_doc()->undo.size();
  struct Case {
    std::string_view id;
    Json params;
    std::string text;
  } cases[] = {
      {"edit.clearAll", {{"range", "A1:B"}}, "invalid parameters for `range`: not a range: `A1:B`"},
      {"edit.clearAll", {{"sheet", "Nope"}}, "invalid parameters for `sheet`: no sheet named `Nope`"},
      {"edit.clearContents", {{"sheet", 3}}, "invalid parameters for `sheet`: no such sheet: the workbook has one sheet, number 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fail(*s, c.id, c.params).to_string(), c.text) << c.params.dump();
    EXPECT_EQ(s->active_doc()->workbook, before);
  }
  // A protected sheet refuses the whole clear.
  Workbook locked = *before;
  // The protected copy is put into the document directly, not through a command, so it adds no
  // undo step and `steps` is still the right count below.
  locked.sheet_mut(0)->protection = features::SheetProtection{};
  s->active_doc()->workbook = std::make_shared<Workbook>(std::move(locked));
  // A new reference is needed because the document now holds a different object from `before`.
  const WorkbookRef guarded = s->active_doc()->workbook;
  const EngineError e = fail(*s, "edit.clearContents", {{"range", "A1:D1"}});
  EXPECT_EQ(e.kind(), ErrorKind::Message);
  EXPECT_EQ(s->active_doc()->workbook, guarded);
  EXPECT_EQ(s->active_doc()->undo.size(), steps);
  Session none;
  EXPECT_EQ(none.execute("edit.clearAll", Json::object()).error().to_string(),
            EngineError::not_available("edit.clearAll", "no workbook open").to_string());
}

// ---- undo and redo ----

TEST(UndoRedo, StepsLabelsAndLimits) {
  auto s = open();
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  ok(*s, "cell.set", {{"cell", "A2"}, {"input", "2"}});
  // One call takes back both entries but returns a single label. The two steps share the label
  // "Enter Cell", so this does not show which of them is named.
  EXPECT_EQ(ok(*s, "edit.undo", {{"steps", 2}}), (Json{{"undone", "Enter Cell"}}));
  EXPECT_TRUE(at(*s, "A1").is_empty());
  EXPECT_TRUE(at(*s, "A2").is_empty());
  EXPECT_FALSE(s->active_doc()->dirty());  // back at the opened version
  EXPECT_EQ(fail(*s, "edit.undo"), EngineError::not_available("edit.undo", "nothing to undo"));
  // Asking for more steps than there are is no error: 5 redoes the 2 available, and the undo list
  // is back at 2.
  EXPECT_EQ(ok(*s, "edit.redo", {{"steps", 5}}), (Json{{"redone", "Enter Cell"}}));
  EXPECT_EQ(at(*s, "A2"), Value::number(2));
  EXPECT_EQ(s->active_doc()->undo.size(), 2u);
  // A negative or a fractional count is one step; a count given as text is
  // refused rather than read as one step, and 0 steps rather than taken
  // for one, leaving the history as it was.
  EXPECT_EQ(fail(*s, "edit.undo", {{"steps", "2"}}).to_string(),
            "invalid parameters for `edit.undo`: `steps` must be a number");
  {
    const auto undo = s->active_doc()->undo.size();
    EXPECT_EQ(fail(*s, "edit.undo", {{"steps", 0}}).to_string(),
              "invalid parameters for `steps`: 0 steps undo nothing: give 1 or more");
    // Puts an entry on the redo list, so that the refusal of 0 steps below is not simply the one
    // for having nothing to redo.
    ok(*s, "edit.undo");
    const auto redo = s->active_doc()->redo.size();
    EXPECT_EQ(fail(*s, "edit.redo", {{"steps", 0}}).to_string(),
              "invalid parameters for `steps`: 0 steps redo nothing: give 1 or more");
    EXPECT_EQ(s->active_doc()->redo.size(), redo);
    ok(*s, "edit.redo");
    // One undo and one redo cancel out, so an equal count also shows that the refused undo of 0
    // steps took nothing.
    EXPECT_EQ(s->active_doc()->undo.size(), undo);
  }
  // Each round starts with 2 undo steps, drops to 1 and returns to 2 through the redo, so both
  // counts are tried from the same state.
  for (const Json& steps : {Json(-3), Json(1.5)}) {
    const auto n = s->active_doc()->undo.size();
    ok(*s, "edit.undo", {{"steps", steps}});
    EXPECT_EQ(s->active_doc()->undo.size(), n - 1) << steps.dump();
    ok(*s, "edit.redo", {{"steps", steps}});
  }
  // The selection of before the step comes back.
  ok(*s, "selection.set", {{"cell", "H8"}});
  // H8 lies outside B1:B2, so finding it active after the undo cannot come from the selection
  // resting on the filled cells.
  ok(*s, "range.fill", {{"range", "B1:B2"}, {"input", "x"}});
  ok(*s, "edit.undo");
  EXPECT_EQ(s->active_doc()->selection.active, C("H8"));
  EXPECT_EQ(ok(*s, "edit.redo"), (Json{{"redone", "Fill Range With Input"}}));
  // A new change after an undo empties the redo list.
  ok(*s, "edit.undo");
  // The undo just before left the fill waiting to be redone. This entry must discard it, or the
  // redo below would succeed.
  ok(*s, "cell.set", {{"cell", "C1"}, {"input", "3"}});
  EXPECT_EQ(fail(*s, "edit.redo"), EngineError::not_available("edit.redo", "nothing to redo"));
  // Undo and redo themselves are no undo steps.
  EXPECT_EQ(s->active_doc()->undo.back().label, "Enter Cell");
}

TEST(UndoRedo, ViewModesAndWatchListStay) {
  Workbook wb;
  // The name exists before the step, so the state that undo goes back to holds "[1]". An undo that
  // restored that state as it was would lose the later "[2]".
  wb.names.push_back(DefinedName{"_sc_watch", std::nullopt, "\"[1]\"", "", true});
  auto s = open(std::move(wb));
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  // View mode and watch list change after the step, outside history.
  DocState& d = *s->active_doc();
  // The edits go into a copy that then replaces the pointer, leaving the earlier workbook object
  // as it was. No undo step is added, so the next undo takes back the A1 entry.
  Workbook changed = *d.workbook;
  changed.sheet_mut(0)->view = SheetViewMode::PageLayout;
  changed.names.front().formula = "\"[2]\"";
  d.workbook = std::make_shared<Workbook>(std::move(changed));
  ok(*s, "edit.undo");
  EXPECT_TRUE(at(*s, "A1").is_empty());
  EXPECT_EQ(sheet0(*s).view, SheetViewMode::PageLayout);
  // Stops the test before `front()` is called on an empty list, and shows that the kept name is
  // not added a second time.
  ASSERT_EQ(d.workbook->names.size(), 1u);
  EXPECT_EQ(d.workbook->names.front().formula, "\"[2]\"");
  // Redo must keep the later view and formula as well, though the step it replays was made before
  // either was changed.
  ok(*s, "edit.redo");
  EXPECT_EQ(at(*s, "A1"), Value::number(1));
  EXPECT_EQ(sheet0(*s).view, SheetViewMode::PageLayout);
  EXPECT_EQ(d.workbook->names.front().formula, "\"[2]\"");
}

TEST(UndoRedo, KeptViewModeKeepsTheSavedMark) {
  auto s = open();
  // `d` is the document state and not a workbook, so `d.workbook` gives the current one after each
  // command.
  DocState& d = *s->active_doc();
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  Workbook changed = *d.workbook;
  changed.sheet_mut(0)->view = SheetViewMode::PageBreakPreview;
  d.workbook = std::make_shared<Workbook>(std::move(changed));
  ok(*s, "edit.undo");
  EXPECT_EQ(sheet0(*s).view, SheetViewMode::PageBreakPreview);
  // The view mode set after the step is still in place here, yet it must not count as an unsaved
  // change once the only cell edit is undone.
  EXPECT_FALSE(d.dirty());
}

}  // namespace
}  // namespace edit_clear_test
}  // namespace quarn_engine::testing
