/*
 * Checks a sheet's layout: row and column sizes, the way from a line to its pixel offset and back,
 * and what applies at a position, such as a filter, merge, table or format. Lines without an entry
 * use the default size, and hidden lines count as 0 pixels. row_top and col_left add up the lines
 * before a position, and line_at goes the other way. A random test compares line_at with a plain
 * walk over the rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "model/sheet.h"

namespace sheet_geometry_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::LineInfo;
using quarn_model::Sheet;
using quarn_model::sheet::line_at;
using quarn_model::sheet::LineMap;

LineInfo sized(float s) {
  LineInfo l;
  l.size = s;
  return l;
}
// May carry a size as well, to show that hiding a line does not erase its own height.
LineInfo hidden(std::optional<float> s = std::nullopt) {
  LineInfo l;
  l.size = s;
  l.hidden = true;
  return l;
}
RangeRef rng(uint32_t r0, uint32_t c0, uint32_t r1, uint32_t c1) { return {{r0, c0}, {r1, c1}}; }

TEST(SheetRecord, NewSheetDefaults) {
  Sheet s("Data");
  EXPECT_EQ(s.name, "Data");
  EXPECT_EQ(s.row_height(0), 20.0f);
  EXPECT_EQ(s.row_height(1'048'575), 20.0f);
  EXPECT_EQ(s.col_width(16'383), 64.0f);
  // Ten rows of 20 pixels lie above row 10, and three columns of 64 left of column 3.
  EXPECT_EQ(s.row_top(10), 200.0);
  EXPECT_EQ(s.col_left(3), 192.0);
  EXPECT_EQ(s.zoom, 100);
  EXPECT_TRUE(s.show_gridlines);
  EXPECT_TRUE(s.show_headings);
  EXPECT_FALSE(s.show_formulas);
  EXPECT_EQ(s.visibility, quarn_model::Visibility::Visible);
  EXPECT_EQ(s.view, quarn_model::SheetViewMode::Normal);
  EXPECT_EQ(s.view_active, (CellRef{0, 0}));
  EXPECT_EQ(s.view_top_left, (CellRef{0, 0}));
  EXPECT_EQ(s.print.paper, "Letter");
  EXPECT_EQ(s.print, quarn_model::PrintSettings::defaults());
  EXPECT_EQ(s.sheet_id, 0u);
  EXPECT_FALSE(s.preserved);
  EXPECT_FALSE(s.freeze);
  EXPECT_TRUE(s.cells.empty());
}

TEST(SheetRecord, IdsAreUniqueAndCopiesShareThem) {
  Sheet a("A");
  Sheet b("B");
  // Ids come from a running counter, so no other sheet may be made between these two.
  EXPECT_EQ(b.id, a.id + 1);
  Sheet c = a.clone();
  EXPECT_EQ(c.id, a.id);
  // A duplicate becomes a sheet of its own with a fresh id, while a clone stands for the same
  // sheet. Both keep the name.
  Sheet d = a.duplicate();
  EXPECT_GT(d.id, b.id);
  EXPECT_EQ(d.name, "A");
  uint64_t before = d.id;
  d.take_fresh_id();
  EXPECT_GT(d.id, before);
}

TEST(SheetRecord, CloneSharesBandsAndPictures) {
  Sheet a("A");
  a.cells.set(0, 0, quarn_model::Cell(quarn_core::Value::number(1)));
  a.set_picture(5, 5, quarn_model::PictureRef::make());
  Sheet b = a;
  ASSERT_EQ(a.cells.bands().size(), 1u);
  // Copies share storage instead of holding equal data twice, which keeps copying a sheet cheap.
  EXPECT_TRUE(a.cells.bands()[0].band.same(b.cells.bands()[0].band));
  EXPECT_TRUE(a.cell_pictures.begin()->second.same(b.cell_pictures.begin()->second));
}

TEST(SheetGeometry, SizesFollowHiddenAndOwnSize) {
  Sheet s("S");
  s.rows.set(3, hidden(30.0f));
  EXPECT_EQ(s.row_height(3), 0.0f);
  EXPECT_TRUE(s.is_row_hidden(3));
  // The size 30 was kept while the row was hidden, so it returns.
  s.rows.edit(3)->hidden = false;
  EXPECT_EQ(s.row_height(3), 30.0f);
  EXPECT_FALSE(s.is_row_hidden(3));
  s.cols.set(2, LineInfo{});  // an entry equal to the default behaves as none
  EXPECT_EQ(s.col_width(2), 64.0f);
  EXPECT_FALSE(s.is_col_hidden(2));
  s.cols.edit(2)->hidden = true;
  EXPECT_TRUE(s.is_col_hidden(2));
  EXPECT_EQ(s.col_width(2), 0.0f);
  s.default_row_height = 15.0f;
  EXPECT_EQ(s.row_height(100), 15.0f);
}

TEST(SheetGeometry, EdgesCountOnlyLinesAbove) {
  Sheet s("S");
  s.rows.set(2, sized(40.0f));
  s.rows.set(5, hidden());
  EXPECT_EQ(s.row_top(2), 40.0);
  // Two rows of 20, then row 2 with 40. Rows 3 and 4 bring the edge to 120, and the hidden row 5
  // adds nothing, so rows 5 and 6 start at the same offset.
  EXPECT_EQ(s.row_top(3), 80.0);
  EXPECT_EQ(s.row_top(5), 120.0);
  EXPECT_EQ(s.row_top(6), 120.0);
  EXPECT_EQ(s.row_top(7), 140.0);
  EXPECT_EQ(s.row_top(0), 0.0);
  s.cols.set(0, sized(10.5f));
  EXPECT_EQ(s.col_left(1), 10.5);
  // One past the last column is allowed and gives the right edge of the grid.
  EXPECT_EQ(s.col_left(16'384), 10.5 + 16'383 * 64.0);
}

TEST(SheetGeometry, LineAtOffsets) {
  Sheet s("S");
  struct Case {
    double y;
    uint32_t row;
  };
  // An offset exactly on an edge belongs to the line that starts there, so 20 is row 1. Offsets
  // outside the grid end at its first or last row, and NaN gives row 0.
  for (Case c : {Case{0, 0}, Case{-5, 0}, Case{19.9, 0}, Case{20, 1}, Case{1e12, 1'048'575},
                 Case{std::numeric_limits<double>::quiet_NaN(), 0}, Case{std::numeric_limits<double>::infinity(), 1'048'575}})
    EXPECT_EQ(s.row_at(c.y), c.row) << c.y;
  EXPECT_EQ(s.col_at(1e9), 16'383u);

  s.rows.set(2, sized(40.0f));
  for (Case c : {Case{39.9, 1}, Case{40, 2}, Case{79.9, 2}, Case{80, 3}, Case{99.9, 3}, Case{100, 4}})
    EXPECT_EQ(s.row_at(c.y), c.row) << c.y;

  Sheet h("H");
  h.rows.set(1, hidden(50.0f));
  // Row 1 is 0 pixels tall: no offset lands in it.
  for (double y = 0; y < 100; y += 0.5) EXPECT_NE(h.row_at(y), 1u) << y;
  // Row 0 ends at 20 and row 1 has no height, so row 2 starts there.
  EXPECT_EQ(h.row_at(20), 2u);
}

TEST(SheetGeometry, LineAtOddDefaultSizes) {
  LineMap lines;
  lines.set(4, sized(10.0f));
  // A default size of 0, below 0 or NaN still gives a line on the grid.
  for (double d : {0.0, -20.0, std::numeric_limits<double>::quiet_NaN()}) {
    for (double p : {0.5, 5.0, 1e6, 1e300}) {
      uint32_t r = line_at(lines, p, d, 100);
      EXPECT_LT(r, 100u) << d << " " << p;
    }
  }
  EXPECT_EQ(line_at(lines, 5.0, 0.0, 100), 4u);    // the sized line holds 0..10
  EXPECT_EQ(line_at(lines, 15.0, 0.0, 100), 5u);   // past it: the next line
  // No line has any height, so the search must still end with a valid line.
  EXPECT_EQ(line_at({}, 1.0, 0.0, 100), 0u);
  EXPECT_EQ(line_at(lines, 1.0, 1.0, 0), 0u);      // no lines at all
}

// line_at agrees with a walk over every line, and row_top with line_at.
TEST(SheetGeometry, LineAtMatchesLinearWalk) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20261215);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 200; ++round) {
    Sheet s("S");
    const uint32_t n = 60;
    // Lines may be drawn twice, in which case the later entry replaces the earlier.
    for (int k = 0; k < 12; ++k) {
      uint32_t line = pick(n);
      LineInfo info;
      // Size 0 can be drawn as well, giving lines without height that are not hidden.
      if (pick(2)) info.size = static_cast<float>(pick(50));
      info.hidden = pick(4) == 0;
      s.rows.set(line, info);
    }
    // Quarter steps are exact in binary, so offsets on an edge are compared without rounding. Rows
    // of 20 add up to 1200, so large offsets also test the area past the end.
    const double y = static_cast<double>(pick(2000)) + static_cast<double>(pick(4)) * 0.25;
    // The expected row: the first whose bottom lies past y.
    // (An offset of 0 or below is row 0, whatever its height.)
    uint32_t expect = y > 0 ? n - 1 : 0;
    double top = 0;
    for (uint32_t r = 0; y > 0 && r < n; ++r) {
      double bottom = top + s.row_height(r);
      if (bottom > y && s.row_height(r) > 0) {
        expect = r;
        break;
      }
      top = bottom;
    }
    EXPECT_EQ(line_at(s.rows, y, s.default_row_height, n), expect) << "round " << round;
    for (uint32_t r = 0; r < n; ++r) {
      // A row without height has no offset of its own. If row 0 has no height, row 1 starts at 0
      // too, but offset 0 is row 0 by rule, so rows starting there are left out.
      if (s.row_height(r) == 0 || s.row_top(r) == 0) continue;
      EXPECT_EQ(s.row_at(s.row_top(r)), r);
    }
  }
}

TEST(SheetGeometry, FilteredRowsByAutofilter) {
  Sheet s("S");
  s.autofilter = quarn_model::AutoFilter{rng(0, 0, 10, 2), {}};
  s.rows.set(0, hidden());
  s.rows.set(1, hidden());
  s.rows.set(11, hidden());
  s.rows.set(3, LineInfo{});
  EXPECT_FALSE(s.is_row_filtered(1));  // no criteria
  // One criterion, even a default one, turns the hidden rows inside the range into filtered ones.
  s.autofilter->criteria.push_back({});
  EXPECT_FALSE(s.is_row_filtered(0));  // the header row
  EXPECT_TRUE(s.is_row_filtered(1));
  EXPECT_FALSE(s.is_row_filtered(3));  // visible
  EXPECT_FALSE(s.is_row_filtered(11));  // below the range
  EXPECT_FALSE(s.is_row_filtered(2));   // no entry
}

TEST(SheetGeometry, FilteredRowsByTable) {
  Sheet s("S");
  quarn_model::Table t;
  t.name = "T";
  t.range = rng(0, 0, 9, 2);
  t.header_row = true;
  t.totals_row = true;
  for (uint32_t r = 0; r < 12; ++r) s.rows.set(r, hidden());
  s.tables.push_back(t);
  EXPECT_FALSE(s.is_row_filtered(4));  // no filter list
  s.tables[0].filter.push_back({});
  EXPECT_FALSE(s.is_row_filtered(0));
  // Header row 0 and totals row 9 are not data, which leaves rows 1 to 8.
  for (uint32_t r = 1; r <= 8; ++r) EXPECT_TRUE(s.is_row_filtered(r)) << r;
  EXPECT_FALSE(s.is_row_filtered(9));
  s.tables[0].totals_row = false;
  // Without a totals row, row 9 is a data row like the others.
  EXPECT_TRUE(s.is_row_filtered(9));
  EXPECT_FALSE(s.is_row_filtered(10));
  // A one-row table with header and totals rows has no data row.
  s.tables[0].range = rng(0, 0, 0, 2);
  s.tables[0].totals_row = true;
  // Taking header and totals off a single row leaves less than nothing, so the row bounds must not
  // wrap around.
  for (uint32_t r = 0; r < 12; ++r) EXPECT_FALSE(s.is_row_filtered(r)) << r;
}

TEST(SheetGeometry, MergeAndTableAtTakeTheFirstInList) {
  Sheet s("S");
  s.merges = {rng(0, 0, 3, 3), rng(2, 2, 5, 5)};
  // (2, 2) lies in both merges, so the order of the list decides.
  EXPECT_EQ(s.merge_at(2, 2), rng(0, 0, 3, 3));
  EXPECT_EQ(s.merge_at(4, 4), rng(2, 2, 5, 5));
  EXPECT_FALSE(s.merge_at(6, 0));
  quarn_model::Table a, b;
  a.name = "A";
  a.range = rng(0, 0, 4, 1);
  b.name = "B";
  b.range = rng(0, 1, 4, 3);
  s.tables = {a, b};
  ASSERT_NE(s.table_at(0, 1), nullptr);
  // Column 1 belongs to both tables, and A comes first in the list.
  EXPECT_EQ(s.table_at(0, 1)->name, "A");
  EXPECT_EQ(s.table_at(4, 3)->name, "B");
  EXPECT_EQ(s.table_at(5, 0), nullptr);
}

TEST(SheetGeometry, FilterButtonRoom) {
  Sheet s("S");
  s.autofilter = quarn_model::AutoFilter{rng(2, 1, 10, 3), {}};
  EXPECT_EQ(s.filter_button_space(3, 1), 0.0f);  // below the header
  EXPECT_EQ(s.filter_button_space(2, 0), 0.0f);  // left of it
  struct Case {
    uint16_t zoom;
    float room;
  };
  // Below zoom 100 the room grows by 100 / zoom, so 50 gives 16.67 * 2 = 33.33; above 100 it
  // stays. The growth stops at ten times, 166.67, which also keeps zoom 0 from dividing by zero.
  for (Case c : {Case{100, 16.666666f}, Case{200, 16.666666f}, Case{50, 33.333332f}, Case{5, 166.66666f}, Case{0, 166.66666f}}) {
    s.zoom = c.zoom;
    EXPECT_FLOAT_EQ(s.filter_button_space(2, 3), c.room) << c.zoom;
  }
  s.zoom = 50;
  EXPECT_EQ(s.filter_button_space(2, 2), 33.333332f);

  Sheet t("T");
  quarn_model::Table tb;
  tb.range = rng(0, 0, 5, 2);
  t.tables.push_back(tb);
  // A table's header gets the same room, but both its button and its header row must be on.
  EXPECT_EQ(t.filter_button_space(0, 2), 16.666666f);
  t.tables[0].filter_button = false;
  EXPECT_EQ(t.filter_button_space(0, 2), 0.0f);
  t.tables[0].filter_button = true;
  t.tables[0].header_row = false;
  EXPECT_EQ(t.filter_button_space(0, 2), 0.0f);
}

TEST(SheetGeometry, EffectiveFormat) {
  Sheet s("S");
  s.rows.edit(1)->style = 7;
  s.cols.edit(4)->style = 3;
  s.cells.set(1, 0, quarn_model::Cell(quarn_core::Value::number(1), 0));
  // Format 0 here is the cell's own choice, so row format 7 does not apply.
  EXPECT_EQ(s.style_id(1, 0), 0u);  // a stored cell never falls through
  EXPECT_EQ(s.style_id(1, 1), 7u);
  EXPECT_EQ(s.style_id(2, 4), 3u);
  EXPECT_EQ(s.style_id(1, 4), 7u);  // the row wins
  EXPECT_EQ(s.style_id(2, 2), 0u);
  s.rows.set(2, LineInfo{});  // an entry without a format
  // The empty entry for row 2 does not stand in the way of column format 3.
  EXPECT_EQ(s.style_id(2, 4), 3u);
}

}  // namespace
}  // namespace sheet_geometry_test
