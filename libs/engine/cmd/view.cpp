/*
 * Builds three tables of command rows: sheet view and page layout, workbook windows and views, and
 * theme parts with the sheet background. Each row ties a command id to its title, menu path,
 * shortcut, availability test, kind, parameter text and handler, and nearly all the handlers live
 * in the `view` headers included here. The tables hold no state of their own. The kind matters
 * most when a row is changed: rows that alter the sheet or page setup are mostly Undoable, while
 * the window rows are mostly Recorded.
 */
#include "engine/cmd/view.h"

#include "engine/cmd/macros/scripts.h"
#include "engine/cmd/view/header_footer.h"
#include "engine/cmd/view/page_setup.h"
#include "engine/cmd/view/sheet_view.h"
#include "engine/cmd/view/themes.h"
#include "engine/cmd/view/window.h"

namespace quarn_engine::cmd::view {

// Frozen panes, the sheet view switches, zoom, the status and formula bars and
// page layout.
std::vector<CommandSpec> specs() {
  // The rows are Undoable and need a document, except the formula bar and status bar, which are
  // Query and available `always`. Plain on/off switches share one handler template,
  // sheet_view::flag_command, chosen by its Flag value; Show Objects has a handler of its own. The
  // id does not decide the menu: pageLayout.headerFooter stands under Insert, Text, and an empty
  // path goes with rows such as view.showZeros. Names given to checks_itself match the row's
  // parameter text, so change both together. Neighbouring string pieces join without a space, so
  // each piece must carry its own.
  return {
      row("view.freezePanes", "Freeze Panes", {"View", "Window", "Freeze Panes"}, {}, has_doc, Kind::Undoable,
          "{sheet?, cell?: \"B2\" (rows above and columns left of it freeze); without `cell`, unfreezes a frozen "
          "sheet}",
          sheet_view::freeze_panes),
      row("view.freezeTopRow", "Freeze Top Row", {"View", "Window", "Freeze Panes"}, {}, has_doc, Kind::Undoable,
          "{sheet?}", sheet_view::freeze_top_row),
      row("view.freezeFirstColumn", "Freeze First Column", {"View", "Window", "Freeze Panes"}, {}, has_doc,
          Kind::Undoable, "{sheet?}", sheet_view::freeze_first_column),
      row("view.unfreezePanes", "Unfreeze Panes", {"View", "Window", "Freeze Panes"}, {}, has_doc, Kind::Undoable,
          "{sheet?}", sheet_view::unfreeze_panes),
      row("view.gridlines", "Gridlines", {"View", "Show"}, {}, has_doc, Kind::Undoable, "{on?}",
          sheet_view::flag_command<sheet_view::Flag::Gridlines>),
      row("view.headings", "Headings", {"View", "Show"}, {}, has_doc, Kind::Undoable, "{on?}",
          sheet_view::flag_command<sheet_view::Flag::Headings>),
      row("view.showZeros", "Show Zeros", {}, {}, has_doc, Kind::Undoable, "{on?}",
          sheet_view::flag_command<sheet_view::Flag::Zeros>),
      row("view.showOutlineSymbols", "Show Outline Symbols", {}, "Ctrl+8", has_doc, Kind::Undoable, "{on?}",
          sheet_view::flag_command<sheet_view::Flag::OutlineSymbols>),
      row("view.showObjects", "Show Objects", {}, "Ctrl+6", has_doc, Kind::Undoable, "{on?}", sheet_view::show_objects),
      row("view.rightToLeft", "Sheet Right-to-Left", {"Page Layout", "Sheet Options"}, {}, has_doc, Kind::Undoable,
          "{on?}", sheet_view::flag_command<sheet_view::Flag::RightToLeft>),
      checks_itself(row("view.zoom", "Zoom", {"View", "Zoom"}, {}, has_doc, Kind::Undoable, "{percent: 10..400}", sheet_view::zoom),
                    {"percent"}),
      row("view.zoom100", "100%", {"View", "Zoom"}, {}, has_doc, Kind::Undoable, "{}", sheet_view::zoom100),
      row("view.formulaBar", "Formula Bar", {"View", "Show"}, {}, always, Kind::Query, "{on?: bool}",
          sheet_view::formula_bar),
      row("view.statusBar", "Customize Status Bar", {}, {}, always, Kind::Query,
          "{average?, count?, numericalCount?, minimum?, maximum?, sum?: bool (the statistics shown for a selection; "
          "returns all six)}",
          sheet_view::status_bar),
      row("view.zoomToSelection", "Zoom to Selection", {"View", "Zoom"}, {}, has_doc, Kind::Undoable,
          "{viewWidth?, viewHeight?}", sheet_view::zoom_selection),
      row("pageLayout.orientation", "Orientation", {"Page Layout", "Page Setup"}, {}, has_doc, Kind::Undoable,
          "{orientation: portrait|landscape}", page_setup::orientation),
      row("pageLayout.size", "Size", {"Page Layout", "Page Setup"}, {}, has_doc, Kind::Undoable,
          "{paper: Letter|Legal|A4|A3|A5|A6|Tabloid|Executive|Ledger|B4|B5|B6|B4 (ISO)|B5 (ISO)|B6 (ISO)|Japanese "
          "Postcard|Japanese Double Postcard|Japanese Envelope #3|Japanese Envelope #4|Japanese Envelope Kaku "
          "#2|Japanese Envelope Kaku #3 (B4/B5/B6 are the JIS sizes)}",
          page_setup::paper),
      row("pageLayout.margins", "Margins", {"Page Layout", "Page Setup"}, {}, has_doc, Kind::Undoable,
          "{preset?: normal|wide|narrow, left?, right?, top?, bottom?, header?, footer? (inches)}",
          page_setup::margins),
      row("pageLayout.printArea", "Set Print Area", {"Page Layout", "Page Setup", "Print Area"}, {}, has_doc,
          Kind::Undoable, "{range?, clear?: bool}", page_setup::print_area),
      row("pageLayout.printTitles", "Print Titles", {"Page Layout", "Page Setup"}, {}, has_doc, Kind::Undoable,
          "{rows?: \"1:1\", cols?: \"A:A\"}", page_setup::print_titles),
      row("pageLayout.scaleToFit", "Scale to Fit", {"Page Layout", "Scale to Fit"}, {}, has_doc, Kind::Undoable,
          "{scale?: 100, width?: pages, height?: pages}", page_setup::scale_fit),
      row("pageLayout.printGridlines", "Print Gridlines", {"Page Layout", "Sheet Options"}, {}, has_doc, Kind::Undoable,
          "{on?}", sheet_view::flag_command<sheet_view::Flag::PrintGridlines>),
      row("pageLayout.printHeadings", "Print Headings", {"Page Layout", "Sheet Options"}, {}, has_doc, Kind::Undoable,
          "{on?}", sheet_view::flag_command<sheet_view::Flag::PrintHeadings>),
      row("pageLayout.breaks", "Breaks", {"Page Layout", "Page Setup"}, {}, has_doc, Kind::Undoable,
          "{insert?: bool, remove?: bool, reset?: bool, cell?}", page_setup::breaks),
      checks_itself(row("pageLayout.headerFooter", "Header & Footer", {"Insert", "Text"}, {}, has_doc, Kind::Undoable,
          "{sheet?, header?: \"&C&P\", footer?: \"&CPage &P of &N\", differentFirst?: bool, differentOddEven?: bool, "
          "scaleWithDoc?: bool, alignWithMargins?: bool, firstHeader?, firstFooter?, evenHeader?, evenFooter?} or one "
          "section: {sheet?, page?: odd|even|first, part: header|footer, section: left|center|right, text: \"Page "
          "&[Page] of &[Pages]\"} (every text takes field names or codes) \u2192 {header, footer, differentFirst, differentOddEven, "
          "scaleWithDoc, alignWithMargins, firstHeader, firstFooter, evenHeader, evenFooter}",
          header_footer::header_footer), {"page", "part", "section"}),
      checks_itself(row("pageLayout.theme", "Themes", {"Page Layout", "Themes"}, {}, has_doc, Kind::Undoable,
          "{name: Craft|Slate|Meadow|Ember|Ocean|Orchid|Graphite, colors?: [12 hex], majorFont?, minorFont?}",
          themes::theme), {"name"}),
  };
}

// The workbook views, custom views, the window commands, the ruler and the
// saved scripts under View › Macros.
std::vector<CommandSpec> window_specs() {
  // Every row is Recorded except view.macros, a Query whose handler comes from the macros code.
  // The three workbook views share the template window::view_mode and differ only in the
  // SheetViewMode given, and each passes "range" to also_takes, a name their parameter text does
  // not list. Only view.switchWindows is available `always`; the others, view.unhideWindow
  // included, are tied to has_doc. When a parameter is renamed, its name in the text and in the
  // checks_itself list of view.arrangeAll must stay the same.
  return {
      also_takes(row("view.normal", "Normal", {"View", "Workbook Views"}, {}, has_doc, Kind::Recorded,
          "{sheet?} \u2192 {view} (per sheet, saved with the file)",
          window::view_mode<quarn_model::SheetViewMode::Normal>), {"range"}),
      also_takes(row("view.pageLayout", "Page Layout", {"View", "Workbook Views"}, {}, has_doc, Kind::Recorded,
          "{sheet?} \u2192 {view}: pages on paper with rulers; headers and footers are edited in place (per sheet, "
          "saved with the file)",
          window::view_mode<quarn_model::SheetViewMode::PageLayout>), {"range"}),
      also_takes(
          row("view.pageBreakPreview", "Page Break Preview", {"View", "Workbook Views"}, {}, has_doc, Kind::Recorded,
          "{sheet?} \u2192 {view} (per sheet, saved with the file)",
          window::view_mode<quarn_model::SheetViewMode::PageBreakPreview>), {"range"}),
      row("view.customViews", "Custom Views\u2026", {"View", "Workbook Views"}, {}, has_doc, Kind::Recorded,
          "{save?: name, show?: name, delete?: name} \u2192 list", window::custom_views),
      row("view.split", "Split", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{} (toggles a split at the active cell; shown as frozen panes in this version)", window::split),
      row("view.newWindow", "New Window", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{} \u2192 {window, doc, title}: opens another window on the active workbook (the same workbook: saving from "
          "either window saves it)",
          window::new_window),
      checks_itself(row("view.arrangeAll", "Arrange All", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{arrange?: tiled|horizontal|vertical|cascade, activeWorkbook?: bool} \u2192 {arrange, windows}: lays out "
          "the visible windows (tiled by default; `activeWorkbook` only the active workbook's), the active window "
          "first",
          window::arrange_all), {"arrange"}),
      row("view.hideWindow", "Hide", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{window?, doc?} (the active window by default)", window::hide_window),
      row("view.unhideWindow", "Unhide\u2026", {"View", "Window"}, {}, has_doc, Kind::Recorded,
          "{window?, doc?, index?} (the most recently hidden window by default)", window::unhide_window),
      row("view.switchWindows", "Switch Windows", {"View", "Window"}, {}, always, Kind::Recorded,
          "{window?, doc?} \u2192 open windows [{window, doc, index, title, dirty, active, hidden}]; with `window` (an "
          "id from the list), or `doc` (a workbook id: its most recent window), shows and activates that window first",
          window::switch_windows),
      row("view.ruler", "Ruler", {"View", "Show"}, {}, has_doc, Kind::Recorded,
          "{on?} \u2192 {on}: rulers in Page Layout view (an application option)", window::ruler),
      row("view.macros", "Macros", {"View", "Macros"}, {}, has_doc, Kind::Query, "{} \u2192 scripts",
          macros::scripts::all_scripts),
  };
}

namespace {

// The theme keeps its effects scheme as the file had it; the preset name is
// not stored anywhere, so there is nothing to change.
Result<Json> theme_effects(Session&, const Json&) { return Json(nullptr); }

}  // namespace

// The theme colour, font and effects shortcuts and the sheet background.
std::vector<CommandSpec> theme_specs() {
  // The effects handler is the local theme_effects, which ignores its parameters and answers null;
  // the colour and font handlers come from `themes`, and the background handler from `page_setup`,
  // although all four ids begin with pageLayout. The background row is the one here that stands in
  // the Page Setup menu group instead of Themes, and it takes either a path or `clear`.
  return {
      // The two theme shortcuts run pageLayout.theme, whose run is the undo step.
      row("pageLayout.themeColors", "Colors", {"Page Layout", "Themes"}, {}, has_doc, Kind::Recorded,
          "{name: theme name | colors: [12 hex]}", themes::theme_colors),
      row("pageLayout.themeFonts", "Fonts", {"Page Layout", "Themes"}, {}, has_doc, Kind::Recorded, "{major, minor}",
          themes::theme_fonts),
      row("pageLayout.themeEffects", "Effects", {"Page Layout", "Themes"}, {}, has_doc, Kind::Undoable,
          "{name} (chart effects preset; stored with the theme name)", theme_effects),
      row("pageLayout.background", "Background", {"Page Layout", "Page Setup"}, {}, has_doc, Kind::Undoable,
          "{path? | clear?: bool} (sheet background picture)", page_setup::background),
  };
}

}  // namespace quarn_engine::cmd::view
