/*
 * Checks how formula trees change when cells, lines or sheets are inserted, deleted, moved or
 * renamed. Most tests parse a text, apply one edit and compare the printed result, so they lean on
 * the parser and printer as well. The others draw random edits and references from constant seeds
 * and hold a combined or shortcut path against the plain one: several spans against single ones,
 * and PlacedKeeps against adjusting each tree. The small helpers at the top turn A1 text into
 * trees, cells and ranges for the tests below.
 */
#include "formula/adjust.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "formula/parser.h"
#include "formula/printer.h"

namespace adjust_test {

namespace {

using namespace quarn_formula;
using adjust::Edit;
using quarn_core::CellRef;
using quarn_core::RangeRef;

// A text that does not parse is reported and gives an empty Expr, so the test goes on to its other
// cases.
Expr parsed(std::string_view text) {
  auto r = parser::parse(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : Expr();
}

// The result is dereferenced unchecked, here and in at(), so pass only valid A1 text.
RangeRef rng(std::string_view a1) { return *RangeRef::parse(a1); }
CellRef at(std::string_view a1) { return *CellRef::parse(a1); }

// By default the formula stands on the edited sheet, so references without a sheet name follow the
// edit.
std::string on_sheet(std::string_view text, const Edit& e, std::string_view formula_sheet = "S",
                     std::string_view edited = "S") {
  return print(adjust::adjust(parsed(text), formula_sheet, edited, e));
}

TEST(Adjust, WorkedExamples) {
  struct Case {
    Edit edit;
    const char* before;
    const char* after;
  };
  // The flag is true for columns and false for rows, and lines count from zero. Two rows go in
  // before row 5 here, so $D$5 becomes $D$7 and D4 stays.
  const Edit ins_rows = Edit::insert_lines(false, 4, 2);
  const Edit ins_cols = Edit::insert_lines(true, 4, 2);
  // Removes rows 5 to 7. B3:C9 loses three rows and becomes B3:C6, while B5:C7 lies wholly inside
  // and becomes #REF!.
  const Edit del_rows = Edit::delete_lines(false, 4, 3);
  const Edit del_top = Edit::delete_lines(false, 0, 2);
  const Edit del_cols = Edit::delete_lines(true, 2, 2);
  // The block moves 8 rows down and 5 columns right. A reference follows only when it lies wholly
  // inside, so C5:B4 does and B3:D7 does not.
  const Edit move = Edit::move_block(rng("B3:D6"), at("G11"));
  // Only the first two rows of the block fit above the grid's end: B4 lands on row 1048576, and B5
  // has nowhere to go.
  const Edit move_edge = Edit::move_block(rng("B3:D6"), at("G1048575"));
  // A block of full rows carries whole-row references with it, 4:5 to 12:13, but it also moves
  // three columns right, which pushes XFD4 off the grid.
  const Edit move_rows = Edit::move_block(rng("A3:XFD6"), at("D11"));
  const Edit move_cols = Edit::move_block(rng("B1:D1048576"), at("G6"));
  // Only columns C and D are pushed down, by the two rows of the range. C3:D9 lies within them and
  // grows to C3:D11; B5:D10 reaches outside and stays as written.
  const Edit ins_down = Edit::insert_cells(rng("C5:D6"), false);
  const Edit ins_right = Edit::insert_cells(rng("C5:D6"), true);
  const Edit del_up = Edit::delete_cells(rng("C5:D6"), false);
  const Edit del_left = Edit::delete_cells(rng("C5:D6"), true);
  // An area written bottom up is put in order when inserted lines change it, the "$" staying with
  // the corner: $B$7:C3 gives $B$3:C9. A block move keeps the written order, and an edit of zero
  // lines leaves B7:C3 alone. An area's end stops at the grid's last line while its start still
  // fits. The counts near 4294967295 check that a line plus a count does not wrap round in 32
  // bits.
  const Case cases[] = {
      {ins_rows, "D4", "D4"},
      {ins_rows, "$D$5", "$D$7"},
      {ins_rows, "D1048574", "D1048576"},
      {ins_rows, "D1048575", "#REF!"},
      {ins_rows, "B3:C7", "B3:C9"},
      {ins_rows, "B5:C7", "B7:C9"},
      {ins_rows, "B1:C4", "B1:C4"},
      {ins_rows, "$B$7:C3", "$B$3:C9"},
      {ins_rows, "B3:C1048576", "B3:C1048576"},
      {ins_rows, "B1048574:C1048576", "B1048576:C1048576"},
      {ins_rows, "B1048575:C1048576", "#REF!"},
      {ins_rows, "$4:6", "$4:8"},
      {ins_rows, "1048576:1048576", "#REF!"},
      {ins_rows, "D:F", "D:F"},
      {ins_cols, "F4", "H4"},
      {ins_cols, "XFD4", "#REF!"},
      {ins_cols, "C2:G4", "C2:I4"},
      {ins_cols, "E:$F", "G:$H"},
      {ins_cols, "XFA2:XFD4", "XFC2:XFD4"},
      {ins_cols, "XFC2:XFD4", "#REF!"},
      {ins_cols, "5:6", "5:6"},
      {del_rows, "D4", "D4"},
      {del_rows, "D5", "#REF!"},
      {del_rows, "D7", "#REF!"},
      {del_rows, "$D$8", "$D$5"},
      {del_rows, "B3:C9", "B3:C6"},
      {del_rows, "B5:C7", "#REF!"},
      {del_rows, "B6:C10", "B5:C7"},
      {del_rows, "B2:C6", "B2:C4"},
      {del_rows, "B8:C10", "B5:C7"},
      {del_rows, "$3:$6", "$3:$4"},
      {del_rows, "6:9", "5:6"},
      {del_rows, "A:A", "A:A"},
      {del_top, "B1:C2", "#REF!"},
      {del_top, "B2:C4", "B1:C2"},
      {del_cols, "E2", "C2"},
      {del_cols, "B2:F3", "B2:D3"},
      {del_cols, "B:C", "B:B"},
      {move, "$B$3", "$G$11"},
      {move, "D6", "I14"},
      {move, "C$4:$C5", "H$12:$H13"},
      {move, "C5:B4", "H13:G12"},
      {move, "D7", "D7"},
      {move, "B3:D7", "B3:D7"},
      {move, "A1:J10", "A1:J10"},
      {move, "H12", "#REF!"},             // overwritten by the block
      {move, "$G$11:I14", "#REF!"},
      {move, "H12:J12", "H12:J12"},       // reaches past what was overwritten
      {move, "C4+H12", "H12+#REF!"},
      {move_edge, "B4", "G1048576"},
      {move_edge, "B5", "#REF!"},
      {move_rows, "4:5", "12:13"},
      {move_rows, "XFD4", "#REF!"},
      {move_cols, "C:D", "H:I"},
      {ins_down, "C5", "C7"},
      {ins_down, "E9", "E9"},
      {ins_down, "B5:D10", "B5:D10"},
      {ins_down, "C3:D9", "C3:D11"},
      {ins_right, "J6", "L6"},
      {ins_right, "C5:J7", "C5:J7"},
      {del_up, "C5", "#REF!"},
      {del_up, "C6:D10", "C5:D8"},
      {del_up, "C3:D5", "C3:D4"},
      {del_left, "F5", "D5"},
      {del_left, "B5:J6", "B5:H6"},
      {Edit::delete_lines(false, 4, 1), "SUM(D5)", "SUM(#REF!)"},
      {Edit::delete_lines(false, 4, 1), "D5#+_xlfn._TRO_ALL(D5:D5)", "#REF!+#REF!"},
      {Edit::delete_lines(false, 4294967295u, 5), "D5", "D5"},
      {Edit::insert_lines(false, 0, 4294967295u), "D5:D6", "#REF!"},
      {Edit::insert_lines(false, 0, 0), "B7:C3", "B7:C3"},
      {Edit::delete_lines(true, 0, 0), "C:A", "C:A"},
  };
  for (const Case& c : cases) EXPECT_EQ(on_sheet(c.before, c.edit), c.after) << c.before;
}

// A formula pasted transposed: references relative in both parts keep
// their offset from the formula's cell with rows and columns exchanged;
// absolute parts stay and the relative part of a mixed one moves as in a
// plain copy.
TEST(Adjust, TransposedPaste) {
  struct Case {
    const char* from;
    const char* to;
    const char* before;
    const char* after;
  };
  // In the first case A1 is two columns left of C1, so it ends up two rows above E3, at E1.
  // Pasting at A1 instead would need two rows above row 1, hence #REF!. $A1 moves as in a plain
  // copy, two rows down to $A3.
  const Case cases[] = {
      {"C1", "E3", "A1+B1", "E1+E2"},
      {"C1", "E3", "SUM(A1:B1)", "SUM(E1:E2)"},
      {"C1", "E3", "$A$1+B1", "$A$1+E2"},
      {"C1", "E3", "$A1+A$1", "$A3+C$1"},
      {"B2", "D5", "A1:C1", "C4:C6"},
      {"C1", "E3", "A:A", "C:C"},
      {"C1", "E3", "3:3", "5:5"},
      {"C1", "A1", "A1", "#REF!"},
      {"C1", "E3", "Other!A1*2", "Other!E1*2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(print(adjust::transpose_relative(parsed(c.before), at(c.from), at(c.to))), c.after) << c.before;
}

// Deleting several spans at once maps every reference as deleting them one
// by one, the last first: random spans against random cells, areas and
// whole lines (fixed seed, bounded cases).
TEST(Adjust, LineSpansEqualOneByOne) {
  std::mt19937 rng(60);
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  // Odd rounds work on columns and even ones on rows.
  for (int round = 0; round < 300; ++round) {
    const bool cols = round % 2 == 1;
    const std::uint32_t last = cols ? quarn_core::addr::kLastCol : quarn_core::addr::kLastRow;
    // Near the grid's start, and now and then up to its end.
    const std::uint32_t room = round % 10 == 0 ? last : 40;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::uint64_t next = pick(0, 3);
    while (next <= room && spans.size() < 6) {
      // Cuts the count so that the span ends on the last line at the latest; the 64-bit sum cannot
      // wrap there.
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(pick(1, 4), std::uint64_t{last} + 1 - next));
      spans.emplace_back(static_cast<std::uint32_t>(next), count);
      // Leaves at least one line between spans, so they come out ascending and never touch.
      next += count + pick(1, 5);
    }
    if (spans.empty()) continue;
    const Edit all = Edit::delete_line_spans(cols, spans);
    // The same lines and counts inserted, at lines next to one another too.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> at = spans;
    // Pulls some starts to the line right after the one before. Starts only go down here, and
    // never to or below the previous one, so the list stays strictly ascending.
    for (std::size_t i = 1; i < at.size(); ++i)
      if (pick(0, 2) == 0) at[i].first = at[i - 1].first + 1;
    const Edit added = Edit::insert_line_spans(cols, at);
    for (int k = 0; k < 20; ++k) {
      // Reaches up to eight lines past the room so that some references lie behind every span. The
      // two ends may come out in either order.
      const std::uint32_t a = pick(0, std::min(room + 8, last)), b = pick(0, std::min(room + 8, last));
      // The line under test goes in the edited direction and the other part is constant, with one
      // "$" on the second anchor to show that flags survive.
      const RefAnchor p{cols ? 3u : a, cols ? a : 3u, false, false};
      const RefAnchor q{cols ? 5u : b, cols ? b : 5u, false, true};
      const RefKind kinds[] = {RefKind::cell(p), RefKind::area(p, q),
                               cols ? RefKind::cols(a, b, false, false) : RefKind::rows(a, b, false, false)};
      for (const RefKind& kind : kinds) {
        const Reference r{SheetSel::local(), kind};
        std::optional<Reference> one = r;
        // Going from the last span to the first keeps the line numbers of the spans still to come
        // valid. The loop stops once the reference is lost, since there is nothing left to adjust.
        for (auto it = spans.rbegin(); it != spans.rend() && one; ++it)
          one = adjust::adjust_ref(*one, Edit::delete_lines(cols, it->first, it->second));
        EXPECT_EQ(adjust::adjust_ref(r, all), one) << "round " << round;
        one = r;
        // Insertion needs the same order: adding lines at an early span first would displace every
        // later start.
        for (auto it = at.rbegin(); it != at.rend() && one; ++it)
          one = adjust::adjust_ref(*one, Edit::insert_lines(cols, it->first, it->second));
        EXPECT_EQ(adjust::adjust_ref(r, added), one) << "inserting, round " << round;
      }
    }
  }
  // One span is a plain deletion of lines.
  EXPECT_EQ(Edit::delete_line_spans(false, {{4, 3}}), Edit::delete_lines(false, 4, 3));
  EXPECT_EQ(Edit::insert_line_spans(false, {{4, 3}}), Edit::insert_lines(false, 4, 3));
  // Span positions count in lines before the edit. One row goes in before row 2 and two before row
  // 5, so C3 moves by one, and B5 and the end A9 by three.
  EXPECT_EQ(on_sheet("SUM(A2:A9)+B5+C3", Edit::insert_line_spans(false, {{1, 1}, {4, 2}})), "SUM(A3:A12)+B8+C4");
  // Rows 2, 5 and 6 go. Of A2:A9 five rows are left, giving A2:A6; B5 is gone and C3 moves up one.
  EXPECT_EQ(on_sheet("SUM(A2:A9)+B5+C3", Edit::delete_line_spans(false, {{1, 1}, {4, 2}})), "SUM(A2:A6)+#REF!+C2");
}

TEST(Adjust, Sheets) {
  const Edit del = Edit::delete_lines(false, 0, 1);
  // Local references follow when the formula's sheet is the edited one,
  // names compared without ASCII case.
  EXPECT_EQ(on_sheet("A2+Data!A2+DATA!A2+Other!A2", del, "Data", "DATA"), "A1+Data!A1+DATA!A1+Other!A2");
  // The formula stands on another sheet, so its bare A2 means that sheet and stays.
  EXPECT_EQ(on_sheet("A2+Data!A2", del, "Other", "Data"), "A2+Data!A1");
  // A reference across a span of sheets is left alone, although the edited sheet is one of its
  // ends.
  EXPECT_EQ(on_sheet("Sheet1:Sheet3!A2", del, "Sheet1", "Sheet1"), "Sheet1:Sheet3!A2");
  EXPECT_EQ(on_sheet("Data!Rate+T[A]", del, "Data", "Data"), "Data!Rate+T[A]");

  // Moving to another sheet gives a bare reference the new sheet's name. B3 and Input!C4 are in
  // the block; B2 is just above it and stays.
  const Edit to_report = Edit::move_block_to_sheet("Report", rng("B3:D6"), at("G11"));
  EXPECT_EQ(on_sheet("B3+B2+Input!C4", to_report, "Input", "Input"), "Report!G11+B2+Report!H12");
  EXPECT_EQ(on_sheet("B3", to_report, "Input", "Other"), "B3");
  EXPECT_EQ(on_sheet("B5", Edit::move_block_to_sheet("R", rng("B3:D6"), at("G1048575")), "S", "S"), "#REF!");
  // One end of a range moved away: the text must still read back.
  std::string split = on_sheet("Input!B3:Input!B9", to_report, "Other", "Input");
  // The end that stayed behind must keep its own sheet, or B9 would be read as a cell of Report.
  EXPECT_EQ(split, "Report!G11:'Input'!B9");
  auto back = parser::parse(split);
  // Has to be an ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(print(*back), split);
}

// adjust_ref() takes no sheet names, so it moves the reference whatever its sheet part says, even
// the span that adjust() leaves alone. Row index 5 becomes 6 and the sheet part is unchanged.
TEST(Adjust, AdjustRefKeepsSheet) {
  Reference r{SheetSel::span("A", "B"), RefKind::cell({5, 5, false, false})};
  auto moved = adjust::adjust_ref(r, Edit::insert_lines(false, 0, 1));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->sheet, r.sheet);
  EXPECT_EQ(moved->kind.a.row, 6u);
}

TEST(Adjust, ShiftRelative) {
  auto shift = [](std::string_view text, int64_t dr, int64_t dc) { return print(adjust::shift_relative(parsed(text), dr, dc)); };
  EXPECT_EQ(shift("A1", -1, 0), "#REF!");
  EXPECT_EQ(shift("$A$1", -1, 0), "$A$1");
  EXPECT_EQ(shift("A$1", -1, 0), "A$1");
  EXPECT_EQ(shift("A2:B3", -1, 0), "A1:B2");
  EXPECT_EQ(shift("XFD1", 0, 1), "#REF!");
  EXPECT_EQ(shift("3:5", 0, 1), "3:5");
  EXPECT_EQ(shift("Other!B2+SUM(C:C)", 1, 1), "Other!C3+SUM(D:D)");
  // The extreme distances check that adding them to a row does not overflow and land back on the
  // grid.
  EXPECT_EQ(shift("A1", INT64_MAX, 0), "#REF!");
  EXPECT_EQ(shift("A1", INT64_MIN, 0), "#REF!");
  // Only the end without "$" moves: row 1 plus 1048575 is exactly the last row.
  EXPECT_EQ(shift("A1:$B$2", 1048575, 0), "A1048576:$B$2");

  // Here a part that leaves one edge of the grid comes back in at the other instead of turning
  // into #REF!.
  auto wrap = [](std::string_view text, int64_t dr, int64_t dc) {
    return print(adjust::shift_relative_wrapping(parsed(text), dr, dc));
  };
  EXPECT_EQ(wrap("B2", -1, -1), "A1");
  EXPECT_EQ(wrap("A1", -1, -1), "XFD1048576");
  EXPECT_EQ(wrap("$A1", -1, -1), "$A1048576");
  // Row index 1 less 2 is -1, which wraps to 1048575, printed as row 1048576.
  EXPECT_EQ(wrap("A2", -2, 0), "A1048576");
  // The distance is -2^63, a whole multiple of the 2^20 rows, so the rows wrap back to where they
  // were.
  EXPECT_EQ(wrap("1:2", INT64_MIN, 0), "1:2");
}

TEST(Adjust, RenameSheet) {
  auto ren = [](std::string_view text) { return print(adjust::rename_sheet(parsed(text), "Sales", "Revenue")); };
  // Sheet names match without regard to case or quotes, and the printer quotes the new name only
  // where it needs it.
  EXPECT_EQ(ren("Sales!A1+SALES!A1+'sales'!A1"), "Revenue!A1+Revenue!A1+Revenue!A1");
  EXPECT_EQ(ren("Sales:Sales!A1+Jan:Sales!A1"), "Revenue:Revenue!A1+Jan:Revenue!A1");
  EXPECT_EQ(ren("Sales!Rate+sales!Rate"), "Revenue!Rate+Revenue!Rate");
  EXPECT_EQ(ren("A1+SalesX!A1+Rate"), "A1+SalesX!A1+Rate");
  // A defined name that happens to equal the sheet name is not a sheet reference and stays.
  EXPECT_EQ(print(adjust::rename_sheet(Expr::name("Sales"), "Sales", "Revenue")), "Sales");
  EXPECT_EQ(print(adjust::rename_sheet(parsed("Sales!A1"), "Sales", "New Name")), "'New Name'!A1");
}

// A sheet name may hold "!": the name Rate on 'a!b' belongs to a!b, not to a.
TEST(Adjust, RenameSheetWithBangInName) {
  const auto ren = [](std::string_view text, std::string_view from, std::string_view to) {
    return print(adjust::rename_sheet(parsed(text), from, to));
  };
  EXPECT_EQ(ren("'a!b'!Rate+'a!b'!A1", "a", "z"), "'a!b'!Rate+'a!b'!A1");
  EXPECT_EQ(ren("'a!b'!Rate+'a!b'!A1", "A!B", "q"), "q!Rate+q!A1");
  EXPECT_EQ(ren("a!Rate+'a!b'!Rate", "a", "x!y"), "'x!y'!Rate+'a!b'!Rate");
}

TEST(Adjust, DeleteSheet) {
  // The order matters: when an end of a span is deleted, the span shrinks to the neighbouring
  // sheet on its inner side.
  const std::vector<std::string> sheets = {"Jan", "Feb", "Mar", "Apr"};
  auto del = [&](std::string_view text) { return print(adjust::delete_sheet(parsed(text), "Feb", sheets)); };
  EXPECT_EQ(del("Feb!A1"), "#REF!");
  EXPECT_EQ(del("FEB!A1"), "#REF!");
  EXPECT_EQ(del("Feb:Apr!A1"), "Mar:Apr!A1");
  // One sheet is left of the span, so it prints as a plain sheet reference.
  EXPECT_EQ(del("Jan:Feb!A1"), "Jan!A1");
  EXPECT_EQ(del("Feb:Feb!A1"), "#REF!");
  EXPECT_EQ(del("Jan:Mar!A1"), "Jan:Mar!A1");
  // For a span written backwards the inner neighbour of Feb is Mar, the sheet towards Apr.
  EXPECT_EQ(del("Apr:Feb!A1"), "Apr:Mar!A1");
  // "Other" is not in the list, so the span has no known extent and is kept, as is one looked up
  // in an empty list below.
  EXPECT_EQ(del("Other:Feb!A1"), "Other:Feb!A1");
  EXPECT_EQ(del("Feb!Rate+A1"), "Feb!Rate+A1");
  EXPECT_EQ(print(adjust::delete_sheet(parsed("Feb:Feb!A1"), "Feb", {})), "Feb:Feb!A1");
}

TEST(Adjust, HasRelativeRefs) {
  struct Case {
    const char* text;
    bool relative;
  };
  // A single part without "$" is enough, as in $A$1:$B2. Table references and names hold no such
  // part.
  const Case cases[] = {
      {"$A$1", false}, {"$A1", true}, {"$A$1:$B$2", false}, {"$A$1:$B2", true}, {"$1:$3", false},
      {"$1:3", true},  {"$A:$B", false}, {"SUM(Table1[Col])", false}, {"1+2", false}, {"Name", false},
  };
  for (const Case& c : cases) EXPECT_EQ(adjust::has_relative_refs(parsed(c.text)), c.relative) << c.text;
}

TEST(Adjust, InputTreeIsUntouched) {
  Expr e = parsed("SUM(A2,B2)");
  Expr out = adjust::adjust(e, "S", "S", Edit::delete_lines(false, 1, 1));
  EXPECT_EQ(print(e), "SUM(A2,B2)");
  EXPECT_EQ(print(out), "SUM(#REF!,#REF!)");
  // Nothing to change: the very same tree comes back.
  Expr same = adjust::adjust(e, "S", "S", Edit::insert_lines(false, 10, 1));
  // Callers can tell an unchanged formula by node identity, without comparing trees.
  EXPECT_TRUE(same.same_node(e));
}

// PlacedKeeps answers for each cell holding a placed tree what adjusting
// the cell's own tree and comparing it with the tree read at the cell's
// new place says, over random trees, cells and edits near the edges of
// the edits and of the grid, one keeper asked along each sheet's cells in
// order as the rewrite asks it.
TEST(Adjust, PlacedKeepsAgreesWithAdjustingEachCell) {
  std::mt19937 gen(20261219);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(gen() % n); };
  // Values crowd round the places where edits begin and the last column and row, 16383 and 1048575
  // counted from zero, since errors by one show there.
  const std::uint32_t lines[] = {0, 1, 2, 3, 5, 8, 9, 10, 40, 16380, 16383, 1048570, 1048575};
  const auto line = [&](std::uint32_t last) {
    // A third of the draws are small numbers; the rest come from the list, cut to the grid for
    // columns.
    const std::uint32_t v = pick(3) == 0 ? pick(12) : lines[pick(std::size(lines))];
    return std::min(v, last);
  };
  // A reference written at the holder, as text: its parts near the holder
  // or fixed, "$" at random.
  const auto part = [&](bool col, std::uint32_t holder) {
    const std::uint32_t last = col ? quarn_core::addr::kLastCol : quarn_core::addr::kLastRow;
    // Within four lines of the holder either way. The signed 64-bit type lets the value drop below
    // zero before the clamp.
    const std::int64_t near = std::int64_t{holder} + static_cast<std::int64_t>(pick(9)) - 4;
    const std::uint32_t v = pick(3) == 0 ? line(last) : static_cast<std::uint32_t>(std::clamp<std::int64_t>(near, 0, last));
    return std::pair<std::uint32_t, bool>{v, pick(3) == 0};
  };
  const auto cell_text = [&](CellRef holder) {
    const auto [r, ra] = part(false, holder.row);
    const auto [c, ca] = part(true, holder.col);
    std::string out;
    quarn_formula::printer::push_anchor_a1(out, {r, c, ra, ca});
    return out;
  };
  // A quarter of the references name sheet T, and the kinds are areas, whole rows and, half the
  // time, single cells. Rows are written counting from one, hence the + 1.
  const auto ref_text = [&](CellRef holder) {
    std::string sheet = pick(4) == 0 ? "T!" : "";
    switch (pick(4)) {
      case 0: return sheet + cell_text(holder) + ":" + cell_text(holder);
      case 1: {
        const auto [a, aa] = part(false, holder.row);
        const auto [b, ba] = part(false, holder.row);
        return sheet + (aa ? "$" : "") + std::to_string(a + 1) + ":" + (ba ? "$" : "") + std::to_string(b + 1);
      }
      default: return sheet + cell_text(holder);
    }
  };
  int kept = 0, changed = 0;
  for (int round = 0; round < 300; ++round) {
    const bool cols = pick(2) == 0;
    const std::uint32_t last = cols ? quarn_core::addr::kLastCol : quarn_core::addr::kLastRow;
    const std::uint32_t at = line(last);
    // At most four lines, and no more than are left from `at` to the grid's end.
    const std::uint32_t count = std::min<std::uint32_t>(pick(4) + 1, last - at + 1);
    Edit edit;
    switch (pick(8)) {
      case 0: {
        // The inserted range is two rows high, so its top stays one row above the last.
        const std::uint32_t top = std::min(at, quarn_core::addr::kLastRow - 1);
        edit = Edit::insert_cells(RangeRef{{top, 0}, {top + 1, 3}}, cols);
        break;
      }
      case 1: edit = Edit::move_block(rng("A1:C3"), CellRef{std::min(at, 1000u), 2}); break;
      default: edit = pick(2) == 0 ? Edit::insert_lines(cols, at, count) : Edit::delete_lines(cols, at, count);
    }
    const std::string_view edited = pick(5) == 0 ? "T" : "S";
    // Holders move only when the edit is on their own sheet. For a block move they count as
    // staying, and cells inside the block are skipped below.
    const bool moved = edited == "S" && edit.kind != Edit::Kind::MoveBlock;
    // One keeper serves all four runs of a round, so an answer must not depend on the tree or cell
    // asked before it.
    adjust::PlacedKeeps keeps("S", edited, edit, moved);
    // A few runs, each a tree placed from its first cell, down a column
    // or along a row.
    for (int run = 0; run < 4; ++run) {
      const CellRef first{line(quarn_core::addr::kLastRow), line(quarn_core::addr::kLastCol)};
      std::string text = ref_text(first);
      for (std::uint32_t k = pick(3); k > 0; --k) text += "+" + ref_text(first);
      const Expr own = parsed(text);
      // Rebases the tree as if written at A1, so that shifting it by a cell's row and column gives
      // that cell's formula. For B2 holding "A1" the stored reference wraps to XFD1048576, and
      // moving by (1, 1) gives A1 again.
      const Expr tree = adjust::shift_relative_wrapping(own, -std::int64_t{first.row}, -std::int64_t{first.col});
      for (int n = 0; n < 40; ++n) {
        CellRef was = first;
        (cols ? was.col : was.row) = n % 4 == 0 ? pick(last + 1) : line(last);
        const auto now = adjust::map_range(RangeRef::cell(was), edit);
        // Cells the edit deletes or pushes off the grid have no new place to compare at.
        if (!now || (edit.kind == Edit::Kind::MoveBlock && rng("A1:C3").contains(was))) continue;
        const CellRef to = moved ? now->start : was;
        const Expr before = adjust::shift_relative_wrapping(tree, was.row, was.col);
        // The slow answer: adjust the cell's own tree, then see whether it equals the placed tree
        // read at the new cell.
        const bool want =
            adjust::adjust(before, "S", edited, edit).eq(adjust::shift_relative_wrapping(tree, to.row, to.col));
        ASSERT_EQ(keeps(tree, was, to), want) << text << " placed from " << first.a1() << ", held at " << was.a1()
                                              << " then " << to.a1() << ", round " << round;
        ++(want ? kept : changed);
      }
    }
  }
  // Both answers must turn up often enough; otherwise a keeper that gave one constant reply could
  // pass unnoticed.
  EXPECT_GT(kept, 2000);
  EXPECT_GT(changed, 500);
}

// cell_before undoes the move of every cell the edit keeps, and finds
// nothing where the edit inserted cells.
TEST(Adjust, CellBeforeUndoesTheMove) {
  struct Case {
    Edit edit;
    // Cells in the lines or range the edit adds, given by their place after it; no earlier cell
    // corresponds to them.
    std::vector<CellRef> inserted;
  };
  // In the case of two row spans, the second goes in before old row 6, which the first has already
  // pushed down by one, so its new rows are 7 and 8 and hold C7 and A8.
  const Case cases[] = {
      {Edit::insert_lines(false, 2, 3), {at("A3"), at("J5")}},
      {Edit::delete_lines(false, 2, 3), {}},
      {Edit::insert_lines(true, 1, 2), {at("B1"), at("C20")}},
      {Edit::delete_lines(true, 0, 2), {}},
      {Edit::insert_cells(rng("B2:C3"), false), {at("B2"), at("C3")}},
      {Edit::insert_cells(rng("B2:C3"), true), {at("B2"), at("C3")}},
      {Edit::delete_cells(rng("B2:C3"), false), {}},
      {Edit::delete_cells(rng("B2:C3"), true), {}},
      {Edit::move_block(rng("A1:B2"), at("E5")), {}},
      {Edit::delete_line_spans(false, {{2, 2}, {6, 1}}), {}},
      {Edit::delete_line_spans(true, {{0, 1}, {3, 2}}), {}},
      {Edit::insert_line_spans(false, {{2, 1}, {5, 2}}), {at("A3"), at("C7"), at("A8")}},
      {Edit::insert_line_spans(true, {{0, 2}, {4, 1}}), {at("A1"), at("B9"), at("G3")}},
  };
  for (const Case& c : cases) {
    for (std::uint32_t row = 0; row < 20; ++row)
      for (std::uint32_t col = 0; col < 10; ++col) {
        const CellRef cell{row, col};
        const auto moved = adjust::map_range(RangeRef::cell(cell), c.edit);
        if (!moved) continue;
        // A moved block's landing place holds the block's cells.
        const RangeRef landed{c.edit.to, CellRef{c.edit.to.row + 1, c.edit.to.col + 1}};
        if (c.edit.kind == Edit::Kind::MoveBlock && landed.contains(cell)) continue;
        // Maps the cell forward and back again, which must end where it began.
        EXPECT_EQ(adjust::cell_before(moved->start, c.edit), cell) << cell.a1();
      }
    for (const CellRef& fresh : c.inserted) EXPECT_EQ(adjust::cell_before(fresh, c.edit), std::nullopt) << fresh.a1();
  }
  // F6 is the lower right cell of the landed block E5:F6, so it came from B2.
  EXPECT_EQ(adjust::cell_before(at("F6"), Edit::move_block(rng("A1:B2"), at("E5"))), at("B2"));
}

}  // namespace
}  // namespace adjust_test
