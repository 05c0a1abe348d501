/*
 * Declares the insert module's commands as data. Three functions each build a new list of rows,
 * and a row ties a command id and label to its ribbon place, shortcut, availability test, kind,
 * parameter text and handler. The work itself is done by handlers from the insert headers; the one
 * body written here, for the text box, only fixes a parameter and passes the call on to the shape
 * handler. Control reaches a handler through its row, so a new handler does nothing for users
 * until a row names it.
 */
#include "engine/cmd/insert.h"

#include "engine/cmd/insert/areas.h"
#include "engine/cmd/insert/cf_manage.h"
#include "engine/cmd/insert/charts.h"
#include "engine/cmd/insert/checkbox.h"
#include "engine/cmd/insert/comments.h"
#include "engine/cmd/insert/cond_format.h"
#include "engine/cmd/insert/hyperlinks.h"
#include "engine/cmd/insert/objects.h"
#include "engine/cmd/insert/pictures.h"
#include "engine/cmd/insert/shapes.h"
#include "engine/cmd/insert/sparklines.h"
#include "engine/cmd/insert/table.h"

namespace quarn_engine::cmd::insert {

// Tables, charts, sparklines, pictures, shapes, links, notes and comments,
// symbols and conditional formats. A row whose body is not built yet refuses
// its command by name.
std::vector<CommandSpec> specs() {
  // Each row requires a document, and all are undoable except insert.chartRecommendations, which
  // only answers a query. Empty braces mean no ribbon place or no shortcut, as with chart.delete.
  // Wrappers such as checks_itself and also_takes attach exceptions to single parameters by name,
  // so renaming a parameter means changing the usage text, the wrapper and the handler together.
  // The names given to also_takes are accepted besides those in the usage text: link.open
  // documents `url` and `cell` but also takes `target`. Wrappers nest, and object.setAnchorMode
  // uses checks_itself twice, once for `kind` and once for `mode`.
  return {
      row("insert.table", "Table", {"Insert", "Tables"}, "Cmd+T", has_doc, Kind::Undoable,
          "{range?, header?: true, style?: \"TableStyleMedium2\", name?}", insert_table),
      row("home.formatAsTable", "Format as Table", {"Home", "Styles"}, {}, has_doc, Kind::Undoable,
          "{range?, style: \"TableStyleMedium2\", header?} (inside a table: restyles it)", format_as_table),
      row("table.totalRow", "Total Row", {"Table", "Table Style Options"}, {}, has_doc, Kind::Undoable,
          "{table?, on?: bool}", total_row),
      row("table.bandedRows", "Banded Rows", {"Table", "Table Style Options"}, {}, has_doc, Kind::Undoable,
          "{table?, on?}", banded_rows),
      row("table.bandedColumns", "Banded Columns", {"Table", "Table Style Options"}, {}, has_doc, Kind::Undoable,
          "{table?, on?}", banded_columns),
      row("table.headerRow", "Header Row", {"Table", "Table Style Options"}, {}, has_doc, Kind::Undoable,
          "{table?, on?}", header_row),
      row("table.firstColumn", "First Column", {"Table", "Table Style Options"}, {}, has_doc, Kind::Undoable,
          "{table?, on?}", first_column),
      row("table.lastColumn", "Last Column", {"Table", "Table Style Options"}, {}, has_doc, Kind::Undoable,
          "{table?, on?}", last_column),
      row("table.style", "Table Styles", {"Table", "Table Styles"}, {}, has_doc, Kind::Undoable, "{table?, style}",
          table_style),
      row("table.rename", "Table Name", {"Table", "Properties"}, {}, has_doc, Kind::Undoable, "{table?, name}",
          table_rename),
      row("table.convertToRange", "Convert to Range", {"Table", "Tools"}, {}, has_doc, Kind::Undoable, "{table?}",
          table_convert),
      checks_itself(row("table.totalFunction", "Totals Function", {}, {}, has_doc, Kind::Undoable,
          "{table?, column: \"Sales\", function: sum|average|count|countNums|max|min|stdDev|var|none}",
          total_function), {"function"}),
      // An unlisted chart type draws a clustered column chart, an unlisted
      // subtype the type's plain kind.
      exact_case(also_takes(row("insert.chart", "Insert Chart", {"Insert", "Charts"}, {}, has_doc, Kind::Undoable,
          "{range?, type?: "
          "column|bar|line|pie|doughnut|area|scatter|bubble|radar|combo|histogram|waterfall|funnel|treemap|sunburst|"
          "boxWhisker|stock|auto, subtype?: clustered|stacked|stacked100|markers|lines, title?, at?: \"H2\", width?, "
          "height?} (auto: the first of insert.chartRecommendations; lines: a scatter's points joined)",
          charts::insert_chart), {"mode", "anchorMode"}), {"type", "subtype"}),
      row("insert.recommendedCharts", "Recommended Charts", {"Insert", "Charts"}, {}, has_doc, Kind::Undoable,
          "{range?, type?, subtype?} (no type: the first of insert.chartRecommendations; the ribbon button opens the "
          "dialog)",
          charts::recommended_charts),
      row("insert.chartRecommendations", "Chart Recommendations", {}, {}, has_doc, Kind::Query,
          "{range?} \u2192 [{type, subtype, label}] chart types that suit the data's shape, best first",
          charts::chart_recommendations),
      checks_itself(row("chart.set", "Chart Properties", {"Chart Design"}, {}, has_doc, Kind::Undoable,
          "{chart?: id, type?, subtype?, title?, legend?: none|bottom|top|left|right, dataLabels?, gridlines?, "
          "dataTable?: bool, dataTableKeys?: bool, dataTableHorizontalBorder?: bool, dataTableVerticalBorder?: bool, "
          "dataTableOutline?: bool (data tables: column/bar/line/area and compatible combo charts), quartiles?: "
          "exclusive|inclusive, style?, xTitle?, yTitle?, at?, width?, height?, dx?, dy?}",
          charts::chart_set),
          {"dataTable", "dataTableKeys", "dataTableHorizontalBorder", "dataTableVerticalBorder", "dataTableOutline"}),
      row("chart.switchRowColumn", "Switch Row/Column", {"Chart Design", "Data"}, {}, has_doc, Kind::Undoable,
          "{chart?}", charts::chart_switch),
      row("chart.delete", "Delete Chart", {}, {}, has_doc, Kind::Undoable, "{chart?}", charts::chart_delete),
      checks_itself(row("insert.sparkline", "Sparklines", {"Insert", "Sparklines"}, {}, has_doc, Kind::Undoable,
          "{range: \"B2:M2\", location: \"N2\", type?: line|column|winLoss, markers?}", sparklines::insert_sparkline),
          {"type", "range"}),
      also_takes(checks_itself(
          asking_for("`path` or `base64`", row("insert.picture", "Picture", {"Insert", "Illustrations"}, {}, has_doc, Kind::Undoable,
          "{path? | base64?: \"...\", mime?, at?: \"B2\", width?, height?, alt?, mode?: moveOnly|moveAndSize|absolute, "
          "placement?: cell|overCells}",
          pictures::insert_picture)), {"mode", "placement"}), {"anchorMode"}),
      // An unlisted shape kind draws a rectangle ("oval" an ellipse).
      open_words(also_takes(row("insert.shape", "Shapes", {"Insert", "Illustrations"}, {}, has_doc, Kind::Undoable,
          "{kind: rectangle|roundedRectangle|ellipse|triangle|line|arrow|textBox, at?, width?, height?, text?, fill?, "
          "line?}",
          shapes::insert_shape), {"mode", "anchorMode"}), {"kind"}),
      row("insert.icons", "Icons", {"Insert", "Illustrations"}, {}, has_doc, Kind::Undoable,
          "{name: chart|table|sum|filter|lock|comment|picture|book|folder|search|calc|check|\u2026 , at?, size?: 48, "
          "color?: hex}",
          shapes::insert_icon),
      also_takes(row("insert.textBox", "Text Box", {"Insert", "Text"}, {}, has_doc, Kind::Undoable,
          "{at?, width?, height?, text?}", [](Session& session, const Json& params) {
            // A text box is a shape of that kind, run as this command's own step.
            return shapes::insert_shape(session, areas::with(params, "kind", "textBox"));
          }), {"kind", "mode", "anchorMode"}),
      row("shape.setText", "Edit Text Box", {}, {}, has_doc, Kind::Undoable, "{id: textBox id, text: string}",
          shapes::shape_set_text),
      checks_itself(row("object.delete", "Delete Object", {}, {}, has_doc, Kind::Undoable,
          "{kind: chart|image|shape|slicer|equation, id}", objects::delete_object), {"kind"}),
      checks_itself(row("object.move", "Move Object", {}, {}, has_doc, Kind::Undoable,
          "{kind: chart|image|shape|slicer|equation, id, at?: \"C3\", dx?, dy?, width?, height? (each at most 10,000 "
          "points, or the object's current size when a file made it larger)}",
          objects::move_object), {"kind"}),
      also_takes(checks_itself(checks_itself(
          row("object.setAnchorMode", "Object Properties", {}, {}, has_doc, Kind::Undoable,
          "{kind: chart|image|shape|slicer|equation, id, mode: moveAndSize|moveOnly|absolute}",
          objects::set_anchor_mode), {"kind"}), {"mode"}), {"anchorMode"}),
      asking_for("`target`", row("insert.link", "Link", {"Insert", "Links"}, "Cmd+K", has_doc, Kind::Undoable,
          "{cell?, target: \"https://\u2026\" | \"Book.xlsx\" | \"Sheet2!A1\" | \"mailto:\u2026\", text?, tooltip?, "
          "remove?: bool}",
          hyperlinks::insert_link)),
      also_takes(row("link.open", "Open Hyperlink", {}, {}, has_doc, Kind::Undoable,
          "{url?: \"https://\u2026\" | \"mailto:\u2026\" | \"Sheet2!A1\", cell?} (default: the cell's link); only "
          "http, https and mailto are opened, any other scheme is an error; the UI asks before opening",
          hyperlinks::open_link), {"target"}),
      row("review.newNote", "New Note", {"Review", "Notes"}, "Shift+F2", has_doc, Kind::Undoable,
          "{cell?, text, author?}", comments::new_note),
      row("review.newComment", "New Comment", {"Review", "Comments"}, "Cmd+Shift+F2", has_doc, Kind::Undoable,
          "{cell?, text, author?}", comments::new_comment),
      row("review.replyComment", "Reply", {}, {}, has_doc, Kind::Undoable, "{cell?, text, author?}",
          comments::reply_comment),
      row("review.resolveComment", "Resolve Thread", {}, {}, has_doc, Kind::Undoable, "{cell?, resolved?: true}",
          comments::resolve_comment),
      also_takes(
          row("review.deleteComment", "Delete Comment", {"Review", "Comments"}, {}, has_doc, Kind::Undoable, "{cell?}",
          comments::delete_comment), {"range"}),
      row("review.showNote", "Show/Hide Note", {"Review", "Notes"}, {}, has_doc, Kind::Undoable, "{cell?}",
          comments::show_note),
      row("insert.symbol", "Symbol", {"Insert", "Symbols"}, {}, has_doc, Kind::Undoable,
          "{char: \"\u20ac\"} (inserted at the end of the active cell's text)", sparklines::insert_symbol),
      checks_itself(
          asking_for("`rule`", row("home.conditionalFormat", "Conditional Formatting", {"Home", "Styles"}, {}, has_doc, Kind::Undoable,
          "{range?, rule: {type: "
          "cellIs|expression|containsText|beginsWith|endsWith|blanks|noBlanks|errors|noErrors|duplicate|unique|top10|"
          "aboveAverage|timePeriod|colorScale|dataBar|iconSet, operator?, value?, value2?, formula?, text?, rank?, "
          "bottom?, percent?, below?, period?, colors?: [..], color?, set?, style?: {font?: {bold?, italic?, color?}, "
          "fill?: \"#FFC7CE\" | {pattern?, fg?, bg?}, borders?, num_fmt?} (colours \"#RRGGBB\") | preset?: "
          "lightRedFill|redText|yellowFill|greenFill|redBorder|lightRedFillDarkRedText\u2026}; a text `value` is "
          "matched as text, or kept when already a quoted literal}",
          add_cf)), {"rule"}),
      // `sheet` is true for the whole active sheet, else names the sheet.
      reads_leniently(also_takes(
          row("home.clearRules", "Clear Rules", {"Home", "Styles", "Conditional Formatting"}, {}, has_doc, Kind::Undoable,
          "{range?|sheet: true}", clear_cf), {"cell"}), {"sheet"}),
      row("home.manageRules", "Manage Rules\u2026", {"Home", "Styles", "Conditional Formatting"}, {}, has_doc,
          Kind::Undoable, "{delete?: index, moveUp?: index, moveDown?: index}", manage_cf),
  };
}

// Resize Table and Remove Duplicates of the table tools.
std::vector<CommandSpec> table_tool_specs() {
  // Both rows sit under the "Table Design" tab, while the table rows in specs() use "Table". A
  // question mark in the usage text marks an optional parameter: resizing must be told its new
  // `range`, but both commands can be called without naming a table, and removing duplicates also
  // without `columns`. Both are undoable and have no shortcut.
  return {
      row("table.resize", "Resize Table", {"Table Design", "Properties"}, {}, has_doc, Kind::Undoable,
          "{table?, range: \"A1:F20\"}", table_resize),
      row("table.removeDuplicates", "Remove Duplicates", {"Table Design", "Tools"}, {}, has_doc, Kind::Undoable,
          "{table?, columns?}", table_remove_duplicates),
  };
}

// The checkbox cell control and its toggle.
std::vector<CommandSpec> checkbox_specs() {
  // The two rows divide the work: insert.checkbox has a ribbon place but no shortcut and acts on a
  // range, while cell.toggleCheckbox has the Space key but no ribbon place and acts on one cell.
  // By the usage text, inserting over TRUE, an empty cell and the text "x" leaves TRUE as a
  // checked box, turns the empty cell into FALSE and shows "x" as it is. That text also describes
  // what Delete and Clear Formats do to checkboxes, so keep it in step with those commands.
  return {
      row("insert.checkbox", "Checkbox", {"Insert", "Cell Controls"}, {}, has_doc, Kind::Undoable,
          "{range?} (TRUE/FALSE and empty cells draw as checkboxes, empty ones become FALSE, other values show as they "
          "are; click or Space toggles; Delete unchecks, then removes; Clear Formats removes and keeps the values)",
          checkbox::checkbox),
      row("cell.toggleCheckbox", "Toggle Checkbox", {}, "Space", has_doc, Kind::Undoable, "{cell?}",
          checkbox::toggle_checkbox),
  };
}

}  // namespace quarn_engine::cmd::insert
