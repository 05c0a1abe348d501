// Data ranges and sorting: what a data command works on, the header guess,
// column parameters, the order of values, keys and their refusals, and what
// travels with the sorted rows.

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/cmd/data/range.h"
#include "engine/cmd/data/sort.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/features/comment.h"
#include "model/features/picture.h"
#include "model/features/protection.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace data_sort_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Sheet;
namespace features = quarn_model::features;
namespace data = cmd::data;

// Dereferences the parse result unchecked, so the argument must be a valid A1 literal; the row and
// col it gives count from zero, so C("A2") has row 1.
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }

// The reference points into the workbook the document holds at the time of the call. Fetch it
// again after a command or an undo instead of keeping an older one.
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }
Value at(const Session& s, std::string_view a1, std::size_t i = 0) { return sheet_of(s, i).value(C(a1).row, C(a1).col); }
void put(Workbook& wb, std::string_view a1, Value v, std::size_t i = 0) {
  wb.sheet_mut(i)->set_value(C(a1).row, C(a1).col, std::move(v));
}
// Column A from row 1 down.
std::vector<Value> column_a(const Session& s, std::uint32_t n) {
  std::vector<Value> out;
  // A blank row contributes an empty Value, so the result has exactly n entries and can be
  // compared whole, gaps included.
  for (std::uint32_t r = 0; r < n; ++r) out.push_back(sheet_of(s).value(r, 0));
  return out;
}

// Calls data_target directly, first with explicit parameters and then with an empty object, where
// only the session's selection and the sheet's content decide the range. The selection is set
// afresh before each of those calls.
TEST(DataRange, TargetsAndTheirRefusals) {
  // A new workbook already has one sheet, which the refusal case below addresses as Sheet1; the
  // pushed Sheet2 therefore gets index 1.
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  // Fills A1:D5 and leaves column E empty. That gap is what ends the current region at D in the
  // last check.
  for (std::uint32_t r = 0; r < 5; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) wb.sheet_mut(0)->set_value(r, c, Value::number(r + c));
  features::Table t;
  t.name = "T";
  t.range = R("F1:H11");
  // With a totals row, the last row of F1:H11 is not data, so the target found through the table
  // ends at row 10.
  t.totals_row = true;
  wb.sheet_mut(0)->tables = {t};
  // The text in F1 stretches the used range to column F, which is where the block B2:Z3 gets cut.
  wb.sheet_mut(0)->set_value(0, 5, Value::text("x"));
  auto s = open(std::move(wb));
  auto target = [&](Json p) { return data::data_target(*s, p, "data.removeDuplicates"); };

  auto other = target({{"range", "Sheet2!A1:C3"}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->first, 1u);
  EXPECT_EQ(other->second, R("A1:C3"));
  // Naming a sheet without a range is refused even though the sheet exists, because the fallback
  // to the selection has meaning only for the active sheet.
  EXPECT_EQ(target({{"sheet", "Sheet2"}}).error().to_string(),
            "invalid parameters for `data.removeDuplicates`: missing `range`: the selection is on the active sheet");
  // The sheet parameter and the sheet prefix of the range must agree; neither silently wins over
  // the other.
  EXPECT_EQ(target({{"sheet", "Sheet1"}, {"range", "Sheet2!A1:C3"}}).error().to_string(),
            "invalid parameters for `range`: `Sheet2!A1:C3` for `range` names a sheet other than the one this command "
            "works on");

  // Without a range: the table under the active cell less its totals row, a
  // selected block cut to the used range, else the current region.
  s->active_doc()->selection = Selection::at(3, 6);
  EXPECT_EQ(target(Json::object())->second, R("F1:H10"));
  s->active_doc()->selection = Selection::range(R("B2:Z3"));
  EXPECT_EQ(target(Json::object())->second, R("B2:F3"));
  // A block entirely outside the used range has nothing to be cut to and comes back as selected,
  // not empty and not as an error.
  s->active_doc()->selection = Selection::range(R("M20:N21"));
  EXPECT_EQ(target(Json::object())->second, R("M20:N21"));
  // A single cell is not taken as a block: B2 grows to the filled region around it, A1:D5.
  s->active_doc()->selection = Selection::at(1, 1);
  EXPECT_EQ(target(Json::object())->second, R("A1:D5"));
}

// The header guess compares the first row with what lies below it, by kind of value and by format.
// The second half covers how a column parameter turns into a zero-based column index.
TEST(DataRange, HeaderGuessAndColumnParameters) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::text("Name"));
  sh.set_value(1, 0, Value::text("ann"));
  sh.set_value(0, 1, Value::text("Qty"));
  sh.set_value(1, 1, Value::number(3));
  // A6:A7 holds text over text, the same pattern that is refused for A1:A2, so the bold set later
  // is the one thing that can turn the guess to true.
  sh.set_value(5, 0, Value::text("a"));
  sh.set_value(6, 0, Value::text("b"));
  // Column B decides here: text over a number looks like a heading. Column A alone, text over
  // text, does not, as the next check shows.
  EXPECT_TRUE(data::guess_header(wb, sh, R("A1:B2")));
  EXPECT_FALSE(data::guess_header(wb, sh, R("A1:A2")));
  // A single row has nothing below it to be compared with, so it is never guessed to be a header.
  EXPECT_FALSE(data::guess_header(wb, sh, R("A1:B1")));
  quarn_model::style::Style bold;
  bold.font.bold = true;
  sh.set_style(5, 0, wb.styles.intern(bold));
  EXPECT_TRUE(data::guess_header(wb, sh, R("A6:A7")));

  // col is the expected zero-based column; nullopt means the parameter is not usable as a column.
  struct Case {
    Json value;
    std::optional<std::uint32_t> col;
  };
  // Letters name a sheet column, whatever the range, while a number is an offset from the first
  // column passed as the second argument, here 1: 0 gives 1 and 3 gives 4. AB is 1*26+2-1 = 27.
  // XFD, index 16383, is the last column, so XFE is refused. Dollar signs and letter case don't
  // matter, but a row number, a negative, a fraction or a logical does not pass.
  const Case cases[] = {{"C", 2},       {"$c", 2},        {"$$C", 2},        {"AB", 27},     {0, 1},
                        {3, 4},         {"XFD", 16383},   {"XFE", std::nullopt}, {"ABCD", std::nullopt},
                        {"A1", std::nullopt}, {"", std::nullopt}, {-1, std::nullopt}, {1.5, std::nullopt},
                        {true, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(data::col_param(&c.value, 1), c.col) << c.value.dump();
  // A null pointer stands for an absent parameter and gives nullopt, so callers can pass the
  // result of a failed lookup on.
  EXPECT_EQ(data::col_param(nullptr, 1), std::nullopt);
}

// One column with each kind of value out of order, shared by the ascending and descending checks
// so both start from the same input.
Workbook mixed_column() {
  Workbook wb;
  const Value vals[] = {Value::number(10), Value::text("b"), Value::boolean(true), Value::error(CellError::NA),
                        Value(),           Value::number(2), Value::text("A")};
  // The empty value is not written, so A5 is a cell that was never set.
  for (std::uint32_t r = 0; r < 7; ++r)
    if (!vals[r].is_empty()) wb.sheet_mut(0)->set_value(r, 0, vals[r]);
  return wb;
}

TEST(Sort, OrderOfValuesBothWays) {
  // Ascending runs numbers, texts, logicals, errors, blanks. A precedes b although it comes last
  // in the input, and the returned range starts at A1 because a number on top is not taken for a
  // header.
  auto s = open(mixed_column());
  EXPECT_EQ(ok(*s, "data.sortAscending", {{"range", "A1:A7"}}), (Json{{"sorted", "A1:A7"}}));
  EXPECT_EQ(column_a(*s, 7), (std::vector<Value>{Value::number(2), Value::number(10), Value::text("A"),
                                                 Value::text("b"), Value::boolean(true), Value::error(CellError::NA),
                                                 Value()}));
  // Descending reverses the kinds as well as the values within them, except that the blank stays
  // at the end. A plain reversal of the ascending result would put it first.
  auto d = open(mixed_column());
  ok(*d, "data.sortDescending", {{"range", "A1:A7"}});
  EXPECT_EQ(column_a(*d, 7), (std::vector<Value>{Value::error(CellError::NA), Value::boolean(true), Value::text("b"),
                                                 Value::text("A"), Value::number(10), Value::number(2), Value()}));
}

TEST(Sort, CaseCustomListsAndStability) {
  // Opens a session whose column A holds the given texts, one to a row. Each case gets a session
  // of its own, so an earlier sort can't influence the order of ties in a later one.
  auto texts = [](std::vector<std::string> v) {
    Workbook wb;
    for (std::uint32_t r = 0; r < v.size(); ++r) wb.sheet_mut(0)->set_value(r, 0, Value::text(v[r]));
    wb.sheet_mut(0)->set_value(0, 1, Value::number(1));  // a second column so no header is guessed
    return open(std::move(wb));
  };
  // Reads the texts back through as_text, so it suits only columns that hold nothing but text.
  auto strings = [&](const Session& s, std::uint32_t n) {
    std::vector<std::string> out;
    for (const Value& v : column_a(s, n)) out.emplace_back(v.as_text());
    return out;
  };
  // With matchCase, texts equal but for case are no longer ties: the lower-case one goes first,
  // giving a, A, b, B from an input that has the capitals first.
  auto s = texts({"B", "b", "A", "a"});
  ok(*s, "data.sort", {{"range", "A1:A4"}, {"header", false}, {"matchCase", true}, {"keys", {{{"column", "A"}}}}});
  EXPECT_EQ(strings(*s, 4), (std::vector<std::string>{"a", "A", "b", "B"}));
  // Without matchCase, A and a tie and keep their input order, so the capitals stay in front. The
  // key column is given as the number 0 here, an offset into the range, and means the same as A.
  auto plain = texts({"B", "b", "A", "a"});
  ok(*plain, "data.sort", {{"range", "A1:A4"}, {"header", false}, {"keys", {{{"column", 0}}}}});
  EXPECT_EQ(strings(*plain, 4), (std::vector<std::string>{"A", "a", "B", "b"}));
  // List entries match without regard to case, so low takes the place of Low; x is not in the list
  // and goes after all listed texts.
  auto custom = texts({"low", "High", "x", "Medium"});
  ok(*custom, "data.sort",
     {{"range", "A1:A4"}, {"header", false}, {"keys", {{{"column", "A"}, {"customList", {"High", "Medium", "Low"}}}}}});
  EXPECT_EQ(strings(*custom, 4), (std::vector<std::string>{"High", "Medium", "low", "x"}));
  // The first letter that differs in case decides, lower before upper: a against A in the first
  // pair, the second letter p against P in the next.
  EXPECT_EQ(data::sort::case_order("apple", "Apple"), std::weak_ordering::less);
  EXPECT_EQ(data::sort::case_order("Apple", "APPLE"), std::weak_ordering::less);
}

TEST(Sort, KeysHeadersAndRefusals) {
  Workbook wb;
  // Column A becomes 5,4,3,2,1 and column Z 0,1,0,1,0. Sorting by Z groups rows 1, 3, 5 before
  // rows 2, 4, and stability keeps 5,3,1 and 4,2 in their input order.
  for (std::uint32_t r = 0; r < 5; ++r) {
    put(wb, "A" + std::to_string(r + 1), Value::number(5 - r));
    put(wb, "Z" + std::to_string(r + 1), Value::number(r % 2));
  }
  auto s = open(std::move(wb));
  // A key outside the block decides the order; only the block moves.
  ok(*s, "data.sort", {{"range", "A1:C5"}, {"header", false}, {"keys", {{{"column", "Z"}}}}});
  EXPECT_EQ(column_a(*s, 5), (std::vector<Value>{Value::number(5), Value::number(3), Value::number(1),
                                                 Value::number(4), Value::number(2)}));
  EXPECT_EQ(at(*s, "Z1"), Value::number(0));
  // This continues from the order left by the previous sort. The header row keeps its 5 in A1, the
  // rest 3,1,4,2 is sorted, and the reply names only the rows that were sorted.
  EXPECT_EQ(ok(*s, "data.sort", {{"range", "A1:C5"}, {"header", true}, {"keys", {{{"column", "A"}}}}}),
            (Json{{"sorted", "A2:C5"}}));
  EXPECT_EQ(at(*s, "A1"), Value::number(5));
  EXPECT_EQ(at(*s, "A2"), Value::number(1));

  Json many = Json::array();
  // 65 usable keys, one over the limit of 64.
  for (int i = 0; i < 65; ++i) many.push_back({{"column", "A"}});
  EXPECT_EQ(fail(*s, "data.sort", {{"range", "A1:C5"}, {"keys", many}}).to_string(),
            "invalid parameters for `data.sort`: too many sort levels (64 max)");
  // A1 is not a usable column, so this key is dropped and 64 remain. The sort then succeeds, which
  // shows that the limit applies after unusable keys are gone.
  many[0] = {{"column", "A1"}};
  ok(*s, "data.sort", {{"range", "A1:C5"}, {"keys", many}});
  // In the columns orientation a key names its row by the number shown on the sheet, counted from
  // 1, unlike a numeric column key, where 0 is the first column of the range.
  EXPECT_EQ(fail(*s, "data.sort", {{"range", "A1:C5"}, {"orientation", "columns"}, {"keys", {{{"row", 0}}}}})
                .to_string(),
            "invalid parameters for `data.sort`: sort key row must be 1 or greater");
  // The whole grid, 1048576 rows by 16384 columns, is refused by its size before anything is
  // sorted.
  EXPECT_EQ(fail(*s, "data.sort", {{"range", "A1:XFD1048576"}, {"keys", {{{"column", "A"}}}}}).to_string(),
            "invalid parameters for `data.sort`: range too large");

  // No usable key: a dialog request and nothing else.
  const auto before = s->active_doc()->workbook;
  auto r = s->execute("data.sort", {{"range", "A1:C5"}, {"header", true}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(s->active_doc()->workbook, before);
  // Exactly one request also proves that the earlier sorts and refusals in this session queued
  // none.
  ASSERT_EQ(s->ui_requests.size(), 1u);
  const auto& dialog = std::get<session::UiDialog>(s->ui_requests[0]);
  EXPECT_EQ(dialog.kind, "sort");
  // The dialog receives the resolved range and the header choice, so it can start from what the
  // caller asked for.
  EXPECT_EQ(dialog.params, (Json{{"range", "A1:C5"}, {"header", true}}));
}

// Two sessions, one refusal each. The messages are compared whole, so rewording either one means
// changing this test too.
TEST(Sort, ProtectionAndMergesRefuseWithNothingChanged) {
  Workbook wb;
  // The values run 4,3,2,1, so a sort that slipped through would visibly change the sheet.
  for (std::uint32_t r = 0; r < 4; ++r) put(wb, "A" + std::to_string(r + 1), Value::number(4 - r));
  // B2:C2 lies inside the sorted block while the rows around it have no merge, so the rows could
  // not be exchanged without tearing it.
  wb.sheet_mut(0)->merges = {R("B2:C2")};
  auto s = open(std::move(wb));
  const auto before = s->active_doc()->workbook;
  const std::size_t history = s->active_doc()->undo.size();
  EXPECT_EQ(fail(*s, "data.sortAscending", {{"range", "A1:C4"}}).to_string(),
            "To do this, all the merged cells need to be the same size.");
  // A copy of the workbook, so the edits that follow leave the first session and its saved state
  // alone.
  Workbook locked = *before;
  // The merge has to go, or the refusal could come from it instead of from the protection.
  locked.sheet_mut(0)->merges.clear();
  // A default SheetProtection is enough: sorting is not permitted unless it is explicitly allowed.
  locked.sheet_mut(0)->protection = features::SheetProtection{};
  auto p = open(std::move(locked));
  EXPECT_EQ(fail(*p, "data.sortAscending", {{"range", "A1:A4"}}).to_string(),
            "Sorting isn't allowed on this protected sheet (Review \u203a Unprotect Sheet).");
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(s->active_doc()->undo.size(), history);
}

// Uses one block with a header, formulas, a comment, a row height and a hidden row to separate
// what belongs to a row's content and moves with it from what belongs to its position and stays.
TEST(Sort, WhatTravelsWithTheRows) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  for (std::uint32_t r = 1; r <= 5; ++r) {
    sh.set_value(r, 0, Value::number(6 - r));  // A2:A6 = 5,4,3,2,1
    // Each formula mixes a relative reference to its own row with the fixed $A$2. After the move
    // the relative part must name the new row, while $A$2 must stay as written, although the value
    // in A2 has changed.
    sh.set_cell(r, 1, Cell::with_formula(Formula::make("A" + std::to_string(r + 1) + "*2+$A$2")));
  }
  sh.set_value(0, 0, Value::text("n"));
  sh.set_value(0, 1, Value::text("f"));
  // A10 lies outside the sorted block but points into it. References from outside are not
  // redirected to where the old value went.
  sh.set_cell(9, 0, Cell::with_formula(Formula::make("A2")));
  features::Comment note;
  note.text = "on the 4";
  // Row 3 holds the 4. In ascending order the 4 lands on row 5, so the comment is expected at C5.
  sh.comments[C("C3")] = note;
  {
    // The inner block ends the life of the row handle before the next row is edited.
    auto row2 = sh.rows.edit(1);  // row 2 holds the 5
    row2->size = 40;
    row2->custom = true;
  }
  sh.rows.edit(5)->hidden = true;  // row 6 stays hidden
  auto s = open(std::move(wb));
  // No header parameter is given: text over numbers in columns A and B makes the guess keep row 1
  // in place.
  ok(*s, "data.sortAscending", {{"range", "A1:C6"}});
  EXPECT_EQ(column_a(*s, 6), (std::vector<Value>{Value::text("n"), Value::number(1), Value::number(2),
                                                 Value::number(3), Value::number(4), Value::number(5)}));
  const Sheet& out = sheet_of(*s);
  // The formula of the 5 (once on row 2) now on row 6, re-anchored.
  EXPECT_EQ(out.cell(5, 1)->formula->text_at({5, 1}), "A6*2+$A$2");
  EXPECT_EQ(out.cell(9, 0)->formula->text_at({9, 0}), "A2");  // outside the block: unchanged
  EXPECT_TRUE(out.comments.contains(C("C5")));
  EXPECT_FALSE(out.comments.contains(C("C3")));
  // Row 2's height went with its 5 to row 6, which stays hidden.
  EXPECT_EQ(out.rows.get(5).size, 40.0f);
  // Row 2 now holds the 1, which came from row 6 and brought no height of its own, so the default
  // applies.
  EXPECT_FLOAT_EQ(out.row_height(1), out.default_row_height);
  EXPECT_TRUE(out.rows.get(5).hidden);

  // One undo step restores everything.
  ok(*s, "edit.undo");
  EXPECT_EQ(at(*s, "A2"), Value::number(5));
  EXPECT_TRUE(sheet_of(*s).comments.contains(C("C3")));
}


TEST(Sort, ColumnsColoursAndPictures) {
  // By columns with a header column: row 1 orders B..F, column A stays.
  Workbook wb;
  // The first entry is a placeholder, because column A gets the text key instead of a number.
  const double row1[] = {0, 5, 3, 4, 1, 2};
  for (std::uint32_t c = 0; c < 6; ++c) {
    wb.sheet_mut(0)->set_value(0, c, c == 0 ? Value::text("key") : Value::number(row1[c]));
    // Row 2 tags every column with its original position, 10 for B up to 50 for F, so the result
    // can be read as a permutation.
    wb.sheet_mut(0)->set_value(1, c, Value::number(c * 10));
  }
  auto s = open(std::move(wb));
  // Row 1 of B..F is 5,3,4,1,2. In ascending order that takes columns E, F, C, D, B, whose tags
  // are 40,50,20,30,10.
  EXPECT_EQ(ok(*s, "data.sort", {{"range", "A1:F2"}, {"orientation", "columns"}, {"header", true},
                                 {"keys", {{{"row", 1}}}}}),
            (Json{{"sorted", "B1:F2"}}));
  EXPECT_EQ(at(*s, "A1"), Value::text("key"));
  const char* order[] = {"B2", "C2", "D2", "E2", "F2"};
  const double want[] = {40, 50, 20, 30, 10};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(at(*s, order[i]), Value::number(want[i])) << order[i];

  // Fill colours rank by their RGB number; automatic comes last.
  Workbook colours;
  Sheet& sh = *colours.sheet_mut(0);
  // Interns a solid fill in this workbook's own style table; the id it returns has meaning only
  // for cells of that workbook.
  const auto filled = [&](std::uint32_t rgb) {
    quarn_model::style::Style st;
    st.fill.pattern = quarn_model::style::PatternType::Solid;
    st.fill.fg = quarn_model::style::Color::rgb(rgb);
    return colours.styles.intern(st);
  };
  sh.set_value(0, 0, Value::text("auto"));
  // Blue is 0x0000FF, 255 as a number, and ranks before red, 0xFF0000. The unfilled first row
  // sinks to the end, so both coloured rows move up by one.
  sh.set_cell(1, 0, Cell(Value::text("blue"), filled(0x0000FF)));
  sh.set_cell(2, 0, Cell(Value::text("red"), filled(0xFF0000)));
  // A picture over rows 2..3 that moves and sizes with its cells.
  features::Image img;
  img.anchor.cell = C("B2");
  // Tall enough to cover both coloured rows. They move together, so the picture can follow them
  // from B2 to B1.
  img.anchor.height = sh.row_height(1) + sh.row_height(2);
  img.anchor.width = 10;
  sh.images.push_back(img);
  // The same picture with an absolute anchor, as a control: its anchor must come out identical
  // although the rows under it moved.
  features::Image fixed = img;
  fixed.anchor.mode = features::AnchorMode::Absolute;
  sh.images.push_back(fixed);
  auto c = open(std::move(colours));
  ok(*c, "data.sort", {{"range", "A1:B3"}, {"header", false}, {"keys", {{{"column", "A"}, {"by", "cellColor"}}}}});
  EXPECT_EQ(column_a(*c, 3), (std::vector<Value>{Value::text("blue"), Value::text("red"), Value::text("auto")}));
  const Sheet& out = sheet_of(*c);
  EXPECT_EQ(out.images[0].anchor.cell, C("B1"));
  EXPECT_EQ(out.images[1].anchor, fixed.anchor);  // absolute: never moves
}

// Random columns of mixed values (numbers that tie within the tolerance,
// texts equal but for case, logicals, errors of several kinds, blanks)
// sorted by two keys come out in the order of a plain stable sort that
// compares the cells themselves.
TEST(Sort, RandomKeysMatchAPlainStableSort) {
  // The order of this list matters, because a round draws only from its first entries. The numbers
  // that tie stand at the front, so a small draw is nearly all ties, and the blank stands last, so
  // it appears only when the full list is in use.
  const Value pool[] = {Value::number(1),      Value::number(1 + 1e-15), Value::number(1.0000001), Value::number(-0.0),
                        Value::number(0),      Value::number(-3),        Value::text("b"),         Value::text("B"),
                        Value::text("a"),      Value::text("Ab"),        Value::text("aB"),        Value::text(""),
                        Value::text("\u00e9"), Value::text("\u00c9"),     Value::text("x"),         Value::boolean(true),
                        Value::boolean(false), Value::error(CellError::NA), Value::error(CellError::Div0), Value()};
  const std::vector<std::string> list = {"b", "A", "x"};
  struct Key {
    bool custom, descending;
  };
  // Index of the first list entry that equals the text but for ASCII case, or the list size for
  // anything else. All unlisted values thus tie behind the listed ones: B gives 0, a gives 1, a
  // number gives 3.
  const auto position = [&](const Value& v) {
    for (std::size_t i = 0; i < list.size() && v.is_text(); ++i)
      if (v.as_text().size() == list[i].size() && quarn_core::unicode::eq_ignore_ascii_case(v.as_text(), list[i]))
        return i;
    return list.size();
  };
  // The reference order for one key. A custom list replaces the normal order entirely, and
  // matchCase adds something only between two texts, where case_order breaks what compare leaves
  // equal.
  const auto compare = [&](const Key& key, bool match_case, const Value& a, const Value& b) {
    std::weak_ordering o = std::weak_ordering::equivalent;
    if (key.custom) {
      o = position(a) <=> position(b);
    } else if (match_case && a.is_text() && b.is_text()) {
      o = quarn_core::value::compare(a, b);
      if (o == 0) o = data::sort::case_order(a.as_text(), b.as_text());
    } else {
      o = quarn_core::value::sort_compare(a, b);
    }
    // Writing 0 <=> o swaps less and greater and leaves equivalent alone, so ties stay ties and
    // stability holds in a descending sort too.
    return key.descending && !a.is_empty() && !b.is_empty() ? 0 <=> o : o;
  };
  // The fixed seed repeats the same rounds on every run, so a failure can be reproduced.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 150; ++round) {
    const auto n = static_cast<std::uint32_t>(1 + rng() % 40);
    // Gives 2 to 20, the whole pool at most; at 2 the column holds only 1 and 1 + 1e-15, which
    // compare equal.
    const std::size_t spread = 2 + rng() % (std::size(pool) - 1);  // few values make many ties
    Workbook wb;
    std::vector<std::array<Value, 2>> cells(n);
    for (std::uint32_t r = 0; r < n; ++r) {
      for (std::uint32_t c = 0; c < 2; ++c) {
        cells[r][c] = pool[rng() % spread];
        if (!cells[r][c].is_empty()) wb.sheet_mut(0)->set_value(r, c, cells[r][c]);
      }
      // Column C records each row's original index and is inside the sorted range without being a
      // key. Reading it afterwards gives the permutation the command applied, including the order
      // of ties, which the key values alone could not show.
      wb.sheet_mut(0)->set_value(r, 2, Value::number(r));
    }
    const Key keys[] = {{rng() % 3 == 0, rng() % 2 == 0}, {rng() % 3 == 0, rng() % 2 == 0}};
    const bool match_case = rng() % 4 == 0;
    Json params{{"range", "A1:C" + std::to_string(n)}, {"header", false}, {"matchCase", match_case}};
    for (std::uint32_t c = 0; c < 2; ++c) {
      Json k{{"column", c}, {"order", keys[c].descending ? "desc" : "asc"}};
      if (keys[c].custom) k["customList"] = list;
      params["keys"].push_back(k);
    }
    // want[i] is the original row expected at position i. Starting from 0,1,2,... lets the stable
    // sort keep input order among full ties.
    std::vector<std::uint32_t> want(n);
    std::iota(want.begin(), want.end(), 0u);
    std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
      for (std::uint32_t c = 0; c < 2; ++c)
        if (const auto o = compare(keys[c], match_case, cells[a][c], cells[b][c]); o != 0) return o < 0;
      return false;
    });
    auto s = open(std::move(wb));
    ok(*s, "data.sort", params);
    std::vector<std::uint32_t> got;
    for (std::uint32_t r = 0; r < n; ++r) got.push_back(static_cast<std::uint32_t>(sheet_of(*s).value(r, 2).as_number()));
    ASSERT_EQ(got, want) << params.dump();
  }
}

// Thousands of rows sorted by up to four keys (values over many distinct
// numbers and texts, custom orders, fill colours with and without blanks,
// with and without case) come out in the order of a plain stable sort
// that compares the cells themselves.
TEST(Sort, ManyRowsAndKeysMatchAPlainStableSort) {
  std::mt19937 rng(20261217);
  // Gives 0 to n - 1, so n must not be zero.
  const auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  // Numbers apart from one another but for twins within the tolerance.
  std::vector<double> numbers = {0.0, -0.0, 1e300, -1e300, 5e-324};
  // Magnitudes run from 2^-30 to just under 2^50 with either sign. About one number in ten is
  // followed by a twin a factor of 1 + 1e-15 away, which makes ties between values that are not
  // bitwise equal.
  while (numbers.size() < 900) {
    const double x = (pick(2) ? -1.0 : 1.0) * std::ldexp(1.0 + pick(1u << 30) / double(1u << 30), int(pick(80)) - 30);
    numbers.push_back(x);
    if (pick(10) == 0) numbers.push_back(x * (1 + 1e-15));
  }
  std::vector<std::string> texts;
  const char* letters[] = {"a", "b", "A", "B", "z", "\u00e9", "\u00c9", "1", " "};
  for (int t = 0; t < 1500; ++t) {
    std::string x;
    // Zero to six letters, so empty texts occur, as do many pairs that differ only in case.
    for (std::uint32_t l = pick(7); l > 0; --l) x += letters[pick(std::size(letters))];
    texts.push_back(x);
  }
  const std::vector<std::string> list = {texts[0], texts[1], texts[2]};
  // Greater than any 24-bit RGB number, so plain integer comparison puts unfilled cells after
  // every colour.
  constexpr std::uint32_t kAuto = 0xFFFFFFFF;
  struct Key {
    std::string by;
    bool custom, descending;
  };
  for (int round = 0; round < 12; ++round) {
    const std::uint32_t n = 1000 + pick(3000), k = 1 + pick(4);
    // Case matters in rounds 3, 7 and 11; blanks are left out in rounds 0, 3, 6 and 9. Round 3
    // therefore combines matching case with a list that has no blanks.
    const bool match_case = round % 4 == 3, blanks = round % 3 != 0;
    std::vector<Key> keys;
    for (std::uint32_t c = 0; c < k; ++c)
      keys.push_back({pick(3) == 0 ? "cellColor" : "values", pick(4) == 0, pick(2) == 0});
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    // fills and fill_rgb run in parallel: the same index gives the style id put on a cell and the
    // colour the expected order compares.
    std::vector<quarn_model::style::StyleId> fills;
    std::vector<std::uint32_t> fill_rgb;
    for (int f = 0; f < 40; ++f) {
      quarn_model::style::Style st;
      st.fill.pattern = quarn_model::style::PatternType::Solid;
      fill_rgb.push_back(static_cast<std::uint32_t>(rng() & 0xFFFFFF));
      st.fill.fg = quarn_model::style::Color::rgb(fill_rgb.back());
      fills.push_back(wb.styles.intern(st));
    }
    // A second record of each key cell's value and colour, kept outside the workbook because the
    // workbook is moved into the session before the results are checked.
    std::vector<std::vector<Value>> cells(n, std::vector<Value>(k));
    std::vector<std::vector<std::uint32_t>> colour(n, std::vector<std::uint32_t>(k, kAuto));
    for (std::uint32_t r = 0; r < n; ++r) {
      for (std::uint32_t c = 0; c < k; ++c) {
        // Of 20 kinds, 0 is a blank, up to 9 a number, 10 to 17 a text, 18 a logical and 19 an
        // error. In rounds without blanks kind 0 falls through to the numbers.
        const std::uint32_t kind = pick(20);
        Value v = kind == 0 && blanks ? Value()
                  : kind < 10         ? Value::number(numbers[pick(static_cast<std::uint32_t>(numbers.size()))])
                  : kind < 18         ? Value::text(texts[pick(static_cast<std::uint32_t>(texts.size()))])
                  : kind == 18        ? Value::boolean(pick(2) == 0)
                                      : Value::error(pick(2) ? CellError::NA : CellError::Value);
        Cell cell(v);
        if (pick(3) != 0) {
          const std::uint32_t f = pick(static_cast<std::uint32_t>(fills.size()));
          cell.style = fills[f];
          colour[r][c] = fill_rgb[f];
        }
        // Written even when the value is empty, because a blank cell can still carry a fill that a
        // colour key has to see.
        sh.set_cell(r, c, std::move(cell));
        cells[r][c] = std::move(v);
      }
      // The column just after the k keys holds the original row number, so it sits at index k,
      // which differs from round to round.
      sh.set_value(r, k, Value::number(r));
    }
    const auto position = [&](const Value& v) {
      for (std::size_t i = 0; i < list.size() && v.is_text(); ++i)
        if (v.as_text().size() == list[i].size() && quarn_core::unicode::eq_ignore_ascii_case(v.as_text(), list[i]))
          return i;
      return list.size();
    };
    const auto compare = [&](std::uint32_t c, std::uint32_t a, std::uint32_t b) {
      const Key& key = keys[c];
      const Value &va = cells[a][c], &vb = cells[b][c];
      std::weak_ordering o = std::weak_ordering::equivalent;
      // A colour key is tested first, so a custom list on the same key has no effect on the
      // expected order.
      if (key.by == "cellColor") {
        o = colour[a][c] <=> colour[b][c];
      } else if (key.custom) {
        o = position(va) <=> position(vb);
      } else if (match_case && va.is_text() && vb.is_text()) {
        o = quarn_core::value::compare(va, vb);
        if (o == 0) o = data::sort::case_order(va.as_text(), vb.as_text());
      } else {
        o = quarn_core::value::sort_compare(va, vb);
      }
      return key.descending && !va.is_empty() && !vb.is_empty() ? 0 <=> o : o;
    };
    // The last column is k, not k - 1, so the row numbers move along with the keys.
    Json params{{"range", RangeRef{{0, 0}, {n - 1, k}}.a1()}, {"header", false}, {"matchCase", match_case}};
    for (std::uint32_t c = 0; c < k; ++c) {
      Json j{{"column", c}, {"order", keys[c].descending ? "desc" : "asc"}, {"by", keys[c].by}};
      // Sent even with a colour key, where the expected order ignores it; the command has to
      // ignore it as well.
      if (keys[c].custom) j["customList"] = list;
      params["keys"].push_back(j);
    }
    std::vector<std::uint32_t> want(n);
    std::iota(want.begin(), want.end(), 0u);
    std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
      for (std::uint32_t c = 0; c < k; ++c)
        if (const auto o = compare(c, a, b); o != 0) return o < 0;
      return false;
    });
    auto s = open(std::move(wb));
    ok(*s, "data.sort", params);
    std::vector<std::uint32_t> got;
    for (std::uint32_t r = 0; r < n; ++r) got.push_back(static_cast<std::uint32_t>(sheet_of(*s).value(r, k).as_number()));
    ASSERT_EQ(got, want) << "round " << round << " " << params["keys"].dump();
  }
}

// Lists of every kind of cell (numbers with ties, texts differing in case,
// logicals, errors and blanks in the two key columns; a formula reading
// its own row, formats and a row number beside them) sorted by both keys
// come out as a plain stable sort places them: each row whole, its
// formula moved to its new row, its formats with it; undo gives back the
// very cells of before. The longest list reads its keys on threads.
TEST(Sort, ListsOfEveryKindMatchAPlainSortAndUndo) {
  std::mt19937 rng(20261218);
  const auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const char* words[] = {"pear", "Pear", "apple", "APPLE", "fig", "\u00e9t\u00e9", "\u00c9t\u00e9", "", "10", "b2"};
  // Of 16 kinds, 2 are blank, 6 numbers, 5 texts, 2 logicals and 1 an error. spread sets how many
  // distinct values there are: with 6, numbers are the quarters 0 to 1.25, and every text gets the
  // suffix 0, because 6 / 8 + 1 is 1.
  const auto value = [&](std::uint32_t spread) {
    const std::uint32_t kind = pick(16);
    if (kind < 2) return Value();
    if (kind < 8) return Value::number(static_cast<double>(pick(spread)) / 4);
    if (kind < 13) return Value::text(std::string(words[pick(std::size(words))]) + std::to_string(pick(spread / 8 + 1)));
    if (kind < 15) return Value::boolean(pick(2) == 0);
    return Value::error(pick(2) == 0 ? CellError::NA : CellError::Div0);
  };
  // The longest list is read in two stretches of lines.
  for (const std::uint32_t n : {2000u + pick(3000), 3000u + pick(2000), 140'000u}) {
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    std::vector<std::array<Value, 2>> keys(n);
    std::vector<quarn_model::style::StyleId> style(n);
    for (std::uint32_t r = 0; r < n; ++r) {
      // The first key has a range that grows with n and still repeats, so the second key has ties
      // to settle. Its own few values leave full ties for stability to settle.
      keys[r] = {value(n / 4 + 2), value(6)};
      for (std::uint32_t c = 0; c < 2; ++c)
        if (!keys[r][c].is_empty()) sh.set_value(r, c, keys[r][c]);
      // B is relative and must name the row the formula lands on; $E$1 is absolute and lies
      // outside the sorted columns A to D, so it must stay.
      sh.set_cell(r, 2, Cell::with_formula(Formula::make("B" + std::to_string(r + 1) + "&$E$1")));
      quarn_model::style::Style st;
      st.font.bold = pick(2) == 0;
      style[r] = wb.styles.intern(st);
      // Column D carries the original row number together with that row's style, so a format that
      // got separated from its row is noticed.
      sh.set_cell(r, 3, Cell(Value::number(r), style[r]));
    }
    sh.set_value(0, 4, Value::text("!"));
    const Json params{{"range", RangeRef{{0, 0}, {n - 1, 3}}.a1()},
                      {"header", false},
                      {"keys", {{{"column", "A"}}, {{"column", "B"}, {"order", "desc"}}}}};
    std::vector<std::uint32_t> want(n);
    std::iota(want.begin(), want.end(), 0u);
    std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (const auto o = quarn_core::value::sort_compare(keys[a][0], keys[b][0]); o != 0) return o < 0;
      const Value &x = keys[a][1], &y = keys[b][1];
      const auto o = quarn_core::value::sort_compare(x, y);
      // Only two filled cells are reversed for the descending second key; a blank stays behind
      // them as in ascending order.
      return (x.is_empty() || y.is_empty() ? o : 0 <=> o) < 0;
    });
    auto s = open(std::move(wb));
    // A copy, not a reference, so it still shows the original cells after the sort and can be
    // compared with the state after undo.
    const quarn_model::CellStore before = sheet_of(*s).cells;
    ok(*s, "data.sort", params);
    const Sheet& got = sheet_of(*s);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t r = want[i];
      for (std::uint32_t c = 0; c < 2; ++c) ASSERT_TRUE(got.value(i, c).eq(keys[r][c])) << n << " row " << i;
      const Cell* f = got.cells.get(i, 2);
      ASSERT_TRUE(f && f->formula) << n << " row " << i;
      // text_at spells the formula as seen from the given cell, so a formula that moved without
      // being re-anchored would show another row here.
      ASSERT_EQ(f->formula->text_at({i, 2}), "B" + std::to_string(i + 1) + "&$E$1") << n << " row " << i;
      const Cell* d = got.cells.get(i, 3);
      ASSERT_TRUE(d && d->value.eq(Value::number(r)) && d->style == style[r]) << n << " row " << i;
    }
    ok(*s, "edit.undo");
    // Compares the whole cell store, so column E and the formulas and styles must be back as well,
    // not just the sorted values.
    EXPECT_TRUE(sheet_of(*s).cells.same_cells(before)) << n;
  }
}

}  // namespace
}  // namespace data_sort_test
}  // namespace quarn_engine::testing
