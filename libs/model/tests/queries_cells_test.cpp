/*
 * Runs the read-only queries over cells on small hand-built sheets: which cells a command would
 * touch, find or write out. Positions are zero-based with the row first, and results come in row
 * order, then column order. The sheets mix values, formulas, Python code, pictures and cells
 * holding just a format, because the queries differ in which of these they count. No formula is
 * calculated here, so a test that needs a result sets the cell's value itself.
 */
#include <vector>

#include <gtest/gtest.h>

#include "model/queries.h"

namespace queries_cells_test {

namespace {

using namespace quarn_model;
namespace q = quarn_model::queries;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;

// Both corners belong to the range, so rng(1, 1, 2, 2) is B2:C3 with four cells.
RangeRef rng(std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1) { return {{r0, c0}, {r1, c1}}; }

// Sets the error by hand, giving a formula that looks as if its spill had been blocked.
Cell spill_formula(std::string_view text) {
  Cell c = Cell::with_formula(Formula::make(text));
  c.value = Value::error(CellError::Spill);
  return c;
}

TEST(QueriesCells, ClippingAndClearing) {
  Sheet s("S");
  s.cells.set(1, 1, Cell(Value::number(1)));
  // A cell without a value still extends the used area, which is why the clipped range ends at row
  // 2, column 2.
  s.cells.set(2, 2, Cell(Value(), 3));  // format-only
  // Clipped to B2:C3; E5:F6 lies outside.
  EXPECT_EQ(q::clip_to_used(s, rng(0, 0, 999, 25)), rng(1, 1, 2, 2));
  EXPECT_FALSE(q::clip_to_used(s, rng(4, 4, 5, 5)));
  EXPECT_FALSE(q::clip_to_used(Sheet("E"), rng(0, 0, 5, 5)));
  const RangeRef ranges[] = {rng(0, 0, 999, 25), rng(4, 4, 5, 5), rng(2, 2, 2, 2)};
  const auto cleared = q::cells_to_clear(s, ranges);
  // The first range holds both cells, the second none and the third (2, 2) again: 2 + 0 + 1.
  ASSERT_EQ(cleared.size(), 3u);  // repeats kept, in the given order
  EXPECT_EQ(cleared[1].first, (CellRef{2, 2}));
  EXPECT_EQ(cleared[2].first, (CellRef{2, 2}));

  // Rows hidden by an autofilter are skipped; a row hidden by hand is not.
  Sheet f("F");
  for (std::uint32_t r = 0; r < 6; ++r) f.cells.set(r, 0, Cell(Value::boolean(true)));
  f.autofilter = features::AutoFilter{};
  f.autofilter->range = rng(0, 0, 5, 1);
  // A criterion is needed for hidden rows to count as filtered, even an otherwise default one.
  f.autofilter->criteria.push_back({0, features::FilterCriterion{}});
  f.rows.edit(2)->hidden = true;
  f.rows.edit(3)->hidden = true;
  const auto filtered = q::filtered_rows(f, rng(0, 0, 5, 1));
  ASSERT_TRUE(f.is_row_filtered(2));
  EXPECT_EQ(filtered, (std::set<std::uint32_t>{2, 3}));
  const RangeRef all[] = {rng(0, 0, 5, 1)};
  // Six rows hold a value, and the filtered rows 2 and 3 are left out, so a clear does not reach
  // data the user cannot see.
  EXPECT_EQ(q::cells_to_clear(f, all).size(), 4u);
  f.rows.edit(3)->hidden = false;
  f.rows.edit(9)->hidden = true;  // outside the filter: hidden by hand
  // Row 3 is visible again and row 9 lies below the filter's last row 5, so just row 2 remains.
  EXPECT_EQ(q::filtered_rows(f, rng(0, 0, 10, 1)), (std::set<std::uint32_t>{2}));
}

TEST(QueriesCells, CheckboxTest) {
  Workbook wb;
  Style box;
  box.num_fmt = NumFmt("checkbox");
  const StyleId id = wb.styles.intern(box);
  Sheet& s = *wb.sheet_mut(0);
  s.cells.set(0, 0, Cell(Value::boolean(false), id));
  s.cells.set(1, 0, Cell(Value::boolean(true)));
  const RangeRef first[] = {rng(0, 0, 1, 0)};
  // Checked means both true and formatted as a checkbox. A1 has the format but is false; A2 is
  // true without the format.
  EXPECT_FALSE(q::has_checked_checkbox(wb, s, first));
  s.cells.set(5, 5, Cell(Value::boolean(true), id));
  const RangeRef both[] = {rng(0, 0, 1, 0), rng(5, 5, 5, 5)};
  // The later range alone holds the checked box, so the search must go on past a range without
  // one.
  EXPECT_TRUE(q::has_checked_checkbox(wb, s, both));
}

TEST(QueriesCells, SpillsMergesAndLines) {
  Sheet s("S");
  s.cells.set(0, 0, spill_formula("SEQUENCE(9)"));  // A1
  s.cells.set(3, 3, spill_formula("SEQUENCE(9)"));  // D4
  s.cells.set(0, 4, spill_formula("SEQUENCE(9)"));  // E1: right of C3:D4
  s.cells.set(4, 0, spill_formula("SEQUENCE(9)"));  // A5: below it
  s.cells.set(1, 0, Cell(Value::error(CellError::Spill)));  // a constant
  // Holds its code in py and has no formula, so it is not among the two cells found with the last
  // argument off.
  Cell py(Value::error(CellError::Spill));
  py.py = PyCodeRef::make(PyCode::make("1"));
  s.cells.set(2, 0, py);
  // The changed range is C3:D4. A spill grows down and to the right, so an anchor below row 3 or
  // right of column 3 cannot reach it; A1 and D4 can.
  const auto clearing = q::blocked_spills(s, 2, rng(2, 2, 3, 3), false);
  ASSERT_EQ(clearing.size(), 2u);
  EXPECT_EQ(clearing[0], (q::TouchedCell{2, {0, 0}}));
  EXPECT_EQ(clearing[1], (q::TouchedCell{2, {3, 3}}));
  EXPECT_EQ(q::blocked_spills(s, 2, rng(2, 2, 3, 3), true).size(), 3u);

  Sheet m("M");
  for (auto [r, c] : {std::pair{0u, 0u}, {1u, 1u}, {2u, 2u}, {4u, 1u}, {1u, 3u}}) m.cells.set(r, c, Cell(Value::number(1)));
  // A merge keeps its top-left cell, so (0, 0) is not listed although it holds a value.
  EXPECT_EQ(q::covered_cells(m, rng(0, 0, 2, 2)), (std::vector<CellRef>{{1, 1}, {2, 2}}));
  // Painting row 5 from row 2: B5 (row 4 col 1) of its own, then D5 facing D2.
  auto target = q::line_positions(m, q::Lines::Rows, 4);
  const auto moved = q::line_positions_moved(m, q::Lines::Rows, 1, 4);
  target.insert(target.end(), moved.begin(), moved.end());
  // (4, 1) appears twice, once as row 4's own cell and once as the counterpart of (1, 1); the two
  // lists are joined without removing repeats.
  EXPECT_EQ(target, (std::vector<CellRef>{{4, 1}, {4, 1}, {4, 3}}));
  EXPECT_EQ(q::line_positions(m, q::Lines::Cols, 1), (std::vector<CellRef>{{1, 1}, {4, 1}}));
  m.cells.set(7, 1, Cell(Value(), 5));
  // Covers a whole column of 1048576 rows, yet gives an entry just for the three stored cells.
  const auto formats = q::cell_formats(m, rng(0, 1, 1048575, 1));
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[2], (q::FormatEntry{{7, 1}, 5u}));
}

TEST(QueriesCells, FindAndReplaceTexts) {
  Sheet s("S");
  s.cells.set(0, 0, Cell::with_formula(Formula::make("SUM(B1:B2)")));
  s.cells.set(0, 1, Cell(Value::number(0.5)));
  s.cells.set(1, 0, Cell(Value(), 2));
  s.set_picture(2, 0, PictureRef::make(CellPicture{{1}, "image/png", ""}));
  bool hidden = false;
  // Captured by reference, so changing hidden below takes effect without building a new display.
  q::FindDisplay display{[&](std::uint32_t, std::uint32_t) { return hidden; },
                         [](std::uint32_t r, std::uint32_t c) { return r == 0 && c == 1 ? std::string("50%") : std::string("7"); }};
  auto hits = q::find_matches(s, {"sum", false, false, false}, display);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].second, "=SUM(B1:B2)");
  // Hiding stops the search in formula text. The displayed text is still searched, so A1 is found
  // further down by its shown "7".
  hidden = true;
  EXPECT_TRUE(q::find_matches(s, {"sum", false, false, false}, display).empty());
  // "%" occurs in the displayed "50%" but not in the stored 0.5, so the last flag is what makes
  // this match.
  EXPECT_EQ(q::find_matches(s, {"%", false, false, true}, display).size(), 1u);
  EXPECT_EQ(q::find_matches(s, {"7", false, true, true}, display).size(), 3u);  // A1, format-only A2, picture A3

  const auto inputs = q::replace_inputs(s);
  // Cells without input text stay in the list: A2 has just a format, and A3's picture has no text
  // to edit.
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[0].second, "=SUM(B1:B2)");
  EXPECT_EQ(inputs[2].second, "");
  EXPECT_EQ(inputs[3].second, "");
}

TEST(QueriesCells, NumbersStoredAsText) {
  Sheet s("S");
  s.cells.set(0, 0, Cell(Value::text("12")));
  s.cells.set(0, 1, Cell(Value::text(" 12 ")));
  s.cells.set(0, 2, Cell(Value::text("(5)")));
  // A formula that yields the text "12" is left out, since its text comes from the formula and not
  // from typed input.
  Cell f = Cell::with_formula(Formula::make("\"12\""));
  f.value = Value::text("12");
  s.cells.set(0, 3, f);
  s.cells.set(0, 4, Cell(Value::number(12)));
  s.cells.set(0, 5, Cell(Value::text("abc")));
  const RangeRef all[] = {rng(0, 0, 10, 10)};
  const auto got = q::numbers_stored_as_text(s, all);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, 12);
  EXPECT_EQ(got[1].second, 12);
  // Parentheses mean a negative number, as in accounting notation.
  EXPECT_EQ(got[2].second, -5);
}

TEST(QueriesCells, StructureQueries) {
  CellStore cells;
  EXPECT_TRUE(q::formula_cells(cells).empty());
  EXPECT_EQ(q::formula_count(cells), 0u);
  EXPECT_TRUE(q::row_fits_default_height(cells, StyleTable{}, 3));
  EXPECT_FALSE(q::overlaps_array_formula(cells, rng(0, 0, 9, 9)));

  StyleTable styles;
  Style big;
  big.font.size = 11.5f;
  const StyleId big_id = styles.intern(big);
  Style open;
  open.protection.locked = false;
  const StyleId open_id = styles.intern(open);

  cells.set(2, 5, Cell::with_formula(Formula::make("1+")));  // does not parse, still listed
  cells.set(3, 0, Cell::with_formula(Formula::make("A1")));  // value Empty
  cells.set(3, 1, Cell(Value::text("")));
  cells.set(4, 0, Cell(Value(), big_id));
  cells.set(5, 0, Cell::with_formula(Formula::make(PyCode::make("x").to_formula())));
  const auto formulas = q::formula_cells(cells);
  ASSERT_EQ(formulas.size(), 3u);
  EXPECT_EQ(formulas[0].first, (CellRef{2, 5}));
  EXPECT_TRUE(formulas[0].second.same(cells.get(2, 5)->formula));
  const auto py = q::python_formula_cells(cells);
  ASSERT_EQ(py.size(), 1u);
  EXPECT_EQ(py[0].second.code, "x");
  // One entry per stored cell, not per row, so row 3 comes twice.
  EXPECT_EQ(q::cell_rows(cells), (std::vector<std::uint32_t>{2, 3, 3, 4, 5}));
  const auto wl = q::writer_list(cells);
  ASSERT_EQ(wl.size(), 5u);
  // Cells with just a format must be written out as well, or their formatting would be lost.
  EXPECT_EQ(wl[3].second, cells.get(4, 0));
  EXPECT_EQ(q::formula_count(cells), 3u);
  // The empty text at (3, 1) is a value; the cell at (4, 0) has none, and the formulas still hold
  // Empty.
  EXPECT_EQ(q::value_count(cells), 1u);

  EXPECT_FALSE(q::has_content(cells, rng(4, 0, 4, 0)));  // format-only
  EXPECT_TRUE(q::has_content(cells, rng(3, 1, 3, 1)));
  EXPECT_TRUE(q::has_locked_cell(cells, styles, rng(4, 0, 4, 0)));  // the default format is locked
  cells.set(8, 0, Cell(Value::number(1), open_id));
  // Columns 1 to 9 of this row are not stored and do not count as locked, although the default
  // format is.
  EXPECT_FALSE(q::has_locked_cell(cells, styles, rng(8, 0, 8, 9)));
  // The larger font matters even though the cell shows no text.
  EXPECT_FALSE(q::row_fits_default_height(cells, styles, 4));
  EXPECT_TRUE(q::row_fits_default_height(cells, styles, 8));

  cells.set(10, 0, Cell(Value::error(CellError::Div0)));
  cells.set(10, 1, Cell(Value::error(CellError::NA)));
  const auto first = q::first_showing(cells, rng(10, 0, 10, 1), CellError::NA);
  // The search is for one given error, so the #DIV/0! before it is passed over.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, (CellRef{10, 1}));

  // Spills: the anchor and format-only cells never block; a value or formula does.
  EXPECT_FALSE(q::spill_blocked(cells, {3, 1}, 1, 1));
  // The size is given as rows, then columns, and includes the anchor.
  EXPECT_TRUE(q::spill_blocked(cells, {3, 0}, 1, 2));   // text "" at (3, 1)
  EXPECT_FALSE(q::spill_blocked(cells, {4, 0}, 1, 9));  // only a format-only cell
  EXPECT_TRUE(q::spill_blocked(cells, {2, 0}, 2, 1));   // formula with Empty value at (3, 0)
  EXPECT_TRUE(q::spill_blocked(cells, {1048575, 0}, 2, 1));  // past the grid
  EXPECT_FALSE(q::spill_blocked(cells, {20, 20}, 0, 0));

  // Array formulas: multi-cell ranges overlapping the table only.
  Formula a = Formula::make("A1:A2");
  a.array = rng(20, 0, 21, 0);
  cells.set(20, 0, Cell::with_formula(a));
  // The array covers rows 20 and 21, so sharing the single row 21 is enough.
  EXPECT_TRUE(q::overlaps_array_formula(cells, rng(21, 0, 30, 3)));
  EXPECT_FALSE(q::overlaps_array_formula(cells, rng(22, 0, 30, 3)));  // ends just above
  Formula single = Formula::make("A1");
  single.array = rng(40, 0, 40, 0);
  cells.set(40, 0, Cell::with_formula(single));
  // An array formula in one cell cannot be split by a table, so it does not count even when the
  // range covers it.
  EXPECT_FALSE(q::overlaps_array_formula(cells, rng(40, 0, 40, 0)));
}

}  // namespace
}  // namespace queries_cells_test
