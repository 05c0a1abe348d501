/*
 * Checks the HTML written from a sheet in two forms: a whole web page from to_html and a clipboard
 * table from range_html. The page has two layouts. In the flow layout cells grow with their text;
 * a sheet with a picture or chart gets the fixed layout, where lines have set sizes so that
 * objects can be placed by pixel. Most tests fill a Workbook with put, hide_row, hide_col and
 * picture, render it with page or clip, and search the text for exact fragments. The expected
 * pixel numbers rest on default columns of 64 pixels, default rows of 20 and 4 pixels of side
 * padding in a fixed cell.
 */
#include "engine/page/html.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/addr.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/features/chart.h"
#include "model/features/cond_format.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

namespace quarn_engine::io {
namespace io_html_test {
namespace {

using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::features::Image;
using quarn_model::features::LineInfo;
using quarn_model::style::Color;
using quarn_model::style::HAlign;
using quarn_model::style::PatternType;
using quarn_model::style::Style;
using quarn_model::style::StyleId;

// The start of a page in the flow layout. It contains the sheet's name as title, so it only
// matches a sheet still called Sheet1.
const std::string kFlowHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sheet1</title><style>table{border-collapse:collapse;"
    "font-family:Calibri,Carlito,Arial,sans-serif;font-size:11pt}td{border:1px solid #d4d4d4;padding:2px 4px;"
    "white-space:nowrap}</style></head><body>";
// The start of a page in the fixed layout. Fixed columns and clipped cells keep the table from
// growing, so positions worked out from the line sizes stay true. The 2 pixels of padding on
// either side are the 4 that widths such as 188 (three columns of 64, less 4) leave out.
const std::string kFixedHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sheet1</title><style>table{border-collapse:collapse;"
    "font-family:Calibri,Carlito,Arial,sans-serif;font-size:11pt;table-layout:fixed}td{border:1px solid #d4d4d4;"
    "padding:0 2px;white-space:nowrap;overflow:hidden;line-height:1}</style></head><body>";
// A clipboard table comes without a style block, so each cell repeats these declarations itself.
// The string is left open for the cell's own css to follow.
const std::string kClipTd = "<td style=\"border:1px solid #d4d4d4;padding:2px 4px;white-space:pre-wrap;";

Sheet& sheet0(Workbook& wb) { return *wb.sheet_mut(0); }

// Replaces the whole cell, format included. Style 0 is the table's default style.
void put(Workbook& wb, std::uint32_t r, std::uint32_t c, Value v, StyleId st = 0) {
  sheet0(wb).set_cell(r, c, Cell(std::move(v), st));
}

void hide_row(Workbook& wb, std::uint32_t r) { sheet0(wb).rows.edit(r)->hidden = true; }
void hide_col(Workbook& wb, std::uint32_t c) { sheet0(wb).cols.edit(c)->hidden = true; }

// The parsed result is used unchecked, so the text has to be a valid range.
RangeRef rng(const char* a1) { return *RangeRef::parse(a1); }

// Places a picture by its top left cell, counted from zero, plus an offset and a size in pixels.
// Its two bytes, A and B, read QUI= in base64, which a test below looks for.
Image picture(std::uint32_t row, std::uint32_t col, float dx, float dy, float w, float h) {
  Image img;
  img.anchor.cell = {row, col};
  img.anchor.dx = dx;
  img.anchor.dy = dy;
  img.anchor.width = w;
  img.anchor.height = h;
  img.mime = "image/png";
  img.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'A', 'B'});
  return img;
}

// A refusal is recorded as a test failure and gives an empty text, so the searches that follow
// fail as well instead of crashing. Tests that expect a refusal call to_html themselves.
std::string page(const Workbook& wb, std::size_t sheet = 0) {
  auto out = to_html(wb, sheet);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().to_string());
  return out ? *out : std::string();
}

std::string clip(const Workbook& wb, const char* range) {
  auto out = range_html(wb, 0, rng(range), "");
  EXPECT_TRUE(out.has_value()) << range;
  return out ? *out : std::string();
}

// Moves on by one character after each hit, so overlapping matches would count too.
std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// ---- the page --------------------------------------------------------------

TEST(IoHtmlPage, EmptySheetAndMissingSheet) {
  Workbook wb;
  EXPECT_EQ(page(wb), kFlowHead + "<table></table></body></html>");
  // A sheet index past the end is not an error: the export succeeds and the text is empty.
  EXPECT_EQ(page(wb, 1), "");

  sheet0(wb).name = "<Q&A>";
  EXPECT_NE(page(wb).find("<title>&lt;Q&amp;A&gt;</title>"), std::string::npos);
}

TEST(IoHtmlPage, FlowLayoutCells) {
  Workbook wb;
  put(wb, 0, 0, Value::number(64));
  put(wb, 0, 1, Value::text("x"));
  // Without an alignment of its own a number goes to the right and a text to the left.
  EXPECT_EQ(page(wb), kFlowHead +
                          "<table><tr><td style=\"text-align:right;\">64</td><td style=\"text-align:left;\">x</td>"
                          "</tr></table></body></html>");
}

TEST(IoHtmlPage, SizeLimits) {
  struct Case {
    std::uint32_t last_row, last_col;
    std::string refusal;  // empty: exported
  };
  // Lines count from zero, so last row 100,000 makes 100,001 rows, just within the limit. The last
  // case keeps to the row limit but has 2,000 times 2,001, or 4,002,000 cells, and fails on the
  // area.
  const std::vector<Case> cases = {
      {100'000, 0, ""},
      {100'001, 0,
       "the sheet is too tall for a web page (100002 rows, at most 100001). Save as .xlsx or CSV instead."},
      {1'999, 2'000,
       "the sheet is too tall \u00d7 wide for a web page (2000 \u00d7 2001 cells, at most 4000000). Save as .xlsx or "
       "CSV instead."},
  };
  for (const auto& c : cases) {
    Workbook wb;
    put(wb, 0, 0, Value::number(1));
    put(wb, c.last_row, c.last_col, Value::number(2));
    auto out = to_html(wb, 0);
    if (c.refusal.empty()) {
      ASSERT_TRUE(out.has_value());
      // Empty rows between the two filled cells are written as well, so the limit is on the used
      // range and not on the filled cells.
      EXPECT_EQ(count(*out, "<tr>"), 100'001u);
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error(), EngineError::message(c.refusal));
    }
  }
}

TEST(IoHtmlPage, FixedLayoutWithAPicture) {
  Workbook wb;
  put(wb, 0, 0, Value::text("a"));
  put(wb, 1, 1, Value::text("b"));
  sheet0(wb).cols.edit(1)->size = 70.5f;
  sheet0(wb).rows.edit(1)->size = 8.43f;
  // A negative width is written as 0px. The picture's type and description go into attributes, so
  // their quotes and angle brackets must come out escaped. The table's width is 64 plus 70.5, or
  // 134.5 pixels.
  Image img = picture(0, 0, 0, 0, -5, 30);
  img.mime = "image/<png>";
  img.alt = "a \"quoted\" & <b>";
  sheet0(wb).images.push_back(img);
  const std::string text = page(wb);
  EXPECT_EQ(text, kFixedHead +
                      "<div style=\"position:relative\"><table style=\"width:134.5px\"><colgroup>"
                      "<col style=\"width:64px\"><col style=\"width:70.5px\"></colgroup>"
                      "<tr style=\"height:20px\"><td style=\"text-align:left;\">a</td><td style=\"text-align:left;\">"
                      "</td></tr><tr style=\"height:8.43px\"><td style=\"text-align:left;\"></td>"
                      "<td style=\"text-align:left;\">b</td></tr></table>"
                      "<img src=\"data:image/&lt;png&gt;;base64,QUI=\" alt=\"a &quot;quoted&quot; &amp; &lt;b&gt;\" "
                      "style=\"position:absolute;left:0px;top:0px;width:0px;height:30px\"></div></body></html>");
}

// A picture kept by its address with no copy in the file shows nothing,
// not an empty data address.
TEST(IoHtmlPage, ALinkedPictureWithoutItsBytesShowsNothing) {
  Workbook wb;
  put(wb, 0, 0, Value::text("a"));
  Image linked = picture(0, 0, 0, 0, 10, 10);
  // The bytes are an empty vector, not a null pointer.
  linked.data = std::make_shared<const std::vector<std::uint8_t>>();
  linked.source = "https://example.com/logo.png";
  sheet0(wb).images.push_back(linked);
  sheet0(wb).images.push_back(picture(1, 1, 0, 0, 10, 10));
  const std::string text = page(wb);
  EXPECT_EQ(count(text, "<img "), 1u);
  EXPECT_EQ(text.find("base64,\""), std::string::npos);
  // The address must not reach the page either. The second picture, which has bytes, shows that
  // only the linked one is dropped.
  EXPECT_EQ(text.find("example.com"), std::string::npos);
}

TEST(IoHtmlPage, PictureOffsetsAreRelativeToThePage) {
  Workbook wb;
  put(wb, 2, 1, Value::text("x"));  // used range B3
  sheet0(wb).images.push_back(picture(4, 3, 2.5f, 1, 10, 10));
  std::string text = page(wb);
  // Two columns of 64 and two rows of 20 past B3, plus the offsets.
  EXPECT_NE(text.find("left:130.5px;top:41px;width:10px;height:10px"), std::string::npos);
  // The picture sits at D5, below and right of the only cell, and yet the table stays one row:
  // objects past the last cell add no lines.
  EXPECT_EQ(count(text, "<tr "), 1u);

  // A picture above and left of the cells widens the page to its anchor
  // instead of being placed outside it.
  sheet0(wb).images.push_back(picture(0, 0, 0, 0, 10, 10));
  text = page(wb);
  // The page now starts at A1, so the first picture moves: three columns of 64 plus 2.5 is 194.5,
  // four rows of 20 plus 1 is 81. The table grows to A1:B3, three rows and two columns.
  EXPECT_NE(text.find("left:194.5px;top:81px;width:10px;height:10px"), std::string::npos);
  EXPECT_NE(text.find("left:0px;top:0px;"), std::string::npos);
  EXPECT_EQ(count(text, "<tr "), 3u);
  EXPECT_EQ(count(text, "<col "), 2u);
}

TEST(IoHtmlPage, ChartsMakeTheFixedLayoutAndAreLeftOutWhenTooSmallToDraw) {
  Workbook wb;
  // A default chart on an empty sheet leaves no drawing in the page, but its presence alone
  // already chooses the fixed layout.
  sheet0(wb).charts.push_back(quarn_model::features::Chart{});
  EXPECT_EQ(page(wb), kFixedHead + "<div style=\"position:relative\"><table></table></div></body></html>");
}

// In the fixed layout cells clip what does not fit, so numbers are fitted
// to their column as the sheet fits them, in the face the page shows them
// in (Calibri's digits are 7 pixels): a General number to the digits that
// fit, any other too wide as "#" marks, never a number cut short.
TEST(IoHtmlPage, NumbersFitTheirColumnsInTheFixedLayout) {
  Workbook wb;
  const auto format = [&](const char* code) {
    Style st;
    st.num_fmt = quarn_model::NumFmt(code);
    return wb.styles.intern(st);
  };
  // A column of 64 pixels has 60 left after the padding. Eight digits of 7 pixels take 56 and fit;
  // nine take 63 and do not.
  put(wb, 0, 0, Value::number(12345678));   // eight digits fit a default column
  put(wb, 0, 1, Value::number(123456789));  // nine do not: rounded
  sheet0(wb).set_cell(0, 2, quarn_model::Cell(Value::number(123456789), format("#,##0")));
  // Commas are narrower than digits. Counted as ten digits, 10,000,000 would need 70 pixels and
  // fail in the 65 that this column leaves, so the case shows that the real widths are added up.
  sheet0(wb).cols.edit(3)->size = 69;
  sheet0(wb).set_cell(0, 3, quarn_model::Cell(Value::number(10000000), format("#,##0")));
  // This tiny picture is only there to bring on the fixed layout; later tests use the same means.
  sheet0(wb).images.push_back(picture(0, 0, 0, 0, 1, 1));
  const std::string fixed = page(wb);
  EXPECT_NE(fixed.find(">12345678</td>"), std::string::npos) << fixed;
  EXPECT_NE(fixed.find(">1.23E+08</td>"), std::string::npos) << fixed;
  // The number format is not General, so the number may not be rounded to fit. The marks fill the
  // column: eight of them.
  EXPECT_NE(fixed.find(">########</td>"), std::string::npos) << fixed;
  EXPECT_NE(fixed.find(">10,000,000</td>"), std::string::npos) << fixed;
  EXPECT_NE(fixed.find("padding:0 2px"), std::string::npos);
  // The flow layout's cells grow with their text.
  sheet0(wb).images.clear();
  EXPECT_NE(page(wb).find(">123,456,789</td>"), std::string::npos);
}

// The fixed layout's columns count the default font's digits as the sheet
// does: in Verdana at 10 points (an 8-pixel digit) a column is an eighth
// wider than in Calibri, its pictures placed by the wider columns, and a
// number that fits it there shows whole.
TEST(IoHtmlPage, FixedColumnsAreAsWideAsTheDefaultFontMakesThem) {
  Style normal;
  normal.font.name = "Verdana";
  normal.font.size = 10;
  Workbook wb;
  // Swaps the whole style table, so it has to come before any style is interned: ids handed out by
  // the old table would mean nothing in this one.
  wb.styles = quarn_model::style::StyleTable::with_default(normal);
  Style three = normal;
  three.num_fmt = quarn_model::NumFmt("0.000");
  const StyleId fmt = wb.styles.intern(three);
  sheet0(wb).cols.edit(1)->size = 50;
  sheet0(wb).set_cell(0, 1, quarn_model::Cell(Value::number(1000), fmt));
  sheet0(wb).images.push_back(picture(0, 2, 0, 0, 1, 1));  // at C1
  const std::string fixed = page(wb);
  // The page is column B: its 50 pixels are 57.14, and C starts there.
  EXPECT_NE(fixed.find("<colgroup><col style=\"width:57.14286px\"></colgroup>"), std::string::npos) << fixed;
  // In an unscaled column of 50 pixels, 46 after padding, seven digits of 7 pixels would already
  // be too wide at 49.
  EXPECT_NE(fixed.find(">1000.000</td>"), std::string::npos) << fixed;
  EXPECT_NE(fixed.find("left:57.1428"), std::string::npos) << fixed;
}

TEST(IoHtmlPage, HiddenLines) {
  Workbook wb;
  // Fills A1:C3 with a to i, row by row, so column B holds b, e and h, and row 2 holds d, e and f.
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) put(wb, r, c, Value::text(std::string(1, static_cast<char>('a' + 3 * r + c))));
  hide_row(wb, 1);
  hide_col(wb, 1);
  // A hidden column (of salaries, say) never shows on a published page.
  const std::string flow = page(wb);
  EXPECT_EQ(count(flow, "<tr>"), 2u);
  // Two rows by two columns remain: a, c, g and i.
  EXPECT_EQ(count(flow, "<td"), 4u);
  EXPECT_EQ(flow.find(">b</td>"), std::string::npos);
  EXPECT_EQ(flow.find(">h</td>"), std::string::npos);
  EXPECT_EQ(flow.find(">d</td>"), std::string::npos);
  EXPECT_NE(flow.find(">i</td>"), std::string::npos);

  sheet0(wb).images.push_back(picture(0, 0, 0, 0, 1, 1));
  const std::string fixed = page(wb);
  EXPECT_EQ(count(fixed, "<col "), 2u);
  EXPECT_EQ(count(fixed, "<td"), 4u);
  EXPECT_EQ(fixed.find(">b</td>"), std::string::npos);
  EXPECT_NE(fixed.find("width:128px"), std::string::npos);  // the hidden column counts 0
}

TEST(IoHtmlPage, MergedAreasSpanTheWrittenLines) {
  Workbook wb;
  put(wb, 0, 0, Value::text("m"));
  put(wb, 2, 2, Value::text("z"));
  sheet0(wb).merges.push_back(rng("A1:B3"));
  hide_row(wb, 1);
  // Spans count the lines that are written, not those of the area: A1:B3 covers three rows, but
  // with row 2 hidden its rowspan is 2.
  const std::string spans = " rowspan=\"2\" colspan=\"2\">m</td>";
  const std::string flow = page(wb);
  EXPECT_EQ(count(flow, spans), 1u);
  EXPECT_EQ(count(flow, "<td"), 3u);  // A1 (merged) and C1 on row 1, C3 on row 3

  sheet0(wb).images.push_back(picture(0, 0, 0, 0, 1, 1));
  EXPECT_EQ(count(page(wb), spans), 1u);
  // With column B hidden too, the area keeps only column A and its colspan falls to 1.
  hide_col(wb, 1);
  EXPECT_EQ(count(page(wb), " rowspan=\"2\" colspan=\"1\">m</td>"), 1u);
}

// An area reaching past the used range spans only the table's lines: spans
// past the columns the table gives widths for leave its last cells without
// room.
TEST(IoHtmlPage, MergedAreaPastTheUsedRangeSpansOnlyTheTable) {
  Workbook wb;
  put(wb, 0, 0, Value::text("a"));
  put(wb, 0, 2, Value::text("m"));
  put(wb, 1, 1, Value::text("b"));
  // The used range is A1:C2. This area leaves it to the right and the next one downwards, so each
  // keeps a single cell of the table.
  sheet0(wb).merges.push_back(rng("C1:F1"));
  sheet0(wb).merges.push_back(rng("A2:A9"));
  for (const bool fixed : {false, true}) {
    if (fixed) sheet0(wb).images.push_back(picture(0, 0, 0, 0, 1, 1));
    const std::string text = page(wb);
    EXPECT_EQ(count(text, " rowspan=\"1\" colspan=\"1\">"), 2u) << text;  // C1 and A2
    // Two rows of three columns: no cell of the table is swallowed by a span.
    EXPECT_EQ(count(text, "<td"), 6u) << text;
  }
  // In the fixed layout the area's text still shows across all of its
  // width, past the table's edge, as the sheet shows it.
  EXPECT_NE(page(wb).find("<td style=\"text-align:left;overflow:visible;\" rowspan=\"1\" colspan=\"1\"><div "
                          "style=\"width:252px;overflow:hidden\">m</div></td>"),
            std::string::npos)
      << page(wb);
}

// In the fixed layout a cell clips what does not fit; a text runs on into
// the empty cells beside it, as far as the first that holds something,
// toward the side its alignment lets it grow.
TEST(IoHtmlPage, LongTextRunsOnIntoEmptyNeighbours) {
  const std::string long_text = "a text far wider than its cell";
  struct Case {
    const char* what;
    HAlign align;
    std::uint32_t col;                  // of the long text, row 1
    std::vector<std::uint32_t> others;  // columns holding "x" on row 1
    std::string cell;                   // what the long text's cell writes
    std::size_t lines_hidden;           // grid lines under the text
  };
  const std::string txt = long_text + "</div></td>";
  // A clipped text gets a box as wide as the columns it may cover, less 4: up to D that is three
  // columns, or 188. Growing leftwards needs a negative margin of 64 for each covered column, so
  // from D back to A it is -192 with a width of 252. A centred text takes the same number of
  // columns on both sides: B has only A to its left, so it takes only C on its right, though D and
  // E are empty too.
  const std::vector<Case> cases = {
      {"left, up to a neighbour", HAlign::General, 0, {3},
       "<td style=\"text-align:left;overflow:visible;border-right-style:hidden;\"><div style=\"width:188px;"
       "overflow:hidden\">" +
           txt,
       2},
      {"left, past the table's end", HAlign::Left, 0, {},
       "<td style=\"text-align:left;overflow:visible;border-right-style:hidden;\">" + long_text + "</td>", 3},
      {"left, blocked at once", HAlign::General, 0, {1}, "<td style=\"text-align:left;\">" + long_text + "</td>", 0},
      {"right, to the table's start", HAlign::Right, 3, {},
       "<td style=\"text-align:right;overflow:visible;\"><div style=\"margin-left:-192px;width:252px;"
       "overflow:hidden\">" +
           txt,
       3},
      {"right, up to a neighbour", HAlign::Right, 3, {1},
       "<td style=\"text-align:right;overflow:visible;\"><div style=\"margin-left:-64px;width:124px;"
       "overflow:hidden\">" +
           txt,
       1},
      {"centred, as far on both sides", HAlign::Center, 1, {},
       "<td style=\"text-align:center;overflow:visible;border-right-style:hidden;\"><div style=\"margin-left:-64px;"
       "width:188px;overflow:hidden\">" +
           txt,
       2},
  };
  // Each case has its own workbook, so no picture, style or neighbour carries over to the next.
  for (const auto& c : cases) {
    Workbook wb;
    Style st;
    st.align.h = c.align;
    put(wb, 0, c.col, Value::text(long_text), wb.styles.intern(st));
    for (std::uint32_t o : c.others) put(wb, 0, o, Value::text("x"));
    put(wb, 1, 0, Value::number(1));  // the table runs from column A
    put(wb, 1, 4, Value::number(1));  // to column E
    sheet0(wb).images.push_back(picture(0, 0, 0, 0, 1, 1));
    const std::string text = page(wb);
    EXPECT_NE(text.find(c.cell), std::string::npos) << c.what << "\n" << text;
    // The lines between the covered cells are hidden as well, or they would run through the text.
    // A text that stays in its cell hides none.
    EXPECT_EQ(count(text, "border-right-style:hidden;"), c.lines_hidden) << c.what << "\n" << text;
    // The flow layout sizes its columns to their texts and clips nothing.
    sheet0(wb).images.clear();
    EXPECT_EQ(page(wb).find("overflow:visible"), std::string::npos) << c.what;
  }

  // A hidden column is passed over; a number, a short text, a merged or a
  // wrapped cell stays inside.
  Workbook wb;
  put(wb, 0, 0, Value::text(long_text));
  put(wb, 0, 3, Value::text("x"));
  hide_col(wb, 1);
  Style wrapped;
  wrapped.align.wrap = true;
  put(wb, 1, 0, Value::text(long_text), wb.styles.intern(wrapped));
  put(wb, 2, 0, Value::number(123456789012345.0));
  put(wb, 3, 0, Value::text("short"));
  put(wb, 4, 0, Value::text(long_text));
  put(wb, 5, 4, Value::number(1));
  sheet0(wb).merges.push_back(rng("A5:B5"));
  sheet0(wb).images.push_back(picture(0, 0, 0, 0, 1, 1));
  const std::string text = page(wb);
  EXPECT_NE(text.find("<div style=\"width:124px;overflow:hidden\">" + long_text), std::string::npos) << text;
  // Counting to exactly one proves that the wrapped, numeric, short and merged cells stayed
  // inside.
  EXPECT_EQ(count(text, "overflow:visible"), 1u) << text;

  // On a right-to-left sheet the same text grows to the left, over the
  // same cells (the rest of this is RightToLeftSheetsMirrorObjectsAndTextsGrowLeftwards).
  sheet0(wb).right_to_left = true;
  const std::string rtl = page(wb);
  // The box runs from right to left so that it grows that way, while the bdi element keeps the
  // text's own reading direction separate from it.
  EXPECT_NE(rtl.find("<div dir=\"rtl\" style=\"width:124px;overflow:hidden\"><bdi>" + long_text), std::string::npos)
      << rtl;
  EXPECT_EQ(count(rtl, "overflow:visible"), 1u) << rtl;
}

// The area's text still comes from A1, though its row is hidden; only the place moves down to row
// 2. The area then spans rows 2 and 3. C1 goes with its row, so the first written row ends in the
// empty C2.
TEST(IoHtmlPage, MergedAreaWithHiddenTopRowShowsAtItsFirstWrittenRow) {
  Workbook wb;
  put(wb, 0, 0, Value::text("m"));
  put(wb, 2, 2, Value::text("c"));
  sheet0(wb).merges.push_back(rng("A1:B3"));
  hide_row(wb, 0);
  const std::string text = page(wb);
  EXPECT_EQ(text, kFlowHead +
                      "<table><tr><td style=\"text-align:left;\" rowspan=\"2\" colspan=\"2\">m</td>"
                      "<td style=\"text-align:left;\"></td></tr><tr><td style=\"text-align:left;\">c</td></tr>"
                      "</table></body></html>");
}

TEST(IoHtmlPage, SeveralMergedAreasEachShowOnceInRowOrder) {
  Workbook wb;
  put(wb, 0, 0, Value::text("a"));
  put(wb, 0, 3, Value::text("d"));
  put(wb, 2, 0, Value::text("s"));
  put(wb, 2, 1, Value::text("x"));
  put(wb, 3, 2, Value::text("c"));
  put(wb, 5, 3, Value::text("z"));
  // Listed out of row order; areas start and end on different rows.
  for (const char* m : {"C4:D5", "A1:B2", "A3:A6", "D1:D2"}) sheet0(wb).merges.push_back(rng(m));
  const std::string text = page(wb);
  // The used range A1:D6 has 24 cells. The four areas swallow 3, 3, 3 and 1 cells beyond their
  // first ones, which leaves 14.
  EXPECT_EQ(count(text, "<td"), 14u);
  const std::size_t a = text.find(" rowspan=\"2\" colspan=\"2\">a</td>");
  const std::size_t d = text.find(" rowspan=\"2\" colspan=\"1\">d</td>");
  const std::size_t s = text.find(" rowspan=\"4\" colspan=\"1\">s</td>");
  const std::size_t x = text.find(">x</td>");
  const std::size_t c = text.find(" rowspan=\"2\" colspan=\"2\">c</td>");
  const std::size_t z = text.find(">z</td>");
  // A fragment that is not found gives npos, the largest value. With z known to be found, the
  // chain of comparisons below also fails if an earlier one is absent.
  ASSERT_NE(z, std::string::npos);
  EXPECT_LT(a, d);
  EXPECT_LT(d, s);
  EXPECT_LT(s, x);
  EXPECT_LT(x, c);
  EXPECT_LT(c, z);

  // The block A2:D5 cuts three of them and holds the fourth.
  const std::string part = clip(wb, "A2:D5");
  // The block has 16 cells. A1:B2 keeps A2:B2 and swallows 1, D1:D2 keeps D2 and swallows none,
  // A3:A6 keeps three rows and swallows 2, and C4:D5 swallows 3, so 10 are written.
  EXPECT_EQ(count(part, "<td"), 10u);
  // The first two areas come out empty because their texts stand in row 1, outside the block.
  for (const char* spans : {" rowspan=\"1\" colspan=\"2\"></td>", " rowspan=\"1\" colspan=\"1\"></td>",
                            " rowspan=\"3\" colspan=\"1\">s</td>", " rowspan=\"2\" colspan=\"2\">c</td>"})
    EXPECT_EQ(count(part, spans), 1u) << spans;
}

TEST(IoHtmlPage, ConditionalLook) {
  namespace features = quarn_model::features;
  Workbook wb;
  for (std::uint32_t r = 0; r < 3; ++r) put(wb, r, 0, Value::number(r * 5.0));  // 0, 5, 10
  put(wb, 0, 1, Value::number(0.25));
  features::CondFormat scale;
  scale.ranges = {rng("A1:A3")};
  // Red at the lowest value, green at the highest. The 5 lies halfway between 0 and 10, so red and
  // green are both half of 255, rounded up to 80 in hexadecimal.
  scale.rule = {features::CfColorScale{{{quarn_model::CfValueKind::min(), Color::rgb(0xFF0000)},
                                        {quarn_model::CfValueKind::max(), Color::rgb(0x00FF00)}}}};
  Style look;
  look.font.bold = true;
  look.num_fmt = quarn_model::NumFmt("0%");
  features::CondFormat over;
  over.ranges = {rng("B1")};
  // 0.25 is greater than 0.1, so the rule's look applies, and it brings a number format along with
  // the bold: the value shows as 25%.
  over.rule = {features::CfCellIs{features::CfOperator::Greater, "0.1", {}, look}};
  features::CfDataBar bar;
  bar.show_value = false;
  features::CondFormat bars;
  bars.ranges = {rng("C1")};
  bars.rule = {bar};
  put(wb, 0, 2, Value::number(4));
  sheet0(wb).cond_formats = {scale, over, bars};
  const std::string out = page(wb);
  EXPECT_NE(out.find("<td style=\"text-align:right;background:#FF0000;\">0</td>"), std::string::npos) << out;
  EXPECT_NE(out.find("background:#808000;\">5</td>"), std::string::npos) << out;
  EXPECT_NE(out.find("<td style=\"font-weight:bold;text-align:right;\">25%</td>"), std::string::npos) << out;
  // The bar hides the value and fills the whole cell (4 is the maximum).
  EXPECT_NE(out.find("background-image:linear-gradient(to right,#638EC6 100%,transparent 100%);\"></td>"),
            std::string::npos)
      << out;
}

TEST(IoHtmlPage, LinesOfNoSizeAreHiddenToo) {
  Workbook wb;
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) put(wb, r, c, Value::text(std::string(1, static_cast<char>('a' + 3 * r + c))));
  // A size of 0 has to act exactly like the hidden flag, so the same four cells as with hidden
  // lines remain: a, c, g and i.
  sheet0(wb).rows.edit(1)->size = 0;
  sheet0(wb).cols.edit(1)->size = 0;
  // The flow layout comes first because the second pass adds the picture that changes the layout
  // for good.
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "fixed" : "flow");
    if (fixed) sheet0(wb).images.push_back(picture(0, 0, 0, 0, 1, 1));
    const std::string out = page(wb);
    EXPECT_EQ(count(out, "<td"), 4u) << out;
    for (const char* gone : {">b</td>", ">d</td>", ">e</td>", ">f</td>", ">h</td>"})
      EXPECT_EQ(out.find(gone), std::string::npos) << gone;
    EXPECT_NE(out.find(">i</td>"), std::string::npos);
    if (fixed) {
      EXPECT_EQ(count(out, "<col "), 2u);
    }
  }
}

TEST(IoHtmlPage, CellsShowTheirFormatColoursAndLineBreaks) {
  Workbook wb;
  // Starts from a default style, lets the caller change it and returns its id in this workbook's
  // table.
  const auto styled = [&](auto&& change) {
    Style st;
    change(st);
    return wb.styles.intern(st);
  };
  // The colour belongs to the second section of the format, the one for negative numbers, so -5
  // turns red and 5 gets no colour at all.
  const StyleId red_negative = styled([](Style& st) { st.num_fmt = quarn_model::NumFmt("0;[Red]-0"); });
  const StyleId tenth = styled([](Style& st) { st.num_fmt = quarn_model::NumFmt("[Color10]0.0"); });
  const StyleId wrapped = styled([](Style& st) { st.align.wrap = true; });
  put(wb, 0, 0, Value::number(-5), red_negative);
  put(wb, 0, 1, Value::number(5), red_negative);
  put(wb, 0, 2, Value::number(1.5), tenth);
  put(wb, 1, 0, Value::text("one\ntwo"));
  put(wb, 1, 1, Value::text("a long text\nthat wraps"), wrapped);
  const std::string out = page(wb);
  EXPECT_NE(out.find("<td style=\"text-align:right;color:#FF0000;\">-5</td>"), std::string::npos) << out;
  EXPECT_NE(out.find("<td style=\"text-align:right;\">5</td>"), std::string::npos) << out;
  EXPECT_NE(out.find("<td style=\"text-align:right;color:#008000;\">1.5</td>"), std::string::npos) << out;
  // A line break has to survive even without wrapping, hence `pre`, which keeps the break but does
  // not fold long lines. A wrapped cell gets `pre-wrap`, which does both.
  EXPECT_NE(out.find("<td style=\"text-align:left;white-space:pre;\">one\ntwo</td>"), std::string::npos) << out;
  EXPECT_NE(out.find("<td style=\"text-align:left;white-space:pre-wrap;\">a long text\nthat wraps</td>"),
            std::string::npos)
      << out;
}

// A right-to-left sheet in the fixed layout: the table stands at the
// page's right, objects are placed from its right edge, and texts grow to
// the left over empty cells, a merged area's too.
TEST(IoHtmlPage, RightToLeftSheetsMirrorObjectsAndTextsGrowLeftwards) {
  Workbook wb;
  const std::string long_text = "a text far wider than its cell";
  put(wb, 0, 0, Value::text(long_text));
  put(wb, 0, 3, Value::text("x"));
  put(wb, 1, 0, Value::text("Title"));
  put(wb, 1, 3, Value::text("y"));
  sheet0(wb).merges.push_back(rng("A2:F2"));
  sheet0(wb).images.push_back(picture(0, 1, 5, 0, 10, 10));
  sheet0(wb).right_to_left = true;
  const std::string out = page(wb);
  EXPECT_NE(out.find("<div style=\"position:relative\" dir=\"rtl\"><table dir=\"rtl\""), std::string::npos) << out;
  // The picture is anchored at B1 with an offset of 5: one column of 64 plus 5 is 69, measured
  // from the right edge instead of the left.
  EXPECT_NE(out.find("style=\"position:absolute;right:69px;top:0px;width:10px;height:10px\""), std::string::npos)
      << out;
  // The grid lines between the text's cell and those it covers go: their
  // left edges, as the columns run from the right.
  EXPECT_NE(out.find("<td style=\"overflow:visible;border-left-style:hidden;\"><div dir=\"rtl\" "
                     "style=\"width:188px;overflow:hidden\"><bdi>" +
                         long_text + "</bdi></div></td>"),
            std::string::npos)
      << out;
  EXPECT_EQ(count(out, "border-left-style:hidden;"), 2u) << out;
  EXPECT_EQ(out.find("border-right-style"), std::string::npos);
  // The merged area is six columns wide but the table ends at D, so the span is 4 while the text
  // keeps the full width: 384 less 4, or 380.
  EXPECT_NE(out.find("<td style=\"overflow:visible;\" rowspan=\"1\" colspan=\"4\"><div dir=\"rtl\" "
                     "style=\"width:380px;overflow:hidden\"><bdi>Title</bdi></div>"),
            std::string::npos)
      << out;
}

TEST(IoHtmlPage, TextIsEscapedAndLineBreaksKept) {
  Workbook wb;
  put(wb, 0, 0, Value::text("<&\"' x\ny"));
  // The apostrophe is left alone and the line break stays a plain newline; the clipboard form
  // writes a br tag instead.
  EXPECT_NE(page(wb).find(">&lt;&amp;&quot;' x\ny</td>"), std::string::npos);
}

TEST(IoHtmlPage, DirectionAndAlignment) {
  Workbook wb;
  put(wb, 0, 0, Value::number(5));
  put(wb, 0, 1, Value::text("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"));  // Hebrew
  put(wb, 0, 2, Value::text("hello"));
  const std::string ltr = page(wb);
  // Text that runs from right to left gets no alignment, only dir="auto", so the browser aligns it
  // by its own direction.
  EXPECT_NE(ltr.find("<table><tr><td style=\"text-align:right;\">5</td><td style=\"\" dir=\"auto\">\xd7\xa9"),
            std::string::npos);
  EXPECT_NE(ltr.find("<td style=\"text-align:left;\">hello</td>"), std::string::npos);

  sheet0(wb).right_to_left = true;
  const std::string rtl = page(wb);
  // On a right-to-left sheet the roles change: the number is aligned explicitly and marked ltr so
  // that its signs and digits keep their order, and now the Latin text is the one left to
  // dir="auto".
  EXPECT_NE(rtl.find("<table dir=\"rtl\"><tr><td style=\"text-align:left;\" dir=\"ltr\">5</td>"), std::string::npos);
  EXPECT_NE(rtl.find("<td style=\"\" dir=\"auto\">hello</td>"), std::string::npos);
}

// ---- cell formatting -----------------------------------------------------------

TEST(IoHtmlCss, DeclarationsInOrder) {
  struct Case {
    const char* what;
    Style style;
    Value value;
    std::string css;
  };
  Style loud;
  loud.font.bold = true;
  loud.font.italic = true;
  loud.font.color = Color::rgb(0xFF0000);
  loud.fill.pattern = PatternType::Solid;
  loud.fill.fg = Color::rgb(0xFFFF00);
  Style no_pattern;
  no_pattern.fill.fg = Color::rgb(0x00FF00);
  Style centred;
  centred.align.h = HAlign::Center;
  Style justified;
  justified.align.h = HAlign::Justify;
  // The complete css is compared, so the order matters and so does anything extra. A fill colour
  // without a pattern paints nothing, and an alignment that does not suit a number, such as
  // justify, falls back to the number's usual right side.
  const std::vector<Case> cases = {
      {"bold italic red on yellow text", loud, Value::text("t"),
       "font-weight:bold;font-style:italic;color:#FF0000;background:#FFFF00;text-align:left;"},
      {"a fill without pattern", no_pattern, Value::text("t"), "text-align:left;"},
      {"explicit centre on a number", centred, Value::number(1), "text-align:center;"},
      {"justify on a number", justified, Value::number(1), "text-align:right;"},
      {"general on empty", Style{}, Value(), "text-align:left;"},
  };
  for (const auto& c : cases) {
    Workbook wb;
    put(wb, 0, 0, c.value, wb.styles.intern(c.style));
    EXPECT_EQ(html_cell_css(wb, *wb.sheet(0), 0, 0, CellDir::Inherit), c.css) << c.what;
  }

  // Without a stored cell the row's format, then the column's.
  Workbook wb;
  Style bold;
  bold.font.bold = true;
  sheet0(wb).cols.edit(3)->style = wb.styles.intern(bold);
  // Cell D6 is not stored, so the bold comes from its column. With CellDir::Auto no alignment is
  // written, unlike the cases above.
  EXPECT_EQ(html_cell_css(wb, *wb.sheet(0), 5, 3, CellDir::Auto), "font-weight:bold;");
  // Giving the row a format, even the default one, is enough to override the column's. The bold is
  // gone, so an unset row style and a style of 0 must be kept apart.
  sheet0(wb).rows.edit(5)->style = 0;
  EXPECT_EQ(html_cell_css(wb, *wb.sheet(0), 5, 3, CellDir::Auto), "");
}

TEST(IoHtmlEsc, ReplacesFourCharactersOnce) {
  // The ampersand of an existing "&lt;" is escaped like any other, but the ampersands that
  // escaping adds are not escaped again.
  EXPECT_EQ(esc("a&lt;b>\"c\"'d'\n"), "a&amp;lt;b&gt;&quot;c&quot;'d'\n");
  EXPECT_EQ(esc(""), "");
}

TEST(IoHtmlIso, Forms) {
  struct Case {
    DateTimeParts parts;
    bool date, time;
    const char* text;
  };
  // Milliseconds are written only when they are not zero, with three digits, so 7 becomes .007.
  // Asking for neither date nor time gives the date. Years are filled up to four digits, and a
  // longer year is not cut.
  const std::vector<Case> cases = {
      {{2024, 3, 5, 14, 5, 9, 250}, true, true, "2024-03-05T14:05:09.250"},
      {{2024, 3, 5, 14, 5, 9, 0}, true, true, "2024-03-05T14:05:09"},
      {{2024, 3, 5, 14, 5, 9, 7}, false, true, "14:05:09.007"},
      {{2024, 3, 5, 14, 5, 9, 0}, true, false, "2024-03-05"},
      {{2024, 3, 5, 14, 5, 9, 0}, false, false, "2024-03-05"},
      {{33, 1, 2, 0, 0, 0, 0}, true, false, "0033-01-02"},
      {{12345, 12, 31, 0, 0, 0, 0}, true, false, "12345-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso(c.parts, c.date, c.time), c.text) << c.text;
}

// ---- the clipboard table ---------------------------------------------------------

TEST(IoHtmlClipboard, TableCellsAndLineBreaks) {
  Workbook wb;
  // Holds the three kinds of line break: LF, CR LF and CR. Each becomes one br, so the pair must
  // not be counted twice.
  put(wb, 0, 0, Value::text("a\nb\r\nc\rd<&\">"));
  put(wb, 0, 1, Value::number(2));
  EXPECT_EQ(clip(wb, "A1:B1"),
            "<table style=\"border-collapse:collapse;font-family:Calibri,Carlito,Arial,sans-serif;font-size:11pt\">"
            "<tr>" +
                kClipTd + "text-align:left;\">a<br>b<br>c<br>d&lt;&amp;&quot;&gt;</td>" + kClipTd +
                "text-align:right;\">2</td></tr></table>");

  sheet0(wb).right_to_left = true;
  // The direction is written as the table's first attribute. The range starts at B1 here, so the
  // number is the only cell of the table.
  EXPECT_TRUE(clip(wb, "B1").starts_with("<table dir=\"rtl\" style="));
  EXPECT_NE(clip(wb, "B1").find("text-align:left;\" dir=\"ltr\">2</td>"), std::string::npos);
}

TEST(IoHtmlClipboard, HiddenRowsLeftOutHiddenColumnsWritten) {
  Workbook wb;
  put(wb, 0, 0, Value::text("a"));
  put(wb, 1, 0, Value::text("b"));
  put(wb, 0, 1, Value::text("c"));
  hide_row(wb, 1);
  hide_col(wb, 1);
  // Rows and columns differ here, and the page differs from the clipboard: hidden row 2 is dropped
  // with its b, while c in hidden column B is still written.
  const std::string text = clip(wb, "A1:B2");
  EXPECT_EQ(count(text, "<tr>"), 1u);
  EXPECT_NE(text.find(">c</td>"), std::string::npos);
  EXPECT_EQ(text.find(">b</td>"), std::string::npos);
}

TEST(IoHtmlClipboard, MergedAreasClippedAndAnchoredAtTheFirstVisibleRow) {
  Workbook wb;
  put(wb, 0, 0, Value::text("top"));
  put(wb, 1, 0, Value::text("second"));
  sheet0(wb).merges.push_back(rng("A1:C4"));
  hide_row(wb, 0);
  // The area A1:C4 is cut to the block's two columns and loses hidden row 1, so it spans rows 2 to
  // 4. The text is that of A2, the first visible row's own cell, where the page would show the one
  // from A1.
  const std::string text = clip(wb, "A1:B4");
  EXPECT_EQ(count(text, "<td"), 1u);
  EXPECT_NE(text.find(" rowspan=\"3\" colspan=\"2\">second</td>"), std::string::npos);
  // The block cuts the area: only its part inside counts.
  EXPECT_NE(clip(wb, "B3:D3").find(" rowspan=\"1\" colspan=\"2\"></td>"), std::string::npos);
}

TEST(IoHtmlClipboard, Limits) {
  Workbook wb;
  put(wb, 0, 0, Value::text("x"));
  // CV is the 100th column, so 100 rows make exactly the 10,000 cells allowed. One row more, or a
  // single column of 10,001 rows, is refused.
  EXPECT_TRUE(range_html(wb, 0, rng("A1:CV100"), "").has_value());   // 10,000 cells
  EXPECT_FALSE(range_html(wb, 0, rng("A1:CV101"), "").has_value());  // 10,100 cells
  EXPECT_FALSE(range_html(wb, 0, rng("A1:A10001"), "").has_value());
  // The text passed along has a limit too: 4,194,304 bytes, or 4 MiB, still pass and one more does
  // not.
  EXPECT_TRUE(range_html(wb, 0, rng("A1"), std::string(4'194'304, 't')).has_value());
  EXPECT_FALSE(range_html(wb, 0, rng("A1"), std::string(4'194'305, 't')).has_value());
  // Here a sheet index past the end gives no value, while the page export answers with an empty
  // text.
  EXPECT_FALSE(range_html(wb, 1, rng("A1"), "").has_value());

  // Output past 4 MiB gives nothing rather than a cut table.
  for (std::uint32_t r = 0; r < 5; ++r) put(wb, r, 0, Value::text(std::string(1'000'000, '<')));
  EXPECT_FALSE(range_html(wb, 0, rng("A1:A5"), "").has_value());
  EXPECT_TRUE(range_html(wb, 0, rng("A1:A1"), "").has_value());
}

TEST(IoHtmlClipboard, BufferRefusesWritesPastTheCap) {
  ClipboardHtml out;
  // Leaves room for exactly two bytes, so that the size of the next character in UTF-8 decides.
  EXPECT_TRUE(out.write_str(std::string(ClipboardHtml::kCap - 2, 'a')));
  EXPECT_FALSE(out.write_char(U'\u20ac'));  // three bytes do not fit in two
  EXPECT_EQ(out.text().size(), ClipboardHtml::kCap - 2);
  // A refused write changes nothing and does not close the buffer: no part of the three-byte
  // character was kept, so a two-byte one still fits and fills it to the cap.
  EXPECT_TRUE(out.write_char(U'\u00e9'));
  EXPECT_FALSE(out.write_str("x"));
  // An empty write needs no room and so succeeds even when the buffer is full.
  EXPECT_TRUE(out.write_str(""));
  EXPECT_EQ(out.text().size(), ClipboardHtml::kCap);
  EXPECT_TRUE(out.text().ends_with("\xc3\xa9"));
}

}  // namespace
}  // namespace io_html_test
}  // namespace quarn_engine::io
