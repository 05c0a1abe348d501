// The formatting commands: the apply-style transaction, toggles, colours,
// fonts, alignment, the Format Cells patch and number formats.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cmd/format.h"
#include "engine/cmd/format/apply.h"
#include "engine/cmd/format/cells.h"
#include "engine/command.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"

namespace quarn_engine::testing {
namespace format_cmd_test {
namespace {

using quarn_model::Sheet;
using quarn_model::style::Color;
using quarn_model::style::HAlign;
using quarn_model::style::PatternType;
using quarn_model::style::Style;
using quarn_model::style::Underline;
using quarn_model::style::VertAlign;
namespace format = cmd::format;

// Looks the first sheet up again at each call, whichever sheet is active. A check made after a
// command should call this anew, as the tests do, instead of reading a reference taken before the
// command. A workbook must be open, since the pointer is not checked.
const Sheet& sheet0(Session& s) { return *s.active_doc()->workbook->sheet(0); }
// Gives the format in effect at a zero-based position, so B6 is (5, 1). A position with no stored
// cell still gets an answer, from its row or column format, which lets the whole-line tests ask
// about blank cells.
const Style& at(Session& s, std::uint32_t row, std::uint32_t col) {
  const auto& wb = *s.active_doc()->workbook;
  return wb.styles.get(wb.sheet(0)->style_id(row, col));
}

// Builds a protected first sheet with the format permission on or off. A1 holds a number under the
// default, locked format and B6 is the one cell unlocked, so a test can tell a change of looks
// from a change of the lock flag.
Workbook protected_book(bool format_cells) {
  Workbook wb;
  quarn_model::features::SheetProtection p;
  p.format_cells = format_cells;
  wb.sheet_mut(0)->protection = p;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
  Style open_cell;
  open_cell.protection.locked = false;
  wb.sheet_mut(0)->set_style(5, 1, wb.styles.intern(open_cell));  // B6 unlocked
  return wb;
}

// ---- the table ----

TEST(FormatTable, FortyEightRowsInOrder) {
  const auto rows = format::specs();
  ASSERT_EQ(rows.size(), 48u);
  EXPECT_EQ(rows.front().id, "home.bold");
  EXPECT_EQ(rows.back().id, "home.lockCell");
  for (const auto& r : rows) {
    EXPECT_TRUE(r.recorded && r.undoable) << r.id;
    // Compares addresses, so the lookup has to return the entry inside the command table itself,
    // and the first one with that id. A copy with equal fields would fail.
    EXPECT_EQ(cmd::find_command(r.id), &*std::ranges::find(cmd::command_specs(), r.id, &CommandSpec::id));
  }
  const auto* left = cmd::find_command("home.alignLeft");
  EXPECT_EQ(left->shortcut, "Cmd+L");
  EXPECT_EQ(left->shortcut_mac, "Cmd+L");
  EXPECT_FALSE(cmd::find_command("home.bold")->shortcut_mac);
  EXPECT_TRUE(cmd::find_command("home.shrinkToFit")->menu.empty());
  EXPECT_EQ(cmd::find_command("home.rowHeight")->label, "Row Height\u2026");
  // Between the edit module's rows and the sheet module's.
  const auto table = cmd::command_specs();
  // Works out the position of the first formatting row in the full table. As the block has 48
  // rows, the entry 48 places later is the first one after it; a row slipped in between, or a
  // block split in two, shifts that entry.
  const auto bold = std::ranges::find(table, std::string_view("home.bold"), &CommandSpec::id) - table.begin();
  EXPECT_EQ(table[bold + 48].id, "home.insertRows");
}

// ---- the apply-style transaction ----

TEST(ApplyStyle, BlockSharesOneFormatAndQueuesNothingTwice) {
  // Three calls on one block: a toggle that reads A1 as not bold and turns bold on, an explicit on
  // that has nothing to do, and a toggle that now reads A1 as bold and turns it off.
  auto s = open();
  EXPECT_EQ(ok(*s, "home.bold", {{"range", "A1:B2"}}), Json({{"on", true}}));
  const Sheet& sh = sheet0(*s);
  EXPECT_EQ(sh.cells.len(), 4u);
  // The four cells must share one format id, and it can't be 0, the default format's id.
  const auto id = sh.style_id(0, 0);
  EXPECT_NE(id, 0u);
  for (auto item : sh.cells.iter()) EXPECT_EQ(item.cell.style, id);
  // Taken before the repeated call, so that an equal count afterwards proves no further format was
  // added to the table.
  const auto styles = s->active_doc()->workbook->styles.size();
  // Bold again with on: true skips every position and adds no format.
  ok(*s, "home.bold", {{"range", "A1:B2"}, {"on", true}});
  EXPECT_EQ(s->active_doc()->workbook->styles.size(), styles);
  // Off again: the default format, so no cell stays stored.
  EXPECT_EQ(ok(*s, "home.bold", {{"range", "A1:B2"}}), Json({{"on", false}}));
  EXPECT_EQ(sheet0(*s).cells.len(), 0u);
}

// Whole rows and columns are formatted through a line format, and only cells already stored are
// restyled. B5 is the one stored cell, so the count has to stay at 1 through the column, row and
// whole-sheet calls.
TEST(ApplyStyle, WholeLinesUseLineFormats) {
  Workbook wb;
  wb.sheet_mut(0)->set_value(4, 1, Value::number(5));
  auto s = open(std::move(wb));
  ok(*s, "home.italic", {{"range", "B:B"}, {"on", true}});
  const Sheet& sh = sheet0(*s);
  EXPECT_EQ(sh.cells.len(), 1u);  // no cell made for the rest of the column
  ASSERT_TRUE(sh.cols.get(1).style);
  EXPECT_TRUE(at(*s, 4, 1).font.italic);
  // B1001 has no cell, so its italic can come only from the format of column B.
  EXPECT_TRUE(at(*s, 1000, 1).font.italic);
  // Row 3 gets a format of its own. B3 then lies under two line formats, and they aren't combined:
  // the row's bold format is used whole, and the italic of column B doesn't show there.
  ok(*s, "home.bold", {{"range", "3:3"}, {"on", true}});
  EXPECT_TRUE(at(*s, 2, 7).font.bold);
  // Row before column for an empty position.
  EXPECT_FALSE(at(*s, 2, 1).font.italic);
  // The whole sheet counts as whole columns: no limit, no cell per position.
  ok(*s, "home.strikethrough", {{"range", "A1:XFD1048576"}, {"on", true}});
  EXPECT_EQ(sheet0(*s).cols.size(), 3u);  // runs: A, B (italic too), C:XFD
  EXPECT_EQ(sheet0(*s).cells.len(), 1u);
}

TEST(ApplyStyle, BlockLimitAndSeveralAreasInOneEdit) {
  auto s = open();
  // Starting at row 2 makes this a block and not a whole column, so it takes one cell per
  // position: 1,048,576 - 1 = 1,048,575 of them, still within the limit.
  ok(*s, "home.bold", {{"range", "A2:A1048576"}, {"on", true}});
  EXPECT_EQ(sheet0(*s).cells.len(), 1'048'575u);
  auto s2 = open();
  // The areas are counted together before the first is touched: 1 + 4 x 1,048,575 = 4,194,301
  // positions is too many, and A1, small as it is, stays without a cell.
  EngineError e = fail(*s2, "home.bold", {{"range", "A1,A2:D1048576"}});
  EXPECT_EQ(e.to_string(), "invalid parameters for `format`: selection too large to format cell by cell");
  EXPECT_EQ(sheet0(*s2).cells.len(), 0u);
  // 1 + 4 = 5 cells over two areas make a single undo step. The count of 1 also shows that the
  // refused call before it left no step behind.
  ok(*s2, "home.bold", {{"range", "A1,C3:D4"}, {"on", true}});
  EXPECT_EQ(sheet0(*s2).cells.len(), 5u);
  EXPECT_EQ(s2->active_doc()->undo.size(), 1u);
}

// Protection works in two stages. Without the format permission both bold and borders are refused.
// With it, looks may change, but a command that would alter the locked flag of a target is
// refused, whether it sets the flag directly or brings it in with a whole cell style.
TEST(ApplyStyle, ProtectedSheets) {
  {
    auto s = open(protected_book(false));
    EXPECT_EQ(fail(*s, "home.bold", {{"range", "A1"}}).to_string(), format::kProtectedSheet);
    EXPECT_EQ(fail(*s, "home.borders", {{"range", "A1"}}).to_string(), format::kProtectedSheet);
  }
  auto s = open(protected_book(true));
  ok(*s, "home.bold", {{"range", "A1:B2"}});
  EXPECT_TRUE(at(*s, 0, 0).font.bold);
  // Locking what is already locked skips every position; unlocking fails
  // and changes nothing.
  ok(*s, "home.lockCell", {{"range", "A1:B2"}, {"on", true}});
  // A1 and its neighbours are locked, so this call would really change the flag, unlike the one
  // before, which had nothing to alter.
  EXPECT_EQ(fail(*s, "home.lockCell", {{"range", "A1:B2"}, {"on", false}}).to_string(), format::kProtectionChange);
  EXPECT_TRUE(at(*s, 0, 0).protection.locked);
  // Every built-in style is locked: replacing the whole format of an
  // unlocked cell changes its protection, a number-format style does not.
  EXPECT_EQ(fail(*s, "home.cellStyle", {{"range", "B6"}, {"name", "Input"}}).to_string(), format::kProtectionChange);
  // Percent touches the number format alone, so B6 keeps its unlocked flag and the call passes
  // where Input was refused.
  ok(*s, "home.cellStyle", {{"range", "B6"}, {"name", "Percent"}});
  EXPECT_EQ(at(*s, 5, 1).num_fmt.code(), "0%");
  EXPECT_FALSE(at(*s, 5, 1).protection.locked);
}

// Reads the format of the active cell A1 while no cell is stored. First column A supplies the
// italic; once row 1 has a format, that one is used alone, so bold is on and italic is off.
TEST(ApplyStyle, ActiveStyleRowBeforeColumn) {
  auto s = open();
  ok(*s, "home.italic", {{"range", "A:A"}, {"on", true}});
  EXPECT_TRUE(format::active_style(*s)->font.italic);
  ok(*s, "home.bold", {{"range", "1:1"}, {"on", true}});
  EXPECT_TRUE(format::active_style(*s)->font.bold);
  EXPECT_FALSE(format::active_style(*s)->font.italic);
  Session none;
  EXPECT_EQ(format::active_style(none).error().kind(), ErrorKind::NoWorkbook);
}

// ---- toggles ----

TEST(Toggles, StateFromTheActiveCell) {
  // A toggle without `on` reads its state from the active cell, A1 here, and gives the opposite to
  // the whole range.
  auto s = open();
  // `on` of another type is refused; null, as no `on`, toggles.
  EXPECT_EQ(fail(*s, "home.bold", {{"range", "A1:C1"}, {"on", "true"}}).to_string(),
            "invalid parameters for `home.bold`: `on` cannot be \"true\"; it takes: true, false");
  // Gives true because the refused call before it changed nothing and A1 was still not bold.
  EXPECT_EQ(ok(*s, "home.bold", {{"range", "A1:C1"}, {"on", nullptr}}), Json({{"on", true}}));
  // The range names B1, but the state is read from A1, which is bold, so bold is turned off for
  // B1.
  EXPECT_EQ(ok(*s, "home.bold", {{"range", "B1"}}), Json({{"on", false}}));
  EXPECT_FALSE(at(*s, 0, 1).font.bold);
  // Superscript and subscript share one field.
  ok(*s, "home.superscript", {{"range", "A1"}});
  EXPECT_EQ(at(*s, 0, 0).font.vert, VertAlign::Superscript);
  ok(*s, "home.subscript", {{"range", "A1"}, {"on", true}});
  EXPECT_EQ(at(*s, 0, 0).font.vert, VertAlign::Subscript);
  // Turning superscript off resets the shared field whatever it holds: A1 was subscript at this
  // point and still ends at the baseline.
  ok(*s, "home.superscript", {{"range", "A1"}, {"on", false}});
  EXPECT_EQ(at(*s, 0, 0).font.vert, VertAlign::Baseline);
  ok(*s, "home.wrapText", {{"range", "A1"}});
  ok(*s, "home.shrinkToFit", {{"range", "A1"}});
  // Wrap and shrink are separate flags, and turning the second on doesn't clear the first.
  EXPECT_TRUE(at(*s, 0, 0).align.wrap && at(*s, 0, 0).align.shrink);
  Session none;
  // With no workbook open the command is turned down as unavailable, before its parameters matter.
  EXPECT_EQ(none.execute("home.bold", Json::object()).error().to_string(),
            "command `home.bold` is not available right now: no workbook open");
}

// ---- colours ----

TEST(ColorParam, Readings) {
  // Each row pairs a JSON value with the colour read from it. Hex text loses outer spaces and
  // leading # signs and must then have six digits, or eight, of which the first two are dropped
  // unread: 80FF0000 and ZZFF0000 both give 0xFF0000. The words for automatic take any letter case
  // but no spaces around them.
  struct Case {
    Json value;
    // Empty means refused. For a theme colour the tint is kept in thousandths, cut toward zero and
    // limited: 0.3999 gives 399, -0.0005 gives 0, 5 gives 1000. An index above 11 becomes 11,
    // while a negative, fractional or text index is refused.
    std::optional<Color> color;
  } cases[] = {
      {"AUTO", Color::automatic()},
      {"Automatic", Color::automatic()},
      {"NoNe", Color::automatic()},
      {" auto", std::nullopt},
      {"#ff0000", Color::rgb(0xFF0000)},
      {"FF0000", Color::rgb(0xFF0000)},
      {"##FF0000", Color::rgb(0xFF0000)},
      {" #FF0000 ", Color::rgb(0xFF0000)},
      {"80FF0000", Color::rgb(0xFF0000)},
      {"ZZFF0000", Color::rgb(0xFF0000)},
      {"#F00", std::nullopt},
      {"#FF00000", std::nullopt},
      {"# FF0000", std::nullopt},
      {"", std::nullopt},
      {{{"theme", 4}}, Color::theme(4, 0)},
      {{{"theme", 4}, {"tint", -0.25}}, Color::theme(4, -250)},
      {{{"theme", 4}, {"tint", 0.3999}}, Color::theme(4, 399)},
      {{{"theme", 4}, {"tint", -0.0005}}, Color::theme(4, 0)},
      {{{"theme", 4}, {"tint", 5}}, Color::theme(4, 1000)},
      {{{"theme", 4}, {"tint", "0.5"}}, Color::theme(4, 0)},
      {{{"theme", 12}}, Color::theme(11, 0)},
      {{{"theme", 300}}, Color::theme(11, 0)},
      {{{"theme", -1}}, std::nullopt},
      {{{"theme", 4.0}}, std::nullopt},
      {{{"theme", "4"}}, std::nullopt},
      {{{"tint", 0.5}}, std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {255, std::nullopt},
      {Json::array({"#FF0000"}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format::color_param(&c.value), c.color) << c.value.dump();
  // A null pointer stands for a parameter that wasn't given and is refused like a bad value.
  EXPECT_EQ(format::color_param(nullptr), std::nullopt);
}

TEST(Colors, FontAndFill) {
  auto s = open();
  // Both the colour and the range are wrong here; the error names the colour, so the colour is
  // read first.
  EXPECT_EQ(fail(*s, "home.fontColor", {{"color", 255}, {"range", "??"}}).to_string(),
            "invalid parameters for `home.fontColor`: missing or invalid `color`");
  EXPECT_EQ(fail(*s, "home.fillColor").to_string(),
            "invalid parameters for `home.fillColor`: missing or invalid `color`");
  // Gives A1 a patterned fill with both colours set, so that the next call has a pattern and a
  // background to replace.
  ok(*s, "home.formatCells",
     {{"range", "A1"}, {"style", {{"fill", {{"pattern", "Gray50"}, {"fg", {{"Rgb", 1}}}, {"bg", {{"Rgb", 2}}}}}}}});
  ok(*s, "home.fillColor", {{"range", "A1"}, {"color", "#FFFF00"}});
  EXPECT_EQ(at(*s, 0, 0).fill.pattern, PatternType::Solid);
  EXPECT_EQ(at(*s, 0, 0).fill.fg, Color::rgb(0xFFFF00));
  EXPECT_EQ(at(*s, 0, 0).fill.bg, Color::automatic());
  // Taking the colour away restores the default fill as a whole; a solid pattern with an automatic
  // colour would not compare equal.
  ok(*s, "home.fillColor", {{"range", "A1"}, {"color", "none"}});
  EXPECT_EQ(at(*s, 0, 0).fill, quarn_model::style::Fill{});
  ok(*s, "home.fontColor", {{"range", "A1"}, {"color", {{"theme", 4}, {"tint", -0.25}}}});
  EXPECT_EQ(at(*s, 0, 0).font.color, Color::theme(4, -250));
  ok(*s, "home.fontColor", {{"range", "A1"}, {"color", "none"}});
  EXPECT_TRUE(at(*s, 0, 0).font.color.is_auto());
}

// ---- fonts ----

TEST(Fonts, NameAndSize) {
  auto s = open();
  EXPECT_EQ(fail(*s, "home.fontName", {{"name", 3}}).to_string(),
            "invalid parameters for `home.fontName`: missing `name`");
  // Sets a charset and a family first, because choosing a font by name has to drop both: they
  // described the former font.
  ok(*s, "home.formatCells", {{"range", "A1"}, {"style", {{"font", {{"charset", 1}, {"family", 2}}}}}});
  ok(*s, "home.fontName", {{"range", "A1"}, {"name", "Arial"}});
  EXPECT_EQ(at(*s, 0, 0).font.name, "Arial");
  EXPECT_FALSE(at(*s, 0, 0).font.charset || at(*s, 0, 0).font.family);
  EXPECT_TRUE(at(*s, 0, 0).font.minor);

  EXPECT_EQ(fail(*s, "home.fontSize", {{"size", "12"}}).to_string(),
            "invalid parameters for `home.fontSize`: missing `size`");
  // The limits apply to the size as given, before rounding. 0.9 and 409.2 would round to 1 and
  // 409, yet both are refused.
  for (double bad : {0.0, 0.9, 409.2, 500.0})
    EXPECT_EQ(fail(*s, "home.fontSize", {{"size", bad}}).to_string(), "The number must be between 1 and 409.");
  // Sizes are kept in half points with ties going up: 10.25 is 20.5 halves, becomes 21 and is
  // stored as 10.5, while 10.2 is 20.4 halves and gives 10.
  const std::pair<double, float> sizes[] = {{10.2, 10}, {10.25, 10.5}, {10.3, 10.5}, {10.75, 11}, {408.8, 409}, {1, 1}};
  for (auto [given, kept] : sizes) {
    ok(*s, "home.fontSize", {{"range", "A1"}, {"size", given}});
    EXPECT_EQ(at(*s, 0, 0).font.size, kept) << given;
  }
}

TEST(Fonts, SizeSteps) {
  const std::tuple<float, bool, float> cases[] = {
      {11, true, 12},  {12.5, true, 14}, {96, true, 409}, {200, true, 409}, {409, true, 409}, {500, true, 409},
      {0.5, true, 8},  {12, false, 11},  {12.5, false, 12}, {9, false, 8},  {8, false, 1},    {5, false, 1},
      {409, false, 96}, {500, false, 409},
  };
  for (auto [from, up, to] : cases) EXPECT_EQ(format::next_font_step(from, up), to) << from << up;
  auto s = open();
  // B1 starts at a size unlike A1's. If each cell stepped from its own size, B1 would end above 36
  // and not at 12.
  ok(*s, "home.fontSize", {{"range", "B1"}, {"size", 36}});
  // The step starts from the active cell (A1, 11 points) for every target.
  EXPECT_EQ(ok(*s, "home.increaseFontSize", {{"range", "A1:B1"}}), Json({{"size", 12.0}}));
  EXPECT_EQ(at(*s, 0, 1).font.size, 12);
}

TEST(Fonts, Underline) {
  auto s = open();
  EXPECT_EQ(ok(*s, "home.underline"), Json({{"on", true}}));
  EXPECT_EQ(at(*s, 0, 0).font.underline, Underline::Single);
  EXPECT_EQ(ok(*s, "home.underline"), Json({{"on", false}}));
  EXPECT_EQ(at(*s, 0, 0).font.underline, Underline::None);
  // Forced double, whatever style is given; "Double" is not a style name.
  ok(*s, "home.doubleUnderline", {{"style", "single"}});
  EXPECT_EQ(at(*s, 0, 0).font.underline, Underline::Double);
  // The unknown name is read as a single underline. A1 has a double one, so the request differs
  // from what is there and replaces it instead of turning it off.
  EXPECT_EQ(ok(*s, "home.underline", {{"style", "Double"}}), Json({{"on", true}}));
  EXPECT_EQ(at(*s, 0, 0).font.underline, Underline::Single);
  // Asking for the style none counts as turning on, so the reply is true although the underline is
  // gone.
  EXPECT_EQ(ok(*s, "home.underline", {{"style", "none"}}), Json({{"on", true}}));
  EXPECT_EQ(at(*s, 0, 0).font.underline, Underline::None);
  ok(*s, "home.underline", {{"style", "doubleAccounting"}, {"on", 1}});
  EXPECT_EQ(at(*s, 0, 0).font.underline, Underline::DoubleAccounting);
  // Turning off clears whichever kind is present, here the double accounting line.
  EXPECT_EQ(ok(*s, "home.doubleUnderline", {{"on", false}}), Json({{"on", false}}));
  EXPECT_EQ(at(*s, 0, 0).font.underline, Underline::None);
}

// ---- alignment ----

TEST(Alignment, HorizontalTogglesBack) {
  auto s = open();
  ok(*s, "home.alignCenter", {{"range", "B1"}});
  ok(*s, "home.alignLeft", {{"range", "A1"}});
  // A1 is already left-aligned, so the call returns the whole range to General, B1 included,
  // although B1 was centred.
  ok(*s, "home.alignLeft", {{"range", "A1:B1"}});
  EXPECT_EQ(at(*s, 0, 0).align.h, HAlign::General);
  EXPECT_EQ(at(*s, 0, 1).align.h, HAlign::General);
  ok(*s, "home.alignLeft", {{"range", "A1"}});
  // A repeated call that carries `on` doesn't toggle back, even when its value is false: A1 stays
  // left-aligned.
  ok(*s, "home.alignLeft", {{"range", "A1"}, {"on", false}});
  EXPECT_EQ(at(*s, 0, 0).align.h, HAlign::Left);
  ok(*s, "home.justify", {{"range", "A1"}});
  EXPECT_EQ(at(*s, 0, 0).align.h, HAlign::Justify);
  ok(*s, "home.alignMiddle", {{"range", "A1"}});
  ok(*s, "home.alignTop", {{"range", "A1"}});
  // Vertical alignment has no toggle: a second alignTop leaves the cell at the top.
  ok(*s, "home.alignTop", {{"range", "A1"}});
  EXPECT_EQ(at(*s, 0, 0).align.v, quarn_model::style::VAlign::Top);
}

// Indent goes with left, right or distributed alignment, so a step that indents a general or
// centred cell also makes it left-aligned. The amount stops at 250 and at 0: centred with 250
// becomes left with 250, while a centred cell with no indent is left alone by a step down.
TEST(Alignment, IndentSteps) {
  struct Case {
    HAlign h;
    std::uint8_t indent;
    int step;
    HAlign h_after;
    std::uint8_t indent_after;
  } cases[] = {
      {HAlign::General, 0, 1, HAlign::Left, 1},       {HAlign::Right, 0, 1, HAlign::Right, 1},
      {HAlign::Distributed, 0, 1, HAlign::Distributed, 1}, {HAlign::Center, 0, 1, HAlign::Left, 1},
      {HAlign::Center, 250, 1, HAlign::Left, 250},    {HAlign::Center, 0, -1, HAlign::Center, 0},
      {HAlign::Left, 1, -1, HAlign::Left, 0},         {HAlign::Center, 3, -1, HAlign::Left, 2},
  };
  for (const auto& c : cases) {
    auto s = open();
    Json style = {{"align", {{"h", quarn_model::style::name(c.h)}, {"indent", c.indent}}}};
    ok(*s, "home.formatCells", {{"range", "A1"}, {"style", style}});
    ok(*s, c.step > 0 ? "home.increaseIndent" : "home.decreaseIndent", {{"range", "A1"}});
    EXPECT_EQ(at(*s, 0, 0).align.h, c.h_after) << int(c.indent);
    EXPECT_EQ(at(*s, 0, 0).align.indent, c.indent_after);
  }
}

// A number is cut toward zero and limited to -90 to 90: 45.9 gives 45, 120 gives 90. Words are
// matched in lower case only, and a value that can't be read gives 0.
TEST(Alignment, Orientation) {
  const std::pair<Json, int> cases[] = {
      {45.9, 45}, {-45.9, -45}, {-0.5, 0}, {120, 90}, {-1000, -90}, {90, 90}, {"45", 0}, {"Up", 0},
      {true, 0},  {"vertical", 255}, {"up", 90}, {"down", -90}, {"clockwise", -45}, {"counterclockwise", 45},
  };
  auto s = open();
  // Right alignment and wrapping are set beforehand to prove at the end that turning the text
  // leaves the other alignment fields alone.
  ok(*s, "home.formatCells", {{"range", "A1"}, {"style", {{"align", {{"h", "Right"}, {"wrap", true}}}}}});
  for (const auto& [angle, rotation] : cases) {
    ok(*s, "home.orientation", {{"range", "A1"}, {"angle", angle}});
    EXPECT_EQ(at(*s, 0, 0).align.rotation, rotation) << angle.dump();
  }
  ok(*s, "home.orientation", {{"range", "A1"}, {"angle", 30}});
  // A missing angle also means 0, so the 30 degrees set just before are undone.
  ok(*s, "home.orientation", {{"range", "A1"}});
  EXPECT_EQ(at(*s, 0, 0).align.rotation, 0);
  EXPECT_EQ(at(*s, 0, 0).align.h, HAlign::Right);
  EXPECT_TRUE(at(*s, 0, 0).align.wrap);
}

// ---- Format Cells ----

TEST(FormatCells, PatchHelpers) {
  // A capital inside a key becomes an underscore and a small letter, at each level of nested
  // objects. A leading capital stays, since Rgb is a variant name, and objects inside arrays are
  // not entered.
  EXPECT_EQ(format::snake_case_keys(Json::parse(R"({"numFmt": 1, "diagDown": {"dxfStated": 2}, "Rgb": 3,
            "list": [{"aB": 1}], "aBC": 4, "_x": 5})")),
            Json::parse(R"({"num_fmt": 1, "diag_down": {"dxf_stated": 2}, "Rgb": 3, "list": [{"aB": 1}],
            "a_b_c": 4, "_x": 5})"));
  // When both spellings are present, the value under the snake_case key is the one kept.
  EXPECT_EQ(format::snake_case_keys(Json::parse(R"({"numFmt": "a", "num_fmt": "b"})")), Json::parse(R"({"num_fmt": "b"})"));
  // Objects merge key by key at depth, so c survives beside the new b. Arrays are replaced whole,
  // and null is stored as a value; it doesn't delete its key.
  EXPECT_EQ(format::merge_json(Json::parse(R"({"a": {"b": 1, "c": 2}, "d": [1, 2]})"),
                               Json::parse(R"({"a": {"b": 3}, "d": [9], "e": null})")),
            Json::parse(R"({"a": {"b": 3, "c": 2}, "d": [9], "e": null})"));
  EXPECT_EQ(format::merge_json(Json(3), Json::object({{"x", 1}})), Json::object({{"x", 1}}));
}

TEST(FormatCells, MergesPatchIntoEachFormat) {
  auto s = open();
  // Gives B1 a font of its own, so that the patch is seen to merge into each cell's format and not
  // to copy A1's over the range.
  ok(*s, "home.fontName", {{"range", "B1"}, {"name", "Arial"}});
  ok(*s, "home.formatCells", {{"range", "A1:B1"}, {"style", {{"font", {{"bold", true}}}, {"numFmt", "0.00"}}}});
  EXPECT_TRUE(at(*s, 0, 0).font.bold && at(*s, 0, 1).font.bold);
  EXPECT_EQ(at(*s, 0, 1).font.name, "Arial");
  EXPECT_EQ(at(*s, 0, 1).num_fmt.code(), "0.00");
  // No style: the dialog, which a programmatic call cannot show.
  EXPECT_EQ(fail(*s, "home.formatCells", {{"range", "A1"}}).to_string(),
            "invalid parameters for `home.formatCells`: missing `style`: programmatic calls never open dialogs");
  // With no parameters at all the command asks for the dialog: it returns null and queues one
  // request. The count of 1 also shows that the refused call before queued none.
  EXPECT_EQ(s->execute("home.formatCells", Json::object()), Json(nullptr));
  ASSERT_EQ(s->ui_requests.size(), 1u);
  EXPECT_EQ(std::get<session::UiDialog>(s->ui_requests[0]).kind, "formatCells");
  for (const Json& bad : {Json(nullptr), Json("bold")})
    EXPECT_EQ(fail(*s, "home.formatCells", {{"style", bad}}).kind(), ErrorKind::InvalidParams) << bad.dump();
  EXPECT_EQ(fail(*s, "home.formatCells", {{"style", {{"font", {{"vert", "Sideways"}}}}}}).to_string(),
            "invalid parameters for `home.formatCells`: unknown variant `Sideways`, expected one of `Baseline`, "
            "`Superscript`, `Subscript`");
  // A misspelt key is ignored.
  ok(*s, "home.formatCells", {{"range", "A1"}, {"style", {{"fnot", {{"bold", false}}}}}});
  EXPECT_TRUE(at(*s, 0, 0).font.bold);
}

// A colour is written as an object with one key that names its kind. Merging a Theme patch into an
// Rgb colour leaves both keys, which can't be read back as one colour.
TEST(FormatCells, ColourKindsThatDoNotMerge) {
  auto s = open();
  ok(*s, "home.fontColor", {{"range", "A1"}, {"color", "#FF0000"}});
  // A theme colour over the active cell's RGB colour makes a two-key object.
  EXPECT_EQ(fail(*s, "home.formatCells", {{"style", {{"font", {{"color", {{"Theme", {4, 0}}}}}}}}}).kind(),
            ErrorKind::InvalidParams);
  // Checked only against the active cell: B1 with an RGB colour keeps its
  // format while the rest change.
  ok(*s, "home.fontColor", {{"range", "A1"}, {"color", "auto"}});
  ok(*s, "home.fontColor", {{"range", "B1"}, {"color", "#00FF00"}});
  // A1 is automatic by now, so the check on the active cell passes and the command succeeds, even
  // though B1 has the clash.
  ok(*s, "home.formatCells", {{"range", "A1:C1"}, {"style", {{"font", {{"color", {{"Theme", {4, 0}}}}}}}}});
  EXPECT_EQ(at(*s, 0, 0).font.color, Color::theme(4, 0));
  EXPECT_EQ(at(*s, 0, 1).font.color, Color::rgb(0x00FF00));
  EXPECT_EQ(at(*s, 0, 2).font.color, Color::theme(4, 0));
}

// ---- number formats ----

TEST(NumberFormats, NamedCodesAndAccounting) {
  auto s = open();
  EXPECT_EQ(fail(*s, "home.numberFormat", {{"code", 2}}).to_string(),
            "invalid parameters for `home.numberFormat`: missing `format` or `code`");
  // A text `code` goes before `format`; a `code` that isn't text is passed over, so 1 with Number
  // gives 0.00. A `format` that is no listed name is taken as a code itself.
  const std::pair<Json, std::string> cases[] = {
      {{{"code", "0.0"}, {"format", "Number"}}, "0.0"},
      {{{"code", 1}, {"format", "Number"}}, "0.00"},
      {{{"format", "Comma"}}, std::string(format::kCommaCode)},
      {{{"format", "0.000"}}, "0.000"},
      {{{"code", ""}}, ""},
  };
  for (const auto& [p, code] : cases) {
    Json params = p;
    params["range"] = "A1";
    ok(*s, "home.numberFormat", params);
    EXPECT_EQ(at(*s, 0, 0).num_fmt.code(), code) << p.dump();
  }
  // A name in another letter case would be taken as a code: it is refused.
  EXPECT_EQ(fail(*s, "home.numberFormat", {{"range", "A1"}, {"format", "number"}}).to_string(),
            "invalid parameters for `home.numberFormat`: `format` cannot be \"number\"; the name is written "
            "\"Number\"");
  ok(*s, "home.accounting", {{"range", "A1"}, {"symbol", "\u20ac"}});
  EXPECT_EQ(at(*s, 0, 0).num_fmt.code(),
            "_(\"\u20ac\"* #,##0.00_);_(\"\u20ac\"* \\(#,##0.00\\);_(\"\u20ac\"* \"-\"??_);_(@_)");
  // A symbol that isn't text counts as missing and gives the standard accounting code.
  ok(*s, "home.accounting", {{"range", "A1"}, {"symbol", 3}});
  EXPECT_EQ(at(*s, 0, 0).num_fmt.code(), format::kAccountingCode);
  // The symbol is placed between quotes inside the format code, so these characters could end the
  // quotes early or garble the code.
  for (const char* bad : {"a\"b", "\\", "\x01", "\u0085"})
    EXPECT_EQ(fail(*s, "home.accounting", {{"symbol", bad}}).to_string(),
              "invalid parameters for `home.accounting`: the symbol can't contain a quote, a backslash or a "
              "control character");
  ok(*s, "home.percent", {{"range", "A1"}});
  EXPECT_EQ(at(*s, 0, 0).num_fmt.code(), "0%");
}

TEST(NumberFormats, CodesThatAreNoFormatAreRefused) {
  // A word that is no listed name, letters that are no format token, a
  // bracket that does not close: refused with the names, the cell as it was.
  auto s = open();
  // Gives the cell a known code, which must still be there after each refusal.
  ok(*s, "home.numberFormat", {{"range", "A1"}, {"code", "0.0"}});
  const std::string names =
      "General, Number, Currency, Accounting, Short Date, Long Date, Time, Percentage, Fraction, Scientific, Text, "
      "Comma";
  for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
           {"format", "Percent"}, {"code", "0.0%%%;;;[["}, {"code", "0 kg"}, {"format", "[Red"}}) {
    EXPECT_EQ(fail(*s, "home.numberFormat", {{"range", "A1"}, {key, text}}).to_string(),
              "invalid parameters for `home.numberFormat`: `" + text +
                  "` is neither a number format code nor one of the named formats: " + names)
        << text;
    EXPECT_EQ(at(*s, 0, 0).num_fmt.code(), "0.0") << text;
  }
  // Codes with letters that are tokens, or quoted or escaped, still apply.
  for (const char* code : {"[$-F800]dddd, mmmm dd, yyyy", "0.0\\ \"kg\"", "[Red]#,##0;\\-#,##0", "h:mm AM/PM"}) {
    ok(*s, "home.numberFormat", {{"range", "A1"}, {"code", code}});
    EXPECT_EQ(at(*s, 0, 0).num_fmt.code(), code);
  }
}

TEST(NumberFormats, DecimalSteps) {
  struct Case {
    std::string code;
    Value value;
    int delta;
    std::string after;
  } cases[] = {
      {"General", Value::number(5), 1, "0.0"},
      {"General", Value::number(5), -1, "0"},
      {"General", Value::number(1.23456), 1, "0.000000"},
      {"General", Value::number(1.23456), -1, "0.0000"},
      {"General", Value::text("x"), 1, "0.0"},
      {"0.00", Value(), 1, "0.000"},
      {"0.00", Value(), -1, "0.0"},
      {"0.0", Value(), -1, "0"},
      {"0", Value(), -1, "0"},
      {"0", Value(), 1, "0.0"},
      {"#,##0", Value(), 1, "#,##0.0"},
      {"0%", Value(), 1, "0.0%"},
      {"0.00E+00", Value(), 1, "0.000E+00"},
      {"0.00E+00", Value(), -1, "0.0E+00"},
      {"[Red][<10]0.0", Value(), 1, "[Red][<10]0.00"},
      {"\"0.0\"0", Value(), 1, "\"0.0\"0.0"},
      {std::string(format::kAccountingCode), Value(), 1,
       "_(\"$\"* #,##0.000_);_(\"$\"* \\(#,##0.000\\);_(\"$\"* \"-\"??.0_);_(@_)"},
      {"m/d/yyyy", Value(), 1, "m/d/yyyy"},
      {"general", Value(), 1, "general"},
  };
  for (const auto& c : cases) EXPECT_EQ(format::adjust_decimals(c.code, c.value, c.delta), c.after) << c.code;

  // Every target gets the one code worked out from the active cell.
  Workbook wb;
  // A1 holds 2.5 under General, so one more decimal gives 0.00. B1 gets that same code although
  // its own 0.000 would have grown to four places.
  wb.sheet_mut(0)->set_value(0, 0, Value::number(2.5));
  auto s = open(std::move(wb));
  ok(*s, "home.numberFormat", {{"range", "B1"}, {"code", "0.000"}});
  ok(*s, "home.increaseDecimal", {{"range", "A1:B1"}});
  EXPECT_EQ(at(*s, 0, 1).num_fmt.code(), "0.00");
  Session none;
  EXPECT_EQ(format::decimals(none, Json::object(), 1).error().kind(), ErrorKind::NoWorkbook);
}

}  // namespace
}  // namespace format_cmd_test
}  // namespace quarn_engine::testing
