// The selection commands, Go To and Go To Special through the session.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/edit/go_to.h"
#include "engine/session.h"
#include "model/features/protection.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_select_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::DefinedName;
using quarn_model::sheet::Sheet;
namespace features = quarn_model::features;
namespace go_to = cmd::edit::go_to;

// The parsed result is dereferenced directly, so `a1` must be text that parses. Malformed
// references belong in the command parameters, where the session reports them.
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }

// Writes straight into the model, bypassing the session's commands, so the tests call it before
// the workbook is moved into `open`. `sheet` is a zero-based index.
void put(Workbook& wb, std::size_t sheet, std::string_view at, double v) {
  const CellRef c = C(at);
  wb.sheet_mut(sheet)->set_value(c.row, c.col, Value::number(v));
}

// A new `Workbook` already holds one sheet, Sheet1 at index 0, so the result has three: Sheet2 is
// index 1 and My Sheet is index 2. The space in the last name makes references to it need quotes.
Workbook two_sheets() {
  Workbook wb;
  wb.sheets.push_back(quarn_model::cell::Shared<Sheet>::make(Sheet("Sheet2")));
  wb.sheets.push_back(quarn_model::cell::Shared<Sheet>::make(Sheet("My Sheet")));
  return wb;
}

// Both helpers read the selection of whichever sheet is active at the time of the call, so a
// command that switches sheets changes what they report.
std::string sel_text(const Session& s) { return s.active_doc()->selection.text(); }
std::string active(const Session& s) { return s.active_doc()->selection.active.a1(); }

// A sheet whose locked cells may not be selected; `unlocked` cells are not locked.
void protect(Workbook& wb, std::vector<std::string_view> unlocked) {
  // Cells without this style keep the default one, which counts as locked, so the list names the
  // exceptions. The style is interned once and its id is shared by the listed cells.
  quarn_model::style::Style st;
  st.protection.locked = false;
  const auto id = wb.styles.intern(st);
  Sheet* sh = wb.sheet_mut(0);
  for (auto a : unlocked) sh->set_style(C(a).row, C(a).col, id);
  features::SheetProtection p;
  // With this flag off, selection commands refuse or pass over locked cells; protection is set on
  // sheet 0 alone.
  p.select_locked = false;
  sh->protection = p;
}

// ---- selection.set ----

TEST(SelectionSet, AreasActiveCellSheetsAndMerges) {
  Workbook wb = two_sheets();
  wb.sheet_mut(0)->merges = {R("B2:C3")};
  auto s = open(std::move(wb));
  // A1:B2 touches the merge B2:C3 and grows to A1:C3 to take it in whole, while D4 stays as it is.
  // With no `active` given, the active cell and the anchor come from the last area, here D4.
  EXPECT_EQ(ok(*s, "selection.set", {{"range", "A1:B2,D4"}}), (Json{{"selection", "A1:C3,D4"}, {"active", "D4"}}));
  EXPECT_EQ(s->active_doc()->selection.anchor, C("D4"));
  // `active` is taken as given, also outside the areas.
  EXPECT_EQ(ok(*s, "selection.set", {{"cell", "E5"}, {"active", "Z9"}}),
            (Json{{"selection", "E5"}, {"active", "Z9"}}));
  // The sheet prefix switches the active sheet and is dropped from the returned selection text.
  EXPECT_EQ(ok(*s, "selection.set", {{"range", "Sheet2!C3"}}), (Json{{"selection", "C3"}, {"active", "C3"}}));
  EXPECT_EQ(s->active_doc()->active_index(), 1u);
  // Going back restores the first sheet's remembered selection.
  EXPECT_EQ(ok(*s, "selection.set", {{"sheet", 0}}), (Json{{"selection", "E5"}, {"active", "E5"}}));
  // Whole columns keep their short form in the text, and the active cell falls on row 1 of the
  // first column.
  EXPECT_EQ(ok(*s, "selection.set", {{"range", "B:D"}}), (Json{{"selection", "B:D"}, {"active", "B1"}}));

  // XFE is one column past the last, XFD. The trailing comma in `A1:B2,` leaves an empty second
  // part, which is rejected instead of ignored.
  struct Bad {
    Json params;
    std::string text;
  } bad[] = {
      {{{"range", "XFE1"}}, "invalid parameters for `range`: not a range: `XFE1`"},
      {{{"range", "A1:B2,"}}, "invalid parameters for `range`: not a range: ``"},
      {{{"range", "Nope!A1"}}, "invalid parameters for `range`: no sheet named `Nope`"},
      {{{"sheet", 7}}, "invalid parameters for `sheet`: no such sheet: the workbook has 3 sheets, numbered 0 to 2"},
      {{{"range", "A1"}, {"active", "A1:B2"}}, "invalid parameters for `cell`: invalid cell reference `A1:B2` for `active`"},
  };
  for (const auto& b : bad) {
    // `const auto` takes a copy, so the later comparison is against the state before the failing
    // command, not against the live selection.
    const auto before = s->active_doc()->selection;
    EXPECT_EQ(fail(*s, "selection.set", b.params).to_string(), b.text) << b.params.dump();
    EXPECT_EQ(s->active_doc()->selection, before);
  }
  // Selecting is not an edit: neither the successful calls nor the failed ones leave anything to
  // undo.
  EXPECT_TRUE(s->active_doc()->undo.empty());
}

TEST(SelectionSet, ProtectedSheetRefusesLockedActiveCell) {
  Workbook wb;
  protect(wb, {"B1"});
  auto s = open(std::move(wb));
  // No `active` is given, so it defaults to A1, which is locked. Naming the unlocked B1 makes the
  // same range acceptable, although A1 and C1 stay locked.
  const EngineError e = fail(*s, "selection.set", {{"range", "A1:C1"}});
  EXPECT_EQ(e, EngineError::message(
                   "The cell you are trying to change is on a protected sheet that does not allow selecting it."));
  EXPECT_EQ(sel_text(*s), "A1");
  // Only the active cell is tested.
  EXPECT_EQ(ok(*s, "selection.set", {{"range", "A1:C1"}, {"active", "B1"}})["active"], "B1");
}

// ---- selection.move ----

TEST(SelectionMove, StepsClampAndSkipHiddenLines) {
  Workbook wb;
  // Row indexes are zero-based, so 2, 3 and 4 hide rows 3 to 5.
  for (std::uint32_t r : {2u, 3u, 4u}) wb.sheet_mut(0)->rows.edit(r)->hidden = true;
  // Hides the last six rows, 1048571 to 1048576, which leaves 1048570 as the last visible one. The
  // bound is inclusive so that the edge row is hidden too.
  for (std::uint32_t r = quarn_core::addr::kLastRow - 5; r <= quarn_core::addr::kLastRow; ++r)
    wb.sheet_mut(0)->rows.edit(r)->hidden = true;
  auto s = open(std::move(wb));
  // The two huge steps are the limits of a signed 64-bit integer: adding them to a position must
  // clamp at the grid edge, not wrap round. The lower limit is written as a subtraction because
  // its magnitude does not fit in a `long long` literal. C3 lies on a hidden row: `selection.set`
  // may still go there, and a step of 1 passes rows 4 and 5 to reach C6.
  struct Case {
    std::string_view from;
    Json params;
    std::string_view to;
  } cases[] = {
      {"A1", {{"dr", -1}}, "A1"},
      {"XFB1", {{"dc", 5}}, "XFD1"},
      {"A2", {{"dr", 1}}, "A6"},                        // rows 3 to 5 hidden
      {"A1048570", {{"dr", 1}}, "A1048576"},            // hidden to the edge: ends on the last row
      {"B2", {{"dr", 9'223'372'036'854'775'807LL}}, "B1048576"},
      {"B2", {{"dc", -9'223'372'036'854'775'807LL - 1}}, "A2"},
      {"C3", {{"dr", 1.5}, {"dc", "x"}}, "C3"},         // not integers: no move
      {"C3", {{"dr", 1}, {"page", true}}, "C6"},        // page moves like any other step
  };
  for (const auto& c : cases) {
    // A move starts from the current selection, so it is set again for every row of the table.
    ok(*s, "selection.set", {{"cell", c.from}});
    const Json r = ok(*s, "selection.move", c.params);
    EXPECT_EQ(r, (Json{{"selection", c.to}, {"active", c.to}})) << c.from << " " << c.params.dump();
  }
  // dr 0, dc 0 collapses a block to its active cell.
  ok(*s, "selection.set", {{"range", "B2:D4"}, {"active", "C3"}});
  EXPECT_EQ(ok(*s, "selection.move", Json::object()), (Json{{"selection", "C3"}, {"active", "C3"}}));
}

TEST(SelectionMove, MergedAreas) {
  Workbook wb;
  wb.sheet_mut(0)->merges = {R("B2:C3")};
  auto s = open(std::move(wb));
  // Leaving a merge counts from its far edge: from B2, one down is row 4 and one right is column
  // D. Entering one at any cell selects the whole merge and makes its top-left cell active, so D3
  // moving left reaches C3 and ends on B2. The `{}` parameters are a JSON null, which must act
  // like no step.
  struct Case {
    std::string_view from;
    Json params;
    std::string_view selection, active;
  } cases[] = {
      {"B2", {{"dr", 1}}, "B4", "B4"},
      {"B2", {{"dc", 1}}, "D2", "D2"},
      {"B1", {{"dr", 1}}, "B2:C3", "B2"},
      {"D3", {{"dc", -1}}, "B2:C3", "B2"},
      {"B2", {}, "B2:C3", "B2"},
  };
  for (const auto& c : cases) {
    ok(*s, "selection.set", {{"cell", c.from}});
    EXPECT_EQ(ok(*s, "selection.move", c.params), (Json{{"selection", c.selection}, {"active", c.active}})) << c.from;
  }
  // Shift+arrow grows over the merge.
  ok(*s, "selection.set", {{"cell", "A2"}});
  // The moving edge goes from column A to B, giving A2:B2. That touches the merge B2:C3, so the
  // area grows to A2:C3, while the active cell stays at A2.
  EXPECT_EQ(ok(*s, "selection.move", {{"dc", 1}, {"extend", true}}), (Json{{"selection", "A2:C3"}, {"active", "A2"}}));
}

TEST(SelectionMove, ExtendFromTheCornerFacingTheAnchor) {
  auto s = open();
  // The anchor is A1, so the bottom edge is the one that moves and the area grows to A4.
  ok(*s, "selection.set", {{"range", "A1:A3"}});
  EXPECT_EQ(ok(*s, "selection.move", {{"dr", 1}, {"extend", true}}), (Json{{"selection", "A1:A4"}, {"active", "A1"}}));
  // An area extended upward: the anchor is its bottom cell.
  auto& sel = s->active_doc()->selection;
  // The state is written directly to put the anchor at the bottom. The corner facing A3 is now A1,
  // so the same downward step shrinks the area to A2:A3.
  sel.ranges = {R("A1:A3")};
  sel.anchor = C("A3");
  sel.active = C("A3");
  EXPECT_EQ(ok(*s, "selection.move", {{"dr", 1}, {"extend", true}}), (Json{{"selection", "A2:A3"}, {"active", "A3"}}));
  // `sel` refers to the live selection, so this reads the anchor after the move: extending must
  // leave it in place.
  EXPECT_EQ(sel.anchor, C("A3"));
}

TEST(SelectionMove, JumpsToDataEdges) {
  Workbook wb;
  for (auto a : {"A1", "A2", "A3", "A7", "A8", "D1"}) put(wb, 0, a, 1);
  wb.sheet_mut(0)->rows.edit(1)->hidden = true;  // hidden rows are not skipped by a jump
  auto s = open(std::move(wb));
  // A jump from inside a block stops at the block's end (A1 to A3), from a block's end at the next
  // block's start (A3 to A7), and with no data ahead at the grid edge (A8 to A1048576). Row 5 is
  // empty, so B5 moving left goes all the way to A5.
  struct Case {
    std::string_view from;
    int dr, dc;
    bool extend;
    std::string_view selection;
  } cases[] = {
      {"A1", 1, 0, false, "A3"},  {"A3", 1, 0, false, "A7"},   {"A8", 1, 0, false, "A1048576"},
      {"A7", -1, 0, false, "A3"}, {"A1", 0, 1, false, "D1"},   {"D1", 0, 1, false, "XFD1"},
      {"A1", 1, 0, true, "A1:A3"}, {"B5", 0, -1, false, "A5"},
  };
  for (const auto& c : cases) {
    ok(*s, "selection.set", {{"cell", c.from}});
    const Json r = ok(*s, "selection.move", {{"dr", c.dr}, {"dc", c.dc}, {"jump", true}, {"extend", c.extend}});
    EXPECT_EQ(r["selection"], c.selection) << c.from << " " << c.dr << "," << c.dc;
  }
}

TEST(SelectionMove, ProtectedSheetPassesOverLockedCells) {
  Workbook wb;
  protect(wb, {"A1", "D1", "A2"});
  wb.sheet_mut(0)->cols.edit(4)->hidden = true;
  auto s = open(std::move(wb));
  // A new session starts on A1. B1 and C1 are locked, so the single step carries on to D1, the
  // next unlocked cell.
  EXPECT_EQ(ok(*s, "selection.move", {{"dc", 1}}), (Json{{"selection", "D1"}, {"active", "D1"}}));
  // Nothing selectable to the right (E is hidden, the rest locked): no change.
  EXPECT_EQ(ok(*s, "selection.move", {{"dc", 1}}), (Json{{"selection", "D1"}, {"active", "D1"}}));
  // A jump onto a locked cell does not search on.
  EXPECT_EQ(ok(*s, "selection.move", {{"dr", 1}, {"jump", true}}), (Json{{"selection", "D1"}, {"active", "D1"}}));
  // Shift-extension ignores protection.
  EXPECT_EQ(ok(*s, "selection.move", {{"dr", 2}, {"extend", true}})["selection"], "D1:D3");
}

// ---- the other selection commands ----

TEST(SelectionCommands, NextRegionAllRowsAndColumns) {
  Workbook wb;
  // D4 touches the block B2:C3 only at a corner, yet it belongs to the region: the current region
  // found below is B2:D4.
  for (auto a : {"B2", "C2", "B3", "C3", "D4"}) put(wb, 0, a, 1);
  auto s = open(std::move(wb));
  // Enter and Tab order inside A1:B2.
  ok(*s, "selection.set", {{"range", "A1:B2"}});
  std::vector<std::string> col_order, row_order, back;
  // Four steps go once round the four cells and wrap back to A1, so each loop starts where the
  // previous one did. Keep the step count equal to the number of cells, or the later expected
  // orders shift.
  for (int i = 0; i < 4; ++i) col_order.push_back(ok(*s, "selection.next")["active"]);
  for (int i = 0; i < 4; ++i) row_order.push_back(ok(*s, "selection.next", {{"byRow", true}})["active"]);
  for (int i = 0; i < 4; ++i) back.push_back(ok(*s, "selection.next", {{"forward", false}})["active"]);
  EXPECT_EQ(col_order, (std::vector<std::string>{"A2", "B1", "B2", "A1"}));
  EXPECT_EQ(row_order, (std::vector<std::string>{"B1", "A2", "B2", "A1"}));
  EXPECT_EQ(back, (std::vector<std::string>{"B2", "B1", "A2", "A1"}));
  EXPECT_EQ(sel_text(*s), "A1:B2");
  ok(*s, "selection.set", {{"cell", "F9"}});
  // With a single cell selected there is nowhere to cycle, so the active cell stays put instead of
  // moving to F10.
  EXPECT_EQ(ok(*s, "selection.next"), (Json{{"active", "F9"}}));

  // Select All: the region first, then the whole grid; an empty spot at once.
  ok(*s, "selection.set", {{"cell", "C3"}});
  // The two calls depend on each other: the second reaches the whole grid because the region is
  // already selected. The active cell stays at C3 through both.
  EXPECT_EQ(ok(*s, "edit.selectAll"), (Json{{"selection", "B2:D4"}}));
  EXPECT_EQ(ok(*s, "edit.selectAll"), (Json{{"selection", "A1:XFD1048576"}}));
  EXPECT_EQ(active(*s), "C3");
  ok(*s, "selection.set", {{"cell", "H20"}});
  EXPECT_EQ(ok(*s, "edit.selectAll"), (Json{{"selection", "A1:XFD1048576"}}));

  ok(*s, "selection.set", {{"cell", "B2"}});
  EXPECT_EQ(ok(*s, "selection.currentRegion"), (Json{{"selection", "B2:D4"}}));
  EXPECT_EQ(s->active_doc()->selection.anchor, C("B2"));

  // The row and column commands widen the area to whole lines and move the anchor to their first
  // cell, B1 or A2, but leave the active cell at C3. The range is set again in between because the
  // first command replaced it.
  ok(*s, "selection.set", {{"range", "B2:D5"}, {"active", "C3"}});
  EXPECT_EQ(ok(*s, "selection.column"), (Json{{"selection", "B:D"}}));
  EXPECT_EQ(s->active_doc()->selection.anchor, C("B1"));
  ok(*s, "selection.set", {{"range", "B2:D5"}, {"active", "C3"}});
  EXPECT_EQ(ok(*s, "selection.row"), (Json{{"selection", "2:5"}}));
  EXPECT_EQ(s->active_doc()->selection.anchor, C("A2"));
  EXPECT_EQ(active(*s), "C3");
  EXPECT_FALSE(s->active_doc()->dirty());
  EXPECT_TRUE(s->active_doc()->undo.empty());
}

// ---- Go To ----

TEST(GoTo, ReferenceParts) {
  // Empty input gives one empty part, not an empty list.
  EXPECT_EQ(go_to::reference_parts(""), (std::vector<std::string>{""}));
  EXPECT_EQ(go_to::reference_parts(" Price, Type "), (std::vector<std::string>{"Price", "Type"}));
  // Commas split only outside quotes and parentheses. The extra `)` after `SUM(A1,B2)` must not
  // push the nesting depth below zero, or the comma before C3 would no longer split.
  EXPECT_EQ(go_to::reference_parts("'a,b'!A1,SUM(A1,B2)),C3"),
            (std::vector<std::string>{"'a,b'!A1", "SUM(A1,B2))", "C3"}));
}

Workbook named_book() {
  Workbook wb = two_sheets();
  // The second field is the sheet a name belongs to, with `nullopt` for the whole workbook, so
  // Total exists both on Sheet2 and workbook-wide. The last field hides a name from the list. Rate
  // is a constant, Loop refers to itself and Mixed spans two sheets, so none of these three can be
  // visited.
  wb.names = {
      DefinedName{"Price", std::nullopt, "Sheet1!$B$2:$B$9,Sheet1!$D$2:$D$9", "", false},
      DefinedName{"Type", std::nullopt, "=Sheet1!$F$2", "", false},
      DefinedName{"Total", 1, "Sheet2!$A$1", "", false},
      DefinedName{"Total", std::nullopt, "Sheet1!$Z$1", "", false},
      DefinedName{"Rate", std::nullopt, "0.07", "", false},
      DefinedName{"Secret", std::nullopt, "Sheet1!A1", "", true},
      DefinedName{"Loop", std::nullopt, "Loop", "", false},
      DefinedName{"Mixed", std::nullopt, "Sheet1!A1,Sheet2!A1", "", false},
  };
  features::Table t;
  t.name = "Sales";
  // With row 1 as header and row 10 as totals, going to the table by name selects the data rows
  // between them, A2:C9.
  t.range = R("A1:C10");
  t.header_row = true;
  t.totals_row = true;
  wb.sheet_mut(2)->tables.push_back(t);
  return wb;
}

TEST(GoTo, ResolvesReferencesNamesAndTables) {
  auto s = open(named_book());
  // The rows share one session, so their order matters: `Total` has no sheet prefix and expects Z1
  // because the row before it leaves Sheet1 active. As in `selection.set`, the active cell comes
  // from the last area, so `Price` ends on D2. Table names match without regard to case.
  struct Case {
    std::string_view reference;
    std::string_view selection, active;
    std::size_t sheet;
  } cases[] = {
      {"B5", "B5", "B5", 0},
      {"B14:C22,F19:G30", "B14:C22,F19:G30", "F19", 0},
      {"Sheet2!A1:C3", "A1:C3", "A1", 1},
      {"'My Sheet'!$B$2", "B2", "B2", 2},
      {"Price", "B2:B9,D2:D9", "D2", 0},
      {"Price, Type", "B2:B9,D2:D9,F2", "F2", 0},
      {"Total", "Z1", "Z1", 0},
      {"Sheet2!Total", "A1", "A1", 1},
      {"sales", "A2:C9", "A2", 2},
      {"Sheet1!C:D", "C:D", "C1", 0},
  };
  for (const auto& c : cases) {
    const Json r = ok(*s, "edit.goTo", {{"reference", c.reference}});
    EXPECT_EQ(r, (Json{{"selection", c.selection}, {"active", c.active}})) << c.reference;
    EXPECT_EQ(s->active_doc()->active_index(), c.sheet) << c.reference;
  }
  ok(*s, "selection.set", {{"sheet", 0}});
  // Areas must share one sheet, a self-referring name must fail instead of recursing without end,
  // and a workbook-wide name such as Type is not found under a sheet prefix.
  for (std::string_view bad : {"", "A1,Sheet2!B2", "Rate", "Loop", "Mixed", "Nope!A1", "Sheet1!Type", "#REF!"})
    EXPECT_EQ(fail(*s, "edit.goTo", {{"reference", bad}}), EngineError::message("Reference isn't valid.")) << bad;
  // A `reference` that is not a string is reported as missing.
  EXPECT_EQ(fail(*s, "edit.goTo", {{"reference", 5}}).to_string(),
            "invalid parameters for `edit.goTo`: missing `reference`");
  std::string many = "A1";
  // A1 plus A2 to A2001 makes 2001 areas, one more than the limit.
  for (int i = 2; i <= 2001; ++i) many += ",A" + std::to_string(i);
  EXPECT_EQ(fail(*s, "edit.goTo", {{"reference", many}}), EngineError::message("Go To selects at most 2000 areas."));
  // `range` is accepted in place of `reference`.
  EXPECT_EQ(ok(*s, "edit.goTo", {{"range", "C7"}})["selection"], "C7");
}

TEST(GoTo, NamesListAndRecentVisits) {
  auto s = open(named_book());
  const Json listed = ok(*s, "edit.goTo", {{"list", true}});
  // The list is sorted and leaves out the hidden Secret, the names that give no usable reference
  // and the table. A name that belongs to another sheet carries that sheet's prefix.
  EXPECT_EQ(listed, (Json{{"names", {"Price", "Sheet2!Total", "Total", "Type"}}, {"recent", Json::array()}}));
  // On Sheet2 its own Total hides the workbook-wide one.
  ok(*s, "selection.set", {{"sheet", 1}});
  EXPECT_EQ(ok(*s, "edit.goTo", {{"list", true}})["names"], (Json{"Price", "Total", "Type"}));

  ok(*s, "selection.set", {{"sheet", 0}});
  ok(*s, "edit.goTo", {{"reference", "B5"}, {"record", true}});
  ok(*s, "edit.goTo", {{"reference", "sheet1!$B$5"}, {"record", true}});
  ok(*s, "edit.goTo", {{"reference", "Price"}, {"record", true}});  // names are never kept
  ok(*s, "edit.goTo", {{"reference", "C1"}});                       // nor unrecorded visits
  // Both spellings of B5 are reduced to the same text, without `$` and with the sheet's own
  // capitals, so the second visit adds no duplicate.
  EXPECT_EQ(s->active_doc()->goto_recent, (std::vector<std::string>{"Sheet1!B5"}));
  ok(*s, "edit.goTo", {{"reference", "'My Sheet'!A1,'my sheet'!A2"}, {"record", true}});
  EXPECT_EQ(s->active_doc()->goto_recent.front(), "'My Sheet'!A1,'My Sheet'!A2");
  // Two entries are already kept, so ten more make twelve. The list holds ten with the newest
  // first, which pushes out both older ones and leaves Q10 in front and Q1 at the back.
  for (int i = 1; i <= 10; ++i) ok(*s, "edit.goTo", {{"reference", "Sheet1!Q" + std::to_string(i)}, {"record", true}});
  const auto& recent = s->active_doc()->goto_recent;
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent.front(), "Sheet1!Q10");
  EXPECT_EQ(recent.back(), "Sheet1!Q1");
  EXPECT_EQ(ok(*s, "edit.goTo", {{"list", true}})["recent"].size(), 10u);
}

// ---- Go To Special ----

TEST(GoToSpecial, KindsOverTheSearchArea) {
  Workbook wb;
  Sheet* sh = wb.sheet_mut(0);
  sh->set_value(0, 0, Value::number(1));                                   // A1
  sh->set_value(0, 1, Value::text("t"));                                   // B1
  sh->set_value(0, 2, Value::boolean(true));                               // C1
  sh->set_cell(1, 0, quarn_model::cell::Cell(Value::error(quarn_core::CellError::Div0)));  // A2
  sh->comments[C("B2")] = features::Comment{};
  sh->rows.edit(1)->hidden = true;
  features::Validation v;
  v.ranges = {R("A3:B3")};
  sh->validations.push_back(v);
  auto s = open(std::move(wb));
  // The formula goes in through the command, not the model, so that the session evaluates it and
  // fills the spill.
  ok(*s, "cell.set", {{"cell", "C3"}, {"input", "={1;2}"}});  // spills into C4
  // Row 3, column 2 is C4. The table below counts on the spilled value, so the test stops here if
  // it is absent.
  ASSERT_EQ(s->active_doc()->workbook->sheet(0)->value(3, 2), Value::number(2)) << s->active_doc()->workbook->sheet(0)->value(2, 2).display();
  // The used range has 12 cells and `count` counts cells, not areas. C4 holds a spilled value, so
  // it is a number but neither a blank, a constant nor a formula. B2 has a comment but no content,
  // so it is also blank. Hiding row 2 removes its three cells from `visible`, leaving 9, yet A2 is
  // still found as an error. Neighbours join down a column but not across, hence `A3,B3`.
  struct Case {
    std::string_view kind;
    std::string_view selection;
    std::size_t count;
  } cases[] = {
      {"blanks", "A3:A4,B2:B4,C2", 6},  {"constants", "A1:A2,B1,C1", 4}, {"formulas", "C3", 1},
      {"comments", "B2", 1},            {"notes", "B2", 1},               {"errors", "A2", 1},
      {"numbers", "A1,C3:C4", 3},       {"text", "B1", 1},                {"visible", "A1,A3:A4,B1,B3:B4,C1,C3:C4", 9},
      {"dataValidation", "A3,B3", 2},
  };
  for (const auto& c : cases) {
    ok(*s, "selection.set", {{"cell", "E9"}});  // one cell: the used range A1:C4 is searched
    const Json r = ok(*s, "edit.goToSpecial", {{"kind", c.kind}});
    EXPECT_EQ(r, (Json{{"selection", c.selection}, {"count", c.count}})) << c.kind;
  }
  EXPECT_EQ(ok(*s, "edit.goToSpecial", {{"kind", "lastCell"}}), (Json{{"selection", "C4"}, {"active", "C4"}}));
  // Two areas: the rectangle around both is searched.
  ok(*s, "selection.set", {{"range", "A1,B3"}});
  // Without a `kind`, blanks are searched. The rectangle is A1:B3, whose empty cells are A3, B2
  // and B3.
  EXPECT_EQ(ok(*s, "edit.goToSpecial"), (Json{{"selection", "A3,B2:B3"}, {"count", 3}}));
  EXPECT_EQ(active(*s), "B2");
  ok(*s, "selection.set", {{"range", "A1:A1"}});
  EXPECT_EQ(ok(*s, "edit.goToSpecial", {{"kind", "currentRegion"}}), (Json{{"selection", "A1:C4"}}));

  // The error text lists the kinds in this order, so a new or moved kind must be changed here as
  // well.
  const std::string kinds =
      "blanks, constants, formulas, comments, lastCell, currentRegion, visible, conditionalFormats, dataValidation, "
      "errors, numbers, text, notes";
  // `conditionalFormats` is a valid kind with nothing to find, which is a different error from an
  // unknown kind. Kinds match exactly, including capitals and the plural.
  struct Bad {
    Json params;
    EngineError error;
  } bad[] = {
      {{{"kind", "conditionalFormats"}}, EngineError::message("No cells were found.")},
      {{{"kind", "Blanks"}}, EngineError::invalid_params("edit.goToSpecial", "`kind` cannot be \"Blanks\"; it takes: " + kinds)},
      {{{"kind", "error"}}, EngineError::invalid_params("edit.goToSpecial", "`kind` cannot be \"error\"; it takes: " + kinds)},
  };
  ok(*s, "selection.set", {{"cell", "A1"}});
  for (const auto& b : bad) {
    EXPECT_EQ(fail(*s, "edit.goToSpecial", b.params), b.error);
    EXPECT_EQ(sel_text(*s), "A1");
  }
  ok(*s, "selection.set", {{"range", "A:D"}});
  // Four whole columns are 4,194,304 cells and are refused; two columns, 2,097,152 cells, are
  // still searched.
  EXPECT_EQ(fail(*s, "edit.goToSpecial"), EngineError::invalid_params("edit.goToSpecial", "range too large"));
  ok(*s, "selection.set", {{"range", "A:B"}});
  EXPECT_EQ(ok(*s, "edit.goToSpecial", {{"kind", "text"}})["count"], 1);
}

TEST(GoToSpecial, EmptySheetAndRunLimit) {
  auto s = open();
  EXPECT_EQ(ok(*s, "edit.goToSpecial", {{"kind", "lastCell"}}), (Json{{"selection", "A1"}, {"active", "A1"}}));
  // An empty sheet still has A1 as its search area, so the search for blanks finds one cell
  // instead of failing.
  EXPECT_EQ(ok(*s, "edit.goToSpecial"), (Json{{"selection", "A1"}, {"count", 1}}));

  // Every other row of 2,100 columns: more runs than are kept.
  std::vector<CellRef> cells;
  // Rows alternate between 1 and 2, one cell per column, so no two cells join and there are 2,100
  // runs.
  for (std::uint32_t c = 0; c < 2100; ++c) cells.push_back(CellRef{c % 2, c});
  // A2 is added last, far from A1 in the input, and must still merge with it into the first run.
  cells.push_back(CellRef{1, 0});
  const auto runs = cmd::edit::coalesce(cells);
  ASSERT_EQ(runs.size(), 2000u);
  EXPECT_EQ(runs[0], R("A1:A2"));
  EXPECT_EQ(runs[1], R("B2"));
  // Unsorted input comes back ordered by column and then by row, with A1, A2 and A3 joined into
  // one run.
  EXPECT_EQ(cmd::edit::coalesce({C("B2"), C("A3"), C("A1"), C("A2")}), (std::vector<RangeRef>{R("A1:A3"), R("B2")}));
}

}  // namespace
}  // namespace edit_select_test
}  // namespace quarn_engine::testing
