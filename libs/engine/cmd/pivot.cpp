/*
 * Declares the PivotTable commands as data: `specs` returns a list in which each row ties a
 * command id to its label, its place in the ribbon, its parameter help and the function that
 * carries it out. The work itself is done by the functions in `create`, `charts`, `fields` and
 * `layout`. Every row needs an open document through `has_doc`, and all are undoable except the
 * three queries that read fields or list PivotTables. Several ids may share one function, so a
 * change to `layout::layout` reaches `pivot.layout`, `pivot.reportLayout` and `pivot.style`
 * together.
 */
#include "engine/cmd/pivot.h"

#include "engine/cmd/pivot/charts.h"
#include "engine/cmd/pivot/create.h"
#include "engine/cmd/pivot/fields.h"
#include "engine/cmd/pivot/layout.h"

namespace quarn_engine::cmd::pivot {

// PivotTables.
std::vector<CommandSpec> specs() {
  // The help text and the key lists in the wrappers are written by hand, so a parameter added to a
  // function has to be added here too. `also_takes` names further accepted keys:
  // `insert.pivotTable` takes `range` and `location`, which its help doesn't mention. The ids that
  // share `layout::layout` list its other keys in the same way, so `pivot.style` also accepts
  // `showHeaders`. Empty braces in the place argument mean no ribbon position, as for
  // `pivot.addField`; in the next argument they mean no shortcut, which only the two refresh
  // commands have.
  return {
      checks_itself(also_takes(row("insert.pivotTable", "PivotTable", {"Insert", "Tables"}, {}, has_doc, Kind::Undoable,
          "{source?: \"Sheet1!$A$1:$E$200\" | table name (default: the table or current region of the selection), "
          "destination?: \"new\" (default: new sheet before the current one, report at A3) | \"Sheet1!H3\", name?, "
          "rows?: [field | {field, group?: years|quarters|months|days}], columns?: [..], values?: [field | {field, "
          "func?, name?}], filters?: [field], replace?: bool} \u2192 {id, name, sheet, anchor, fields}",
          create::insert_pivot), {"range", "location"}), {"rows", "columns", "values", "filters"}),
      also_takes(row("insert.recommendedPivotTables", "Recommended PivotTables", {"Insert", "Tables"}, {}, has_doc,
                     Kind::Undoable,
                     "{source?, apply?: index, destination?} \u2192 suggestions [{index, title, rows, columns, "
                     "values}]; with apply, creates that one",
                     charts::recommended),
                 {"range", "replace"}),
      // It is insert.pivotTable over the table, and takes that command's keys.
      also_takes(row("table.summarizePivot", "Summarize with PivotTable", {"Table Design", "Tools"}, {}, has_doc,
                     Kind::Undoable, "{table?, destination?} creates a PivotTable from the table",
                     create::summarize_table),
                 {"location", "name", "rows", "columns", "values", "filters", "replace"}),
      asking_for("`name`", row("pivot.calculatedField", "Calculated Field", {"PivotTable Analyze", "Calculations"}, {}, has_doc,
          Kind::Undoable,
          "{pivot?, name, formula?: \"=Sales*0.1\" (fields bare or 'quoted'; evaluated on each cell's sums), delete?: "
          "bool, values?: bool (add a new field to Values, default true)} adds, changes or deletes a calculated field; "
          "without `name` opens the dialog \u2192 {name, formula, calculatedFields}",
          fields::calculated_field)),
      also_takes(row("insert.pivotChart", "PivotChart", {"Insert", "Charts"}, {}, has_doc, Kind::Undoable,
          "{pivot?: name | id | a cell of the report (\"Sheet2!B5\"; default: the PivotTable at the active cell), "
          "type?: column|bar|line|pie|area|\u2026 (default column), subtype?, title?, at?: \"H2\", width?, height?} "
          "adds a chart bound to the PivotTable's report: categories are the innermost row items, series the column "
          "items \u00d7 value fields; it follows refreshes and layout changes \u2192 {chart, pivot, series}",
          charts::insert_pivot_chart), {"mode", "anchorMode"}),
      row("pivot.fields", "PivotTable Fields", {}, {}, has_doc, Kind::Query,
          "{pivot?} \u2192 source fields (name, numeric, date, samples, areas) and the current layout",
          fields::fields),
      row("pivot.fieldList", "Field List", {"PivotTable Analyze", "Show"}, {}, has_doc, Kind::Query,
          "{pivot?} (same as pivot.fields)", fields::fields),
      row("pivot.list", "PivotTables", {}, {}, has_doc, Kind::Query, "{} \u2192 every PivotTable in the workbook",
          fields::list),
      checks_itself(row("pivot.addField", "Add Field", {}, {}, has_doc, Kind::Undoable,
          "{pivot?, field, area: rows|columns|values|filters, func?: "
          "sum|count|average|max|min|product|countNumbers|stdDev|stdDevP|var|varP, name?, position?: index, replace?}",
          fields::add_field), {"area", "func"}),
      checks_itself(row("pivot.removeField", "Remove Field", {}, {}, has_doc, Kind::Undoable,
          "{pivot?, field (or value caption), area?: rows|columns|values|filters, replace?}",
          fields::remove_field), {"area"}),
      checks_itself(row("pivot.moveField", "Move Field", {}, {}, has_doc, Kind::Undoable,
          "{pivot?, field (\"\u03a3 Values\" moves the value fields between rows and columns; in columns it stays "
          "after the last field), from: rows|columns|values|filters, to: rows|columns|values|filters, position?: "
          "index, replace?}",
          fields::move_field), {"from", "to"}),
      checks_itself(row("pivot.valueSettings", "Value Field Settings", {"PivotTable Analyze", "Active Field"}, {}, has_doc,
          Kind::Undoable,
          "{pivot?, field: caption or source field | index: n, func?, name?, showAs?: "
          "normal|percentOfGrandTotal|percentOfColumnTotal|percentOfRowTotal|runningTotal|rank, numberFormat?: "
          "\"#,##0\" | null, replace?}",
          fields::value_settings),
                    {"field", "index", "func", "showAs", "numberFormat"}),
      checks_itself(row("pivot.filter", "Filter Items", {}, {}, has_doc, Kind::Undoable,
          "{pivot?, field, selected: [\"East\", ..] | null (all), replace?}", layout::filter), {"selected"}),
      checks_itself(row("pivot.sort", "Sort Field", {}, {}, has_doc, Kind::Undoable,
          "{pivot?, field, order: asc|desc|none, replace?}", layout::sort), {"order"}),
      checks_itself(row("pivot.group", "Group Field", {"PivotTable Analyze", "Group"}, {}, has_doc, Kind::Undoable,
          "{pivot?, field, by: years|quarters|months|days|none, replace?}", layout::group), {"by"}),
      checks_itself(row("pivot.collapse", "Expand/Collapse Field", {"PivotTable Analyze", "Active Field"}, {}, has_doc,
          Kind::Undoable, "{pivot?, field, items?: [labels] (default: all), collapse?: true, replace?}",
          layout::collapse), {"items"}),
      checks_itself(row("pivot.layout", "PivotTable Layout", {"PivotTable Design", "Layout"}, {}, has_doc, Kind::Undoable,
          "{pivot?, layout?: compact|outline|tabular, grandTotalsRows?: bool, grandTotalsCols?: bool, subtotals?: "
          "bool|top|bottom|none, style?: \"PivotStyleLight16\", showHeaders?: bool, replace?}",
          layout::layout), {"layout", "subtotals"}),
      also_takes(row("pivot.grandTotals", "Grand Totals", {"PivotTable Design", "Layout"}, {}, has_doc, Kind::Undoable,
          "{pivot?, mode?: off|on|rows|columns, rows?: bool, cols?: bool}", layout::grand_totals), {"mode", "layout", "grandTotalsRows", "grandTotalsCols", "subtotals", "style", "showHeaders", "replace"}),
      also_takes(row("pivot.subtotals", "Subtotals", {"PivotTable Design", "Layout"}, {}, has_doc, Kind::Undoable,
          "{pivot?, mode: none|top|bottom}", layout::subtotals), {"mode", "layout", "grandTotalsRows", "grandTotalsCols", "subtotals", "style", "showHeaders", "replace"}),
      also_takes(row("pivot.reportLayout", "Report Layout", {"PivotTable Design", "Layout"}, {}, has_doc, Kind::Undoable,
          "{pivot?, layout: compact|outline|tabular}", layout::layout), {"layout", "grandTotalsRows", "grandTotalsCols", "subtotals", "style", "showHeaders", "replace"}),
      also_takes(row("pivot.style", "PivotTable Styles", {"PivotTable Design", "PivotTable Styles"}, {}, has_doc, Kind::Undoable,
          "{pivot?, style: \"PivotStyleMedium9\"}", layout::layout), {"layout", "grandTotalsRows", "grandTotalsCols", "subtotals", "style", "showHeaders", "replace"}),
      row("pivot.refresh", "Refresh", {"PivotTable Analyze", "Data"}, "Alt+F5", has_doc, Kind::Undoable,
          "{pivot?, replace?}", layout::refresh),
      row("data.refreshAll", "Refresh All", {"Data", "Queries & Connections"}, "Cmd+Alt+F5", has_doc, Kind::Undoable,
          "{replace?} refreshes every PivotTable \u2192 {refreshed, errors}", layout::refresh_all),
      also_takes(row("pivot.changeSource", "Change Data Source", {"PivotTable Analyze", "Data"}, {}, has_doc, Kind::Undoable,
          "{pivot?, source: \"Sheet1!$A$1:$E$300\" | table name, replace?} (fields missing from the new source are "
          "removed)",
          layout::change_source), {"range"}),
      row("pivot.showDetails", "Show Details", {}, {}, has_doc, Kind::Undoable,
          "{cell?: \"B5\" (a value, subtotal or grand total cell of a PivotTable on the active sheet; default: the "
          "active cell)} puts the source records behind that value on a new sheet before the current one \u2192 "
          "{sheet, records}. An error when the PivotTable's Enable show details option is off (`pivot.options` "
          "`{enableShowDetails: true}` turns it on).",
          create::show_details),
      checks_itself(row("pivot.options", "PivotTable Options", {"PivotTable Analyze", "PivotTable"}, {}, has_doc, Kind::Undoable,
          "{pivot?, enableShowDetails?: bool (Data \u203a Enable show details: off, Show Details and double-clicking a "
          "value cell list no records)} \u2192 {enableShowDetails}",
          create::options), {"enableShowDetails"}),
      row("pivot.delete", "Delete PivotTable", {"PivotTable Analyze", "Actions"}, {}, has_doc, Kind::Undoable,
          "{pivot?} clears the report and removes the PivotTable", layout::delete_pivot),
  };
}

}  // namespace quarn_engine::cmd::pivot
