/*
 * Checks the text a cell shows, the text a range puts on the clipboard, the figures counted for a
 * selection, and the cache of parsed number formats. The tests fill a Workbook in memory through
 * small helpers and call the display functions on it directly, with no session and no calculation:
 * a formula's result and its spilled values are whatever the test stores. A style id belongs to
 * the workbook that interned it and has to be used there. The format cache is shared by all
 * callers, so the cache tests empty it before they count and again when they are done.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace display_test {

namespace {

namespace display = quarn_engine::display;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::Formula;
using quarn_model::Sheet;
using quarn_model::Workbook;
using quarn_model::features::LineInfo;
using quarn_model::features::SheetProtection;
using quarn_model::style::NumFmt;
using quarn_model::style::Style;
using quarn_model::style::StyleId;

Value num(double x) { return Value::number(x); }
RangeRef rng(const char* a1) { return *RangeRef::parse(a1); }

// `hidden` is the protection flag that hides a cell's formula, which takes effect only once the
// sheet is protected; it doesn't hide the value.
StyleId style(Workbook& wb, const char* code, bool hidden = false) {
  Style s;
  s.num_fmt = NumFmt(code);
  s.protection.hidden = hidden;
  return wb.styles.intern(s);
}

Sheet& sheet0(Workbook& wb) { return *wb.sheet_mut(0); }

// Writes a whole new cell, so the position's style is `st` as well and falls back to style 0 when
// none is given.
void put(Workbook& wb, uint32_t r, uint32_t c, Value v, StyleId st = 0) {
  sheet0(wb).set_cell(r, c, Cell(std::move(v), st));
}

// `text` goes without the leading equals sign, which cell_text adds when it shows the formula. `v`
// is stored as the result and need not agree with the formula.
void put_formula(Workbook& wb, uint32_t r, uint32_t c, const char* text, Value v, StyleId st = 0) {
  Cell cell = Cell::with_formula(Formula::make(text));
  cell.value = std::move(v);
  cell.style = st;
  sheet0(wb).set_cell(r, c, std::move(cell));
}

void hide_row(Sheet& s, uint32_t r) {
  LineInfo li;
  li.hidden = true;
  s.rows.set(r, li);
}

std::string text_at(const Workbook& wb, uint32_t r, uint32_t c) {
  return display::value_text(wb, *wb.sheet(0), r, c);
}

TEST(DisplayText, ValueUnderEffectiveFormat) {
  Workbook wb;
  put(wb, 0, 0, num(0.5), style(wb, "0%"));
  put(wb, 1, 0, num(1234.5), style(wb, "#,##0.00"));
  put(wb, 2, 0, Value::text("plain"));
  put(wb, 3, 0, Value::boolean(true));
  // An infinite number has no digits to show and appears as the `#NUM!` error.
  put(wb, 4, 0, num(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(text_at(wb, 0, 0), "50%");
  EXPECT_EQ(text_at(wb, 1, 0), "1,234.50");
  EXPECT_EQ(text_at(wb, 2, 0), "plain");
  EXPECT_EQ(text_at(wb, 3, 0), "TRUE");
  EXPECT_EQ(text_at(wb, 4, 0), "#NUM!");
  EXPECT_EQ(text_at(wb, 9, 9), "");
}

TEST(DisplayText, SpilledValueTakesRowThenColumnFormat) {
  Workbook wb;
  Sheet& s = sheet0(wb);
  // Spilled values are kept in a map by row and column, with no cell and so no style of their own.
  // The three positions have a row and a column format, a column format alone, and neither.
  s.spill_values[{5, 1}] = num(0.25);
  s.spill_values[{6, 2}] = num(0.25);
  s.spill_values[{7, 3}] = num(0.25);
  LineInfo row_fmt;
  row_fmt.style = style(wb, "0%");
  s.rows.set(5, row_fmt);
  LineInfo col_fmt;
  col_fmt.style = style(wb, "0.000");
  s.cols.set(1, col_fmt);
  s.cols.set(2, col_fmt);
  EXPECT_EQ(text_at(wb, 5, 1), "25%");    // the row wins over the column
  EXPECT_EQ(text_at(wb, 6, 2), "0.250");  // the column
  EXPECT_EQ(text_at(wb, 7, 3), "0.25");   // General
}

TEST(DisplayText, StyleIdOutsideTableReadsAsDefault) {
  Workbook wb;
  // 999 was not interned in this workbook; the lookup must fall back to the default style and not
  // read past the table.
  put(wb, 0, 0, num(0.5), 999);
  EXPECT_EQ(text_at(wb, 0, 0), "0.5");
}

TEST(DisplayText, RepeatFillBecomesOneSpace) {
  Workbook wb;
  // In a number format `*` repeats the character after it to fill the column's width. Plain text
  // has no width, so one space stands for the fill whatever the character was: `0*-` gives `5 `
  // with no dash.
  const auto f = display::format(wb, num(1234), "* #,##0");
  ASSERT_TRUE(f.fill.has_value());
  EXPECT_EQ(display::value_text_as(wb, num(1234), "* #,##0"), " 1,234");
  EXPECT_EQ(display::value_text_as(wb, num(5), "0*-"), "5 ");
  EXPECT_EQ(display::value_text_as(wb, num(5), "0*x\"end\""), "5 end");
}

TEST(DisplayText, DateSystemOfWorkbook) {
  Workbook wb;
  // Serial 1 is the first day in the 1900 system, but the 1904 system counts from 0, so there it
  // is the second of January.
  EXPECT_EQ(display::value_text_as(wb, num(1), "yyyy-mm-dd"), "1900-01-01");
  wb.date_system = quarn_core::DateSystem::D1904;
  EXPECT_EQ(display::value_text_as(wb, num(1), "yyyy-mm-dd"), "1904-01-02");
}

TEST(DisplayFormulas, ShownUnlessHiddenOnProtectedSheet) {
  Workbook wb;
  // Hiding takes both the style flag and a protected sheet. The test turns on showing formulas
  // first and protection second to see each step by itself.
  const StyleId hid = style(wb, "General", true);
  put_formula(wb, 0, 0, "1+2", num(3));
  put_formula(wb, 0, 1, "\"a\"&\"b\"", Value::text("ab"), hid);
  const Sheet& s = *wb.sheet(0);
  EXPECT_EQ(display::cell_text(wb, s, 0, 0), "3");  // formulas not shown
  sheet0(wb).show_formulas = true;
  EXPECT_EQ(display::cell_text(wb, *wb.sheet(0), 0, 0), "=1+2");
  EXPECT_EQ(display::cell_text(wb, *wb.sheet(0), 0, 1), "=\"a\"&\"b\"");  // not protected yet
  EXPECT_FALSE(display::formula_hidden(wb, *wb.sheet(0), 0, 1));
  // Setting the member to a default SheetProtection is what protects the sheet.
  sheet0(wb).protection = SheetProtection{};
  EXPECT_TRUE(display::formula_hidden(wb, *wb.sheet(0), 0, 1));
  EXPECT_FALSE(display::formula_hidden(wb, *wb.sheet(0), 0, 0));
  // The hidden formula is replaced by its value, while the cell next to it, without the flag,
  // still shows its formula.
  EXPECT_EQ(display::cell_text(wb, *wb.sheet(0), 0, 1), "ab");
  EXPECT_EQ(display::cell_text(wb, *wb.sheet(0), 0, 0), "=1+2");
  // A plain value and an empty position are never hidden.
  put(wb, 2, 2, num(1), hid);
  EXPECT_FALSE(display::formula_hidden(wb, *wb.sheet(0), 2, 2));
  EXPECT_FALSE(display::formula_hidden(wb, *wb.sheet(0), 5, 5));
}

TEST(DisplayFormulas, SpilledCellFollowsAnchorFormat) {
  Workbook wb;
  const StyleId hid = style(wb, "General", true);
  const StyleId shown = style(wb, "0.0", false);
  put_formula(wb, 0, 0, "SEQUENCE(3)", num(1), hid);
  Sheet& s = sheet0(wb);
  s.spill_ranges[{0, 0}] = rng("A1:A3");
  s.spill_values[{1, 0}] = num(2);
  s.spill_values[{2, 0}] = num(3);
  // A2 has a style of its own that doesn't hide, yet the formula belongs to the anchor A1, whose
  // flag decides for the whole spill. A4 lies outside A1:A3 and is not affected.
  s.set_style(1, 0, shown);  // format-only cell inside the spill
  s.protection = SheetProtection{};
  EXPECT_TRUE(display::formula_hidden(wb, s, 1, 0));
  EXPECT_TRUE(display::formula_hidden(wb, s, 2, 0));
  EXPECT_FALSE(display::formula_hidden(wb, s, 3, 0));
  // The spilled value itself shows under its own position's format.
  EXPECT_EQ(text_at(wb, 1, 0), "2.0");
}

TEST(DisplayClipboard, BlockOfLargeRanges) {
  struct Case {
    RangeRef in;
    RangeRef want;
  };
  // Up to 2,000,000 cells a range is taken as it is. Above that it is replaced by a block of 2000
  // rows and 1000 columns from its top left cell, ended at the edge of the grid. The block doesn't
  // stop at the range's own columns: A:C gives A1:ALL2000, ALL being column 1000. B1000001 makes
  // 2,000,002 cells and is the first to go over in that shape.
  const std::vector<Case> cases = {
      {rng("A1:C5"), rng("A1:C5")},
      {rng("A:C"), rng("A1:ALL2000")},            // 3,145,728 cells
      {rng("A1:B1000000"), rng("A1:B1000000")},  // exactly 2,000,000
      {rng("A1:B1000001"), rng("A1:ALL2000")},
      {rng("XFC1048000:XFD1048576"), rng("XFC1048000:XFD1048576")},
      {rng("XFA1:XFD1048576"), rng("XFA1:XFD2000")},  // cut at the last column
      {RangeRef::all(), rng("A1:ALL2000")},
      {RangeRef{{1'047'000, 0}, {1'048'575, 16'383}}, RangeRef{{1'047'000, 0}, {1'048'575, 999}}},
  };
  for (const auto& c : cases) EXPECT_EQ(display::clipboard_range(c.in), c.want) << c.in.a1();
}

TEST(DisplayClipboard, RangeTextLinesAndHiddenRows) {
  Workbook wb;
  put(wb, 0, 0, num(1));
  put(wb, 0, 1, num(2));
  put(wb, 1, 0, num(3));
  put(wb, 1, 1, num(4));
  EXPECT_EQ(display::range_text(wb, 0, rng("A1:B2")), "1\t2\n3\t4\n");
  // An empty cell still gets its place, so C1 leaves a tab before the line feed and pasted columns
  // stay aligned.
  EXPECT_EQ(display::range_text(wb, 0, rng("A1:C1")), "1\t2\t\n");
  // There is no sheet at index 1, which gives an empty text and no error.
  EXPECT_EQ(display::range_text(wb, 1, rng("A1:B2")), "");
  hide_row(sheet0(wb), 1);
  EXPECT_EQ(display::range_text(wb, 0, rng("A1:B2")), "1\t2\n");
  // Hidden columns stay.
  LineInfo hidden;
  hidden.hidden = true;
  sheet0(wb).cols.set(1, hidden);
  EXPECT_EQ(display::range_text(wb, 0, rng("A1:B1")), "1\t2\n");
}

TEST(DisplayClipboard, QuotingOfSpecialTexts) {
  struct Case {
    std::string text;
    std::string want;
  };
  // A text is quoted when it holds a quote, a tab or a line feed, since those would be read as
  // structure on pasting; inner quotes are doubled. A carriage return by itself doesn't cause
  // quoting.
  const std::vector<Case> cases = {
      {"a\"b", "\"a\"\"b\"\n"},
      {"tab\there", "\"tab\there\"\n"},
      {"two\nlines", "\"two\nlines\"\n"},
      {"cr\ronly", "cr\ronly\n"},
      {"plain", "plain\n"},
  };
  for (const auto& c : cases) {
    Workbook wb;
    put(wb, 0, 0, Value::text(c.text));
    EXPECT_EQ(display::range_text(wb, 0, rng("A1")), c.want) << c.text;
  }
  Workbook wb;
  // With formulas shown, the copied text is the formula `="x"&"y"`. It holds quotes, so the same
  // quoting applies to it.
  put_formula(wb, 0, 0, "\"x\"&\"y\"", Value::text("xy"));
  sheet0(wb).show_formulas = true;
  EXPECT_EQ(display::range_text(wb, 0, rng("A1")), "\"=\"\"x\"\"&\"\"y\"\"\"\n");
}

TEST(DisplayClipboard, HugeRangeIsCutToTheBlock) {
  Workbook wb;
  put(wb, 0, 0, num(1));
  const std::string text = display::range_text(wb, 0, rng("A:C"));
  std::size_t lines = 0;
  // Each line feed adds one, as true counts as 1.
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 2000u);
  EXPECT_EQ(text.substr(0, 2), "1\t");
  EXPECT_EQ(text.size(), 2000u * 1000u + 1);  // 999 tabs and a line feed a row, and the "1"
}

TEST(DisplayClipboard, OutOfGridAndInvertedRangesGiveNothing) {
  Workbook wb;
  put(wb, 0, 0, num(1));
  // The start lies below and to the right of the end, so the range holds no cell.
  EXPECT_EQ(display::range_text(wb, 0, RangeRef{{5, 5}, {1, 1}}), "");
  EXPECT_EQ(display::range_text(wb, 0, RangeRef{{2'000'000, 0}, {3'000'000, 3}}), "");
  // A range reaching past the grid copies the part inside it.
  EXPECT_EQ(display::range_text(wb, 0, RangeRef{{1'048'575, 16'383}, {4'000'000'000u, 4'000'000'000u}}), "\n");
}

TEST(DisplayStats, CountsNumbersAndOthers) {
  Workbook wb;
  put(wb, 0, 0, num(1));
  put(wb, 1, 0, Value::text("7"));  // text that looks like a number is text
  put(wb, 2, 0, num(5));
  put(wb, 3, 0, Value::boolean(true));
  put(wb, 4, 0, Value::error(quarn_core::CellError::Div0));
  put(wb, 5, 0, Value(), 3);  // format-only
  // The expected figures are count, numeric, sum, min, max and average. A1 to A3 hold 1, a text
  // and 5: three values, two of them numbers, sum 6, and the average 6 / 2 = 3 leaves the text
  // out.
  const std::vector<RangeRef> a13 = {rng("A1:A3")};
  const auto s = display::stats(*wb.sheet(0), a13);
  EXPECT_EQ(s, (display::Stats{3, 2, 6, 1, 5, 3.0}));
  const std::vector<RangeRef> all = {rng("A:A")};
  // The boolean and the error raise the count to 5 but not the numeric figures; the cell with only
  // a format isn't counted at all.
  EXPECT_EQ(display::stats(*wb.sheet(0), all), (display::Stats{5, 2, 6, 1, 5, 3.0}));
}

TEST(DisplayStats, OverlapsHiddenRowsAndNoNumbers) {
  Workbook wb;
  put(wb, 0, 0, num(1));
  put(wb, 1, 0, num(2));
  put(wb, 2, 0, num(4));
  put(wb, 0, 3, Value::text("a"));
  put(wb, 1, 3, Value::text("b"));
  const Sheet& s = *wb.sheet(0);
  // A2 lies in both ranges but counts once, so the sum is 1 + 2 + 4 = 7 and not 9.
  const std::vector<RangeRef> overlap = {rng("A1:A2"), rng("A2:A3")};
  EXPECT_EQ(display::stats(s, overlap), (display::Stats{3, 3, 7, 1, 4, 7.0 / 3}));
  // Many overlapping ranges take the other path to the same answer.
  std::vector<RangeRef> many(20, rng("A1:A3"));
  EXPECT_EQ(display::stats(s, many), (display::Stats{3, 3, 7, 1, 4, 7.0 / 3}));
  const std::vector<RangeRef> text = {rng("D1:D5")};
  // Without numbers the sum, min and max stay 0 and the average is absent, as there is nothing to
  // divide by.
  EXPECT_EQ(display::stats(s, text), (display::Stats{2, 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(display::stats(s, {}), display::Stats{});
  const std::vector<RangeRef> outside = {rng("Z100:Z200")};
  EXPECT_EQ(display::stats(s, outside), display::Stats{});
  EXPECT_EQ(display::stats(Sheet("Empty"), overlap), display::Stats{});
  // Hiding row 2 takes out the value 2 and leaves 1 and 4: sum 5, average 2.5.
  hide_row(sheet0(wb), 1);
  EXPECT_EQ(display::stats(*wb.sheet(0), overlap), (display::Stats{2, 2, 5, 1, 4, 2.5}));
}

TEST(DisplayStats, SpilledValuesAreNotCountedButTheAnchorIs) {
  Workbook wb;
  put_formula(wb, 0, 0, "SEQUENCE(3)", num(1));
  Sheet& s = sheet0(wb);
  // The spill is entered by hand: the anchor is a real cell, and the values below it live only in
  // the spill map, which the count doesn't read.
  s.spill_ranges[{0, 0}] = rng("A1:A3");
  s.spill_values[{1, 0}] = num(2);
  s.spill_values[{2, 0}] = num(3);
  const std::vector<RangeRef> r = {rng("A1:A3")};
  EXPECT_EQ(display::stats(s, r), (display::Stats{1, 1, 1, 1, 1, 1.0}));
}

TEST(DisplayStats, JsonForm) {
  EXPECT_EQ(quarn_core::json::compact(display::to_json(display::Stats{3, 2, 6, 1, 5, 3.0})),
            R"({"average":3.0,"count":3,"max":5.0,"min":1.0,"numeric":2,"sum":6.0})");
  EXPECT_EQ(quarn_core::json::compact(display::to_json(display::Stats{})),
            R"({"average":null,"count":0,"max":0.0,"min":0.0,"numeric":0,"sum":0.0})");
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no infinity, so figures that are not finite are written as null while the finite ones
  // in the same reply remain.
  const auto j = display::to_json(display::Stats{2, 2, inf, 1, inf, inf});
  EXPECT_TRUE(j["sum"].is_null());
  EXPECT_TRUE(j["max"].is_null());
  EXPECT_TRUE(j["average"].is_null());
  EXPECT_EQ(j["min"], 1.0);
}

TEST(DisplayStats, RandomizedAgreesWithPlainCount) {
  std::mt19937 rng_gen(20261215);
  for (int round = 0; round < 40; ++round) {
    Workbook wb;
    Sheet& s = sheet0(wb);
    // A grid of 12 by 12 is small enough for the random cells, ranges and the hidden row to meet
    // often.
    std::uniform_int_distribution<uint32_t> pos(0, 11);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int i = 0; i < 60; ++i) {
      const uint32_t r = pos(rng_gen), c = pos(rng_gen);
      switch (kind(rng_gen)) {
        // Whole numbers from -5 to 6 add up exactly in any order, so the sums can be compared
        // without a tolerance.
        case 0: s.set_cell(r, c, Cell(num(static_cast<double>(pos(rng_gen)) - 5))); break;
        case 1: s.set_cell(r, c, Cell(Value::text("t"))); break;
        case 2: s.set_cell(r, c, Cell(Value(), 2)); break;
        default: s.remove_cell(r, c); break;
      }
    }
    if (round % 3 == 0) hide_row(s, pos(rng_gen));
    std::vector<RangeRef> ranges;
    const int n = 1 + round % 12;  // both the few-ranges and the many-ranges paths
    for (int i = 0; i < n; ++i) {
      // The two corners are random and may come in either order; `make` has to turn them into a
      // proper range.
      ranges.push_back(RangeRef::make({pos(rng_gen), pos(rng_gen)}, {pos(rng_gen), pos(rng_gen)}));
    }
    display::Stats want;
    double lo = 1e300, hi = -1e300;
    for (uint32_t r = 0; r < 12; ++r) {
      if (s.is_row_hidden(r)) continue;
      for (uint32_t c = 0; c < 12; ++c) {
        // A cell counts once however many ranges hold it, which is the rule the faster paths have
        // to reproduce.
        bool in = false;
        for (const auto& g : ranges) in = in || g.contains({r, c});
        const Cell* cell = s.cell(r, c);
        if (!in || cell == nullptr || cell->value.is_empty()) continue;
        ++want.count;
        if (cell->value.is_number()) {
          const double x = cell->value.as_number();
          ++want.numeric;
          want.sum += x;
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      }
    }
    // Without numbers `want` keeps its defaults, and the starting values of `lo` and `hi` don't
    // get into the comparison.
    if (want.numeric > 0) {
      want.min = lo;
      want.max = hi;
      want.average = want.sum / static_cast<double>(want.numeric);
    }
    EXPECT_EQ(display::stats(s, ranges), want) << "round " << round;
  }
}

TEST(DisplayCache, EmptiedWholeWhenFull) {
  display::clear_cache();
  const auto a = display::parsed("0.00");
  const auto b = display::parsed("0.00");
  // Compares addresses, so two equal but separate parses would fail.
  EXPECT_EQ(&a.inner(), &b.inner());  // one parse, shared
  EXPECT_EQ(display::cache_size(), 1u);
  display::parsed("0.00 ");  // exact bytes
  EXPECT_EQ(display::cache_size(), 2u);
  display::clear_cache();
  // Each code differs in its quoted number, so the loop fills the cache with exactly 4096 entries.
  for (std::size_t i = 0; i < display::kCacheLimit; ++i) display::parsed(fmt::format("0.0\"{}\"", i));
  EXPECT_EQ(display::cache_size(), 4096u);
  // A miss empties the cache only when it already holds more than the limit. At 4096 this entry is
  // still added, making 4097; the next miss finds it over the limit, empties it and leaves 1.
  display::parsed("new one");
  EXPECT_EQ(display::cache_size(), 4097u);
  display::parsed("0.0\"7\"");  // a hit leaves the cache alone
  EXPECT_EQ(display::cache_size(), 4097u);
  display::parsed("next one");
  EXPECT_EQ(display::cache_size(), 1u);
  EXPECT_EQ(display::number_format("#,##0").code(), "#,##0");
  display::clear_cache();
}

TEST(DisplayCache, SharedBetweenThreads) {
  // Misses on the same code from several threads, with the cache emptied
  // meanwhile, still give each caller the format of its own code.
  display::clear_cache();
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 3000; ++i) {
        // 7 and 5000 share no factor, so a thread doesn't ask for the same code twice. Together
        // the threads go through all 5000 codes, more than the cache holds, which forces it to be
        // emptied while they run.
        const std::string code = fmt::format("0.0\"{}\"", (i * 7 + t) % 5000);
        if (display::parsed(code).code() != code) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  // One above the limit is the largest size possible, as an entry may be added while the cache is
  // exactly full.
  EXPECT_LE(display::cache_size(), display::kCacheLimit + 1);
  display::clear_cache();
}

}  // namespace
}  // namespace display_test
