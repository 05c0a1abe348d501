// Borders, merging, cell styles, row and column sizes and autofit.

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/display.h"
#include "engine/cmd/format/cell_styles.h"
#include "engine/cmd/format/sizes.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "numfmt/number_format.h"
#include "session_support.h"

namespace quarn_engine::testing {
namespace format_layout_test {
namespace {

using quarn_core::RangeRef;
using quarn_model::Sheet;
using quarn_model::style::BorderLine;
using quarn_model::style::BorderStyle;
using quarn_model::style::Color;
using quarn_model::style::HAlign;
using quarn_model::style::Style;
namespace sizes = cmd::format::sizes;
namespace cell_styles = cmd::format::cell_styles;

// Reads the first sheet afresh, so checks written after a command see its result.
const Sheet& sheet0(Session& s) { return *s.active_doc()->workbook->sheet(0); }
// Returns the format in effect, including one that comes from a row or column. That is why a
// border can be seen at a position without a stored cell.
const Style& at(Session& s, std::uint32_t row, std::uint32_t col) {
  const auto& wb = *s.active_doc()->workbook;
  return wb.styles.get(wb.sheet(0)->style_id(row, col));
}
// Which of left, right, top, bottom a cell draws, as "lrtb" letters.
std::string sides(Session& s, std::uint32_t row, std::uint32_t col) {
  const auto& b = at(s, row, col).borders;
  std::string out;
  // Letters are added in the fixed order l, r, t, b, so expected strings must follow it: a top
  // right corner is "rt" and would not match as "tr".
  if (b.left.style != BorderStyle::None) out += 'l';
  if (b.right.style != BorderStyle::None) out += 'r';
  if (b.top.style != BorderStyle::None) out += 't';
  if (b.bottom.style != BorderStyle::None) out += 'b';
  return out;
}
// The text must be a valid range, as the parse result is used unchecked. A single cell gives a
// range whose start is that cell.
RangeRef area(const char* a1) { return *RangeRef::parse(a1); }

// ---- borders ----

TEST(Borders, PresetsByEdge) {
  // Lines are chosen by a cell's place in its own area. Outside on B2:D4 draws left and top at B2
  // and nothing at C3, while a single cell gets all four sides. Inside draws only edges shared
  // within the area, so one cell gets none. Areas in a list are outlined separately, and an
  // unknown preset such as Outside with a capital draws nothing.
  struct Case {
    const char* preset;
    const char* range;
    std::vector<std::pair<const char*, const char*>> expect;  // cell, sides
  } cases[] = {
      {"outside", "B2:D4", {{"B2", "lt"}, {"C2", "t"}, {"D2", "rt"}, {"C3", ""}, {"D4", "rb"}, {"B4", "lb"}}},
      {"outside", "B2", {{"B2", "lrtb"}}},
      {"inside", "B2", {{"B2", ""}}},
      {"insideHorizontal", "A1:C1", {{"B1", ""}}},
      {"all", "A1:B2", {{"A1", "lrtb"}, {"A2", "lrtb"}}},
      {"inside", "A1:C3", {{"B2", "lrtb"}, {"A1", "rb"}, {"C3", "lt"}}},
      {"topBottom", "A1:A3", {{"A1", "t"}, {"A2", ""}, {"A3", "b"}}},
      {"Outside", "A1", {{"A1", ""}}},
      {"outside", "A1:B2,D4", {{"A1", "lt"}, {"D4", "lrtb"}}},
  };
  for (const auto& c : cases) {
    // A new workbook for each case keeps the lines of one preset from showing up in the checks of
    // the next.
    auto s = open();
    ok(*s, "home.borders", {{"preset", c.preset}, {"range", c.range}});
    for (const auto& [cell, want] : c.expect) {
      const auto r = area(cell).start;
      EXPECT_EQ(sides(*s, r.row, r.col), want) << c.preset << " " << c.range << " " << cell;
    }
  }
}

TEST(Borders, StylesAndColours) {
  auto s = open();
  // This preset fixes its own weight: the dotted style is ignored and the line is thick, but the
  // colour is taken.
  ok(*s, "home.borders", {{"preset", "thickBottom"}, {"style", "dotted"}, {"color", "#FF0000"}, {"range", "A1:A2"}});
  EXPECT_EQ(at(*s, 1, 0).borders.bottom, (BorderLine{BorderStyle::Thick, Color::rgb(0xFF0000)}));
  // The given style goes to the top line only, while the bottom stays thick. C2, in the middle,
  // gets no line.
  ok(*s, "home.borders", {{"preset", "topThickBottom"}, {"style", "double"}, {"range", "C1:C3"}});
  EXPECT_EQ(at(*s, 0, 2).borders.top.style, BorderStyle::Double);
  EXPECT_EQ(at(*s, 2, 2).borders.bottom.style, BorderStyle::Thick);
  EXPECT_EQ(sides(*s, 1, 2), "");
  ok(*s, "home.borders", {{"preset", "diagonalDown"}, {"range", "E1"}, {"style", "medium"}});
  // The two diagonals are separate fields, so drawing the second keeps the first. With no style
  // given, the line is thin.
  ok(*s, "home.borders", {{"preset", "diagonalUp"}, {"range", "E1"}, {"color", "#00FF00"}});
  EXPECT_EQ(at(*s, 0, 4).borders.diag_down.style, BorderStyle::Medium);
  EXPECT_EQ(at(*s, 0, 4).borders.diag_up, (BorderLine{BorderStyle::Thin, Color::rgb(0x00FF00)}));
  // Style names in any letter case; a style name or a colour it does not
  // know is refused, naming what it takes, and nothing changes.
  ok(*s, "home.borders", {{"preset", "left"}, {"style", "Thick"}, {"range", "G1"}});
  EXPECT_EQ(at(*s, 0, 6).borders.left, (BorderLine{BorderStyle::Thick, Color::automatic()}));
  const std::string styles =
      "; it takes: thin, medium, thick, dashed, dotted, double, hair, mediumDashed, dashDot, mediumDashDot, "
      "dashDotDot, slantDashDot, none";
  // Each entry is laid over a valid request, so the style or the colour alone causes the refusal.
  // G1 holds a thick left line from the call above, and that line must survive them.
  const std::pair<Json, std::string> refused[] = {
      {{{"style", "wavy"}}, "`style` cannot be \"wavy\"" + styles},
      {{{"style", "mediumDashDotDot"}}, "`style` cannot be \"mediumDashDotDot\"" + styles},
      {{{"color", "blue"}}, "missing or invalid `color`"},
      {{{"color", 12}}, "missing or invalid `color`"},
  };
  for (const auto& [given, why] : refused) {
    Json params{{"preset", "left"}, {"range", "G1"}};
    params.update(given);
    EXPECT_EQ(fail(*s, "home.borders", params).to_string(), "invalid parameters for `home.borders`: " + why);
    EXPECT_EQ(at(*s, 0, 6).borders.left.style, BorderStyle::Thick);
  }
  // A number is no style name: the thin line.
  ok(*s, "home.borders", {{"preset", "left"}, {"style", 3}, {"range", "G1"}});
  EXPECT_EQ(at(*s, 0, 6).borders.left, (BorderLine{BorderStyle::Thin, Color::automatic()}));
  // No preset: a thin bottom line on each area's last row.
  ok(*s, "home.borders", {{"range", "H1:H2"}});
  EXPECT_EQ(sides(*s, 1, 7), "b");
}

// An edge between two cells may be stored twice, as the bottom of B1 and as the top of B2.
// Clearing B2 alone would leave the line drawn from the other side, so the four neighbours lose
// the side that faces it. Cells touching only at a corner share no edge.
TEST(Borders, NoneClearsTheFacingLinesAround) {
  auto s = open();
  ok(*s, "home.borders", {{"preset", "all"}, {"range", "A1:C3"}});
  // Adds a diagonal to B2, because clearing has to remove that too: the borders are compared with
  // an empty set afterwards.
  ok(*s, "home.borders", {{"preset", "diagonalUp"}, {"range", "B2"}});
  ok(*s, "home.borders", {{"preset", "none"}, {"range", "B2"}});
  EXPECT_EQ(at(*s, 1, 1).borders, quarn_model::style::Borders{});
  EXPECT_EQ(sides(*s, 0, 1), "lrt");   // B1 lost its bottom
  EXPECT_EQ(sides(*s, 2, 1), "lrb");   // B3 its top
  EXPECT_EQ(sides(*s, 1, 0), "ltb");   // A2 its right
  EXPECT_EQ(sides(*s, 1, 2), "rtb");   // C2 its left
  EXPECT_EQ(sides(*s, 0, 0), "lrtb");  // corners untouched
  // A blank neighbour whose line comes from its row format becomes a cell.
  auto t = open();
  ok(*t, "home.bold", {{"range", "1:1"}, {"on", true}});
  ok(*t, "home.borders", {{"preset", "bottom"}, {"range", "1:1"}});
  EXPECT_EQ(sheet0(*t).cells.len(), 16'384u);  // a whole row is done position by position
  auto u = open();
  // Puts both bold and the bottom line in the format of row 1, with no cell stored.
  ok(*u, "home.formatCells", {{"range", "1:1"}, {"style", {{"font", {{"bold", true}}}, {"borders", {{"bottom", {{"style", "Thin"}}}}}}}});
  // A1 lies above A2 and draws the line only through its row. To lose it there, A1 becomes a
  // stored cell that copies the row's format without the bottom line, so bold stays. B1 keeps the
  // line from the row, and A2, which had no border, gets no cell.
  ok(*u, "home.borders", {{"preset", "none"}, {"range", "A2"}});
  EXPECT_EQ(sheet0(*u).cells.len(), 1u);
  EXPECT_EQ(sides(*u, 0, 0), "");
  EXPECT_TRUE(at(*u, 0, 0).font.bold);
  EXPECT_EQ(sides(*u, 0, 1), "b");
}

// One whole column, 1,048,576 positions, is still accepted and stores a cell for each. Two columns
// make 2,097,152, which is refused, as borders are set position by position even on whole lines.
TEST(Borders, AreaLimit) {
  auto s = open();
  ok(*s, "home.borders", {{"preset", "left"}, {"range", "A:A"}});
  EXPECT_EQ(sheet0(*s).cells.len(), 1'048'576u);
  for (const char* r : {"A:B", "A1:XFD1048576"})
    EXPECT_EQ(fail(*s, "home.borders", {{"preset", "left"}, {"range", r}}).to_string(),
              "invalid parameters for `home.borders`: selection too large");
}

// ---- merging ----

Workbook numbers(std::initializer_list<std::pair<const char*, double>> cells) {
  Workbook wb;
  for (const auto& [a1, v] : cells) {
    const auto r = area(a1).start;
    wb.sheet_mut(0)->set_value(r.row, r.col, Value::number(v));
  }
  return wb;
}

// Merging keeps the top left value and clears the values of the other cells, leaving their
// formats. Merged areas don't overlap: a new one removes those it meets.
TEST(Merge, CellsAcrossAndUnmerge) {
  auto s = open(numbers({{"A1", 1}, {"B2", 2}}));
  ok(*s, "home.bold", {{"range", "B2"}, {"on", true}});
  EXPECT_EQ(ok(*s, "home.mergeCells", {{"range", "A1:B2"}}), Json(nullptr));
  EXPECT_EQ(sheet0(*s).merges, std::vector<RangeRef>{area("A1:B2")});
  EXPECT_EQ(sheet0(*s).value(0, 0), Value::number(1));
  EXPECT_TRUE(sheet0(*s).value(1, 1).is_empty());
  EXPECT_TRUE(at(*s, 1, 1).font.bold);  // cleared, format kept
  // A single cell inside a merged area takes it apart.
  ok(*s, "home.mergeCells", {{"range", "B2"}});
  EXPECT_TRUE(sheet0(*s).merges.empty());
  // Overlapping areas of one call: the later replaces the earlier.
  ok(*s, "home.mergeCells", {{"range", "A1:B2,B2:C3"}});
  EXPECT_EQ(sheet0(*s).merges, std::vector<RangeRef>{area("B2:C3")});
  ok(*s, "home.unmergeCells", {{"range", "A1:C3"}});
  // Makes one merged area per row, three for A1:C3.
  ok(*s, "home.mergeAcross", {{"range", "A1:C3"}});
  EXPECT_EQ(sheet0(*s).merges, (std::vector<RangeRef>{area("A1:C1"), area("A2:C2"), area("A3:C3")}));
  // In a single column each row is one cell wide, so there is nothing to join and the count stays
  // at three.
  ok(*s, "home.mergeAcross", {{"range", "E1:E5"}});
  EXPECT_EQ(sheet0(*s).merges.size(), 3u);
  // Whole columns are recorded without clearing a cell.
  auto big = open(numbers({{"B7", 3}}));
  // B7 would lose its value in a merge of ordinary size; for whole columns the area is recorded
  // and the value stays.
  ok(*big, "home.mergeCells", {{"range", "A:B"}});
  EXPECT_EQ(sheet0(*big).merges, std::vector<RangeRef>{area("A1:B1048576")});
  EXPECT_EQ(sheet0(*big).value(6, 1), Value::number(3));
}

// Merges and centres as a single undo step. When the areas asked for are already merged exactly,
// the command unmerges instead, and the centring stays on the cells.
TEST(Merge, CenterTogglesAndCentres) {
  auto s = open();
  ok(*s, "home.mergeCenter", {{"range", "A1:C1"}});
  EXPECT_EQ(sheet0(*s).merges, std::vector<RangeRef>{area("A1:C1")});
  EXPECT_EQ(at(*s, 0, 2).align.h, HAlign::Center);
  EXPECT_EQ(s->active_doc()->undo.size(), 1u);  // one undo step for the command
  ok(*s, "home.mergeCenter", {{"range", "A1:C1"}});
  EXPECT_TRUE(sheet0(*s).merges.empty());
  EXPECT_EQ(at(*s, 0, 0).align.h, HAlign::Center);
  // Only some areas merged exactly: all are merged again.
  ok(*s, "home.mergeCells", {{"range", "A1:B1"}});
  // A1:B1 is merged but D1:E1 isn't, so this counts as a request to merge both, not to take A1:B1
  // apart.
  ok(*s, "home.mergeCenter", {{"range", "A1:B1,D1:E1"}});
  EXPECT_EQ(sheet0(*s).merges, (std::vector<RangeRef>{area("A1:B1"), area("D1:E1")}));
}

// A merge lying in the path of a spilled array blocks it: A2 belongs to the spill from A1, so A1
// turns into the spill error. Unmerging frees the range and the values come back.
TEST(Merge, SpillsAndArrays) {
  auto s = open();
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "={1;2;3}"}});
  ASSERT_EQ(sheet0(*s).value(2, 0), Value::number(3));
  ok(*s, "home.mergeCells", {{"range", "A2:B2"}});
  EXPECT_EQ(sheet0(*s).value(0, 0), Value::error(quarn_core::CellError::Spill));
  ok(*s, "home.unmergeCells", {{"range", "A2:B2"}});
  EXPECT_EQ(sheet0(*s).value(2, 0), Value::number(3));
  // Merging would clear part of a legacy array formula.
  auto a = open();
  // The legacy array formula fills the selected range, so B1:B3 is selected before it is entered.
  a->active_doc()->selection = Selection::range(area("B1:B3"));
  ok(*a, "cell.set", {{"cell", "B1"}, {"input", "={1;2;3}"}, {"array", true}});
  // B1 isn't the top left cell here, so the merge would clear it, and with it one part of the
  // array. The call on A2:B3 fails for the same reason at B2 and B3.
  EXPECT_EQ(fail(*a, "home.mergeCells", {{"range", "A1:B1"}}).to_string(), "You can't change part of an array.");
  EXPECT_EQ(fail(*a, "home.mergeAcross", {{"range", "A2:B3"}}).to_string(), "You can't change part of an array.");
  ok(*a, "home.mergeCells", {{"range", "B1:C1"}});  // the array's anchor keeps its content
}

// ---- cell styles ----

TEST(CellStyles, BuiltIns) {
  // Accent n uses theme colour n + 3, so Accent1 is 4 and Accent6 is 9. A percentage p becomes a
  // tint of 1000 - 10p: 20% gives 800 and 60% gives 400. Outside 0 to 100 the tint stops at 1000
  // or 0, and a percentage that can't be read gives the plain accent.
  const quarn_model::style::Theme theme;
  struct Case {
    const char* name;
    std::optional<Color> fill;
    // The font colour depends on how light the fill is: theme colour 1 on the 20% fill, theme
    // colour 0 on the 60% and the plain one.
    Color font;
  } cases[] = {
      {"Good", Color::rgb(0xC6EFCE), Color::rgb(0x006100)},
      {"20% - Accent1", Color::theme(4, 800), Color::theme(1, 0)},
      {"60% - Accent6", Color::theme(9, 400), Color::theme(0, 0)},
      {"Accent3", Color::theme(6, 0), Color::theme(0, 0)},
      {"150% - Accent2", Color::theme(5, 0), Color::theme(0, 0)},
      {"0% - Accent2", Color::theme(5, 1000), Color::theme(1, 0)},
      {"-20% - Accent2", Color::theme(5, 1000), Color::theme(1, 0)},
      {"Accent+2", Color::theme(5, 0), Color::theme(0, 0)},
      {"Accent02", Color::theme(5, 0), Color::theme(0, 0)},
      {"x% - Accent2", Color::theme(5, 0), Color::theme(0, 0)},
  };
  for (const auto& c : cases) {
    auto st = cell_styles::builtin_cell_style(c.name, theme);
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->fill.fg, *c.fill) << c.name;
    EXPECT_EQ(st->font.color, c.font) << c.name;
  }
  for (const char* unknown : {"Accent0", "Accent7", "Accent-1", "Accent", "good", "Heading 5"})
    EXPECT_FALSE(cell_styles::builtin_cell_style(unknown, theme)) << unknown;
  // Title takes its font from the theme's heading font, so a theme with another one must show
  // through.
  quarn_model::style::Theme other;
  other.major_font = "Cambria";
  EXPECT_EQ(cell_styles::builtin_cell_style("Title", other)->font.name, "Cambria");
  EXPECT_EQ(cell_styles::builtin_cell_style("Heading 2", theme)->borders.bottom,
            (BorderLine{BorderStyle::Thick, Color::theme(4, 500)}));
}

// Most styles replace the font, fill and other looks but leave the number format when they don't
// set one, so Good drops bold and keeps the date code. Percent and Comma work the other way round:
// they change the number format and keep the rest.
TEST(CellStyles, ApplyingKeepsOrReplaces) {
  Workbook wb;
  Style mine;
  mine.font.italic = true;
  mine.num_fmt = quarn_model::NumFmt("0.0");
  wb.cell_styles.emplace_back("My Style", mine);
  // Uses the name of a number-format style for one of the workbook's own. Spelt exactly, Comma
  // keeps the cell's bold; in small letters the name finds this entry, which is applied whole and
  // brings italic.
  wb.cell_styles.emplace_back("Comma", mine);
  auto s = open(std::move(wb));
  ok(*s, "home.bold", {{"range", "A1:D1"}, {"on", true}});
  ok(*s, "home.numberFormat", {{"range", "A1:D1"}, {"format", "Short Date"}});
  ok(*s, "home.cellStyle", {{"range", "A1"}, {"name", "Good"}});
  EXPECT_FALSE(at(*s, 0, 0).font.bold);
  EXPECT_EQ(at(*s, 0, 0).num_fmt.code(), "m/d/yyyy");
  EXPECT_EQ(at(*s, 0, 0).fill.fg, Color::rgb(0xC6EFCE));
  ok(*s, "home.cellStyle", {{"range", "B1"}, {"name", "Percent"}});
  EXPECT_TRUE(at(*s, 0, 1).font.bold);
  EXPECT_EQ(at(*s, 0, 1).num_fmt.code(), "0%");
  // The workbook's own styles are found in any letter case, but the link stored in the cell has
  // the spelling of the workbook.
  ok(*s, "home.cellStyle", {{"range", "C1"}, {"name", "my style"}});
  EXPECT_TRUE(at(*s, 0, 2).font.italic && !at(*s, 0, 2).font.bold);
  // The workbook's Comma is a number-format style by its exact name only.
  ok(*s, "home.cellStyle", {{"range", "D1"}, {"name", "Comma"}});
  EXPECT_TRUE(at(*s, 0, 3).font.bold && !at(*s, 0, 3).font.italic);
  ok(*s, "home.cellStyle", {{"range", "D1"}, {"name", "comma"}});
  EXPECT_TRUE(at(*s, 0, 3).font.italic);
  ok(*s, "home.cellStyle", {{"range", "A1"}});  // Normal keeps the number format
  EXPECT_EQ(at(*s, 0, 0).num_fmt.code(), "m/d/yyyy");
  EXPECT_TRUE(at(*s, 0, 0).fill.pattern == quarn_model::style::PatternType::None);
  // Each cell links to the style given last, under the workbook's spelling.
  const std::vector<std::string> links = {at(*s, 0, 0).cell_style, at(*s, 0, 1).cell_style, at(*s, 0, 2).cell_style,
                                          at(*s, 0, 3).cell_style};
  EXPECT_EQ(links, (std::vector<std::string>{"", "Percent", "My Style", "Comma"}));
  // A named style made from a cell takes its look, not its link.
  ok(*s, "home.newCellStyle", {{"name", "Copied"}, {"fromCell", "C1"}});
  EXPECT_EQ(s->active_doc()->workbook->cell_styles.back().second.cell_style, "");
  // Built-in names are matched exactly, so small letters aren't found. The range is invalid too,
  // and the error shows that the name is checked first.
  EXPECT_EQ(fail(*s, "home.cellStyle", {{"name", "percent"}, {"range", "??"}}).to_string(),
            "invalid parameters for `home.cellStyle`: unknown cell style `percent`");
}

// ---- sizes ----

TEST(Sizes, ApproxTextWidth) {
  // The estimate adds a share of the font size for each character, then turns points into pixels
  // with 96/72. At 11 points abc adds up to 1.56, and 1.56 x 11 x 96 / 72 = 22.88. Bold makes the
  // text 7% wider.
  EXPECT_FLOAT_EQ(sizes::approx_text_width("", 11, false), 0);
  EXPECT_NEAR(sizes::approx_text_width("abc", 11, false), 22.88f, 0.01f);
  EXPECT_NEAR(sizes::approx_text_width("abc", 11, true), 22.88f * 1.07f, 0.01f);
  EXPECT_NEAR(sizes::approx_text_width("MW", 10, false), 22.67f, 0.01f);
  // Widths go by character and not by byte: the accented letter and the Chinese one take several
  // bytes each, but the three characters together count 2.52.
  EXPECT_FLOAT_EQ(sizes::approx_text_width("\u00e9\u4e00\t", 12, false), 12 * 2.52f * 96 / 72);
  EXPECT_FLOAT_EQ(sizes::approx_text_width(" Mi0|", 10, false), 10 * (0.38f + 0.85f + 0.28f + 0.56f + 0.28f) * 96 / 72);
}

// Checks the quick way of writing whole numbers against the full display code. It may decline a
// number, but only one with a fraction or of 1e10 and more; whatever it does return must match
// exactly.
TEST(Sizes, WholeNumbersShowTheirDigitsUnderGeneral) {
  std::mt19937_64 rng(44);
  const quarn_model::Workbook book;
  const auto general = quarn_numfmt::NumberFormat::parse_cached("General");
  // Starts with values on both sides of the limit: 9,999,999,999 has to be handled, while 1e10 may
  // be declined.
  std::vector<double> xs = {0, 1, -1, 9'999'999'999.0, -9'999'999'999.0, 1e10, -1e10, 0.5, 1e15, 123.25};
  for (int i = 0; i < 2000; ++i) {
    // Picks the number of digits first, from 1 to 11, so that short numbers turn up as often as
    // long ones and some pass the limit of 1e10.
    const auto digits = 1 + rng() % 11;
    std::uint64_t bound = 1;
    for (std::uint64_t k = 0; k < digits; ++k) bound *= 10;
    const double x = static_cast<double>(rng() % bound) * (rng() % 2 ? -1.0 : 1.0);
    xs.push_back(x);
    xs.push_back(x + 0.5);
  }
  std::string scratch;
  for (const double x : xs) {
    const std::string want = display::value_text_with(book, quarn_core::Value::number(x), general);
    if (const auto got = sizes::general_whole_number(x, scratch)) EXPECT_EQ(*got, want) << x;
    else EXPECT_TRUE(std::fabs(x) >= 1e10 || x != std::trunc(x)) << x;
  }
}

// Turns a parameter into zero-based spans with both ends included: "4:5" gives 3 to 4. Repeated
// areas are kept in the order given. A range of whole columns read as rows covers each row, 0 to
// 1,048,575. The number 3 isn't range text, so the selection at A1 is used and gives row 0, not
// row 2.
TEST(Sizes, LineTargets) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("My Sheet")));
  auto s = open(std::move(wb));
  struct Case {
    Json params;
    std::size_t sheet;
    std::vector<sizes::Span> spans;
  } cases[] = {
      {{{"rows", "3"}}, 0, {{2, 2}}},
      {{{"rows", "2:2,4:5,2:2"}}, 0, {{1, 1}, {3, 4}, {1, 1}}},
      {{{"rows", "'my sheet'!2:5"}}, 1, {{1, 4}}},
      {{{"rows", "B:D"}}, 0, {{0, 1'048'575}}},
      {{{"cols", "B2:D9"}}, 0, {{1, 3}}},
      {{{"rows", 3}}, 0, {{0, 0}}},
  };
  for (const auto& c : cases) {
    const bool rows = c.params.contains("rows");
    auto t = sizes::line_targets(*s, c.params, rows);
    ASSERT_TRUE(t) << c.params.dump() << t.error().to_string();
    EXPECT_EQ(t->sheet, c.sheet) << c.params.dump();
    EXPECT_EQ(t->spans, c.spans) << c.params.dump();
  }
  // One sheet name covers the whole list: in "Sheet1!2,My Sheet!3" the text before the last
  // exclamation mark is taken as the name. Naming another sheet without saying which rows is
  // refused too, as the selection can't stand in for them there.
  const std::pair<Json, std::string> refusals[] = {
      {{{"rows", ""}}, "invalid parameters for `rows`: not a range: "},
      {{{"rows", "2,"}}, "invalid parameters for `rows`: not a range: "},
      {{{"rows", "x!2"}}, "invalid parameters for `rows`: no sheet named `x`"},
      {{{"rows", "Sheet1!2,My Sheet!3"}}, "invalid parameters for `rows`: no sheet named `Sheet1!2,My Sheet`"},
      {{{"rows", "'My Sheet'!2"}, {"sheet", 0}},
       "invalid parameters for `rows`: `'My Sheet'!2` names a sheet other than `sheet`"},
      {{{"sheet", "My Sheet"}}, "invalid parameters for `rows`: missing `rows`: the selection is on the active sheet"},
  };
  for (const auto& [p, text] : refusals)
    EXPECT_EQ(sizes::line_targets(*s, p, true).error().to_string(), text) << p.dump();
}

// Heights are stored in pixels, and points are converted with 96/72: 409.5 points make exactly
// 546, the largest height, and 15 points make 20. The error speaks in the unit that was given.
TEST(Sizes, RowHeightsAndColumnWidths) {
  auto s = open();
  const std::pair<Json, std::string> refusals[] = {
      {{{"height", "20"}}, "invalid parameters for `home.rowHeight`: missing `height` (pixels) or `points`"},
      {{{"height", 547}}, "Row height must be between 0 and 546 pixels (409.5 points)."},
      {{{"points", 1000}}, "Row height must be between 0 and 409.5 points."},
      {{{"width", 1801}}, "Column width must be between 0 and 1800 pixels."},
      {{{"chars", 256}}, "Column width must be between 0 and 255 characters."},
      {Json::object(), "invalid parameters for `home.columnWidth`: missing `width` (pixels) or `chars`"},
  };
  for (const auto& [p, text] : refusals) {
    // Picks the command from the key. The empty object has neither height key and so goes to the
    // column command, whose message it expects.
    const char* id = p.contains("height") || p.contains("points") ? "home.rowHeight" : "home.columnWidth";
    EXPECT_EQ(fail(*s, id, p).to_string(), text) << p.dump();
  }
  ok(*s, "home.rowHeight", {{"rows", "2:3"}, {"points", 409.5}});
  EXPECT_EQ(sheet0(*s).row_height(1), 546.0f);
  EXPECT_TRUE(sheet0(*s).rows.get(2).custom);
  ok(*s, "home.rowHeight", {{"rows", "5"}, {"points", 15}});
  EXPECT_EQ(sheet0(*s).row_height(4), 20.0f);
  // A height of 0 hides the row, and showing it again brings back 20 pixels, so the zero isn't
  // kept as its size.
  ok(*s, "home.rowHeight", {{"rows", "7"}, {"height", 0}});
  EXPECT_TRUE(sheet0(*s).is_row_hidden(6));
  ok(*s, "home.unhideRows", {{"rows", "7"}});
  EXPECT_FALSE(sheet0(*s).is_row_hidden(6));
  EXPECT_EQ(sheet0(*s).row_height(6), 20.0f);

  // From one character up the width is 7 pixels a character plus 5: 8.43 gives 64 and 255 gives
  // 1790. Below one it is a share of the 12 pixels of a single character, so 0.5 gives 6.
  const std::pair<double, float> chars[] = {{8.43, 64}, {1, 12}, {0.5, 6}, {255, 1790}, {0, 0}};
  for (auto [c, px] : chars) EXPECT_EQ(sizes::chars_to_pixels(c), px) << c;
  // The pixel width is used when both are given, and the character count, far over its limit,
  // isn't even checked.
  ok(*s, "home.columnWidth", {{"cols", "B:C"}, {"width", 100}, {"chars", 999}});
  EXPECT_EQ(sheet0(*s).col_width(2), 100.0f);
  ok(*s, "home.columnWidth", {{"cols", "D"}, {"chars", 0}});
  EXPECT_TRUE(sheet0(*s).is_col_hidden(3));
  // The default width is brought into range instead of being refused: 2000 becomes 1800 and -5
  // becomes 0. Column B keeps the 100 pixels it was given.
  for (auto [w, kept] : {std::pair{2000.0, 1800.0f}, std::pair{-5.0, 0.0f}}) {
    ok(*s, "home.defaultWidth", {{"width", w}});
    EXPECT_EQ(sheet0(*s).default_col_width, kept);
  }
  EXPECT_EQ(sheet0(*s).col_width(1), 100.0f);
}

TEST(Sizes, HideAndUnhide) {
  auto s = open();
  // Sets a height before hiding, to show later that hiding keeps it and that the row returns at 30
  // pixels.
  ok(*s, "home.rowHeight", {{"rows", "5"}, {"height", 30}});
  ok(*s, "home.hideRows", {{"rows", "4:6"}});
  EXPECT_TRUE(sheet0(*s).is_row_hidden(3) && sheet0(*s).is_row_hidden(5));
  ok(*s, "home.unhideRows", {{"rows", "5"}});  // its neighbours too
  EXPECT_FALSE(sheet0(*s).is_row_hidden(3) || sheet0(*s).is_row_hidden(5));
  EXPECT_EQ(sheet0(*s).row_height(4), 30.0f);
  ok(*s, "home.unhideColumns", {{"cols", "A"}});
  EXPECT_TRUE(sheet0(*s).cols.empty());  // never-hidden lines get no entry
  // XFD is the last column. Unhiding reaches out to the neighbours, and here there is none on the
  // right.
  ok(*s, "home.hideColumns", {{"cols", "XFD"}});
  ok(*s, "home.unhideColumns", {{"cols", "XFD"}});
  EXPECT_FALSE(sheet0(*s).is_col_hidden(16'383));
}

// Row 1 is empty, so autofit removes its entry, which drops the height and the hidden state at
// once. Row 2 is sized from its font: 20 pixels x 20 / 11 = 36.36. Its custom mark goes, since the
// height is no longer set by hand.
TEST(Sizes, AutofitRows) {
  auto s = open();
  ok(*s, "cell.set", {{"cell", "A2"}, {"input", "x"}});
  ok(*s, "home.rowHeight", {{"rows", "1:2"}, {"height", 40}});
  ok(*s, "home.fontSize", {{"range", "A2"}, {"size", 20}});
  ok(*s, "home.hideRows", {{"rows", "1"}});
  ok(*s, "home.autofitRowHeight", {{"rows", "1:2"}});
  EXPECT_FALSE(sheet0(*s).rows.find(0));  // back to the default height, visible
  EXPECT_FLOAT_EQ(sheet0(*s).row_height(1), 20.0f * 20 / 11);
  EXPECT_FALSE(sheet0(*s).rows.get(1).custom);
}

// Each column holds one rule. The need of a cell is its widest line plus 6 pixels, plus 9 for each
// indent step, rounded up: the digit 1 needs 8.21 + 6 = 14.21 and gets 15, and two indent steps
// make it 32.21, so 33. The 400 letters stop at the limit of 1785.
TEST(Sizes, AutofitColumns) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(1));
  sh.set_value(0, 1, Value::text("abc\nabcabc\n"));
  sh.set_value(0, 2, Value::text(std::string(400, 'W')));
  sh.set_value(0, 3, Value::text("merged wide text"));
  sh.merges.push_back(area("D1:E1"));
  Style indented;
  indented.align.indent = 2;
  sh.set_value(0, 5, Value::number(1));
  sh.set_style(0, 5, wb.styles.intern(indented));
  sh.set_value(3, 6, Value::text("x"));
  // G4 is the header of the filter, so its column needs space for the button beside the text.
  sh.autofilter = quarn_model::features::AutoFilter{area("G4:G9"), {}};
  // At half zoom the filter button needs twice the space in sheet pixels, hence the 2 x 16.67
  // expected for column G.
  sh.zoom = 50;
  sh.cols.edit(7)->hidden = true;  // H: nothing to measure, stays hidden
  sh.cols.edit(8)->hidden = true;  // I: measured, shown again
  sh.set_value(5, 8, Value::number(1));
  auto s = open(std::move(wb));
  ok(*s, "home.autofitColumnWidth", {{"cols", "A:I"}});
  const Sheet& out = sheet0(*s);
  EXPECT_EQ(out.col_width(0), 15.0f);                                          // 14.21
  EXPECT_EQ(out.col_width(1), std::ceil(sizes::approx_text_width("abcabc", 11, false) + 6));
  EXPECT_EQ(out.col_width(2), 1785.0f);
  EXPECT_EQ(out.col_width(3), 64.0f);                                          // merged: not measured
  EXPECT_EQ(out.col_width(5), 33.0f);                                          // 14.21 + 18
  EXPECT_EQ(out.col_width(6), std::ceil(sizes::approx_text_width("x", 11, false) + 6 + 2 * 16.666666f));
  EXPECT_TRUE(out.is_col_hidden(7));
  EXPECT_FALSE(out.is_col_hidden(8));
  // A sheet with nothing stored changes no width.
  auto empty = open();
  ok(*empty, "home.autofitColumnWidth", {{"cols", "A:C"}});
  EXPECT_TRUE(sheet0(*empty).cols.empty());
}

// With formulas shown, the width must fit the formula text, not the result. A cell marked hidden
// on a protected sheet still shows its result, so there the width fits 1001.
TEST(Sizes, AutofitShowsFormulasUnlessHidden) {
  for (bool hidden : {false, true}) {
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    sh.set_cell(0, 0, quarn_model::cell::Cell::with_formula(quarn_model::cell::Formula::make("1+1000")));
    sh.show_formulas = true;
    if (hidden) {
      Style st;
      st.protection.hidden = true;
      sh.set_style(0, 0, wb.styles.intern(st));
      // The hidden mark of a cell takes effect only under protection, so the sheet is protected as
      // well. The column permission that follows is needed, or autofit itself would be refused.
      sh.protection = quarn_model::features::SheetProtection{};
      sh.protection->format_columns = true;
    }
    auto s = open(std::move(wb));
    ok(*s, "home.autofitColumnWidth", {{"cols", "A"}});
    const char* text = hidden ? "1001" : "=1+1000";
    EXPECT_EQ(sheet0(*s).col_width(0), std::ceil(sizes::approx_text_width(text, 11, false) + 6)) << hidden;
  }
}

// The widths autofit gives, against measuring every stored cell's display
// text line by line: random blocks of texts (several lines, wide
// characters), numbers under several formats, logicals and empty texts, in
// styles with indents, bold and other sizes, under a filter's header row
// and beside merged cells; once with the built-in estimate and once with a
// host measurer, which must be asked once per distinct line of a style.
TEST(Sizes, AutofitMatchesMeasuringEveryCell) {
  // The fixed seed gives the same run each time, so a round reported as failing can be repeated.
  std::mt19937 rng(4401);
  const std::vector<std::string> texts = {"a", "Customer 001", "order note 7, handled", "WWW", "x\ny", "a\r\nbb\r\n",
                                          "\n", "", "caf\u00e9 \u4e00\u4e8c", "  lead", "Item\n\n3"};
  const std::vector<std::string> codes = {"General", "0.00", "@", "yyyy-mm-dd", "#,##0", "0%"};
  // Makes numbers with long fractions, from about a thousandth up to 1e14 in size, so that
  // rounding and exponents appear in the display text.
  auto fraction = [&] { return (static_cast<double>(rng() % 2000000) - 1e6) / 997.0 * std::pow(10.0, rng() % 12); };
  // Values that come again, under one style and under others.
  std::vector<double> amounts = {0.5, -0.0, 12.25, 1e10, -3.75, 123456.789};
  for (int k = 0; k < 6; ++k) amounts.push_back(fraction());
  for (int round = 0; round < 200; ++round) {
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    std::vector<quarn_model::style::StyleId> styles;
    for (int k = 0; k < 5; ++k) {
      Style st;
      st.num_fmt = quarn_model::style::NumFmt(codes[rng() % codes.size()]);
      st.align.indent = static_cast<std::uint8_t>(rng() % 3);
      st.font.bold = rng() % 3 == 0;
      st.font.size = static_cast<float>(8 + rng() % 10);
      // About a third of the entries are the default format, so cells without a format of their
      // own are mixed in.
      styles.push_back(rng() % 3 == 0 ? 0 : wb.styles.intern(st));
    }
    // The first block is long enough to hold thousands of distinct numbers.
    const auto rows = static_cast<std::uint32_t>(round == 0 ? 3000 : 1 + rng() % 30);
    const auto cols = static_cast<std::uint32_t>(round == 0 ? 6 : 1 + rng() % 6);
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < cols; ++c) {
        // Every other column holds numbers alone, so that no text hides them.
        const auto kind = c % 2 == 1 ? 3 + rng() % 2 : rng() % 6;
        // Leaves the position without a cell, which makes gaps in the even columns; the odd ones
        // draw kinds 3 and 4 only and are filled throughout.
        if (kind == 0) continue;
        Value v;
        if (kind == 1 || kind == 2) v = Value::text(texts[rng() % texts.size()]);
        else if (kind == 3) v = Value::number(static_cast<double>(static_cast<int>(rng() % 200000) - 100000));
        else if (kind == 4) v = Value::number(rng() % 2 == 0 ? amounts[rng() % amounts.size()] : fraction());
        else v = Value::boolean(rng() % 2 == 0);
        sh.set_cell(r, c, quarn_model::cell::Cell(std::move(v), styles[rng() % styles.size()]));
      }
    }
    // The header is the second row, so its cells need room for the button while the first row
    // needs none.
    if (round % 3 == 0) sh.autofilter = quarn_model::features::AutoFilter{RangeRef::make({1, 0}, {rows, cols}), {}};
    if (round % 4 == 1) sh.merges.push_back(RangeRef::make({0, 0}, {0, 1}));

    const bool host = round % 2 == 1;
    // Collects the distinct pairs of style and line. Its size is the number of questions the host
    // measurer may be asked, so the same line in two styles counts twice.
    std::set<std::pair<quarn_model::style::StyleId, std::string>> lines_seen;
    std::uint64_t calls = 0;
    auto measure = [&](std::string_view text, std::string_view font, bool) {
      ++calls;
      return static_cast<float>(text.size()) * 6.5f + static_cast<float>(font.size());
    };
    // The need of each column, every stored cell measured.
    std::vector<float> want(cols, 0.0f);
    // Works out the expected widths the slow way, one cell at a time, while the test still owns
    // the workbook; it is moved into the session afterwards.
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < cols; ++c) {
        const quarn_model::cell::Cell* cell = sh.cell(r, c);
        if (cell == nullptr) continue;
        if (std::ranges::any_of(sh.merges, [&](const RangeRef& m) { return m.contains({r, c}); })) continue;
        const Style& st = wb.styles.get(cell->style);
        const std::string text = display::cell_text(wb, sh, r, c);
        std::size_t start = 0;
        // A newline at the very end starts no further line, but an empty line before a newline
        // does count: "x\ny" has two lines and "\n" has one, which is empty and still needs the 6
        // pixels of padding.
        while (start < text.size()) {
          std::size_t end = text.find('\n', start);
          const bool last = end == std::string::npos;
          if (last) end = text.size();
          std::string line = text.substr(start, end - start);
          // A carriage return is dropped only where a newline follows, so "a\r\nbb\r\n" gives the
          // lines a and bb.
          if (!last && !line.empty() && line.back() == '\r') line.pop_back();
          lines_seen.emplace(cell->style, line);
          const float w = host ? measure(line, st.font.name, false) : sizes::approx_text_width(line, st.font.size, st.font.bold);
          // Indent, padded text and button space are added as floats in this grouping. Another
          // order could change the last bit, and rounding up could turn that into a whole pixel.
          want[c] = std::max(want[c], static_cast<float>(st.align.indent) * 9.0f + (w + 6.0f) + sh.filter_button_space(r, c));
          if (last) break;
          start = end + 1;
        }
      }
    }
    // The loop above called the same measurer, so the count starts again before the command runs.
    calls = 0;
    auto s = open(std::move(wb));
    if (host) s->text_measure = measure;
    ok(*s, "home.autofitColumnWidth", {{"cols", "A:F"}});
    const Sheet& out = sheet0(*s);
    for (std::uint32_t c = 0; c < cols; ++c) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " column " << c);
      // A column where nothing was measured keeps the default width. Otherwise the need is held
      // between 8 and 1785 and then rounded up, so a lone empty line with a need of 6 gives 8.
      const float fitted = want[c] > 0 ? std::ceil(std::clamp(want[c], 8.0f, 1785.0f)) : out.default_col_width;
      EXPECT_EQ(out.col_width(c), fitted);
    }
    if (host) {
      // Asking more often would mean that repeated lines are measured again; asking less often,
      // that a line was skipped or taken from another style.
      EXPECT_EQ(calls, lines_seen.size()) << round;
    }
  }
}

}  // namespace
}  // namespace format_layout_test
}  // namespace quarn_engine::testing
