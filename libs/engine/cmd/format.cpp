/*
 * Binds command ids, menu places, shortcuts and parameter notes to the functions that carry out
 * formatting. On/off properties go through toggle with a pair of small lambdas, one reading the
 * property from a style and one writing it. Commands that differ only by a constant share a
 * template, which passes that constant on to a common operation. The two public functions build
 * their rows anew on each call and keep no state, so a command's behaviour lies wholly in the
 * handler named in its row.
 */
#include "engine/cmd/format.h"

#include <string_view>

#include "engine/cmd/format/apply.h"
#include "engine/cmd/format/borders.h"
#include "engine/cmd/format/cell_styles.h"
#include "engine/cmd/format/cells.h"
#include "engine/cmd/format/sizes.h"
#include "model/style/style.h"

namespace quarn_engine::cmd::format {

namespace {

using quarn_model::style::Style;
using quarn_model::style::VertAlign;

// The eight on/off properties.
Result<Json> bold(Session& s, const Json& p) {
  // The first lambda is used only when the request has no `on`: it reads the active cell, and the
  // opposite value is then written to the whole target. If the active cell is bold and its
  // neighbours are not, the command turns bold off for all of them. The setter should change just
  // its own property, since it runs on styles that carry other formatting.
  return toggle(s, p, [](const Style& st) { return st.font.bold; }, [](Style& st, bool on) { st.font.bold = on; });
}
Result<Json> italic(Session& s, const Json& p) {
  return toggle(s, p, [](const Style& st) { return st.font.italic; }, [](Style& st, bool on) { st.font.italic = on; });
}
Result<Json> strike(Session& s, const Json& p) {
  return toggle(s, p, [](const Style& st) { return st.font.strike; }, [](Style& st, bool on) { st.font.strike = on; });
}
Result<Json> superscript(Session& s, const Json& p) {
  // Superscript and subscript share one three-valued field, so turning one on replaces the other.
  // A subscript active cell reads as off here, and toggling it gives superscript. Turning it off
  // writes Baseline, which also clears subscript from any target cell that had it.
  return toggle(
      s, p, [](const Style& st) { return st.font.vert == VertAlign::Superscript; },
      [](Style& st, bool on) { st.font.vert = on ? VertAlign::Superscript : VertAlign::Baseline; });
}
Result<Json> subscript(Session& s, const Json& p) {
  // The mirror of superscript: a superscript active cell counts as off, so toggling moves it to
  // subscript rather than to the baseline.
  return toggle(
      s, p, [](const Style& st) { return st.font.vert == VertAlign::Subscript; },
      [](Style& st, bool on) { st.font.vert = on ? VertAlign::Subscript : VertAlign::Baseline; });
}
Result<Json> wrap(Session& s, const Json& p) {
  // Wrap and shrink are separate flags; setting one leaves the other as it was, so a style can
  // hold both.
  return toggle(s, p, [](const Style& st) { return st.align.wrap; }, [](Style& st, bool on) { st.align.wrap = on; });
}
Result<Json> shrink(Session& s, const Json& p) {
  return toggle(s, p, [](const Style& st) { return st.align.shrink; },
                [](Style& st, bool on) { st.align.shrink = on; });
}
Result<Json> lock(Session& s, const Json& p) {
  // This changes the locked flag in the cell style only. Sheet protection is a separate setting,
  // and the command neither turns it on nor off.
  return toggle(s, p, [](const Style& st) { return st.protection.locked; },
                [](Style& st, bool on) { st.protection.locked = on; });
}

// Rows that forward to an operation with a fixed argument.
template <HAlign V>
Result<Json> h(Session& s, const Json& p) {
  // The constant is a template argument, so each instantiation is an ordinary function with the
  // same signature as the other handlers and needs no captured state. The table can then name it
  // directly, as in h<HAlign::Left>.
  return halign(s, p, V);
}
template <VAlign V>
Result<Json> v(Session& s, const Json& p) {
  return valign(s, p, V);
}
template <int Step>
Result<Json> indent_by(Session& s, const Json& p) {
  // Step carries the direction as well as the amount: the table uses 1 to increase and -1 to
  // decrease.
  return indent(s, p, Step);
}
template <bool Up>
Result<Json> font_step(Session& s, const Json& p) {
  // Up is true for the increase command and false for the decrease command; the choice of the next
  // size is left to step_font.
  return step_font(s, p, Up);
}
template <int Delta>
Result<Json> decimals_by(Session& s, const Json& p) {
  // Delta is signed like the indent step: 1 asks for one more decimal place, -1 for one fewer.
  return decimals(s, p, Delta);
}
template <FixedId Mode>
Result<Json> merge_as(Session& s, const Json& p) {
  // The mode is a string given as a template argument, as in merge_as<"across">. Merging and
  // unmerging share this one path, so the text must be a mode that merge knows; a misspelling here
  // would still compile.
  return merge(s, p, Mode.view());
}
template <bool Rows, bool Hidden>
Result<Json> hide_lines(Session& s, const Json& p) {
  // Both arguments are plain bools, so their order matters: rows or columns first, then hide or
  // unhide. <false, true> hides columns; swapped, it would unhide rows without a compile error.
  return sizes::hide(s, p, Rows, Hidden);
}
// Only the number format is set and the stored value stays the same: 0.25 is shown as 25%.
Result<Json> percent(Session& s, const Json& p) { return set_fmt(s, p, "0%"); }
Result<Json> comma(Session& s, const Json& p) { return set_fmt(s, p, kCommaCode); }

// These texts are shared parameter notes for the rows. A question mark marks a parameter that may
// be left out; without `on`, the on/off commands flip the current state.
constexpr std::string_view kOnOff = "{range?, on?}";
constexpr std::string_view kRange = "{range?}";

CommandSpec mac(CommandSpec c) {
  // Copies the shortcut the row already has, so mac has to wrap a row built with one. The row is
  // taken by value, and the caller's own copy is not changed.
  c.shortcut_mac = c.shortcut;
  return c;
}

}  // namespace

std::vector<CommandSpec> specs() {
  using V = std::vector<std::string_view>;
  // Menu paths run from the tab down to the submenu. The views point at string literals, which
  // live for the whole program, so rows may keep them after this function returns.
  const V font{"Home", "Font"};
  const V alignment{"Home", "Alignment"};
  const V number{"Home", "Number"};
  const V cells_format{"Home", "Cells", "Format"};
  const V hide_menu{"Home", "Cells", "Format", "Hide & Unhide"};
  constexpr Kind k = Kind::Undoable;
  // Wrappers take a finished row and return it adjusted, so they can be nested, as
  // home.formatCells shows. The names given to them must match the parameters the handler reads:
  // also_takes lists input that the note leaves out, such as `on` for the alignment commands,
  // while checks_itself lists parameters the note does show. Rows appear in table order, so a new
  // one belongs beside its group.
  return {
      row("home.bold", "Bold", font, "Cmd+B", has_doc, k, "{range?, on?: bool}", bold),
      row("home.italic", "Italic", font, "Cmd+I", has_doc, k, kOnOff, italic),
      also_takes(row("home.underline", "Underline", font, "Cmd+U", has_doc, k,
          "{range?, on?, style?: single|double|singleAccounting|doubleAccounting}", underline), {"style=none"}),
      also_takes(
          row("home.doubleUnderline", "Double Underline", font, {}, has_doc, k, kRange, double_underline), {"on", "style"}),
      row("home.strikethrough", "Strikethrough", font, "Cmd+Shift+X", has_doc, k, kOnOff, strike),
      row("home.superscript", "Superscript", font, {}, has_doc, k, kOnOff, superscript),
      row("home.subscript", "Subscript", font, {}, has_doc, k, kOnOff, subscript),
      row("home.fontName", "Font", font, {}, has_doc, k, "{range?, name: \"Calibri\"}", font_name),
      checks_itself(row("home.fontSize", "Font Size", font, {}, has_doc, k, "{range?, size: 11}", font_size), {"size"}),
      row("home.increaseFontSize", "Increase Font Size", font, "Cmd+Shift+>", has_doc, k, kRange, font_step<true>),
      row("home.decreaseFontSize", "Decrease Font Size", font, "Cmd+Shift+<", has_doc, k, kRange, font_step<false>),
      reads_leniently(row("home.fontColor", "Font Color", font, {}, has_doc, k,
          "{range?, color: \"#C00000\" | \"auto\" | {theme: 4, tint: -0.25}}", font_color),
          {"color.theme", "color.tint"}),
      row("home.fillColor", "Fill Color", font, {}, has_doc, k,
          "{range?, color: \"#FFFF00\" | \"none\" | {theme, tint}}", fill_color),
      also_takes(row("home.borders", "Borders", font, {}, has_doc, k,
          "{range?, preset: bottom|top|left|right|none|all|outside|thickOutside|thickBottom|doubleBottom|topBottom|"
          "topThickBottom|topDoubleBottom|insideHorizontal|insideVertical|inside|diagonalDown|diagonalUp, style?: "
          "thin|medium|thick|dashed|dotted|double|hair|mediumDashed|dashDot|mediumDashDot|dashDotDot|slantDashDot|"
          "none, color?: \"#C00000\" | \"auto\" | {theme, tint}}",
          borders), {"edge"}),
      checks_itself(asking_for("`style`", row("home.formatCells", "Format Cells\u2026", cells_format, "Cmd+1", has_doc, k,
          "{range?, style: {font?, fill?, borders?, align?, numFmt?, protection?}} (partial Style JSON merged in)",
          format_cells)), {"style"}),
      mac(also_takes(
          row("home.alignLeft", "Align Left", alignment, "Cmd+L", has_doc, k, kRange, h<HAlign::Left>), {"on"})),
      mac(also_takes(
          row("home.alignCenter", "Center", alignment, "Cmd+E", has_doc, k, kRange, h<HAlign::Center>), {"on"})),
      also_takes(row("home.alignRight", "Align Right", alignment, {}, has_doc, k, kRange, h<HAlign::Right>), {"on"}),
      also_takes(row("home.justify", "Justify", alignment, {}, has_doc, k, kRange, h<HAlign::Justify>), {"on"}),
      also_takes(row("home.alignTop", "Top Align", alignment, {}, has_doc, k, kRange, v<VAlign::Top>), {"on"}),
      also_takes(row("home.alignMiddle", "Middle Align", alignment, {}, has_doc, k, kRange, v<VAlign::Center>), {"on"}),
      also_takes(row("home.alignBottom", "Bottom Align", alignment, {}, has_doc, k, kRange, v<VAlign::Bottom>), {"on"}),
      row("home.wrapText", "Wrap Text", alignment, {}, has_doc, k, kOnOff, wrap),
      row("home.shrinkToFit", "Shrink to Fit", {}, {}, has_doc, k, kOnOff, shrink),
      row("home.increaseIndent", "Increase Indent", alignment, "Ctrl+Alt+Tab", has_doc, k, kRange, indent_by<1>),
      row("home.decreaseIndent", "Decrease Indent", alignment, "Ctrl+Alt+Shift+Tab", has_doc, k, kRange,
          indent_by<-1>),
      row("home.orientation", "Orientation", alignment, {}, has_doc, k,
          "{range?, angle: -90..90 | \"vertical\" | \"counterclockwise\" | \"clockwise\" | \"up\" | \"down\" | 0}",
          orientation),
      row("home.mergeCenter", "Merge & Center", alignment, {}, has_doc, k, kRange, merge_as<"center">),
      row("home.mergeAcross", "Merge Across", alignment, {}, has_doc, k, kRange, merge_as<"across">),
      row("home.mergeCells", "Merge Cells", alignment, {}, has_doc, k, kRange, merge_as<"cells">),
      row("home.unmergeCells", "Unmerge Cells", alignment, {}, has_doc, k, kRange, merge_as<"unmerge">),
      // A text other than the names is a code, so a name in another case
      // would be taken as one.
      exact_case(row("home.numberFormat", "Number Format", number, {}, has_doc, k,
          "{range?, format: \"General\"|\"Number\"|\"Currency\"|\"Accounting\"|\"Short Date\"|\"Long Date\"|\"Time\"|"
          "\"Percentage\"|\"Fraction\"|\"Scientific\"|\"Text\" | code: \"0.00\"}",
          number_format), {"format"}),
      row("home.accounting", "Accounting Number Format", number, {}, has_doc, k, "{range?, symbol?: \"$\"}",
          accounting),
      row("home.percent", "Percent Style", number, "Ctrl+Shift+%", has_doc, k, kRange, percent),
      row("home.comma", "Comma Style", number, {}, has_doc, k, kRange, comma),
      row("home.increaseDecimal", "Increase Decimal", number, {}, has_doc, k, kRange, decimals_by<1>),
      row("home.decreaseDecimal", "Decrease Decimal", number, {}, has_doc, k, kRange, decimals_by<-1>),
      row("home.cellStyle", "Cell Styles", {"Home", "Styles"}, {}, has_doc, k,
          "{range?, name: \"Good\"|\"Bad\"|\"Neutral\"|\"Heading 1\"|\"Title\"|\"Total\"|\"Accent1\"\u2026|\"Normal\"}",
          cell_styles::cell_style),
      checks_itself(row("home.rowHeight", "Row Height\u2026", cells_format, {}, has_doc, k,
          "{sheet?, rows?: \"2:5\" | \"2:2,4:5\" | \"Sheet2!2:5\", height: 20 (pixels) | points: 15}", sizes::row_height),
          {"height", "points"}),
      checks_itself(row("home.columnWidth", "Column Width\u2026", cells_format, {}, has_doc, k,
          "{sheet?, cols?: \"B:D\" | \"B:B,D:F\" | \"Sheet2!B:D\", width: 64 (pixels) | chars: 8.43}", sizes::col_width),
          {"width", "chars"}),
      row("home.autofitRowHeight", "AutoFit Row Height", cells_format, {}, has_doc, k, "{sheet?, rows?}",
          sizes::autofit_rows),
      row("home.autofitColumnWidth", "AutoFit Column Width", cells_format, {}, has_doc, k, "{sheet?, cols?}",
          sizes::autofit_cols),
      checks_itself(row("home.defaultWidth", "Default Width\u2026", cells_format, {}, has_doc, k,
          "{sheet?, width: 64 (pixels)}", sizes::default_width), {"width"}),
      row("home.hideRows", "Hide Rows", hide_menu, "Cmd+9", has_doc, k, "{sheet?, rows?}", hide_lines<true, true>),
      row("home.hideColumns", "Hide Columns", hide_menu, "Cmd+0", has_doc, k, "{sheet?, cols?}",
          hide_lines<false, true>),
      row("home.unhideRows", "Unhide Rows", hide_menu, "Cmd+Shift+9", has_doc, k, "{sheet?, rows?}",
          hide_lines<true, false>),
      row("home.unhideColumns", "Unhide Columns", hide_menu, "Cmd+Shift+0", has_doc, k, "{sheet?, cols?}",
          hide_lines<false, false>),
      row("home.lockCell", "Lock Cell", cells_format, {}, has_doc, k, kOnOff, lock),
  };
}

namespace {

Result<Json> add_ins(Session&, const Json&) {
  // Neither the session nor the parameters are read, so the answer is the same with no document
  // open. That is what lets its row use `always` and Kind::Query.
  return Json{{"addIns", Json::array()}, {"hint", "Use quarn-cli mcp or Automate \u203a scripts"}};
}

}  // namespace

// Draw Border, New Cell Style and Add-ins.
std::vector<CommandSpec> shortcut_specs() {
  // Unlike most range commands above, Draw Border shows its range without a question mark,
  // together with the edge to draw. The first two rows need a document and are undoable; the last
  // changes nothing.
  return {
      checks_itself(row("home.drawBorder", "Draw Border", {"Home", "Font"}, {}, has_doc, Kind::Undoable,
          "{range, edge: top|bottom|left|right|grid, style?, color?}", draw_border), {"edge"}),
      row("home.newCellStyle", "New Cell Style\u2026", {"Home", "Styles"}, {}, has_doc, Kind::Undoable,
          "{name, fromCell?: \"A1\" (default: active cell)}", cell_styles::new_cell_style),
      row("home.addIns", "Add-ins", {"Home", "Add-ins"}, {}, always, Kind::Query,
          "{} \u2192 Quarn extends through MCP and scripts instead of add-ins", add_ins),
  };
}

}  // namespace quarn_engine::cmd::format
