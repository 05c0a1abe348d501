// Inserting and deleting cells with a shift, and inserting copied cells.

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/edit/clipboard.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/features/comment.h"
#include "model/features/cond_format.h"
#include "model/features/hyperlink.h"
#include "model/features/protection.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace sheet_cells_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Sheet;
namespace features = quarn_model::features;

// Dereferences the parse result without testing it, so the text passed in must be a valid A1
// reference. The row and column that come back count from 0: B2 is row 1, column 1.
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
features::Comment comment(std::string author, std::string text) {
  features::Comment c;
  c.author = std::move(author);
  c.text = std::move(text);
  return c;
}
features::TableColumn column(std::string name) {
  features::TableColumn c;
  c.name = std::move(name);
  return c;
}

// Goes through the active document on each call, because commands replace the document's workbook.
// A sheet reference kept from before a command would show the old state.
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }
Value at(const Session& s, std::string_view a1, std::size_t i = 0) { return sheet_of(s, i).value(C(a1).row, C(a1).col); }
// The formula is rendered as seen from its own cell, so the text shows where references point
// after a shift. A missing cell and a cell without a formula both give an empty string.
std::string formula_at(const Session& s, std::string_view a1, std::size_t i = 0) {
  const Cell* c = sheet_of(s, i).cell(C(a1).row, C(a1).col);
  return c && c->formula ? c->formula->text_at(C(a1)) : "";
}
// Writes straight into the model, without a command, so it adds no undo step. The tests use it
// before the session takes the workbook.
void put(Workbook& wb, std::string_view a1, double v, std::size_t i = 0) {
  wb.sheet_mut(i)->set_value(C(a1).row, C(a1).col, Value::number(v));
}
void put_formula(Workbook& wb, std::string_view a1, std::string_view f, std::size_t i = 0) {
  wb.sheet_mut(i)->set_cell(C(a1).row, C(a1).col, Cell::with_formula(Formula::make(f)));
}
// Sheet2 gets index 1 and starts empty, while all the values go on sheet 0. Columns count from 0
// in the values, so B2 holds 21 and E4 holds 44, and a value found elsewhere tells which cell it
// came from.
Workbook grid() {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  // Each value names its cell: row (one-based) times ten plus the column.
  for (const char* a1 : {"A2", "B2", "B5", "C2", "D2", "E2", "E4"})
    put(wb, a1, static_cast<double>((C(a1).row + 1) * 10 + C(a1).col));
  return wb;
}

TEST(InsertCells, ShiftDownAndRight) {
  Workbook wb = grid();
  // Three kinds of reference to row 5: B5 lies in a shifted column and must follow its cell, A5
  // lies outside, and A5:C5 is only partly covered by the shift over B:C, so it has to stay as
  // written.
  put_formula(wb, "G1", "B5+A5+SUM(A5:C5)");
  wb.sheet_mut(0)->comments[C("B5")] = comment("a", "moves");
  wb.sheet_mut(0)->comments[C("A5")] = comment("a", "stays");
  features::CondFormat cf;
  // Wider than the insertion over B:C, so the range can't move as one piece and has to split into
  // three.
  cf.ranges = {R("A2:D9")};
  wb.sheet_mut(0)->cond_formats = {cf};
  auto s = open(std::move(wb));
  // The block is two rows high, so B and C move down by two from row 2: B2 goes to B4 and B5 to
  // B7. Columns A and D keep their places.
  ok(*s, "home.insertCells", {{"range", "B2:C3"}, {"shift", "down"}});
  EXPECT_EQ(at(*s, "B4"), Value::number(21));
  EXPECT_EQ(at(*s, "B7"), Value::number(51));
  EXPECT_EQ(at(*s, "A2"), Value::number(20));
  EXPECT_EQ(at(*s, "D2"), Value::number(23));
  EXPECT_EQ(formula_at(*s, "G1"), "B7+A5+SUM(A5:C5)");
  EXPECT_TRUE(sheet_of(*s).comments.contains(C("B7")));
  EXPECT_TRUE(sheet_of(*s).comments.contains(C("A5")));
  // The rule keeps to its cells: the part over B:C moves down with them.
  EXPECT_EQ(sheet_of(*s).cond_formats[0].ranges, (std::vector<RangeRef>{R("A2:A9"), R("B4:C11"), R("D2:D9")}));

  // Works on the result of the first insertion, where D2 still holds 23 and E2 holds 24. Only row
  // 2 moves, one column to the right, so E4 keeps its 44.
  ok(*s, "home.insertCells", {{"range", "B2"}, {"shift", "right"}});
  EXPECT_EQ(at(*s, "E2"), Value::number(23));
  EXPECT_EQ(at(*s, "F2"), Value::number(24));
  EXPECT_EQ(at(*s, "E4"), Value::number(44));
}

TEST(InsertCells, ShiftWordsAndWholeLines) {
  struct Case {
    // Held as Json so that a case can pass something other than a string, such as the number 1.
    Json shift;
    const char* moved_to;  // where B2's value lands after inserting at B2
  };
  // The words are matched exactly: `Right` with a capital, unknown words and a number all fall
  // back to shifting down. The whole-line words move B2 by one row or one column.
  const Case cases[] = {{"Right", "B3"}, {"up", "B3"}, {"xyz", "B3"}, {1, "B3"},
                        {"right", "C2"}, {"row", "B3"}, {"entireRow", "B3"}, {"column", "C2"}};
  for (const Case& c : cases) {
    // A fresh session for each case, since insertions would otherwise add up and B2's value would
    // start from a different cell.
    auto s = open(grid());
    // Two separate areas are not merged into one block. A block spanning B2:E5 would be four rows
    // high and push B2's value to B6 instead of B3.
    ok(*s, "home.insertCells", {{"range", "B2,E5"}, {"shift", c.shift}});
    EXPECT_EQ(at(*s, c.moved_to), Value::number(21)) << c.shift.dump();
  }
  // Whole lines of the block, on the sheet the prefix names.
  Workbook wb = grid();
  put(wb, "A2", 5, 1);
  put(wb, "A4", 6, 1);
  auto s = open(std::move(wb));
  // The block is three columns wide, so three whole columns go in before B and B2's value lands in
  // E2.
  ok(*s, "home.insertCells", {{"range", "B2:D9"}, {"shift", "column"}});
  EXPECT_EQ(at(*s, "E2"), Value::number(21));
  EXPECT_EQ(at(*s, "A2"), Value::number(20));
  // Rows 2 and 3 of Sheet2 go entirely, although the range covers only B:C. So A2's 5 disappears
  // and A4's 6 moves up two rows to A2, while the first sheet keeps its own A2.
  ok(*s, "home.deleteCells", {{"range", "Sheet2!B2:C3"}, {"shift", "row"}});
  EXPECT_EQ(at(*s, "A2", 1), Value::number(6));
  EXPECT_EQ(at(*s, "A2"), Value::number(20));
}

TEST(DeleteCells, ShiftUpAndLeft) {
  Workbook wb = grid();
  put(wb, "B4", 31);
  // Covers a cell that moves (B5), one that is deleted (B2), one that moves only in the second
  // deletion (E2), and a range that is never moved as a whole (E2:E4).
  put_formula(wb, "G1", "B5+B2+E2+E2:E4");
  wb.sheet_mut(0)->hyperlinks[C("B3")] = features::Hyperlink{"https://a", std::nullopt, true};
  wb.sheet_mut(0)->hyperlinks[C("B4")] = features::Hyperlink{"https://b", std::nullopt, true};
  auto s = open(std::move(wb));
  // Without a `shift` the cells below move up. B4 lands in B2 and B5 in B3, and the reference to
  // the deleted B2 turns into #REF!. The link on B3 goes with its cell, and the one on B4 moves to
  // B2.
  ok(*s, "home.deleteCells", {{"range", "B2:B3"}});
  EXPECT_EQ(at(*s, "B2"), Value::number(31));
  EXPECT_EQ(formula_at(*s, "G1"), "B3+#REF!+E2+E2:E4");
  EXPECT_FALSE(sheet_of(*s).hyperlinks.contains(C("B3")));
  EXPECT_EQ(sheet_of(*s).hyperlinks.at(C("B2")).target, "https://b");
  // Rows 2 and 3 move two columns left, so D2's 23 lands in B2 and the reference to E2 becomes C2.
  // B3, where the old B5 now sits, is deleted too, giving the second #REF!. E2:E4 stays because
  // its row 4 does not move.
  ok(*s, "home.deleteCells", {{"range", "B2:C3"}, {"shift", "left"}});
  EXPECT_EQ(at(*s, "B2"), Value::number(23));
  EXPECT_EQ(formula_at(*s, "G1"), "#REF!+#REF!+C2+E2:E4");
  // One undo for each deletion. The references lost to #REF! must come back as well.
  ok(*s, "edit.undo");
  ok(*s, "edit.undo");
  EXPECT_EQ(formula_at(*s, "G1"), "B5+B2+E2+E2:E4");
}

TEST(ShiftCells, Refusals) {
  Workbook wb = grid();
  features::Table t;
  t.id = 1;
  t.name = "T";
  t.range = R("D4:E8");
  t.columns = {column("a"), column("b")};
  wb.sheet_mut(0)->tables = {t};
  Formula arr = Formula::make("{1;2;3}");
  // The array covers three rows but is stored in its first cell, H2, which is row 1, column 7
  // counted from 0.
  arr.array = R("H2:H4");
  wb.sheet_mut(0)->set_cell(1, 7, Cell::with_formula(arr));
  // A value in the last row, so any downward insertion in column J would push it off the sheet.
  // K1048576 below gets only a format, which must not block an insertion.
  put(wb, "J1048576", 1);
  const auto format_only = format(wb, "0.0");
  wb.sheet_mut(0)->set_style(1048575, 10, format_only);
  auto s = open(std::move(wb));
  // Keeps the pointer, not a copy, so the later comparison checks that refused commands leave the
  // very same workbook object in place.
  const auto before = s->active_doc()->workbook;
  const std::size_t history = s->active_doc()->undo.size();
  struct Case {
    const char* id;
    Json params;
    const char* text;
  };
  const char* table = "This operation isn't allowed: it would shift cells in a table on your worksheet.";
  const char* loss = "To prevent possible loss of data, Quarn cannot shift nonblank cells off of the worksheet.";
  const char* array = "You can't change part of an array.";
  const Case cases[] = {
      {"home.insertCells", {{"range", "A5:B6"}, {"shift", "right"}}, table},
      {"home.insertCells", {{"range", "D2:D3"}, {"shift", "down"}}, table},
      {"home.deleteCells", {{"range", "D4:E4"}}, table},  // the header row would leave the body
      {"home.insertCells", {{"range", "H3"}}, array},
      {"home.deleteCells", {{"range", "H2:H3"}}, array},
      {"home.insertCells", {{"range", "G3:I3"}, {"shift", "right"}}, array},
      {"home.insertCells", {{"range", "J5"}}, loss},
      {"home.insertCells", {{"range", "B1:C1"}, {"sheet", 9}},
       "invalid parameters for `sheet`: no such sheet: the workbook has 2 sheets, numbered 0 to 1"},
      {"home.insertCells", {{"range", "B1:"}}, "invalid parameters for `range`: not a range: `B1:`"},
  };
  // All cases share one session, which works only because a refusal changes nothing for the next
  // case.
  for (const Case& c : cases) EXPECT_EQ(fail(*s, c.id, c.params).to_string(), c.text) << c.params.dump();
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(s->active_doc()->undo.size(), history);
  // Past a table's whole height, a whole array, a format-only cell: fine.
  ok(*s, "home.insertCells", {{"range", "A2:A9"}, {"shift", "right"}});
  // Rows 2 to 9 include all of the table's rows 4 to 8, so it moves whole by one column. The array
  // moves along, from H2:H4 to I2:I4.
  EXPECT_EQ(sheet_of(*s).tables[0].range, R("E4:F8"));
  ok(*s, "home.insertCells", {{"range", "G2:I4"}, {"shift", "right"}});
  EXPECT_EQ(sheet_of(*s).cell(1, 11)->formula->array, R("L2:L4"));
  ok(*s, "home.insertCells", {{"range", "K5"}});
}

TEST(ShiftCells, ProtectedLockedCellsRefuse) {
  Workbook wb = grid();
  wb.sheet_mut(0)->protection = features::SheetProtection{};
  auto s = open(std::move(wb));
  EXPECT_EQ(fail(*s, "home.insertCells", {{"range", "B2"}}).to_string(),
            "The cell or chart you're trying to change is on a protected sheet.");
}

// ---- inserting copied cells ----

TEST(InsertCopied, BlocksRowsAndColumns) {
  Workbook wb = grid();
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "B2:C3"}});
  ok(*s, "home.insertCopiedCells", {{"at", "B5"}});
  EXPECT_EQ(at(*s, "B5"), Value::number(21));
  // Without a `shift` the old cells move down by the height of the copied block, here two rows.
  EXPECT_EQ(at(*s, "B7"), Value::number(51));  // the old B5 made room
  EXPECT_EQ(s->active_doc()->selection.text(), "B5:C6");
  EXPECT_FALSE(s->clipboard);
  EXPECT_EQ(s->active_doc()->undo.back().label, "Insert Copied Cells");
  const std::size_t steps = s->active_doc()->undo.size();

  ok(*s, "edit.copy", {{"range", "B2:C3"}});
  ok(*s, "home.insertCopiedCells", {{"at", "B5"}, {"shift", "right"}});
  EXPECT_EQ(at(*s, "B5"), Value::number(21));
  EXPECT_EQ(at(*s, "D5"), Value::number(21));
  // Making room and pasting count as one step, so a single undo takes back both.
  EXPECT_EQ(s->active_doc()->undo.size(), steps + 1);

  ok(*s, "edit.copy", {{"range", "B:C"}});
  // Copied whole columns go in as whole columns, so only the column of `at` matters and no `shift`
  // is given.
  ok(*s, "home.insertCopiedCells", {{"at", "E1"}});
  EXPECT_EQ(at(*s, "E2"), Value::number(21));
  EXPECT_EQ(s->active_doc()->selection.text(), "E:F");
  ok(*s, "edit.copy", {{"range", "2:3"}});
  ok(*s, "home.insertCopiedCells", {{"at", "A8"}});
  EXPECT_EQ(at(*s, "A8"), Value::number(20));
  EXPECT_EQ(s->active_doc()->selection.text(), "8:9");
}

TEST(InsertCopied, CutRowsMove) {
  Workbook wb;
  for (int r = 1; r <= 12; ++r) put(wb, fmt::format("A{}", r), r);
  put_formula(wb, "C1", "A3+A4", 0);
  auto s = open(std::move(wb));
  ok(*s, "edit.cut", {{"range", "3:4"}});
  ok(*s, "home.insertCopiedCells", {{"at", "A10"}});
  // The cut rows leave their old place above the target, so the target moves up by two: inserting
  // before row 10 ends in rows 8 and 9, and row 10 keeps its 10.
  EXPECT_EQ(s->active_doc()->selection.text(), "8:9");
  EXPECT_EQ(at(*s, "A8"), Value::number(3));
  EXPECT_EQ(at(*s, "A9"), Value::number(4));
  EXPECT_EQ(at(*s, "A3"), Value::number(5));
  EXPECT_EQ(at(*s, "A10"), Value::number(10));
  // References follow the cut cells to their new rows, so the sum stays 3 + 4 = 7.
  EXPECT_EQ(formula_at(*s, "C1"), "A8+A9");
  EXPECT_EQ(at(*s, "C1"), Value::number(7));
  ok(*s, "edit.undo");
  EXPECT_EQ(at(*s, "A3"), Value::number(3));
  EXPECT_EQ(formula_at(*s, "C1"), "A3+A4");

  ok(*s, "edit.cut", {{"range", "5:6"}});
  // Moving up needs no such correction: the rows land at 1:2, old rows 1 to 4 go down by two, and
  // row 7 stays where it was.
  ok(*s, "home.insertCopiedCells", {{"at", "A1"}});
  EXPECT_EQ(s->active_doc()->selection.text(), "1:2");
  EXPECT_EQ(at(*s, "A1"), Value::number(5));
  EXPECT_EQ(at(*s, "A7"), Value::number(7));
}

TEST(InsertCopied, RefusalsAndRollback) {
  Workbook wb = grid();
  auto s = open(std::move(wb));
  // With nothing copied or cut, the command is refused as unavailable.
  EXPECT_EQ(fail(*s, "home.insertCopiedCells").to_string(),
            "command `home.insertCopiedCells` is not available right now: the clipboard is empty");
  const auto before = s->active_doc()->workbook;
  const std::size_t history = s->active_doc()->undo.size();
  struct Case {
    const char* copy;
    bool cut;
    Json params;
    const char* text;
  };
  // Unlike `home.insertCells`, an unknown `shift` is an error here. The block at B1048575 needs
  // three rows where two are left, and the last block covers rows 4 to 6 of a table that starts at
  // row 3, so it would split the table.
  const Case cases[] = {
      {"B2:C3", false, {{"shift", "Down"}},
       "invalid parameters for `home.insertCopiedCells`: unknown `shift`: Down (down or right)"},
      {"A1:XFD1048576", false, {{"at", "A1"}}, "The copy area is the whole sheet; there is no room to insert it."},
      {"B2:C3", true, {{"at", "E1"}}, "Insert Cut Cells works on whole rows or columns; cut whole rows or columns, or use Paste."},
      {"3:5", true, {{"at", "A4"}}, "The cut rows or columns can't be inserted inside themselves."},
      {"3:5", true, {{"at", "A5"}}, "The cut rows or columns can't be inserted inside themselves."},
      {"B2:D4", false, {{"at", "B1048575"}}, "The copied cells don't fit on the sheet at this position."},
      // The inserting step refuses: nothing of the attempt stays.
      {"D2:E4", false, {{"at", "E4"}, {"shift", "right"}},
       "This operation isn't allowed: it would shift cells in a table on your worksheet."},
  };
  {
    features::Table t;
    t.id = 1;
    t.name = "T";
    t.range = R("F3:G6");
    t.columns = {column("a"), column("b")};
    // Works on a clone so that `before` stays unchanged, and sets the workbook directly so that no
    // undo step is added to the count checked at the end.
    Workbook w = before->clone();
    w.sheet_mut(0)->tables = {t};
    s->active_doc()->workbook = std::make_shared<Workbook>(std::move(w));
  }
  const auto with_table = s->active_doc()->workbook;
  for (const Case& c : cases) {
    ok(*s, c.cut ? "edit.cut" : "edit.copy", {{"range", c.copy}});
    const auto clip = s->clipboard;
    EXPECT_EQ(fail(*s, "home.insertCopiedCells", c.params).to_string(), c.text) << c.copy;
    EXPECT_EQ(s->active_doc()->workbook, with_table);
    // A successful insertion empties the clipboard, but a refused one has to keep it so the user
    // can try another place.
    EXPECT_EQ(s->clipboard, clip);
  }
  EXPECT_EQ(s->active_doc()->undo.size(), history);
}

TEST(InsertCopied, AFailingPasteTakesTheInsertionBack) {
  // Rows may be inserted on the protected sheet, but the paste then
  // writes locked cells.
  Workbook wb = grid();
  features::SheetProtection p;
  p.insert_rows = true;
  wb.sheet_mut(0)->protection = p;
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "2:3"}});
  const auto clip = s->clipboard;
  const auto version = s->active_doc()->workbook;
  const std::size_t history = s->active_doc()->undo.size();
  EXPECT_EQ(fail(*s, "home.insertCopiedCells", {{"at", "A8"}}).to_string(),
            "The cell or chart you're trying to change is on a protected sheet.");
  // The insertion alone is permitted, so the refusal comes from the second half of the command.
  // Taking it back must restore the same workbook object, with no undo step left behind.
  EXPECT_EQ(s->active_doc()->workbook, version);
  EXPECT_EQ(s->active_doc()->undo.size(), history);
  EXPECT_EQ(s->clipboard, clip);
  EXPECT_EQ(at(*s, "B5"), Value::number(51));
}

}  // namespace
}  // namespace sheet_cells_test
}  // namespace quarn_engine::testing
