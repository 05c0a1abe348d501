// Cells on printed pages: line breaking, the text each format shows
// (wrapped, turned, stacked, shrunk, "#" marks, spilling), fills,
// conditional colours and data bars, checkboxes and pictures in cells,
// borders, and a whole page judged by the PDF clients.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/unicode.h"
#include "engine/base/text_width.h"
#include "engine/page/draw.h"
#include "engine/page/text.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/document.h"
#include "pdf/font.h"
#include "pdf/tests/pdf_clients.h"
#include "pdf/unicode_font.h"
#include "picture_bytes.h"
#include "session_support.h"
#include "temp_dir.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/tests/corpus/corpus_files.h"

namespace quarn_engine::testing {
namespace print_cells_test {
namespace {

using quarn_model::Sheet;
using quarn_model::style::Style;
using quarn_pdf::Font;
namespace draw = page::draw;
namespace text = page::text;
namespace style = quarn_model::style;

std::string fill_op(quarn_pdf::Rgb c) {
  return quarn_pdf::n(c.r / 255.0f) + " " + quarn_pdf::n(c.g / 255.0f) + " " + quarn_pdf::n(c.b / 255.0f) + " rg";
}

// The content stream of A1:F12 of the first sheet drawn at scale 1.
std::string drawn(const Workbook& wb, bool gridlines = false, std::uint32_t last_row = 11) {
  quarn_pdf::Page page(612, 792);
  pagination::SheetLayout layout;
  const draw::Block b = draw::make_block(wb, 0, *wb.sheet(0), 0, last_row, 0, 5, 36, 36, layout);
  std::optional<cf::CfCache> cache;
  if (!wb.sheet(0)->cond_formats.empty()) cache.emplace();
  draw::draw_block(page, b, gridlines, cache ? &*cache : nullptr);
  EXPECT_EQ(page.save_depth(), 0u);
  return page.content();
}

// A format in Arial, which prints in Helvetica at its own widths, so that
// the content stream shows the texts as strings.
style::StyleId with(Workbook& wb, auto change) {
  Style s;
  s.font.name = "Arial";
  change(s);
  return wb.styles.intern(s);
}

TEST(PrintText, WrapLines) {
  struct Case {
    const char* text;
    Font font;
    float max_width;
    std::vector<std::string> lines;
  };
  // Courier is 6 points a character at size 10.
  const Case cases[] = {
      {"aa bb cc", Font::Courier, 30, {"aa bb", "cc"}},
      {"aa bb cc", Font::Courier, 12, {"aa", "bb", "cc"}},
      {"abcdefghij", Font::Courier, 20, {"abc", "def", "ghi", "j"}},
      {"x\n\ny", Font::Courier, 100, {"x", "", "y"}},
      {"  a", Font::Courier, 100, {"a"}},
      {"a  b", Font::Courier, 100, {"a  b"}},
      {"", Font::Courier, 100, {""}},
      {"abc", Font::Courier, 0, {"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(text_width::wrap_lines(c.text, c.font, 10, c.max_width), c.lines) << c.text;
  // A huge word stops after 2,000 lines.
  EXPECT_LE(text_width::wrap_lines(std::string(30'000, 'w'), Font::Courier, 10, 6).size(), 2001u);
}

// Lines break at the Unicode line-breaking algorithm's opportunities: Thai
// (no spaces between words) between dictionary words, never after a vowel
// written before its consonant; a closing full stop never starts a line.
TEST(PrintText, WrapLinesBreakBetweenWordsInEveryScript) {
  using quarn_core::unicode::decode;
  // "Thai is a tonal language" with no spaces.
  const std::string thai =
      "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29\u0e32"
      "\u0e17\u0e35\u0e48\u0e21\u0e35\u0e23\u0e30\u0e14\u0e31\u0e1a\u0e40\u0e2a\u0e35\u0e22\u0e07";
  const std::string cjk = "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3067\u3059\u3002\u6b21\u306e\u6587\u3002";
  for (const float width : {30.0f, 45.0f, 60.0f}) {  // each word fits a line
    const std::vector<std::string> lines = text_width::wrap_lines(thai, Font::Helvetica, 10, width);
    EXPECT_GT(lines.size(), 1u);
    std::string joined;
    for (const std::string& line : lines) {
      joined += line;
      ASSERT_FALSE(line.empty());
      std::size_t at = line.size() - 1;
      while ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
      const char32_t last = decode(line, at);
      EXPECT_FALSE(last >= 0x0E40 && last <= 0x0E44) << width << ": a line ends in a preposed vowel: " << line;
    }
    EXPECT_EQ(joined, thai);
    // The words are the dictionary's: "ภาษา", "ไทย", "เป็น", … each whole.
    for (const std::string& line : lines)
      EXPECT_TRUE(line.starts_with("\u0e20") || line.starts_with("\u0e44") || line.starts_with("\u0e40") ||
                  line.starts_with("\u0e17") || line.starts_with("\u0e21") || line.starts_with("\u0e23") ||
                  line.starts_with("\u0e14"))
          << width << ": " << line;
    for (const std::string& line : text_width::wrap_lines(cjk, Font::Helvetica, 10, width))
      EXPECT_FALSE(line.starts_with("\u3002")) << width << ": " << line;
  }
  // A word wider than the line is cut between written characters: never
  // before a mark, nor after the coeng that joins the next consonant below
  // (Khmer "official", ផ្លូវការ).
  const std::string khmer = "\u1795\u17d2\u179b\u17bc\u179c\u1780\u17b6\u179a";
  const std::vector<std::string> cut = text_width::wrap_lines(khmer, Font::Helvetica, 10, 1);
  EXPECT_GT(cut.size(), 2u);
  for (const std::string& line : cut) {
    std::size_t at = 0;
    EXPECT_FALSE(quarn_pdf::unicode_font::is_mark(decode(line, at))) << line;
    EXPECT_FALSE(line.ends_with("\u17d2")) << line;
  }
}

// What each format makes of a cell's text, read from the content stream.
TEST(PrintText, FormatsShapeTheText) {
  struct Case {
    const char* name;
    quarn_core::Value value;
    std::function<void(Style&)> format;
    std::vector<std::string> want;    // in the stream
    std::vector<std::string> absent;  // not in it
    float width = 100;                // pixels
  };
  using quarn_core::Value;
  const Case cases[] = {
      {"wrap", Value::text("one two three"), [](Style& s) { s.align.wrap = true; },
       {"(one) Tj", "(two) Tj", "(three) Tj"}, {}, 40},
      {"stacked", Value::text("AB CD"), [](Style& s) { s.align.rotation = 255; },
       {"(A) Tj", "(B) Tj", "( ) Tj", "(C) Tj", "(D) Tj"}, {}},
      {"stacked wrap drops the blank", Value::text("AB CD"),
       [](Style& s) {
         s.align.rotation = 255;
         s.align.wrap = true;
       },
       {"(A) Tj", "(D) Tj"}, {"( ) Tj"}, 30},
      // Turned 90 degrees counter-clockwise: the text matrix 0 1 -1 0.
      {"rotated", Value::text("Up"), [](Style& s) { s.align.rotation = 90; }, {"0 1 -1 0 ", "(Up) Tj"}, {}},
      {"rotated wrap prints the first line", Value::text("first\nsecond"),
       [](Style& s) {
         s.align.rotation = 45;
         s.align.wrap = true;
       },
       {"(first) Tj"}, {"second"}},
      {"too wide a number", Value::number(123456789.125), [](Style& s) { s.num_fmt = quarn_model::NumFmt("0.000"); },
       {"(############) Tj"}, {"123"}},  // 12 eight-pixel digits
      {"General fits the digits", Value::number(1234567.125), [](Style&) {}, {"(1234567) Tj"}, {}, 70},
      {"red section", Value::number(5), [](Style& s) { s.num_fmt = quarn_model::NumFmt("[Red]0;[Blue]-0"); },
       {fill_op({255, 0, 0}) + "\n1 0 0 1"}, {}},
      {"blue section", Value::number(-5), [](Style& s) { s.num_fmt = quarn_model::NumFmt("[Red]0;[Blue]-0"); },
       {fill_op({0, 0, 255}) + "\n1 0 0 1"}, {}},
      {"double underline", Value::text("u"), [](Style& s) { s.font.underline = style::Underline::Double; },
       {"(u) Tj"}, {}},
      {"checkbox text", Value::text("yes"), [](Style& s) { s.num_fmt = quarn_model::NumFmt("checkbox"); },
       {"(yes) Tj"}, {}},
  };
  for (const Case& c : cases) {
    Workbook wb;
    Sheet& s = *wb.sheet_mut(0);
    s.cols.edit(0)->size = c.width;  // 100 px: 72 points of room, 11 digits
    s.rows.edit(0)->size = 100;
    s.set_cell(0, 0, quarn_model::Cell(c.value, with(wb, c.format)));
    const std::string out = drawn(wb);
    for (const std::string& w : c.want) EXPECT_NE(out.find(w), std::string::npos) << c.name << ": " << w << "\n" << out;
    for (const std::string& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << c.name << ": " << a << "\n" << out;
  }
}

TEST(PrintText, ShrinkAndSpill) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  // Twice as wide as its cell's room: half the size.
  s.set_cell(0, 0, quarn_model::Cell(quarn_core::Value::text(std::string(20, 'm')), with(wb, [](Style& st) {
                                       st.align.shrink = true;
                                       st.font.size = 20;
                                     })));
  // Helvetica m is 833 thousandths: 333.2 points, and the cell's room half that.
  s.cols.edit(0)->size = 4 + 333.2f / 2 / 0.75f;
  std::string out = drawn(wb);
  EXPECT_NE(out.find("/F1 10 Tf"), std::string::npos) << out;
  // A text spills right over an empty neighbour and stops at a filled one.
  Workbook spill;
  Sheet& t = *spill.sheet_mut(0);
  t.set_value(1, 0, quarn_core::Value::text("a long text that runs on"));
  t.set_value(1, 2, quarn_core::Value::text("stop"));
  out = drawn(spill);
  // The clip of A2 reaches to the end of B2 (two columns of 48 points).
  EXPECT_NE(out.find("36 726 96 15 re W n"), std::string::npos) << out;
}

// A text of the longest length a cell holds (32,767 characters): words
// between "START" and "END".
std::string longest_text() {
  std::string text = "START";
  while (text.size() < 32'764) text += "word ";
  text.resize(32'764);
  return text + "END";
}

// A long text that runs on past the page's edge is drawn as far as the
// page shows it, not whole in every cell: a column of one 32,767-character
// text stays small, its start drawn in a left-aligned cell and its end in
// a right-aligned one.
TEST(PrintText, LongTextsAreCutAtThePageEdge) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  const std::string long_text = longest_text();
  const auto text = quarn_core::Value::text(long_text);
  const auto right = with(wb, [](Style& st) { st.align.h = style::HAlign::Right; });
  const auto arial = with(wb, [](Style&) {});
  for (std::uint32_t r = 0; r < 50; ++r) s.set_cell(r, r % 2 == 0 ? 0 : 5, quarn_model::Cell(text, r % 2 == 0 ? arial : right));
  const std::string out = drawn(wb, false, 49);
  EXPECT_LT(out.size(), 100'000u);
  EXPECT_NE(out.find("(START"), std::string::npos);
  EXPECT_NE(out.find("END)"), std::string::npos);
}

// Long texts in every alignment, indented, underlined, beside others and
// with a character beyond ASCII draw the same bytes however far a line is
// measured: the FNV-1a hash of the content stream.
TEST(PrintText, LongTextsDrawTheSameBytes) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  const std::string long_text = longest_text();
  const auto text = quarn_core::Value::text(long_text);
  const style::StyleId looks[] = {
      with(wb, [](Style&) {}),
      with(wb, [](Style& st) { st.align.indent = 3; }),
      with(wb, [](Style& st) { st.align.h = style::HAlign::Center; }),
      with(wb, [](Style& st) { st.font.underline = style::Underline::Single; }),
      with(wb, [](Style& st) { st.align.h = style::HAlign::Right; }),
      with(wb, [](Style& st) { st.font.strike = true; }),
  };
  for (std::uint32_t r = 0; r < 36; ++r) s.set_cell(r, r % 4, quarn_model::Cell(text, looks[r % 6]));
  s.set_cell(40, 1, quarn_model::Cell(quarn_core::Value::text("short"), looks[0]));
  s.set_cell(40, 3, quarn_model::Cell(text, looks[0]));
  s.set_cell(41, 0, quarn_model::Cell(quarn_core::Value::text(long_text + "\xc3\xa9"), looks[0]));
  s.set_cell(42, 0, quarn_model::Cell(quarn_core::Value::text(long_text), looks[1]));
  const std::string out = drawn(wb, false, 44);
  EXPECT_EQ(quarn_core::hash::fnv1a64(out), 7336629166949776997ull) << out.size();
}

// The text pdftotext reads from a sheet exported alone.
std::optional<std::string> exported_text(Workbook wb) {
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("cells.pdf");
  ok(*session, "file.exportPdf", {{"path", path}});
  quarn_pdf::testing::expect_sound(path);
  return quarn_pdf::testing::text_of(path);
}

bool have_calibri_widths() {
  if (quarn_pdf::font::typeface("Calibri", false, false).face >= 0) return true;
  if (std::getenv("CI")) ADD_FAILURE() << "no face at Calibri's widths (scripts/setup installs Carlito)";
  return false;
}

// A Calibri cell prints in a face at Calibri's widths and is measured in
// it: what the column holds on the sheet it holds on the page, where
// Helvetica's wider digits made "1.2E+07" and "#" marks of them.
TEST(PrintText, NumbersFitTheirColumnAsOnTheSheet) {
  if (!have_calibri_widths()) GTEST_SKIP() << "no face at Calibri's widths";
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 0, quarn_core::Value::number(12345678));  // a default column: eight digits
  s.cols.edit(1)->size = 80;
  s.set_cell(0, 1, quarn_model::Cell(quarn_core::Value::number(13114909), format(wb, "$#,##0")));
  s.set_cell(1, 1, quarn_model::Cell(quarn_core::Value::number(10000000), format(wb, "#,##0")));
  const auto txt = exported_text(std::move(wb));
  if (!txt) return;
  for (const char* want : {"12345678", "$13,114,909", "10,000,000"})
    EXPECT_NE(txt->find(want), std::string::npos) << want << "\n" << *txt;
  EXPECT_EQ(txt->find('#'), std::string::npos) << *txt;
  EXPECT_EQ(txt->find("E+"), std::string::npos) << *txt;
}

// Column widths count the default font's digit, which the sheet holds as 7
// pixels: a workbook in Verdana at 10 points (an 8-pixel digit) prints its
// columns an eighth wider, so its numbers show whole as they do on the
// sheet instead of as "#" marks.
TEST(PrintText, ColumnsPrintInTheDefaultFontsDigits) {
  const auto workbook_in = [](const char* name, float size) {
    Workbook wb;
    Style normal;
    normal.font.name = name;
    normal.font.size = size;
    wb.styles = quarn_model::style::StyleTable::with_default(normal);
    return wb;
  };
  EXPECT_FLOAT_EQ(pagination::default_digit_scale(Workbook()), 1);
  EXPECT_FLOAT_EQ(pagination::default_digit_scale(workbook_in("Arial", 10)), 1);
  EXPECT_FLOAT_EQ(pagination::default_digit_scale(workbook_in("Verdana", 10)), 8.0f / 7);
  EXPECT_FLOAT_EQ(pagination::default_digit_scale(workbook_in("Times New Roman", 12)), 8.0f / 7);

  Workbook wb = workbook_in("Verdana", 10);
  Sheet& s = *wb.sheet_mut(0);
  s.cols.edit(0)->size = 50;  // 7.125 digits
  const auto fmt = wb.styles.derive(0, [](Style& st) { st.num_fmt = quarn_model::NumFmt("0.000"); });
  for (std::uint32_t r = 0; r < 3; ++r)
    s.set_cell(r, 0, quarn_model::Cell(quarn_core::Value::number(100 + r), fmt));
  const auto txt = exported_text(std::move(wb));
  if (!txt) return;
  EXPECT_NE(txt->find("100.000"), std::string::npos) << *txt;
  EXPECT_EQ(txt->find('#'), std::string::npos) << *txt;
}

// A real table in Verdana whose narrow columns hold angles, sines and
// cosines to three places prints every number whole, as the sheet shows them.
TEST(PrintText, AVerdanaTableOfAnglesPrintsWhole) {
  QUARN_NEED_CORPUS(dir);
  auto read = quarn_xlsx::read::read_xlsx(quarn_xlsx::corpus_files::slurp_file(dir / "poi-test-data/47813.xlsx"),
                                          nullptr);
  ASSERT_TRUE(read) << read.error().message();
  const auto txt = exported_text(std::move(read->workbook));
  if (!txt) return;
  for (const char* want : {"100.000", "359.000", "-0.999", "0.017"})
    EXPECT_NE(txt->find(want), std::string::npos) << want;
  EXPECT_EQ(txt->find('#'), std::string::npos);
}

// A text in the last used column runs on over the empty columns after it,
// and the printed block takes them in: a title in A1 with nothing to its
// right prints whole.
TEST(PrintText, TextPastTheLastColumnPrintsWhole) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 0, quarn_core::Value::text("This is a long title over the whole report"));
  s.set_value(1, 0, quarn_core::Value::number(1));
  // Right-aligned, it runs on the other way, and the block need not grow.
  s.set_cell(2, 0, quarn_model::Cell(quarn_core::Value::text("right"), with(wb, [](Style& st) {
                                       st.align.h = style::HAlign::Right;
                                     })));
  const quarn_model::Workbook copy = wb;
  const auto range = pagination::print_range(copy, *copy.sheet(0));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start, (quarn_core::CellRef{0, 0}));
  EXPECT_EQ(range->end.row, 2u);
  EXPECT_GE(range->end.col, 3u);  // some 250 pixels of text from A1
  const auto txt = exported_text(std::move(wb));
  if (!txt) return;
  EXPECT_NE(txt->find("This is a long title over the whole report"), std::string::npos) << *txt;
}

// A right-to-left sheet prints mirrored: column A at the right margin, the
// next columns to its left, texts kept to the right and numbers to the left.
TEST(PrintCells, ARightToLeftSheetPrintsMirrored) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.right_to_left = true;
  s.set_value(0, 0, quarn_core::Value::text("Name"));
  s.set_value(0, 1, quarn_core::Value::text("Total"));
  s.set_value(1, 1, quarn_core::Value::number(42));
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("rtl.pdf");
  ok(*session, "file.exportPdf", {{"path", path}});
  quarn_pdf::testing::expect_sound(path);
  if (const auto txt = quarn_pdf::testing::text_of(path)) {
    const std::size_t name = txt->find("Name"), total = txt->find("Total");
    ASSERT_NE(name, std::string::npos) << *txt;
    ASSERT_NE(total, std::string::npos) << *txt;
    EXPECT_LT(total, name) << *txt;
  }
  // Letter at 36 dots an inch: 306 wide; all the ink in the right half,
  // A1's within the two columns' width (48 points a column) of the margin.
  if (const auto png = quarn_pdf::testing::gray_page(path)) {
    EXPECT_EQ(png->dark(0, 0, 153, 396, 160), 0);
    EXPECT_GT(png->dark(230, 0, 306, 60, 160), 5);
  }
}

TEST(PrintCells, FillsBordersBarsCheckboxesAndPictures) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  const auto box = format(wb, "checkbox");
  s.set_cell(0, 0, quarn_model::Cell(quarn_core::Value::boolean(true), box));
  s.set_cell(0, 1, quarn_model::Cell(quarn_core::Value::boolean(false), box));
  s.set_cell(0, 2, quarn_model::Cell(quarn_core::Value(), box));
  s.set_style(1, 0, with(wb, [](Style& st) {
                st.fill.pattern = style::PatternType::Gray125;
                st.fill.fg = style::Color::rgb(0x000000);
              }));
  s.set_style(1, 1, with(wb, [](Style& st) { st.fill.pattern = style::PatternType::Solid; }));  // Auto: no paint
  s.set_style(2, 0, with(wb, [](Style& st) {
                st.borders.top = {style::BorderStyle::Double, style::Color()};
                st.borders.left = {style::BorderStyle::Thick, style::Color()};
              }));
  const std::string red = picture_bytes::png(8, 4, {255, 0, 0});
  s.set_picture(3, 0, quarn_model::PictureRef::make(
                          quarn_model::CellPicture{{red.begin(), red.end()}, "image/png", ""}));
  s.set_picture(3, 1, quarn_model::PictureRef::make(quarn_model::CellPicture{{1, 2, 3}, "image/png", ""}));
  s.merges.push_back(*quarn_core::RangeRef::parse("C3:D4"));
  const std::string out = drawn(wb, true);
  EXPECT_EQ(quarn_pdf::testing::occurrences(out, fill_op({0x10, 0x7C, 0x41})), 1u) << out;  // one ticked box
  EXPECT_EQ(quarn_pdf::testing::occurrences(out, fill_op({0xFF, 0xFF, 0xFF}) + "\n"), 3u) << out;  // two empty boxes and the merged area
  EXPECT_NE(out.find(fill_op({191, 191, 191})), std::string::npos);
  EXPECT_EQ(quarn_pdf::testing::occurrences(out, " Do Q"), 1u) << out;  // the damaged picture is skipped
  // Double: two lines; thick: 3 px at 0.75 is 2.25 points.
  EXPECT_NE(out.find("2.25 w"), std::string::npos) << out;
}

// A gradient fill prints as a gradient: light where it starts, dark where
// it ends, along its direction or from its centre out.
TEST(PrintCells, GradientFillsPrintAlongTheirDirection) {
  struct Case {
    float degree;
    bool path;
    // Boxes of the page at 36 dots an inch (x0, y0, x1, y1) that are light
    // and dark.
    std::array<int, 4> light, dark;
  };
  // A1 is 320 × 160 pixels: 120 × 60 dots from (25, 27).
  const Case cases[] = {
      {0, false, {27, 30, 40, 84}, {130, 30, 143, 84}},     // left to right
      {90, false, {30, 29, 140, 35}, {30, 79, 140, 85}},    // top to bottom
      {180, false, {130, 30, 143, 84}, {27, 30, 40, 84}},   // right to left
      {0, true, {80, 52, 90, 60}, {27, 29, 35, 85}},        // from the centre out
  };
  for (const Case& c : cases) {
    Workbook wb;
    Sheet& s = *wb.sheet_mut(0);
    style::Gradient g;
    g.path = c.path;
    g.degree = c.degree;
    if (c.path) g.left = g.right = g.top = g.bottom = 0.5f;
    g.count = 2;
    g.stops[0] = {0, style::Color::rgb(0xFFFFFF)};
    g.stops[1] = {1, style::Color::rgb(0x000000)};
    s.set_cell(0, 0, quarn_model::Cell(quarn_core::Value::text(" "), with(wb, [&](Style& st) {
                                         st.fill.pattern = style::PatternType::Solid;
                                         st.fill.fg = style::Color::rgb(0xFFFFFF);
                                         st.fill.gradient = g;
                                       })));
    s.cols.edit(0)->size = 320.0f;
    s.rows.edit(0)->size = 160.0f;
    auto session = open(std::move(wb));
    TempDir dir;
    const std::string path = dir.path("gradient.pdf");
    ok(*session, "file.exportPdf", {{"path", path}});
    quarn_pdf::testing::expect_sound(path);
    if (const auto png = quarn_pdf::testing::gray_page(path)) {
      const auto [l0, l1, l2, l3] = c.light;
      const auto [d0, d1, d2, d3] = c.dark;
      EXPECT_EQ(png->dark(l0, l1, l2, l3, 190), 0) << c.degree << c.path;
      EXPECT_EQ(png->dark(d0, d1, d2, d3, 70), (d2 - d0) * (d3 - d1)) << c.degree << c.path;
    }
  }
}

TEST(PrintCells, ConditionalColoursAndDataBars) {
  Workbook wb;
  for (std::uint32_t r = 0; r < 5; ++r) {
    wb.sheet_mut(0)->set_value(r, 0, quarn_core::Value::number(r + 1.0));
    wb.sheet_mut(0)->set_value(r, 1, quarn_core::Value::number(r + 1.0));
  }
  auto session = open(std::move(wb));
  ok(*session, "home.conditionalFormat",
     {{"range", "A1:A5"}, {"rule", {{"type", "dataBar"}, {"color", "#638EC6"}}}});
  ok(*session, "home.conditionalFormat",
     {{"range", "B1:B5"}, {"rule", {{"type", "colorScale"}, {"colors", {"#FF0000", "#00FF00"}}}}});
  const std::string out = drawn(*session->active_doc()->workbook);
  EXPECT_GE(quarn_pdf::testing::occurrences(out, fill_op({0x63, 0x8E, 0xC6})), 4u) << out;
  EXPECT_NE(out.find(fill_op({255, 0, 0})), std::string::npos) << out;
  EXPECT_NE(out.find(fill_op({0, 255, 0})), std::string::npos) << out;
}

TEST(PrintCells, HeadingsHiddenLinesAndLinkRectangles) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  pagination::SheetLayout layout;
  // The grid's last row and column are labelled in full.
  quarn_pdf::Page page(612, 792);
  const draw::Block corner = draw::make_block(wb, 0, s, 1'048'575, 1'048'575, 16'383, 16'383, 60, 60, layout);
  draw::draw_headings(page, corner, true, true, 20, 40, 40, 20);
  EXPECT_NE(page.content().find("(XFD) Tj"), std::string::npos) << page.content();
  EXPECT_NE(page.content().find("(1048576) Tj"), std::string::npos) << page.content();
  // Hidden columns: nothing drawn at all, no heading cells.
  for (std::uint32_t c = 0; c < 3; ++c) s.cols.edit(c)->hidden = true;
  s.set_value(0, 0, quarn_core::Value::text("hidden"));
  quarn_pdf::Page hidden(612, 792);
  const draw::Block b = draw::make_block(wb, 0, s, 0, 4, 0, 2, 36, 36, layout);
  draw::draw_block(hidden, b, true, nullptr);
  draw::draw_headings(hidden, b, true, false, 0, 20, 30, 15);
  EXPECT_TRUE(hidden.content().empty()) << hidden.content();
  // A link on a cell half outside the block is clickable only inside it.
  Workbook linked;
  linked.sheet_mut(0)->hyperlinks[{0, 1}] = quarn_model::features::Hyperlink{"https://example.com", std::nullopt, false};
  linked.sheet_mut(0)->merges.push_back(*quarn_core::RangeRef::parse("B1:C1"));
  quarn_pdf::Page links(612, 792);
  std::vector<draw::PendingPdfLink> pending;
  draw::draw_block_links(links, draw::make_block(linked, 0, *linked.sheet(0), 0, 0, 0, 1, 36, 36, layout), pending);
  ASSERT_EQ(links.links().size(), 1u);
  EXPECT_EQ(links.links()[0].left, 84);
  EXPECT_EQ(links.links()[0].right, 132);  // the merge reaches to 180
}

// A page of every kind of cell, judged by the clients and looked at.
TEST(PrintCells, APageOfEveryKindReadsBack) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.rows.edit(0)->size = 60;
  s.cols.edit(0)->size = 90;
  s.set_cell(0, 0, quarn_model::Cell(quarn_core::Value::text("Wrapped words in a cell"),
                                     with(wb, [](Style& st) { st.align.wrap = true; })));
  s.set_cell(0, 1, quarn_model::Cell(quarn_core::Value::text("Turned"),
                                     with(wb, [](Style& st) { st.align.rotation = 45; })));
  s.set_cell(0, 2, quarn_model::Cell(quarn_core::Value::text("ABC"),
                                     with(wb, [](Style& st) { st.align.rotation = 255; })));
  s.set_value(2, 0, quarn_core::Value::text("This text spills over its neighbours"));
  s.set_cell(0, 3, quarn_model::Cell(quarn_core::Value::boolean(true), format(wb, "checkbox")));
  const std::string red = picture_bytes::png(30, 20, {220, 30, 30});
  s.set_picture(0, 4, quarn_model::PictureRef::make(
                          quarn_model::CellPicture{{red.begin(), red.end()}, "image/png", ""}));
  s.set_value(4, 0, quarn_core::Value::text("Merged"));
  s.merges.push_back(*quarn_core::RangeRef::parse("A5:C6"));
  s.set_value(5, 5, quarn_core::Value::number(1));
  s.set_cell(4, 4, quarn_model::Cell(quarn_core::Value::text("Centred"), with(wb, [](Style& st) {
                                       st.align.h = style::HAlign::CenterAcross;
                                     })));
  s.set_style(4, 5, with(wb, [](Style& st) { st.align.h = style::HAlign::CenterAcross; }));
  s.print.gridlines = true;
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("cells.pdf");
  ok(*session, "file.exportPdf", {{"path", path}});
  quarn_pdf::testing::expect_sound(path);
  if (const auto txt = quarn_pdf::testing::text_of(path)) {
    for (const char* want : {"Wrapped", "cell", "Tu", "spills over its", "Merged", "Centred"})
      EXPECT_NE(txt->find(want), std::string::npos) << want << "\n" << *txt;
  }
  // The picture in E1 is red ink at its place.
  if (const auto png = quarn_pdf::testing::gray_page(path)) {
    EXPECT_GT(png->dark(130, 30, 150, 45, 160), 50);
  }
}

TEST(PrintCells, AThickOutlineKeepsItsWidthAtThePageEdge) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_cell(1, 1, quarn_model::Cell(quarn_core::Value::number(1), with(wb, [](Style& st) {
                                       const style::BorderLine thick{style::BorderStyle::Thick, {}};
                                       st.borders.left = st.borders.right = st.borders.top = st.borders.bottom = thick;
                                     })));
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("outline.pdf");
  // B2 alone: its outline lies on the block's edges, 0.7 and 0.75 inch in.
  ok(*session, "file.exportPdf", {{"path", path}, {"range", "B2"}});
  const int dpi = 288;
  if (const auto png = quarn_pdf::testing::gray_page(path, dpi)) {
    const auto dot = [&](double pt) { return static_cast<int>(pt * dpi / 72); };
    const double left = 50.4, right = left + 48, top = 54, bottom = top + 15;
    // The 2.25-point line reaches about 1.1 points past each edge.
    EXPECT_GT(png->dark(dot(right + 0.3), dot(top + 3), dot(right + 0.9), dot(bottom - 3), 128), 0);
    EXPECT_GT(png->dark(dot(left - 0.9), dot(top + 3), dot(left - 0.3), dot(bottom - 3), 128), 0);
    EXPECT_GT(png->dark(dot(left + 3), dot(bottom + 0.3), dot(right - 3), dot(bottom + 0.9), 128), 0);
    EXPECT_GT(png->dark(dot(left + 3), dot(top - 0.9), dot(right - 3), dot(top - 0.3), 128), 0);
  }
}

}  // namespace
}  // namespace print_cells_test
}  // namespace quarn_engine::testing

