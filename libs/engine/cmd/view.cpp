#include "engine/cmd/view.h"

#include "engine/cmd/view/header_footer.h"
#include "engine/cmd/view/page_setup.h"
#include "engine/cmd/view/sheet_view.h"
#include "engine/cmd/view/themes.h"

namespace quarn_engine::cmd::view {

// Frozen panes, the sheet view switches, zoom, the status and formula bars and
// page layout.
std::vector<CommandSpec> specs() {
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
          "&[Page] of &[Pages]\"} (field names or codes) \u2192 {header, footer, differentFirst, differentOddEven, "
          "scaleWithDoc, alignWithMargins, firstHeader, firstFooter, evenHeader, evenFooter}",
          header_footer::header_footer), {"page", "part", "section"}),
      checks_itself(row("pageLayout.theme", "Themes", {"Page Layout", "Themes"}, {}, has_doc, Kind::Undoable,
          "{name: Craft|Slate|Meadow|Ember|Ocean|Orchid|Graphite, colors?: [12 hex], majorFont?, minorFont?}",
          themes::theme), {"name"}),
  };
}

}  // namespace quarn_engine::cmd::view
