// Inserting, deleting and moving whole rows and columns: spans, refusals,
// protection, line formats, copy mode, what hangs on the lines and undo.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/cmd/edit/clipboard.h"
#include "engine/session.h"
#include "engine/structure/features.h"
#include "model/cell.h"
#include "model/features/chart.h"
#include "model/features/comment.h"
#include "model/features/cond_format.h"
#include "model/features/hyperlink.h"
#include "model/features/ignored_error.h"
#include "model/features/picture.h"
#include "model/features/pivot.h"
#include "model/features/protection.h"
#include "model/features/table.h"
#include "model/features/validation.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace sheet_lines_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Sheet;
namespace features = quarn_model::features;

// The text has to be a well-formed cell name, because the parse result is dereferenced without a
// check. Rows and columns count from zero, so "B3" gives row 2 and column 1.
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
features::Sparkline sparkline(CellRef cell, std::string source) {
  features::Sparkline s;
  s.cell = cell;
  s.source = std::move(source);
  return s;
}

// Gives the sheet of the workbook the document holds right now. The tests call it again after a
// command instead of reusing an older reference, since an edit can leave the document with another
// workbook.
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }
Value at(const Session& s, std::string_view a1, std::size_t i = 0) { return sheet_of(s, i).value(C(a1).row, C(a1).col); }
// Gives an empty string both for a cell that is not stored and for one without a formula. The text
// is read for the cell's own position, since a stored formula can stand at more than one place,
// and it comes without a leading equals sign.
std::string formula_at(const Session& s, std::string_view a1, std::size_t i = 0) {
  const Cell* c = sheet_of(s, i).cell(C(a1).row, C(a1).col);
  return c && c->formula ? c->formula->text_at(C(a1)) : "";
}
void put(Workbook& wb, std::string_view a1, double v, std::size_t i = 0) {
  wb.sheet_mut(i)->set_value(C(a1).row, C(a1).col, Value::number(v));
}
void put_formula(Workbook& wb, std::string_view a1, std::string_view f, std::size_t i = 0) {
  wb.sheet_mut(i)->set_cell(C(a1).row, C(a1).col, Cell::with_formula(Formula::make(f)));
}
// The row of the only stored cell holding `v` in column A.
std::optional<std::uint32_t> row_of(const Session& s, double v) {
  // The scan compares stored cells of every column and returns the first match, so a test has to
  // use a value that occurs once on the whole first sheet.
  for (const auto item : sheet_of(s).cells.iter())
    if (item.cell.value == Value::number(v)) return item.pos.row;
  // An empty result means the value has left the sheet, which the deletion tests rely on.
  return std::nullopt;
}

// A marker value below the insertion point shows how many rows went in: its new row index less its
// old index 2 is the number of inserted rows.
TEST(InsertLines, SpansAndCounts) {
  struct Case {
    Json params;
    std::uint32_t marker_row;  // where a value on row 3 (index 2) lands
  };
  // "3:5" puts three rows above row 3, so index 2 becomes 5. A count replaces the length of the
  // span: 2 + 10 = 12. A count of 0 still inserts one row. The range B2:D4 stands for its rows 2
  // to 4, and dollar signs in a span are accepted.
  const Case cases[] = {
      {{{"rows", "3:5"}}, 5},
      {{{"rows", "3:5"}, {"count", 10}}, 12},
      {{{"rows", "3"}, {"count", 0}}, 3},
      {{{"range", "B2:D4"}}, 5},
      {{{"rows", "$3:$4"}}, 4},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Workbook wb;
    put(wb, "A3", 7);
    auto s = open(std::move(wb));
    ok(*s, "home.insertRows", cases[i].params);
    EXPECT_EQ(row_of(*s, 7), cases[i].marker_row) << cases[i].params.dump();
  }
  // The active cell's row without span text.
  Workbook wb;
  put(wb, "A3", 7);
  auto s = open(std::move(wb));
  ok(*s, "selection.set", {{"range", "B3"}});
  // Without parameters one row goes in above the active cell B3, so the marker moves from index 2
  // to 3.
  ok(*s, "home.insertRows");
  EXPECT_EQ(row_of(*s, 7), 3u);
}

// A refused command must report its exact message and leave no trace, neither in the workbook nor
// in the undo history. The second half then walks up to the last row to show where refusing
// begins.
TEST(InsertLines, Refusals) {
  Workbook wb;
  put(wb, "A3", 1);
  auto s = open(std::move(wb));
  // Taken before the refused commands so that the document's workbook can be compared with it
  // afterwards.
  const auto before = s->active_doc()->workbook;
  const std::size_t history = s->active_doc()->undo.size();
  struct Case {
    const char* id;
    Json params;
    const char* text;
  };
  const Case cases[] = {
      {"home.insertRows", {{"rows", "1048576"}, {"count", 2}},
       "invalid parameters for `home.insertRows`: the inserted lines would extend past the end of the worksheet"},
      {"home.insertColumns", {{"cols", "XFD"}, {"count", 2}},
       "invalid parameters for `home.insertColumns`: the inserted lines would extend past the end of the worksheet"},
      {"home.insertRows", {{"rows", "3:x"}}, "invalid parameters for `rows`: not a range: 3:x"},
      {"home.insertColumns", {{"range", "B2:"}}, "invalid parameters for `cols`: not a range: B2:"},
      {"home.insertRows", {{"rows", "2"}, {"sheet", "Nope"}}, "invalid parameters for `sheet`: no sheet named `Nope`"},
      {"home.insertRows", {{"rows", "2"}, {"sheet", 4}}, "invalid parameters for `sheet`: no such sheet: the workbook has one sheet, number 0"},
      // The only used row would be pushed off.
      {"home.insertRows", {{"rows", "1"}, {"count", 1048574}},
       "To prevent possible loss of data, Quarn cannot shift nonblank cells off of the worksheet."},
  };
  // In the last case the value on row index 2 would land on 2 + 1048574 = 1048576, one past the
  // last index 1048575. That gives the data loss message, while a span that itself runs over the
  // end is reported as invalid parameters.
  for (const Case& c : cases) EXPECT_EQ(fail(*s, c.id, c.params).to_string(), c.text) << c.params.dump();
  EXPECT_EQ(s->active_doc()->workbook, before);
  // An unchanged history length shows that a refusal adds no undo step that would do nothing.
  EXPECT_EQ(s->active_doc()->undo.size(), history);
  // Below the last used row nothing refuses; up to the last line is allowed.
  ok(*s, "home.insertRows", {{"rows", "5"}, {"count", 1048572}});
  // One row fewer than in the refused case: index 2 + 1048573 = 1048575, which is the last row of
  // the sheet. The insertion before it began at row 5, below the value, and so left it on row 3.
  ok(*s, "home.insertRows", {{"rows", "1"}, {"count", 1048573}});
  EXPECT_EQ(row_of(*s, 1), 1048575u);
  // The value now stands on the last row, so even a single row inserted there would push it off.
  EXPECT_EQ(fail(*s, "home.insertRows", {{"rows", "1048576"}}).to_string(),
            "To prevent possible loss of data, Quarn cannot shift nonblank cells off of the worksheet.");
  auto empty = open();
  // The same insertion passes on an empty sheet, which shows that the refusal depends on the
  // content of the last row and not on its number.
  ok(*empty, "home.insertRows", {{"rows", "1048576"}});
}

// A cell that has a format but no value counts as nonblank when an insertion would push it off the
// sheet.
TEST(InsertLines, FormatOnlyCellsCountForDataLoss) {
  Workbook wb;
  const auto bold = format(wb, "0.0");
  // Column index 16383 is XFD, the last one, so one column inserted at C is enough to push this
  // cell out.
  wb.sheet_mut(0)->set_style(0, 16383, bold);
  auto s = open(std::move(wb));
  EXPECT_EQ(fail(*s, "home.insertColumns", {{"cols", "C"}}).to_string(),
            "To prevent possible loss of data, Quarn cannot shift nonblank cells off of the worksheet.");
}

TEST(DeleteLines, SpansMergeAndGoHighestFirst) {
  Workbook wb;
  put_formula(wb, "B12", "A11*2");
  put(wb, "A11", 4);
  auto s = open(std::move(wb));
  ok(*s, "home.deleteRows", {{"rows", "3:5,4:8,10"}});
  // The spans overlap: 3:5 and 4:8 together are rows 3 to 8, and row 10 makes seven deleted rows.
  // B12 becomes B5 and its reference A11 becomes A4. Counting the overlap twice would move them
  // too far.
  EXPECT_EQ(formula_at(*s, "B5"), "A4*2");
  EXPECT_EQ(at(*s, "B5"), Value::number(8));

  // A count goes with a single span. With several spans the text as a whole is refused, and the
  // message quotes all of it.
  EXPECT_EQ(fail(*s, "home.deleteRows", {{"rows", "3:5,9:10"}, {"count", 2}}).to_string(),
            "invalid parameters for `rows`: not a range: 3:5,9:10");
  // The trailing comma leaves an empty last part, which is what the message quotes, hence nothing
  // after its colon. The doubled comma in the next check does the same in the middle of the text.
  EXPECT_EQ(fail(*s, "home.deleteRows", {{"rows", "3:5,"}}).to_string(), "invalid parameters for `rows`: not a range: ");
  EXPECT_EQ(fail(*s, "home.deleteColumns", {{"range", "B,,C"}}).to_string(),
            "invalid parameters for `cols`: not a range: ");
}

// Deleting several spans in one command leaves every formula, name, merge
// and value as deleting the spans one by one, the last first, does.
TEST(DeleteLines, ManySpansAsOneByOne) {
  // Builds the same data along rows or along columns: thirty lines with a value and formulas on
  // sheet S and a formula on sheet T, plus a name and a merge that the deleted spans cut into. One
  // builder for both directions keeps the two runs comparable.
  const auto book = [](bool cols) {
    Workbook wb({quarn_model::SheetRef::make(Sheet("S")), quarn_model::SheetRef::make(Sheet("T"))});
    for (std::uint32_t i = 0; i < 30; ++i) {
      const std::string n = std::to_string(i + 1);
      const std::string line = cols ? quarn_core::addr::col_to_letters(i) + "1" : "A" + n;
      put(wb, line, i);
      const std::string far = cols ? quarn_core::addr::col_to_letters(i) + "40" : "Z" + n;
      const std::string ref = cols ? quarn_core::addr::col_to_letters(29 - i) + "1" : "A" + std::to_string(30 - i);
      put_formula(wb, far, fmt::format("{}*2+SUM({})", ref, cols ? "$C$1:" + quarn_core::addr::col_to_letters(i) + "1" : "$A$3:A" + n));
      put_formula(wb, cols ? quarn_core::addr::col_to_letters(i) + "2" : "B" + n, fmt::format("S!{}", ref), 1);
    }
    wb.names.push_back({"Block", std::nullopt, cols ? "S!$B$1:$T$1" : "S!$A$2:$A$20", "", false});
    wb.sheet_mut(0)->merges.push_back(cols ? R("H3:L3") : R("C8:C12"));
    return wb;
  };
  for (const bool cols : {false, true}) {
    // Both lists name the same line numbers, B being 2, D:E being 4:5 and AD being 30, so eleven
    // of the thirty lines go in either direction.
    const std::vector<std::string> spans = cols ? std::vector<std::string>{"B", "D:E", "H:J", "M", "P:R", "AD"}
                                                : std::vector<std::string>{"2", "4:5", "8:10", "13", "16:18", "30"};
    std::string all;
    for (const auto& sp : spans) all += (all.empty() ? "" : ",") + sp;
    const char* id = cols ? "home.deleteColumns" : "home.deleteRows";
    auto once = open(book(cols));
    ok(*once, id, {{cols ? "cols" : "rows", all}});
    auto each = open(book(cols));
    // Going from the last span to the first keeps the remaining spans valid. Had row 2 gone first,
    // "4:5" would name what used to be rows 5 and 6.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) ok(*each, id, {{cols ? "cols" : "rows", *it}});
    const Workbook& a = *once->active_doc()->workbook;
    const Workbook& b = *each->active_doc()->workbook;
    for (std::size_t si = 0; si < 2; ++si) {
      // Cells are turned into text with address, formula and value, so one comparison covers all
      // three and a mismatch is readable in the test output.
      std::vector<std::string> left, right;
      for (const auto item : a.sheet(si)->cells.iter())
        left.push_back(item.pos.a1() + (item.cell.formula ? "=" + item.cell.formula->text_at(item.pos) : "") + " " +
                       item.cell.value.display());
      for (const auto item : b.sheet(si)->cells.iter())
        right.push_back(item.pos.a1() + (item.cell.formula ? "=" + item.cell.formula->text_at(item.pos) : "") + " " +
                        item.cell.value.display());
      EXPECT_EQ(left, right) << (cols ? "columns" : "rows") << " on sheet " << si;
      EXPECT_EQ(a.sheet(si)->merges, b.sheet(si)->merges);
    }
    EXPECT_EQ(a.names, b.names);
    // However many spans the command names, the user takes it back with a single undo.
    EXPECT_EQ(once->active_doc()->undo.size(), 1u);
  }
}

// Covers both ends of a deletion: a count that reaches past the last row, and a span that takes
// every row of the sheet.
TEST(DeleteLines, CountIsCutAtTheGridAndEveryRowMayGo) {
  Workbook wb;
  put(wb, "A1048575", 1);
  put(wb, "A1048576", 2);
  auto s = open(std::move(wb));
  // Five rows from the last one on are cut to the one row that exists. The value 2 goes with it,
  // and the value 1 on the row above stays at index 1048574.
  ok(*s, "home.deleteRows", {{"rows", "1048576"}, {"count", 5}});
  EXPECT_EQ(row_of(*s, 1), 1048574u);
  EXPECT_FALSE(row_of(*s, 2));
  ok(*s, "home.insertSheet");
  // No sheet is given, so the formula lands on the newly inserted sheet, which is number 1 in the
  // check below. The deletion that follows names Sheet1 for the same reason.
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "=SUM(Sheet1!A:A)+Sheet1!A5"}});
  ok(*s, "home.deleteRows", {{"rows", "1:1048576"}, {"sheet", "Sheet1"}});
  EXPECT_TRUE(sheet_of(*s, 0).cells.empty());
  // A whole-column reference ignores row deletions.
  EXPECT_EQ(formula_at(*s, "A1", 1), "SUM(Sheet1!A:A)+#REF!");
}

TEST(Lines, SelectionGivesTheSpans) {
  Workbook wb;
  put(wb, "B1", 1);
  put(wb, "D1", 2);
  put(wb, "E1", 3);
  put(wb, "F1", 4);
  auto s = open(std::move(wb));
  // Two ranges are selected and a deletion takes the columns of both: B, C and E. What stood in D
  // and F moves to B and C.
  ok(*s, "selection.set", {{"range", "B2:C3,E1"}});
  ok(*s, "home.deleteColumns");
  EXPECT_EQ(at(*s, "B1"), Value::number(2));
  EXPECT_EQ(at(*s, "C1"), Value::number(4));
  ok(*s, "selection.set", {{"range", "B2:C3,C1"}});
  ok(*s, "home.insertColumns");  // the last range only
  EXPECT_EQ(at(*s, "B1"), Value::number(2));
  EXPECT_EQ(at(*s, "D1"), Value::number(4));
}

TEST(Lines, Protection) {
  // The two flags are permissions: true allows the action on the protected sheet. Deleting needs
  // more than the flag, because the cells on the deleted rows must be unlocked too.
  auto protect = [](Workbook& wb, bool insert, bool del) {
    features::SheetProtection p;
    p.insert_rows = insert;
    p.delete_rows = del;
    wb.sheet_mut(0)->protection = p;
  };
  const std::string refused = "The cell or chart you're trying to change is on a protected sheet.";
  Workbook wb;
  put(wb, "A2", 1);
  protect(wb, false, true);
  // The workbook is passed without a move because the test goes on changing it and opens it again
  // for the later sessions.
  auto s = open(wb);
  EXPECT_EQ(fail(*s, "home.insertRows", {{"rows", "2"}}).to_string(), refused);
  // Format 0 is locked: every line without its own format refuses.
  EXPECT_EQ(fail(*s, "home.deleteRows", {{"rows", "5"}}).to_string(), refused);

  quarn_model::style::Style open_style;
  open_style.protection.locked = false;
  const auto unlocked = wb.styles.intern(open_style);
  // Indexes 1 and 2 are rows 2 and 3, the two rows the next deletions name.
  wb.sheet_mut(0)->rows.edit(1)->style = unlocked;
  wb.sheet_mut(0)->rows.edit(2)->style = unlocked;
  auto s2 = open(wb);
  EXPECT_EQ(fail(*s2, "home.deleteRows", {{"rows", "2:3"}}).to_string(), refused);  // A2 is locked
  // A stored cell's own format counts before the format of its row. A2 therefore needs the
  // unlocked format itself before the rows can be deleted.
  wb.sheet_mut(0)->set_style(1, 0, unlocked);
  auto s3 = open(wb);
  ok(*s3, "home.deleteRows", {{"rows", "2:3"}});
  protect(wb, true, false);
  auto s4 = open(wb);
  // With the permission to delete withdrawn, the unlocked cells no longer help. The insertion
  // passes on the strength of its own flag.
  EXPECT_EQ(fail(*s4, "home.deleteRows", {{"rows", "2:3"}}).to_string(), refused);
  ok(*s4, "home.insertRows", {{"rows", "2"}});
}

TEST(Lines, InsertedLinesInheritSizeAndFormatOnly) {
  Workbook wb;
  features::LineInfo tall;
  tall.size = 30;
  tall.style = 5;
  tall.hidden = true;
  tall.outline = 2;
  tall.custom = true;
  // Index 3 is row 4, directly above the insertion at 5:6, and so the row the new ones take their
  // size and format from.
  wb.sheet_mut(0)->rows.set(3, tall);
  auto s = open(std::move(wb));
  ok(*s, "home.insertRows", {{"rows", "5:6"}});
  const Sheet& out = sheet_of(*s);
  for (std::uint32_t r : {4u, 5u}) {
    ASSERT_NE(out.rows.find(r), nullptr);
    EXPECT_EQ(out.rows.get(r).size, 30.0f);
    EXPECT_EQ(out.rows.get(r).style, 5u);
    EXPECT_TRUE(out.rows.get(r).custom);
    // Hidden state and outline level stay behind. Otherwise rows inserted below a hidden row would
    // be invisible at once, and they would join its outline group.
    EXPECT_FALSE(out.rows.get(r).hidden);
    EXPECT_EQ(out.rows.get(r).outline, 0);
  }
  ok(*s, "home.insertRows", {{"rows", "1"}});
  // Above row 1 there is no row to inherit from, so the new first row gets no entry of its own.
  EXPECT_EQ(sheet_of(*s).rows.find(0), nullptr);
  EXPECT_TRUE(sheet_of(*s).rows.get(4).hidden);  // the original row moved on
}

TEST(Lines, CopyModeEndsAfterAChange) {
  Workbook wb;
  put(wb, "A1", 1);
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1"}});
  (void)fail(*s, "home.insertRows", {{"rows", "1048576"}, {"count", 2}});
  // The insertion was refused and nothing changed, so the copied range must still be available.
  EXPECT_TRUE(s->clipboard);
  ok(*s, "home.insertRows", {{"rows", "2"}});
  // The same document has changed under the copied range, so copy mode ends even though the
  // insertion lies below the copied cell.
  EXPECT_FALSE(s->clipboard);
  // A copy from another document survives.
  ok(*s, "edit.copy", {{"range", "A1"}});
  s->add_document(DocState(Workbook(), std::nullopt, "Book2", session::Trust::Local));
  ok(*s, "home.insertRows", {{"rows", "2"}});
  EXPECT_TRUE(s->clipboard);
}

TEST(Lines, OneUndoStepRestoresEverything) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  put(wb, "A5", 2);
  put_formula(wb, "B9", "A5*3");
  put_formula(wb, "A1", "Sheet1!A5+SUM(Sheet1!A1:A9)", 1);
  wb.names.push_back({"Five", std::nullopt, "Sheet1!$A$5", "", false});
  wb.sheet_mut(0)->merges = {R("C5:D6")};
  auto s = open(std::move(wb));
  // Kept so that the state after undo can be compared with the whole workbook and not just with
  // the items checked one by one.
  const auto original = s->active_doc()->workbook;
  ok(*s, "home.deleteRows", {{"rows", "2:3"}});
  // Two rows go above A5 and B9, so each moves up by two. The other sheet's range A1:A9 starts
  // above the deletion and just loses two rows. The name and the merge move up in the same way.
  EXPECT_EQ(formula_at(*s, "B7"), "A3*3");
  EXPECT_EQ(formula_at(*s, "A1", 1), "Sheet1!A3+SUM(Sheet1!A1:A7)");
  EXPECT_EQ(s->active_doc()->workbook->names[0].formula, "Sheet1!$A$3");
  EXPECT_EQ(sheet_of(*s).merges, std::vector<RangeRef>{R("C3:D4")});
  ok(*s, "edit.undo");
  EXPECT_EQ(s->active_doc()->workbook, original);
  // The formula on the second sheet was rewritten by an edit of the first, so undo has to reach
  // that sheet too.
  EXPECT_EQ(formula_at(*s, "A1", 1), "Sheet1!A5+SUM(Sheet1!A1:A9)");
}

// A formula the edit rewrote is computed again even where it reads the very
// cells it read: an implicit intersection meets the moved range at another
// place. The values are those of a full recalculation.
TEST(Lines, RewrittenFormulasAreComputedAgain) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  for (std::uint32_t r = 0; r < 5; ++r) put(wb, fmt::format("B{}", r + 1), 10.0 * (r + 1));
  put_formula(wb, "A2", "@Sheet1!B3:B4", 1);
  // The sum serves as a control: it covers the same cells through all the steps and stays at 30 +
  // 40 = 70, while the intersection beside it changes between a value and an error.
  put_formula(wb, "B2", "SUM(Sheet1!B3:B4)", 1);
  auto s = open(std::move(wb));
  ok(*s, "formulas.calculateNow");
  // A2 stands in row 2, which B3:B4 does not reach, so the implicit intersection finds no cell and
  // gives an error.
  ASSERT_TRUE(at(*s, "A2", 1).is_error());
  // Calculates a clone in a session of its own. The session under test keeps whatever values its
  // edits left behind, so a formula that was not computed again shows up as a difference.
  const auto full = [&] {
    auto t = open(s->active_doc()->workbook->clone());
    ok(*t, "formulas.calculateNow");
    return std::vector<Value>{at(*t, "A2", 1), at(*t, "B2", 1)};
  };
  struct Step {
    const char* command;
    const char* rows;
    const char* text;
  };
  // The steps build on one another. The first lets the range start at row 2, where the
  // intersection meets it, and the second moves it away again. The last two shift the range while
  // it stays out of reach.
  const Step steps[] = {
      {"home.deleteRows", "1", "@Sheet1!B2:B3"},
      {"home.insertRows", "1", "@Sheet1!B3:B4"},
      {"home.insertRows", "2", "@Sheet1!B4:B5"},
      {"home.deleteRows", "2", "@Sheet1!B3:B4"},
  };
  for (const Step& step : steps) {
    ok(*s, step.command, {{"rows", step.rows}});
    EXPECT_EQ(formula_at(*s, "A2", 1), step.text) << step.command << " " << step.rows;
    EXPECT_EQ((std::vector<Value>{at(*s, "A2", 1), at(*s, "B2", 1)}), full())
        << step.command << " " << step.rows;
  }
  // The first step's answer: the range meets row 2 once it starts there.
  ok(*s, "home.deleteRows", {{"rows", "1"}});
  // The blank row from the second step goes. The cells 20, 30 and 40 then stand in rows 1 to 3,
  // the range is B2:B3, and row 2 gives 30.
  EXPECT_EQ(at(*s, "A2", 1), Value::number(30));
}

// ---- what hangs on the lines ----

TEST(LineFeatures, RangesShrinkGrowAndDrop) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  // Three outcomes of deleting rows 3 to 5: the first merge keeps row 2 in two columns, the second
  // lies wholly inside the deletion, and the third would be left with the single cell G2.
  sh.merges = {R("A2:B4"), R("D3:E5"), R("G2:G4")};
  features::CondFormat cf;
  cf.ranges = {R("A1:A10"), R("C3:C4")};
  features::CondFormat gone;
  gone.ranges = {R("F3:F5")};
  sh.cond_formats = {cf, gone};
  features::Validation v;
  v.ranges = {R("A1:A10")};
  sh.validations = {v};
  sh.comments[C("B4")] = comment("a", "gone");
  sh.comments[C("B9")] = comment("a", "moves");
  sh.hyperlinks[C("C6")] = features::Hyperlink{"https://example.com", std::nullopt, true};
  // Every area of the print area moves; one on deleted rows goes.
  sh.print.set_print_areas({R("A1:H20"), R("C4:D5"), R("J30:K31")});
  features::AutoFilter af;
  af.range = R("J3:K5");
  sh.autofilter = af;
  auto s = open(std::move(wb));
  ok(*s, "home.deleteRows", {{"rows", "3:5"}});
  const Sheet& out = sheet_of(*s);
  // G2:G4 is missing too, because a merge that shrinks to one cell joins nothing and is dropped.
  EXPECT_EQ(out.merges, std::vector<RangeRef>{R("A2:B2")});
  ASSERT_EQ(out.cond_formats.size(), 1u);
  // The rule loses its range C3:C4 and lives on with the other one. The second rule had no range
  // outside the deleted rows and is gone.
  EXPECT_EQ(out.cond_formats[0].ranges, std::vector<RangeRef>{R("A1:A7")});
  EXPECT_EQ(out.validations[0].ranges, std::vector<RangeRef>{R("A1:A7")});
  EXPECT_FALSE(out.comments.contains(C("B4")));
  EXPECT_TRUE(out.comments.contains(C("B6")));
  EXPECT_TRUE(out.hyperlinks.contains(C("C3")));
  // The last area lies below the deletion and moves up by three rows. The first contains the
  // deleted rows and shrinks at its end from 20 to 17.
  EXPECT_EQ(out.print.print_areas(), (std::vector<RangeRef>{R("A1:H17"), R("J27:K28")}));
  EXPECT_FALSE(out.autofilter);

  ok(*s, "home.insertRows", {{"rows", "5:6"}});
  // Rows inserted inside a range widen it: A1:A7 becomes A1:A9.
  EXPECT_EQ(sheet_of(*s).validations[0].ranges, std::vector<RangeRef>{R("A1:A9")});
}

TEST(LineFeatures, KeptExtensionRulesMoveOrGoWhole) {
  Workbook wb;
  features::KeptCondFormat icons{{R("B2:B9"), R("D10")}, "<x14:cfRule type=\"iconSet\"/>", std::nullopt, {}};
  features::KeptCondFormat split{{R("F1"), R("F4")}, "<x14:cfRule type=\"expression\"/>", std::nullopt, {}};
  wb.sheet_mut(0)->kept_cond_formats = {icons, split};
  auto s = open(std::move(wb));
  ok(*s, "home.insertRows", {{"rows", "1"}});
  ASSERT_EQ(sheet_of(*s).kept_cond_formats.size(), 2u);
  EXPECT_EQ(sheet_of(*s).kept_cond_formats[0].ranges, (std::vector<RangeRef>{R("B3:B10"), R("D11")}));
  EXPECT_EQ(sheet_of(*s).kept_cond_formats[1].ranges, (std::vector<RangeRef>{R("F2"), R("F5")}));
  // Row 5 holds all of F5: that rule loses a range and goes; the icons shrink.
  ok(*s, "home.deleteRows", {{"rows", "4:5"}});
  // In contrast to the sheet's own rules, a kept rule does not live on with the ranges it has
  // left. Losing F5 drops it although F2 was untouched. The icon rule loses rows inside B3:B10 but
  // none of its ranges, so it stays.
  ASSERT_EQ(sheet_of(*s).kept_cond_formats.size(), 1u);
  EXPECT_EQ(sheet_of(*s).kept_cond_formats[0].ranges, (std::vector<RangeRef>{R("B3:B8"), R("D9")}));
  EXPECT_EQ(sheet_of(*s).kept_cond_formats[0].xml, icons.xml);
  // The shift starts at row 1 and covers columns A to D, so both ranges move down complete and the
  // rule can be kept.
  ok(*s, "home.insertCells", {{"range", "A1:D1"}, {"shift", "down"}});
  EXPECT_EQ(sheet_of(*s).kept_cond_formats[0].ranges, (std::vector<RangeRef>{R("B4:B9"), R("D10")}));
}

// Ignoring fewer checks can hide no fault, so an ignored-error entry
// shrinks with its cells and goes only when none of its cells is left.
TEST(LineFeatures, IgnoredErrorChecksFollowTheCells) {
  Workbook wb;
  wb.sheet_mut(0)->ignored_errors = {features::IgnoredError{{R("A2:A9"), R("C5")}, 4},
                                     features::IgnoredError{{R("E4:F5")}, 1}};
  auto s = open(std::move(wb));
  ok(*s, "home.insertRows", {{"rows", "1"}});
  ASSERT_EQ(sheet_of(*s).ignored_errors.size(), 2u);
  EXPECT_EQ(sheet_of(*s).ignored_errors[0].ranges, (std::vector<RangeRef>{R("A3:A10"), R("C6")}));
  EXPECT_EQ(sheet_of(*s).ignored_errors[1].ranges, std::vector<RangeRef>{R("E5:F6")});
  ok(*s, "home.deleteRows", {{"rows", "5:6"}});
  // Deleting rows 5 and 6 takes the whole of C6 and of E5:F6. The first entry keeps its other
  // range, and the second has no cells left and goes.
  ASSERT_EQ(sheet_of(*s).ignored_errors.size(), 1u);
  EXPECT_EQ(sheet_of(*s).ignored_errors[0].ranges, std::vector<RangeRef>{R("A3:A8")});
  EXPECT_EQ(sheet_of(*s).ignored_errors[0].checks, 4);
  ok(*s, "home.deleteColumns", {{"cols", "A"}});
  EXPECT_TRUE(sheet_of(*s).ignored_errors.empty());
}

// The last sort's settings name cells: they move with them, and go when
// an edit removes the sorted range or a key's.
TEST(LineFeatures, TheLastSortsSettingsFollowTheCells) {
  Workbook wb;
  quarn_model::sheet::KeptSortState sort;
  sort.ref = R("A2:B9");
  // The pair holds the key's range and the text of its further attributes. The second R is the
  // prefix of a raw string and has nothing to do with the helper of that name.
  sort.conditions = {{R("B2:B9"), R"( descending="1")"}};
  wb.sheet_mut(0)->kept.sort = sort;
  auto s = open(std::move(wb));
  ok(*s, "home.insertRows", {{"rows", "1"}});
  ASSERT_TRUE(sheet_of(*s).kept.sort);
  EXPECT_EQ(sheet_of(*s).kept.sort->ref, R("A3:B10"));
  EXPECT_EQ(sheet_of(*s).kept.sort->conditions[0].first, R("B3:B10"));
  // The attribute text is carried along unchanged while the ranges around it are rewritten.
  EXPECT_EQ(sheet_of(*s).kept.sort->conditions[0].second, R"( descending="1")");
  ok(*s, "home.insertColumns", {{"cols", "A"}});
  EXPECT_EQ(sheet_of(*s).kept.sort->ref, R("B3:C10"));
  ok(*s, "home.deleteColumns", {{"cols", "C"}});
  // Column C held the key's range. Column B of the sorted range is still there, but settings that
  // have lost their key are dropped as a whole.
  EXPECT_FALSE(sheet_of(*s).kept.sort);
}

// An edit that takes a kept rule away says so, naming the rule's ranges;
// one that only moves it gives the command's usual result.
TEST(LineFeatures, ADroppedKeptRuleIsNamedInTheWarnings) {
  struct Case {
    const char* command;
    Json params;
    // A null value stands for a command that returns no result, as an edit does when it has
    // nothing to report.
    Json want;
  };
  const std::string gone =
      "the conditional formatting rule of F1, F4 on sheet \"Sheet1\" was dropped: the edit removed part of its range";
  const std::vector<Case> cases = {
      {"home.deleteRows", {{"rows", "4"}}, Json{{"warnings", Json::array({gone})}}},
      {"home.deleteColumns", {{"cols", "F"}}, Json{{"warnings", Json::array({gone})}}},
      {"home.deleteCells", {{"range", "F4"}, {"shift", "up"}}, Json{{"warnings", Json::array({gone})}}},
      {"home.deleteCells", {{"range", "F4"}, {"shift", "row"}}, Json{{"warnings", Json::array({gone})}}},
      {"home.deleteRows", {{"rows", "2:3"}}, nullptr},
      {"home.insertColumns", {{"cols", "A"}}, nullptr},
      {"sheet.moveColumns", {{"cols", "F"}, {"before", 0}}, Json{{"cols", "A:A"}}},
      // Pushed off the end of the sheet.
      {"home.insertRows", {{"rows", "1"}, {"count", 1048573}}, Json{{"warnings", Json::array({gone})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.params.dump());
    // The sheet holds the rule and no cells, so the insertion of 1048573 rows is not refused for
    // data loss. F4 would go from index 3 to 1048576, one past the last row, which costs the rule
    // its second range.
    Workbook wb;
    wb.sheet_mut(0)->kept_cond_formats = {
        features::KeptCondFormat{{R("F1"), R("F4")}, "<x14:cfRule type=\"expression\"/>", std::nullopt, {}}};
    auto s = open(std::move(wb));
    EXPECT_EQ(ok(*s, c.command, c.params), c.want);
    // On a null value contains() gives false, so the cases without a warning also check that the
    // rule is still there.
    EXPECT_EQ(sheet_of(*s).kept_cond_formats.empty(), c.want.contains("warnings"));
  }
}

TEST(LineFeatures, KeptExtensionRuleFormulasFollowTheCells) {
  // An expression kept only in the extension list, and a data bar's
  // extension linked to the rule it extends: both follow the edits as the
  // sheet's own rules do, and the link holds.
  Workbook wb;
  // The formula appears in the stored markup and again in the list of formulas. The checks below
  // read the list, where the rewritten text is expected.
  features::KeptCondFormat expression{{R("B2:B9")}, "<x14:cfRule type=\"expression\"><xm:f>B2>$A$1</xm:f></x14:cfRule>",
                                      std::nullopt, {"B2>$A$1"}};
  features::CondFormat bar;
  bar.ranges = {R("C2:C5")};
  bar.rule.v = features::CfExpression{"C2<>$A$1", {}};
  // The linked rule carries a copy of the sheet rule it extends, here the same object that goes
  // into the sheet's own list.
  features::KeptCondFormat linked{{R("C2:C5")}, "<x14:cfRule type=\"dataBar\"/>", bar, {}};
  wb.sheet_mut(0)->cond_formats = {bar};
  wb.sheet_mut(0)->kept_cond_formats = {expression, linked};
  auto s = open(std::move(wb));
  struct Step {
    const char* command;
    const char* key;
    const char* where;
    const char* formula;
    RangeRef range;
  };
  // Two movements meet in each formula. The relative B2 follows the rule's top-left cell and $A$1
  // follows the cell it names, so one row inserted at the top gives B3 and $A$2. The steps run one
  // after another on the same workbook.
  const Step steps[] = {
      {"home.insertRows", "rows", "1", "B3>$A$2", R("B3:B10")},
      {"home.insertColumns", "cols", "A", "C3>$B$2", R("C3:C10")},
      {"home.deleteRows", "rows", "1", "C2>$B$1", R("C2:C9")},
  };
  for (const Step& step : steps) {
    ok(*s, step.command, {{step.key, step.where}});
    const Sheet& out = sheet_of(*s);
    ASSERT_EQ(out.kept_cond_formats.size(), 2u) << step.command;
    EXPECT_EQ(out.kept_cond_formats[0].ranges, std::vector<RangeRef>{step.range}) << step.command;
    EXPECT_EQ(out.kept_cond_formats[0].formulas, std::vector<std::string>{step.formula}) << step.command;
    ASSERT_EQ(out.cond_formats.size(), 1u) << step.command;
    // The copy must still equal the sheet's own rule after each step. Rewriting one without the
    // other would break the link between them.
    EXPECT_EQ(out.kept_cond_formats[1].base, out.cond_formats[0]) << step.command;
  }
}

// The rules of another sheet stay where they are; what they read on the
// edited sheet moves, in the rules kept from the extension list too.
TEST(LineFeatures, OtherSheetsRuleFormulasFollowTheCells) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  features::CondFormat cf;
  cf.ranges = {R("C1:C5")};
  // The formula mixes a cell of the rule's own sheet with one on Sheet1. After the deletion on
  // Sheet1 just the second may change, from $B$3 to $B$2.
  cf.rule.v = features::CfExpression{"C1>Sheet1!$B$3", {}};
  features::Validation v;
  v.ranges = {R("A1")};
  v.kind = quarn_model::ValidationKind::List;
  v.f1 = "=Sheet1!$A$3:$A$4";
  Sheet& other = *wb.sheet_mut(1);
  other.cond_formats = {cf};
  other.validations = {v};
  other.kept_cond_formats = {features::KeptCondFormat{
      {R("D1:D5")}, "<x14:cfRule type=\"expression\"><xm:f>D1=Sheet1!$B$3</xm:f></x14:cfRule>", cf,
      {"D1=Sheet1!$B$3"}}};
  auto s = open(std::move(wb));
  ok(*s, "home.deleteRows", {{"rows", "1"}});
  const Sheet& out = sheet_of(*s, 1);
  EXPECT_EQ(std::get<features::CfExpression>(out.cond_formats[0].rule.v).formula, "C1>Sheet1!$B$2");
  EXPECT_EQ(out.validations[0].f1, "=Sheet1!$A$2:$A$3");
  EXPECT_EQ(out.kept_cond_formats[0].formulas, std::vector<std::string>{"D1=Sheet1!$B$2"});
  // The base copy belongs to a rule on a sheet that was not edited itself, yet it must be
  // rewritten together with the rule it equals.
  EXPECT_EQ(out.kept_cond_formats[0].base, out.cond_formats[0]);
  EXPECT_EQ(out.kept_cond_formats[0].ranges, std::vector<RangeRef>{R("D1:D5")});
}

TEST(LineFeatures, TablesGainAndLoseColumns) {
  // Expects three names, since the table range B2:D10 is three columns wide. They are also written
  // to row 2 as the header cells, so the table and the sheet agree when the workbook is opened.
  auto with_table = [](std::vector<std::string> names) {
    Workbook wb;
    features::Table t;
    t.id = 1;
    t.name = "Sales";
    t.range = R("B2:D10");
    for (std::size_t i = 0; i < names.size(); ++i) {
      t.columns.push_back(column(names[i]));
      wb.sheet_mut(0)->set_value(1, static_cast<std::uint32_t>(1 + i), Value::text(names[i]));
    }
    wb.sheet_mut(0)->tables = {t};
    return open(std::move(wb));
  };
  auto names = [](const Session& s) {
    std::vector<std::string> out;
    for (const auto& c : sheet_of(s).tables.at(0).columns) out.push_back(c.name);
    return out;
  };
  auto s = with_table({"Region", "Sales", "Cost"});
  ok(*s, "home.insertColumns", {{"cols", "C"}});
  EXPECT_EQ(sheet_of(*s).tables[0].range, R("B2:E10"));
  // The new column is named on from the table's width, and its header
  // cell shows that name, so the header synchronisation keeps it.
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Region", "Column4", "Sales", "Cost"}));
  EXPECT_EQ(at(*s, "C2"), Value::text("Column4"));
  // Cells shifted right across the table's whole height add a column alike.
  auto s2 = with_table({"Region", "Sales", "Column4"});
  // Rows 1 to 20 contain the table's rows 2 to 10, so the shift works like two inserted columns.
  // Numbering would start at 4, the old width plus one, but Column4 is taken, and the new names
  // are Column5 and Column6.
  ok(*s2, "home.insertCells", {{"range", "C1:D20"}, {"shift", "right"}});
  EXPECT_EQ(sheet_of(*s2).tables[0].range, R("B2:F10"));
  EXPECT_EQ(names(*s2), (std::vector<std::string>{"Region", "Column5", "Column6", "Sales", "Column4"}));
  EXPECT_EQ(at(*s2, "D2"), Value::text("Column6"));
  auto s3 = with_table({"Region", "Sales", "Cost"});
  // An insertion at the table's first column stands before the table: it moves by one column and
  // gains none.
  ok(*s3, "home.insertColumns", {{"cols", "B"}});
  EXPECT_EQ(sheet_of(*s3).tables[0].range, R("C2:E10"));
  ok(*s3, "home.deleteColumns", {{"cols", "D:E"}});
  EXPECT_EQ(names(*s3), std::vector<std::string>{"Region"});
  // The table has shrunk to column C alone. That column lies within A:D, so nothing is left and
  // the table itself goes.
  ok(*s3, "home.deleteColumns", {{"cols", "A:D"}});
  EXPECT_TRUE(sheet_of(*s3).tables.empty());
}

TEST(LineFeatures, AnchorsPicturesSparklinesAndPivots) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  features::Image pic;
  pic.id = 1;
  pic.anchor.cell = C("B3");
  pic.anchor.height = 160;  // down to row 11 (index 10) at 20 px a row
  sh.images = {pic};
  features::Chart chart;
  chart.id = 2;
  chart.anchor.cell = C("A8");
  chart.anchor.mode = features::AnchorMode::MoveOnly;
  chart.anchor.height = 40;
  // Same cell and size as the first chart. The two differ in id and anchor mode, so a difference
  // in their later positions comes from the mode.
  features::Chart still = chart;
  still.id = 3;
  still.anchor.mode = features::AnchorMode::Absolute;
  sh.charts = {chart, still};
  sh.sparklines = {sparkline(C("E7"), "A1:A5"), sparkline(C("E20"), "A1:A5")};
  features::PivotTable pivot;
  pivot.anchor = C("H9");
  sh.pivots = {pivot};
  sh.set_picture(19, 1, quarn_model::PictureRef::make(quarn_model::CellPicture{{1}, "image/png", ""}));
  auto s = open(std::move(wb));

  ok(*s, "home.insertRows", {{"rows", "6:8"}});
  const Sheet& grown = sheet_of(*s);
  EXPECT_EQ(grown.images[0].anchor.cell, C("B3"));
  // The picture starts at row 3 and reaches across the insertion at row 6, so it grows by the
  // three new rows: 160 + 3 * 20 = 220. The first chart starts below the insertion and moves
  // without changing its height.
  EXPECT_FLOAT_EQ(grown.images[0].anchor.height, 220.0f);
  EXPECT_EQ(grown.charts[0].anchor.cell, C("A11"));
  EXPECT_FLOAT_EQ(grown.charts[0].anchor.height, 40.0f);
  EXPECT_EQ(grown.charts[1].anchor.cell, C("A8"));
  EXPECT_EQ(grown.sparklines[1].cell, C("E23"));
  EXPECT_NE(grown.picture(22, 1), nullptr);

  ok(*s, "home.deleteRows", {{"rows", "6:16"}});
  const Sheet& cut = sheet_of(*s);
  EXPECT_EQ(cut.images[0].anchor.cell, C("B3"));
  // Its corner's row went: the corner comes up to the anchor's row.
  EXPECT_FLOAT_EQ(cut.images[0].anchor.height, 0.0f);
  EXPECT_EQ(cut.charts[0].anchor.cell, C("A6"));        // its row went: the first line after the deletion
  // The insertion had moved the sparklines to E10 and E23. The first falls within the deleted rows
  // 6 to 16, and the other survives.
  ASSERT_EQ(cut.sparklines.size(), 1u);
  // The pivot had moved to H12, also inside the deletion. Unlike the sparkline it is kept and
  // comes to the first row after the deleted ones.
  EXPECT_EQ(cut.pivots[0].anchor, C("H6"));
}

TEST(LineFeatures, TableColumnNamesOfAnInsertion) {
  struct Case {
    std::vector<std::string> before;
    // The column position is a zero-based sheet column, not a position within the table. The table
    // covers indexes 1 to 3.
    std::uint32_t at, count;
    bool inserting;
    std::vector<std::string> after;
  };
  // Position 2 lies between Region and Sales. Positions 1 and 4 are the table's left edge and the
  // column after it, and add nothing. A name counts as taken regardless of case, so "column4"
  // leads to Column5. The last case passes the largest 32-bit count and must simply empty the
  // list.
  const Case cases[] = {
      {{"Region", "Sales", "Cost"}, 2, 1, true, {"Region", "Column4", "Sales", "Cost"}},
      {{"Region", "Sales", "column4"}, 3, 1, true, {"Region", "Sales", "Column5", "column4"}},
      {{"Region", "Sales", "Cost"}, 2, 2, true, {"Region", "Column4", "Column5", "Sales", "Cost"}},
      {{"Region", "Sales", "Cost"}, 1, 1, true, {"Region", "Sales", "Cost"}},
      {{"Region", "Sales", "Cost"}, 4, 1, true, {"Region", "Sales", "Cost"}},
      {{"Region", "Sales", "Cost"}, 2, 2, false, {"Region"}},
      {{"Region", "Sales", "Cost"}, 0, 3, false, {"Cost"}},
      {{"Region", "Sales", "Cost"}, 0, 4294967295u, false, {}},
  };
  for (const Case& c : cases) {
    features::Table t;
    t.range = R("B2:D10");
    for (const auto& n : c.before) t.columns.push_back(column(n));
    // Called directly and without a session, so the cases test the column list apart from the
    // sheet and its header cells.
    structure::shift_table_columns(t, c.at, c.count, c.inserting);
    std::vector<std::string> got;
    for (const auto& col : t.columns) got.push_back(col.name);
    EXPECT_EQ(got, c.after) << c.at << " " << c.count;
  }
}

// ---- moving columns ----

TEST(MoveColumns, BlockLandsWithEverythingOnIt) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  put(wb, "B1", 1);
  put(wb, "C1", 2);
  put(wb, "F1", 6);
  put_formula(wb, "A3", "SUM(B1:C1)+F1");
  sh.cols.edit(2)->size = 120;
  sh.set_picture(4, 2, quarn_model::PictureRef::make(quarn_model::CellPicture{{1}, "image/png", ""}));
  features::Chart absolute;
  absolute.id = 1;
  absolute.anchor.cell = C("B10");
  absolute.anchor.mode = features::AnchorMode::Absolute;
  features::Chart moving = absolute;
  moving.id = 2;
  moving.anchor.mode = features::AnchorMode::MoveOnly;
  sh.charts = {absolute, moving};
  // A slicer over the block moves with it as the charts do.
  features::Slicer slicer;
  slicer.id = 3;
  slicer.anchor.cell = C("C12");
  slicer.anchor.mode = features::AnchorMode::MoveOnly;
  sh.slicers = {slicer};
  // The array formula covers two cells and is stored in the first, so its range has to move
  // together with the block.
  Formula arr = Formula::make("{1,2}");
  arr.array = R("B7:C7");
  sh.set_cell(6, 1, Cell::with_formula(arr));
  auto s = open(std::move(wb));
  ok(*s, "selection.set", {{"range", "A4"}});

  // The target position is counted in the layout before the move: 5 is the gap in front of F. With
  // B and C taken out, D and E close up to the left, and the block lands at D:E. The result names
  // the columns where the block now stands.
  EXPECT_EQ(ok(*s, "sheet.moveColumns", {{"cols", "B:C"}, {"before", 5}}), (Json{{"cols", "D:E"}}));
  EXPECT_EQ(at(*s, "D1"), Value::number(1));
  EXPECT_EQ(at(*s, "E1"), Value::number(2));
  EXPECT_EQ(at(*s, "F1"), Value::number(6));
  // The references follow the moved cells. F lies outside the stretch between source and target
  // and keeps its place, so the sum is still 1 + 2 + 6 = 9.
  EXPECT_EQ(formula_at(*s, "A3"), "SUM(D1:E1)+F1");
  EXPECT_EQ(at(*s, "A3"), Value::number(9));
  const Sheet& out = sheet_of(*s);
  EXPECT_EQ(out.cols.get(4).size, 120.0f);
  // The width went with the block from index 2 to 4, and the column that moved into its old place
  // had no entry of its own.
  EXPECT_EQ(out.cols.find(2), nullptr);
  EXPECT_NE(out.picture(4, 4), nullptr);
  EXPECT_EQ(out.charts[0].anchor.cell, C("B10"));
  EXPECT_EQ(out.charts[1].anchor.cell, C("D10"));
  EXPECT_EQ(out.slicers[0].anchor.cell, C("E12"));
  EXPECT_EQ(out.cell(6, 3)->formula->array, R("D7:E7"));
  const Selection& sel = s->active_doc()->selection;
  EXPECT_EQ(sel.text(), "D:E");
  // The moved columns become the selection. The active cell goes to their first column and keeps
  // its row 4 from the earlier selection A4.
  EXPECT_EQ(sel.active, C("D4"));

  // A move to the left: the values 2 and 6 from E and F arrive in B and C, and the columns between
  // are pushed right.
  EXPECT_EQ(ok(*s, "sheet.moveColumns", {{"cols", "E:F"}, {"before", 1}}), (Json{{"cols", "B:C"}}));
  EXPECT_EQ(at(*s, "B1"), Value::number(2));
  EXPECT_EQ(at(*s, "C1"), Value::number(6));
}

TEST(MoveColumns, NothingMovesAndRefusals) {
  Workbook wb;
  put(wb, "B1", 1);
  auto s = open(wb);
  const auto version = s->active_doc()->workbook;
  // For the block B:C these are the gaps in front of it, inside it and directly behind it, so the
  // order of the columns stays the same. The command still succeeds and names the block.
  for (int before : {1, 2, 3})
    EXPECT_EQ(ok(*s, "sheet.moveColumns", {{"cols", "B:C"}, {"before", before}}), (Json{{"cols", "B:C"}}));
  // A move without effect must not leave a changed workbook behind.
  EXPECT_EQ(s->active_doc()->workbook, version);
  struct Case {
    Json params;
    const char* text;
  };
  const Case cases[] = {
      {{{"cols", "B"}, {"before", 3.0}}, "invalid parameters for `sheet.moveColumns`: missing `before`"},
      {{{"cols", "B"}, {"before", "3"}}, "invalid parameters for `sheet.moveColumns`: missing `before`"},
      {{{"cols", "B"}, {"before", -1}}, "invalid parameters for `sheet.moveColumns`: missing `before`"},
      {{{"cols", "XFD"}, {"count", 2}, {"before", 0}},
       "invalid parameters for `sheet.moveColumns`: source columns are outside the worksheet"},
      {{{"cols", "B"}, {"before", 16384}},
       "invalid parameters for `sheet.moveColumns`: destination columns are outside the worksheet"},
      {{{"cols", "XFB:XFC"}, {"before", 0}},
       "invalid parameters for `sheet.moveColumns`: the move is too close to the worksheet boundary"},
      {{{"cols", "1q"}, {"before", 0}}, "invalid parameters for `cols`: not a range: 1q"},
  };
  // The position has to be a non-negative integer: 3.0, the text "3" and -1 are reported as if it
  // were missing. Position 16384 is one past the last column index.
  for (const Case& c : cases) EXPECT_EQ(fail(*s, "sheet.moveColumns", c.params).to_string(), c.text) << c.params.dump();
  // The closest block that still passes. It ends at index 16381, and pushed right by its own width
  // of two it would end at 16383, the last column. XFB:XFC above would need index 16384.
  ok(*s, "sheet.moveColumns", {{"cols", "XFA:XFB"}, {"before", 0}});

  put(wb, "XFD1", 1);
  auto full = open(wb);
  // The last column is occupied. The move is refused because of the shift, although C and its
  // target both lie far to the left of XFD.
  EXPECT_EQ(fail(*full, "sheet.moveColumns", {{"cols", "C"}, {"before", 0}}).to_string(),
            "To prevent possible loss of data, columns cannot be shifted off of the worksheet.");
  features::SheetProtection p;
  p.insert_columns = true;
  wb.sheet_mut(0)->protection = p;
  // Empties the last column again, so that the refusal below comes from the protection and not
  // from the data loss check.
  wb.sheet_mut(0)->remove_cell(0, 16383);
  auto guarded = open(wb);
  // Permission to insert columns is not enough on its own for a move on a protected sheet.
  EXPECT_EQ(fail(*guarded, "sheet.moveColumns", {{"cols", "C"}, {"before", 0}}).to_string(),
            "The cell or chart you're trying to change is on a protected sheet.");
}

}  // namespace
}  // namespace sheet_lines_test
}  // namespace quarn_engine::testing
