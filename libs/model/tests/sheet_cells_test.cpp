/*
 * Checks how a sheet's stored cells, spilled values and cell pictures act together when cells are
 * read, written and removed. A stored cell with content wins over a spilled value at the same
 * position, and the spilled value shows again once that cell is gone. Pictures live in a map
 * beside the cells, so each write has to keep the two in step. The spill tests fill spill_ranges
 * and spill_values by hand, as no formula is calculated here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "model/sheet.h"

namespace sheet_cells_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::CellPicture;
using quarn_model::Formula;
using quarn_model::PictureRef;
using quarn_model::Sheet;

Value num(double x) { return Value::number(x); }
RangeRef rng(uint32_t r0, uint32_t c0, uint32_t r1, uint32_t c1) { return {{r0, c0}, {r1, c1}}; }
// The bytes are the same for each picture, so the tests tell pictures apart by their alt text.
PictureRef pic(const char* alt) {
  CellPicture p;
  p.data = {1, 2, 3};
  p.mime = "image/png";
  p.alt = alt;
  return PictureRef::make(std::move(p));
}
Value shown(const Sheet& s, uint32_t r, uint32_t c) { return s.value(r, c); }

TEST(SheetCells, CurrentValueFallsBackToSpill) {
  Sheet s("S");
  s.spill_values[{1, 0}] = num(7);
  EXPECT_EQ(shown(s, 1, 0), num(7));
  ASSERT_NE(s.value_ref(1, 0), nullptr);
  // Writing a cell hides the spilled value but does not delete it, which is why 7 returns after
  // remove_cell.
  s.set_value(1, 0, num(5));
  EXPECT_EQ(shown(s, 1, 0), num(5));
  s.remove_cell(1, 0);
  EXPECT_EQ(shown(s, 1, 0), num(7));

  // A format-only cell and an empty Python cell do not hide the spill.
  s.cells.set(1, 0, Cell(Value(), 4));
  EXPECT_EQ(shown(s, 1, 0), num(7));
  Cell py;
  // Python code that is empty does not count as content, unlike a formula without a result yet.
  py.py = quarn_model::PyCodeRef::make();
  s.cells.set(1, 0, py);
  EXPECT_EQ(shown(s, 1, 0), num(7));
  // A formula whose value is still Empty does.
  s.cells.set(1, 0, Cell::with_formula(Formula::make("=1+1")));
  EXPECT_TRUE(shown(s, 1, 0).is_empty());
  // A pointer to an Empty value means a cell with content stands here; a null pointer, as at (9,
  // 9), means there is neither such a cell nor a spilled value.
  ASSERT_NE(s.value_ref(1, 0), nullptr);
  EXPECT_TRUE(s.value_ref(1, 0)->is_empty());

  EXPECT_EQ(s.value_ref(9, 9), nullptr);
  EXPECT_TRUE(shown(s, 9, 9).is_empty());
}

TEST(SheetCells, SetValueTakesTheEffectiveFormat) {
  Sheet s("S");
  s.rows.edit(0)->style = 4;
  s.cols.edit(1)->style = 9;
  s.set_value(0, 1, num(1));
  ASSERT_NE(s.cell(0, 1), nullptr);
  // A new cell takes the row's format 4 before the column's 9.
  EXPECT_EQ(s.cell(0, 1)->style, 4u);
  s.cells.set(0, 2, Cell(num(2), 0));
  s.set_value(0, 2, num(3));
  // A stored cell keeps its own format, even the default 0 in a row formatted with 4.
  EXPECT_EQ(s.cell(0, 2)->style, 0u);
  // Empty on an unstored position: a format-only cell in a formatted row,
  // nothing at all elsewhere.
  s.set_value(0, 5, Value());
  ASSERT_NE(s.cell(0, 5), nullptr);
  // The cell is stored because row 0 has format 4. Row 3 and column 3 have none, so the same write
  // there stores nothing.
  EXPECT_TRUE(s.cell(0, 5)->is_format_only());
  s.set_value(3, 3, Value());
  EXPECT_EQ(s.cell(3, 3), nullptr);
  // A formula (and code) is dropped, the format kept.
  Cell f = Cell::with_formula(Formula::make("=A1"));
  f.style = 6;
  s.cells.set(4, 0, f);
  s.set_value(4, 0, num(8));
  EXPECT_FALSE(s.cell(4, 0)->formula);
  EXPECT_EQ(s.cell(4, 0)->style, 6u);
  EXPECT_EQ(s.cell(4, 0)->value, num(8));
}

TEST(SheetCells, SetStyleKeepsContentAndPicture) {
  Sheet s("S");
  s.set_style(2, 2, 5);
  ASSERT_NE(s.cell(2, 2), nullptr);
  EXPECT_TRUE(s.cell(2, 2)->is_format_only());
  // Going back to the default format leaves neither content nor format, so the cell is removed
  // rather than kept empty.
  s.set_style(2, 2, 0);
  EXPECT_EQ(s.cell(2, 2), nullptr);
  s.cells.set(1, 1, Cell::with_formula(Formula::make("=1")));
  s.set_style(1, 1, 3);
  EXPECT_TRUE(s.cell(1, 1)->formula);
  EXPECT_EQ(s.cell(1, 1)->style, 3u);
  s.set_picture(0, 0, pic("a"));
  s.set_style(0, 0, 2);
  EXPECT_NE(s.picture(0, 0), nullptr);
  EXPECT_EQ(s.cell(0, 0)->style, 2u);
}

TEST(SheetCells, PicturesLeaveWithTheirCell) {
  Sheet s("S");
  s.cells.set(0, 0, Cell(num(42), 3));
  s.set_picture(0, 0, pic("x"));
  ASSERT_NE(s.cell(0, 0), nullptr);
  // The old value 42 is replaced by #VALUE!, the value a picture cell carries, while format 3
  // stays.
  EXPECT_EQ(s.cell(0, 0)->value, Value::error(CellError::Value));
  EXPECT_EQ(s.cell(0, 0)->style, 3u);
  ASSERT_NE(s.picture(0, 0), nullptr);
  EXPECT_EQ(s.picture(0, 0)->alt, "x");
  // Editing starts from an empty text, not from the error value stored under the picture.
  EXPECT_EQ(s.input_text(0, 0), "");
  EXPECT_EQ(s.input_text(5, 5), "");
  // Another picture replaces the first.
  s.set_picture(0, 0, pic("y"));
  EXPECT_EQ(s.picture(0, 0)->alt, "y");
  EXPECT_EQ(s.cell_pictures.size(), 1u);

  // Every write that replaces or removes the cell drops the picture.
  s.set_cell(0, 0, Cell(num(1)));
  EXPECT_EQ(s.picture(0, 0), nullptr);
  EXPECT_EQ(s.input_text(0, 0), "1");
  s.set_picture(0, 0, pic("z"));
  s.set_value(0, 0, num(2));
  EXPECT_EQ(s.picture(0, 0), nullptr);
  s.set_picture(0, 0, pic("z"));
  auto removed = s.remove_cell(0, 0);
  ASSERT_TRUE(removed);
  // The caller gets the removed cell itself, but its picture is already gone from the sheet.
  EXPECT_EQ(removed->value, Value::error(CellError::Value));
  EXPECT_EQ(s.picture(0, 0), nullptr);
  // Removing a position that stores nothing gives an empty result, not a blank cell.
  EXPECT_FALSE(s.remove_cell(0, 0));
}

TEST(SheetCells, TakeCellsDropsPicturesInTheRange) {
  Sheet s("S");
  s.set_picture(1, 1, pic("a"));
  s.set_picture(2, 3, pic("b"));
  s.set_picture(1, 5, pic("outside"));  // between the corners, but right of the range
  s.cells.set(3, 1, Cell(num(1)));
  s.cells.set(1, 2, Cell(num(2)));
  s.cells.set(3, 3, Cell(num(3)));
  auto taken = s.take_cells(rng(1, 1, 3, 3));
  std::vector<CellRef> at;
  for (auto& [pos, c] : taken) at.push_back(pos);
  // Row by row, and the picture cells at (1, 1) and (2, 3) are taken too. (1, 5) sorts between the
  // corners but its column 5 is past 3, so comparing positions in map order would not be enough.
  EXPECT_EQ(at, (std::vector<CellRef>{{1, 1}, {1, 2}, {2, 3}, {3, 1}, {3, 3}}));
  EXPECT_EQ(s.cell_pictures.size(), 1u);
  EXPECT_NE(s.picture(1, 5), nullptr);
  EXPECT_NE(s.cell(1, 5), nullptr);
  // A picture is dropped even where no cell is stored.
  s.cell_pictures[{8, 8}] = pic("stray");
  s.take_cells(rng(8, 8, 8, 8));
  EXPECT_EQ(s.picture(8, 8), nullptr);
}

TEST(SheetCells, UsedRangeCountsSpills) {
  Sheet s("S");
  EXPECT_FALSE(s.used_range());
  s.cells.set(1, 1, Cell::with_formula(Formula::make("=SEQUENCE(4,3)")));
  s.spill_ranges[{1, 1}] = rng(1, 1, 4, 3);
  // The stored cell is B2 alone; the spill stretches the used range to row 4 and column 3.
  EXPECT_EQ(s.used_range(), rng(1, 1, 4, 3));
  s.cells.set(9, 0, Cell(num(1)));
  EXPECT_EQ(s.used_range(), rng(1, 0, 9, 3));
  Sheet only("Spill");
  only.spill_ranges[{4, 4}] = rng(4, 4, 6, 6);
  only.spill_ranges[{0, 8}] = rng(0, 8, 1, 8);
  // Spills count without a stored cell, and the result encloses both: rows 0 to 6, columns 4 to 8.
  EXPECT_EQ(only.used_range(), rng(0, 4, 6, 8));
}

// A spill of three rows as it looks after a calculation: the anchor stores its own value 1, and
// the values below it are kept in spill_values. Every test gets a fresh copy.
struct SheetSpill : ::testing::Test {
  Sheet s{"S"};
  void SetUp() override {
    s.cells.set(0, 0, Cell::with_formula(Formula::make("=SEQUENCE(3)")));
    s.cells.get_mut(0, 0)->value = num(1);
    s.spill_ranges[{0, 0}] = rng(0, 0, 2, 0);
    s.spill_values[{1, 0}] = num(2);
    s.spill_values[{2, 0}] = num(3);
    s.spill_values[{1, 1}] = num(99);  // another spill's value, outside the range
  }
};

TEST_F(SheetSpill, SettleStoresTheValues) {
  s.rows.edit(2)->style = 8;
  // Settling turns the spilled values into ordinary cells. They take the format of their position,
  // so row 2 gives format 8, and the anchor keeps its formula and value.
  s.settle_spill(0, 0);
  EXPECT_EQ(s.cell(1, 0)->value, num(2));
  EXPECT_EQ(s.cell(1, 0)->style, 0u);
  EXPECT_EQ(s.cell(2, 0)->value, num(3));
  EXPECT_EQ(s.cell(2, 0)->style, 8u);
  EXPECT_EQ(s.cell(0, 0)->value, num(1));
  EXPECT_TRUE(s.cell(0, 0)->formula);
  EXPECT_TRUE(s.spill_ranges.empty());
  // Just the value at (1, 1) is left, since it lies outside the settled range.
  EXPECT_EQ(s.spill_values.size(), 1u);
  EXPECT_EQ(s.spill_values.at({1, 1}), num(99));
}

TEST_F(SheetSpill, SettleKeepsStoredContentAndFillsFormatOnlyCells) {
  s.cells.set(2, 0, Cell(Value(), 5));
  s.cells.set(1, 0, Cell(Value::text("x")));
  // A format-only cell takes the value and keeps its format; a cell with content is left as it is.
  s.settle_spill(0, 0);
  EXPECT_EQ(s.cell(2, 0)->value, num(3));
  EXPECT_EQ(s.cell(2, 0)->style, 5u);
  EXPECT_EQ(s.cell(1, 0)->value, Value::text("x"));
}

TEST_F(SheetSpill, SettleSkipsEmptyValuesAndNonAnchors) {
  s.spill_values[{2, 0}] = Value();
  // The position belongs to the spill but is not its anchor, so nothing changes.
  s.settle_spill(1, 0);  // not an anchor
  EXPECT_EQ(s.spill_ranges.size(), 1u);
  EXPECT_EQ(s.spill_values.size(), 3u);
  s.settle_spill(0, 0);
  // An Empty value creates no cell, but it is still forgotten with the rest of the spill.
  EXPECT_EQ(s.cell(2, 0), nullptr);
  EXPECT_EQ(s.spill_values.size(), 1u);
}

TEST_F(SheetSpill, ClearForgetsOnlyValuesInside) {
  s.clear_spill(rng(1, 0, 1, 0));
  EXPECT_FALSE(s.spill_values.contains({1, 0}));
  EXPECT_TRUE(s.spill_values.contains({2, 0}));
  // clear_spill drops values and leaves the range entry, even when the whole grid is cleared.
  EXPECT_EQ(s.spill_ranges.size(), 1u);
  s.clear_spill(rng(0, 0, 1'048'575, 16'383));
  EXPECT_TRUE(s.spill_values.empty());
  EXPECT_EQ(s.spill_ranges.size(), 1u);
}

TEST(SheetSpills, ClearPicksTheSmallerWalk) {
  Sheet s("S");
  for (uint32_t i = 0; i < 1000; ++i) s.spill_values[{i / 10, i % 10}] = num(i);
  // One position against 1000 stored values: looking up the position is the cheap way.
  s.clear_spill(rng(5, 5, 5, 5));
  EXPECT_EQ(s.spill_values.size(), 999u);
  EXPECT_FALSE(s.spill_values.contains({5, 5}));
  Sheet few("F");
  few.spill_values[{0, 0}] = num(1);
  few.spill_values[{500, 3}] = num(2);
  few.spill_values[{999'999, 900}] = num(3);
  few.spill_values[{0, 1000}] = num(4);  // outside the columns
  // A billion positions against four values: walking the positions would take far too long, so the
  // stored values must be walked instead.
  few.clear_spill(rng(0, 0, 999'999, 999));
  EXPECT_EQ(few.spill_values.size(), 1u);
  // Ranges beyond the grid, up to the whole 32-bit space, are walked safely.
  few.clear_spill(rng(0, 0, UINT32_MAX, UINT32_MAX));
  EXPECT_TRUE(few.spill_values.empty());
}

TEST(SheetSpills, AnchorOfAPosition) {
  Sheet s("S");
  s.spill_ranges[{1, 1}] = rng(1, 1, 4, 3);
  s.spill_ranges[{0, 8}] = rng(0, 8, 2, 8);
  EXPECT_EQ(s.spill_anchor(3, 2), (CellRef{1, 1}));
  EXPECT_EQ(s.spill_anchor(2, 8), (CellRef{0, 8}));
  // The anchor itself gives no result, so a result means the position holds a value spilled from
  // another cell.
  EXPECT_FALSE(s.spill_anchor(1, 1));
  EXPECT_FALSE(s.spill_anchor(5, 1));
}

TEST(SheetCells, WritesCopyOnlyTheSharedBand) {
  Sheet a("A");
  a.set_value(0, 0, num(1));
  a.set_value(200, 0, num(2));
  Sheet b = a;
  // Rows 0 and 200 lie in different bands. The write gives b its own copy of the first band,
  // leaving a unchanged, while the second stays shared.
  b.set_value(0, 1, num(3));
  EXPECT_EQ(a.cell(0, 1), nullptr);
  EXPECT_FALSE(a.cells.bands()[0].band.same(b.cells.bands()[0].band));
  EXPECT_TRUE(a.cells.bands()[1].band.same(b.cells.bands()[1].band));
}

}  // namespace
}  // namespace sheet_cells_test
