// Print requests cut into pages: options, printed areas, paper and margins,
// scale and fitting, print titles, breaks and page order.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/page/pagination.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"

namespace quarn_engine::testing {
namespace print_layout_test {
namespace {

using pagination::Band;
using pagination::PrintOptions;
using pagination::SheetLayout;
using quarn_core::RangeRef;
using quarn_model::Sheet;

// A workbook whose first sheet holds numbers in rows × cols: the corners
// and one cell of every row, running across the columns, so that every page
// holds something.
Workbook grid(std::uint32_t rows, std::uint32_t cols) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < rows; ++r) s.set_value(r, r % cols, Value::number(1));
  s.set_value(rows - 1, cols - 1, Value::number(2));
  return wb;
}

SheetLayout lay(const Workbook& wb, PrintOptions o = {}) {
  auto l = pagination::layouts(wb, o);
  EXPECT_EQ(l.size(), 1u);
  return l.empty() ? SheetLayout{} : l.front();
}

PrintOptions options(const Json& p, const Workbook& wb = Workbook()) {
  auto o = PrintOptions::from_params(p, "file.exportPdf", wb);
  EXPECT_TRUE(o) << o.error().to_string();
  return o ? *o : PrintOptions{};
}

TEST(PrintOptions, SheetsRangeAndFit) {
  EXPECT_TRUE(options({{"sheets", "workbook"}}).all_sheets);
  EXPECT_TRUE(options({{"sheets", "all"}}).all_sheets);
  EXPECT_FALSE(options({{"sheets", 3}}).all_sheets);
  EXPECT_EQ(PrintOptions::from_params({{"sheets", "Workbook"}}, "file.print", Workbook()).error().to_string(),
            "invalid parameters for `file.print`: `sheets` must be active or all, not `Workbook`");
  Workbook two;
  two.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  const PrintOptions named = options({{"range", " sheet2!B2:D9 "}}, two);
  EXPECT_EQ(named.range, RangeRef::parse("B2:D9"));
  EXPECT_EQ(named.range_sheet, 1u);
  EXPECT_EQ(named.range_target(two), 1u);
  EXPECT_FALSE(options({{"range", "B2:D9"}}, two).range_sheet);
  EXPECT_EQ(PrintOptions::from_params({{"range", "'Other'!A1:C5"}}, "file.print", two).error().to_string(),
            "invalid parameters for `file.print`: no sheet named `Other`");
  EXPECT_FALSE(options({{"range", "  "}}).range);
  EXPECT_EQ(PrintOptions::from_params({{"range", "B2:"}}, "file.print", Workbook()).error().to_string(),
            "invalid parameters for `file.print`: not a range: `B2:`");
  EXPECT_EQ(options({{"fitToPage", true}}).fit_to_page, true);
  EXPECT_FALSE(options({{"fitToPage", "yes"}}).fit_to_page);
}

TEST(PrintLayout, PapersMarginsAndHeadings) {
  struct Case {
    const char* name;
    float w, h;
  };
  const Case cases[] = {{"a4", 595.28f, 841.89f},     {" A-4 ", 595.28f, 841.89f}, {"A_4", 595.28f, 841.89f},
                        {"B4", 728.5f, 1031.81f},     {"B4 (ISO)", 708.66f, 1000.63f},
                        {"Japanese Envelope Kaku #2", 680.31f, 941.1f}};
  for (const Case& c : cases) EXPECT_EQ(pagination::known_paper(c.name), std::pair(c.w, c.h)) << c.name;
  EXPECT_FALSE(pagination::known_paper("Foolscap"));

  Workbook wb = grid(99, 3);
  auto& ps = wb.sheet_mut(0)->print;
  ps.paper = "Foolscap";
  ps.orientation = quarn_model::features::Orientation::Landscape;
  ps.margins = {5, 5, std::numeric_limits<float>::quiet_NaN(), 30, 0.3f, 0.3f};
  ps.headings = true;
  SheetLayout l = lay(wb);
  EXPECT_EQ(l.page_width, 792);
  EXPECT_EQ(l.page_height, 612);
  EXPECT_FLOAT_EQ(l.margins[0], 360 * 720.0f / 720);  // 792 wide leaves 72 beside 720
  EXPECT_FLOAT_EQ(l.margins[2] + l.margins[3], 612 - 72);
  EXPECT_EQ(l.heading_width, 24);
  wb.sheet_mut(0)->set_value(99, 0, Value::number(1));
  EXPECT_EQ(lay(wb).heading_width, 31);
  ps.paper = "Letter";
  ps.orientation = quarn_model::features::Orientation::Portrait;
  EXPECT_FLOAT_EQ(lay(wb).margins[0], 270);  // 5 + 5 inches on 612 points
  ps.paper = "Ledger";
  ps.orientation = quarn_model::features::Orientation::Landscape;
  EXPECT_EQ(lay(wb).page_width, 792);
  EXPECT_EQ(lay(wb).page_height, 1224);
}

TEST(PrintLayout, PrintedAreas) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 4, Value::number(1));
  s.set_value(4, 5, Value::number(1));  // data only in E1:F5
  const auto area = [&](const char* range) {
    return lay(wb, options({{"range", range}})).range.a1();
  };
  EXPECT_EQ(area("A:C"), "A1:C5");
  EXPECT_EQ(area("H:J"), "H1");
  EXPECT_EQ(area("10:12"), "A10");
  EXPECT_EQ(lay(wb).range.a1(), "E1:F5");
  s.print.print_area = RangeRef::parse("B:B");
  EXPECT_EQ(lay(wb).range.a1(), "B1:B5");
  s.print.print_area.reset();
  quarn_model::features::Image image;
  image.anchor.cell = {2, 2};
  image.anchor.width = 200;  // C3 + 200 pixels ends in F
  image.anchor.height = 100;
  s.images.push_back(image);
  EXPECT_EQ(lay(wb).range.a1(), "C1:F8");
  EXPECT_EQ(lay(Workbook()).range.a1(), "A1");
}

TEST(PrintLayout, BandsTitlesBreaksAndOrder) {
  // Letter with the default margins holds 45 rows of 20 pixels and 10
  // columns of 64.
  Workbook wb = grid(100, 12);
  Sheet& s = *wb.sheet_mut(0);
  SheetLayout l = lay(wb);
  EXPECT_EQ(l.row_bands, (std::vector<Band>{{0, 44}, {45, 89}, {90, 99}}));
  EXPECT_EQ(l.col_bands, (std::vector<Band>{{0, 9}, {10, 11}}));
  using P = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(l.pages, (std::vector<P>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
  s.print.page_order = quarn_model::features::PageOrder::OverThenDown;
  EXPECT_EQ(lay(wb).pages, (std::vector<P>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));

  s.print.title_rows = std::pair{1u, 0u};  // given backwards
  l = lay(wb);
  EXPECT_EQ(l.title_rows, (Band{0, 1}));
  EXPECT_EQ(l.row_bands[1], (Band{45, 87}));  // two title rows take 40 pixels
  EXPECT_EQ(pagination::segments(l.title_rows, 0, 44), (std::vector<Band>{{0, 44}}));
  EXPECT_EQ(pagination::segments(l.title_rows, 45, 87), (std::vector<Band>{{0, 1}, {45, 87}}));
  s.print.title_rows = std::pair{0u, 999u};
  EXPECT_EQ(lay(wb).title_rows, (Band{0, 499}));
  s.print.title_rows.reset();

  s.print.row_breaks = {11, 0, 10};
  EXPECT_EQ(lay(wb).row_bands[0], (Band{0, 9}));
  EXPECT_EQ(lay(wb).row_bands[1], (Band{10, 10}));
  // Fitting ignores the breaks.
  EXPECT_EQ(lay(wb, options({{"fitToPage", true}})).row_bands.size(), 1u);
  s.print.row_breaks.clear();

  // A row taller than the page gets a page of its own.
  quarn_model::features::LineInfo tall;
  tall.size = 2000.0f;
  s.rows.set(5, tall);
  EXPECT_EQ(lay(wb).row_bands[1], (Band{5, 5}));
  quarn_model::features::LineInfo hidden;
  hidden.hidden = true;
  s.rows.set(5, hidden);
  EXPECT_EQ(lay(wb).row_bands[0], (Band{0, 45}));  // a hidden row takes no room
}

TEST(PrintLayout, ScaleAndFitting) {
  Workbook wb = grid(100, 12);
  Sheet& s = *wb.sheet_mut(0);
  s.print.scale = 5;
  EXPECT_FLOAT_EQ(lay(wb).scale, 0.1f);
  s.print.scale = 1000;
  EXPECT_FLOAT_EQ(lay(wb).scale, 4.0f);
  s.print.scale = 0;  // no scale at all
  EXPECT_FLOAT_EQ(lay(wb).scale, 1.0f);
  s.print.scale = 100;
  SheetLayout l = lay(wb, options({{"fitToPage", true}}));
  EXPECT_EQ(l.pages.size(), 1u);
  EXPECT_LT(l.scale, 0.5f);
  EXPECT_FALSE(l.honour_breaks);
  EXPECT_FLOAT_EQ(lay(grid(3, 3), options({{"fitToPage", true}})).scale, 1.0f);  // never enlarges
  s.print.fit_to = std::pair<std::uint16_t, std::uint16_t>{1, 0};  // one page wide
  l = lay(wb);
  EXPECT_EQ(l.col_bands.size(), 1u);
  EXPECT_GT(l.row_bands.size(), 1u);
  EXPECT_FLOAT_EQ(lay(wb, options({{"fitToPage", false}})).scale, 1.0f);
}

TEST(PrintLayout, SheetsAndPageBudget) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Hidden")));
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Data")));
  wb.sheet_mut(1)->set_value(0, 0, Value::number(1));
  wb.sheet_mut(1)->visibility = quarn_model::Visibility::Hidden;
  // Every visible sheet empty: one blank page of the active sheet.
  auto all = pagination::layouts(wb, options({{"sheets", "all"}}));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].sheet, 0u);
  wb.sheet_mut(2)->set_value(0, 0, Value::number(1));
  all = pagination::layouts(wb, options({{"sheets", "all"}}));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].sheet, 2u);
  // A sheet needing more than 2,000 pages takes the whole budget.
  wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
  wb.sheet_mut(0)->set_value(1'048'575, 16'383, Value::number(1));
  wb.sheet_mut(0)->print.print_area = RangeRef{{0, 0}, {1'048'575, 16'383}};  // empty pages too
  all = pagination::layouts(wb, options({{"sheets", "all"}}));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].pages.size(), 2000u);
  EXPECT_EQ(all[0].row_bands.size(), 2000u);
}

// Print titles that fill the page repeat only as many of their lines as
// leave room for the largest line of the sheet's own, and say so.
TEST(PrintLayout, TitlesThatFillThePageRepeatWhatFits) {
  Workbook wb = grid(300, 2);
  Sheet& s = *wb.sheet_mut(0);
  s.print.title_rows = std::pair{0u, 99u};
  const auto laid = [&](pagination::LeftOut& left_out) {
    const auto all = pagination::layouts(wb, PrintOptions{}, &left_out);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? SheetLayout{} : all.front();
  };
  using Cut = pagination::LeftOut::CutTitles;
  pagination::LeftOut left_out;
  SheetLayout l = laid(left_out);
  // 912 pixels down hold 44 title rows of 20 beside one row more.
  EXPECT_EQ(l.title_rows, (Band{0, 43}));
  EXPECT_TRUE(l.title_rows_cut);
  EXPECT_FALSE(l.title_cols_cut);
  EXPECT_EQ(l.row_bands[1], (Band{45, 45}));
  EXPECT_EQ(l.row_bands.back().second, 299u);  // every row prints
  EXPECT_EQ(left_out.cut_titles, (std::vector<Cut>{{0, true, Band{0, 43}}}));
  EXPECT_TRUE(left_out.empty());

  // A row of the sheet taller than the page leaves room for no titles.
  quarn_model::features::LineInfo tall;
  tall.size = 2000.0f;
  s.rows.set(250, tall);
  left_out = {};
  l = laid(left_out);
  EXPECT_FALSE(l.title_rows);
  EXPECT_EQ(left_out.cut_titles, (std::vector<Cut>{{0, true, std::nullopt}}));

  // Title columns wider than the page, likewise; titles that fit stay whole.
  s.rows.set(250, quarn_model::features::LineInfo{});
  wb = grid(40, 40);
  wb.sheet_mut(0)->print.title_cols = std::pair{0u, 29u};
  wb.sheet_mut(0)->print.title_rows = std::pair{0u, 1u};
  left_out = {};
  l = laid(left_out);
  EXPECT_EQ(l.title_rows, (Band{0, 1}));
  EXPECT_FALSE(l.title_rows_cut);
  ASSERT_TRUE(l.title_cols);
  EXPECT_LT(l.title_cols->second, 29u);
  EXPECT_EQ(left_out.cut_titles, (std::vector<Cut>{{0, false, l.title_cols}}));
}

// A print area of several areas prints each on pages of its own, in order,
// alone or among all sheets; a range asked for prints alone.
TEST(PrintLayout, EachAreaOfAPrintAreaPrintsOnItsOwnPages) {
  Workbook wb = grid(100, 6);
  wb.sheet_mut(0)->print.set_print_areas({*RangeRef::parse("A1:B5"), *RangeRef::parse("D10:E80")});
  const auto ranges = [](const std::vector<SheetLayout>& all) {
    std::vector<std::string> out;
    for (const SheetLayout& l : all) out.push_back(l.range.a1() + " " + std::to_string(l.pages.size()));
    return out;
  };
  const std::vector<std::string> both{"A1:B5 1", "D10:E80 2"};
  EXPECT_EQ(ranges(pagination::layouts(wb, PrintOptions{})), both);
  EXPECT_EQ(ranges(pagination::layouts(wb, options({{"sheets", "all"}}))), both);
  EXPECT_EQ(ranges(pagination::layouts(wb, options({{"range", "C3:C4"}}))), std::vector<std::string>{"C3:C4 1"});
}

// Pages that print nothing count towards neither cap: A1 and a cell a
// million rows down and thousands of columns across print as two pages.
TEST(PrintLayout, AFarCellPrintsOnThePageAfterTheFirst) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::number(1));
  s.set_value(1'000'000, 10'000, Value::number(2));
  pagination::LeftOut left_out;
  const auto all = pagination::layouts(wb, PrintOptions{}, &left_out);
  ASSERT_EQ(all.size(), 1u);
  const SheetLayout& l = all[0];
  ASSERT_EQ(l.pages.size(), 2u);
  EXPECT_TRUE(left_out.empty());
  const auto [ri, ci] = l.pages[1];
  EXPECT_LE(l.row_bands[ri].first, 1'000'000u);
  EXPECT_GE(l.row_bands[ri].second, 1'000'000u);
  EXPECT_LE(l.col_bands[ci].first, 10'000u);
  EXPECT_GE(l.col_bands[ci].second, 10'000u);
}

TEST(PrintLayout, OnlyWhatPutsSomethingOnPaperPrints) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 100; ++r) {
    s.set_value(r, 0, Value::number(r));
    s.set_value(r, 1, Value::number(r * 2.0));
  }
  using P = std::pair<std::size_t, std::size_t>;
  // A logo at A1 reaching 3,000 pixels right: the first row band prints
  // across, the rows below only where the two columns are.
  quarn_model::features::Image logo;
  logo.anchor.cell = {0, 0};
  logo.anchor.width = 3000;
  logo.anchor.height = 60;
  s.images.push_back(logo);
  SheetLayout l = lay(wb);
  EXPECT_EQ(l.row_bands.size(), 3u);
  EXPECT_EQ(l.col_bands.size(), 5u);
  EXPECT_EQ(l.pages, (std::vector<P>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}));
  // A print area prints as it is, empty pages and all.
  s.print.print_area = l.range;
  EXPECT_EQ(lay(wb).pages.size(), 15u);
  s.print.print_area.reset();
  s.images.clear();

  // Cells with a format that shows nothing (a font, a number format) widen
  // nothing; a fill or a border does.
  const float fitted = lay(wb, options({{"fitToPage", true}})).scale;
  quarn_model::style::Style plain;
  plain.font.bold = true;
  const auto bold = wb.styles.intern(plain);
  for (std::uint32_t c = 2; c < 40; ++c) s.set_style(0, c, bold);
  EXPECT_EQ(lay(wb).range.a1(), "A1:B100");
  EXPECT_EQ(lay(wb, options({{"fitToPage", true}})).scale, fitted);
  quarn_model::style::Style boxed;
  boxed.borders.bottom.style = quarn_model::style::BorderStyle::Thin;
  s.set_style(150, 12, wb.styles.intern(boxed));
  EXPECT_EQ(lay(wb).range.a1(), "A1:M151");
}

TEST(PrintLayout, WhatTheCapsLeaveOutIsNamed) {
  // 100,000 rows need more than 2,000 row bands; 20 columns need two column
  // bands, so the grid is 2,000 × 2 pages and the budget prints half.
  Workbook wb = grid(100'000, 20);
  const auto a1 = [](std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1) {
    return RangeRef{{r0, c0}, {r1, c1}}.a1();
  };
  for (const bool down_first : {true, false}) {
    wb.sheet_mut(0)->print.page_order =
        down_first ? quarn_model::features::PageOrder::DownThenOver : quarn_model::features::PageOrder::OverThenDown;
    pagination::LeftOut left_out;
    const auto all = pagination::layouts(wb, PrintOptions{}, &left_out);
    ASSERT_EQ(all.size(), 1u);
    const SheetLayout& l = all[0];
    ASSERT_EQ(l.row_bands.size(), 2000u);
    ASSERT_EQ(l.col_bands.size(), 2u);
    EXPECT_EQ(l.pages.size(), 2000u);
    EXPECT_EQ(left_out.pages, 2000u);
    const std::uint32_t last_row = l.row_bands.back().second, second_col = l.col_bands[1].first;
    std::vector<std::string> got;
    for (const auto& [sheet, area] : left_out.areas) got.push_back(area.a1());
    // Down then over prints the first column band whole; over then down the
    // first 1,000 row bands across. Past the 2,000th row band nothing prints.
    const std::string cut = down_first ? a1(0, second_col, last_row, 19)
                                       : a1(l.row_bands[1000].first, 0, last_row, 19);
    EXPECT_EQ(got, (std::vector<std::string>{cut, a1(last_row + 1, 0, 99'999, 19)})) << down_first;
  }
  // Within the caps nothing is left out.
  pagination::LeftOut none;
  pagination::layouts(grid(50, 5), PrintOptions{}, &none);
  EXPECT_TRUE(none.empty());
}

TEST(PrintLayout, ACutExportSaysWhatItLeftOut) {
  auto session = open(grid(100'000, 20));
  const Json r = ok(*session, "file.exportPdf", Json::object());
  EXPECT_EQ(r["pages"], 2000);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["pagesLeftOut"], 2000);
  ASSERT_EQ(r["leftOut"].size(), 2u);
  EXPECT_TRUE(r["leftOut"][0].get<std::string>().starts_with("Sheet1!K1:T")) << r["leftOut"];
  ASSERT_EQ(r["warnings"].size(), 1u);
  EXPECT_TRUE(r["warnings"][0].get<std::string>().starts_with(
      "Only the first 2000 pages were printed; 2000 more pages were left out: Sheet1!K1:T"))
      << r["warnings"];
  // A request within the caps says nothing of the kind.
  auto small = open(grid(50, 5));
  const Json whole = ok(*small, "file.exportPdf", Json::object());
  EXPECT_FALSE(whole.contains("truncated"));
  EXPECT_FALSE(whole.contains("warnings"));
}

}  // namespace
}  // namespace print_layout_test
}  // namespace quarn_engine::testing
