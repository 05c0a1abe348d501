/*
 * Ties the data command ids to the functions that carry them out, together with each command's
 * label, menu place, shortcut, kind and parameter summary. The work itself is done in the sort,
 * filter, grouping, tools, text_columns, validation, validate and data_import namespaces; the
 * functions defined here only adapt a call. Both builders return a new list on each call and keep
 * no state, so the order of the rows written here is the order the caller gets.
 */
#include "engine/cmd/data.h"

#include "engine/cmd/data/data_import.h"
#include "engine/cmd/data/filter.h"
#include "engine/cmd/data/grouping.h"
#include "engine/cmd/data/sort.h"
#include "engine/cmd/data/text_columns.h"
#include "engine/cmd/data/tools.h"
#include "engine/cmd/data/validate.h"
#include "engine/cmd/data/validation.h"
#include "engine/session.h"

namespace quarn_engine::cmd::data {

// Hands the parameters on unchanged and returns the other command's result or error as it is. The
// link is a string, so renaming edit.flashFill breaks this at run time and not when compiling. It
// stays outside the unnamed namespace below because the header declares it.
Result<Json> flash_fill(Session& session, const Json& params) { return session.execute("edit.flashFill", params); }

namespace {

// A row holds a function taking just the session and the parameters, so these small functions fix
// the extra flag of a shared one. Here true means ascending.
Result<Json> sort_ascending(Session& s, const Json& p) { return sort::quick_sort(s, p, true); }
Result<Json> sort_descending(Session& s, const Json& p) { return sort::quick_sort(s, p, false); }
// Grouping and ungrouping share one function, with true to group, so both read `rows`, `cols` and
// `by` in the same way.
Result<Json> group_lines(Session& s, const Json& p) { return grouping::group(s, p, true); }
Result<Json> ungroup_lines(Session& s, const Json& p) { return grouping::group(s, p, false); }
// The flag says whether to hide, so showing detail is the false case; swapping the two would turn
// both outline commands around.
Result<Json> hide_detail(Session& s, const Json& p) { return grouping::detail(s, p, true); }
Result<Json> show_detail(Session& s, const Json& p) { return grouping::detail(s, p, false); }

}  // namespace

// Sorting, filters, duplicates, text to columns, validation and the outline. A
// row whose body is not built yet refuses its command by name.
std::vector<CommandSpec> specs() {
  // The wrappers around row(...) take a row and give one back, which is why they nest: data.sort
  // goes through three of them. The names they list, such as `keys.order` or `level`, are plain
  // strings that must match the parameters the handler reads, as must the summary text, where a
  // question mark follows an optional parameter and the arrow comes before what is returned. An
  // empty list stands in place of the menu path for data.filterBy, data.validate and
  // data.showLevels. Most rows are Undoable; data.validate is a Query and data.circleInvalid is
  // Recorded.
  return {
      row("data.sortAscending", "Sort A to Z", {"Data", "Sort & Filter"}, {}, has_doc, Kind::Undoable,
          "{range?, column?: \"B\"}", sort_ascending),
      row("data.sortDescending", "Sort Z to A", {"Data", "Sort & Filter"}, {}, has_doc, Kind::Undoable,
          "{range?, column?}", sort_descending),
      also_takes(exact_case(asking_for("`keys`", row("data.sort", "Sort\u2026", {"Data", "Sort & Filter"}, {}, has_doc, Kind::Undoable,
          "{range?, header?: bool, keys: [{column: \"B\", order: asc|desc, by?: values|cellColor|fontColor, "
          "customList?: [..]}], orientation?: rows|columns, matchCase?}",
          sort::sort)), {"keys.order"}), {"keys.row"}),
      row("data.filter", "Filter", {"Data", "Sort & Filter"}, "Ctrl+Shift+L", has_doc, Kind::Undoable,
          "{range?} toggles AutoFilter on the current region", filter::toggle_filter),
      row("data.filterBy", "Filter Column", {}, {}, has_doc, Kind::Undoable,
          "{column: \"B\" (or 0-based offset), values?: [..], blanks?: bool, custom?: {op: \">\", value: \"10\", op2?, "
          "value2?, and?}, top?: {count, bottom?, percent?}, aboveAverage?: bool, clear?: bool}",
          filter::filter_by),
      row("data.clearFilter", "Clear", {"Data", "Sort & Filter"}, {}, has_doc, Kind::Undoable, "{}",
          filter::clear_filter),
      row("data.reapply", "Reapply", {"Data", "Sort & Filter"}, {}, has_doc, Kind::Undoable, "{}",
          filter::reapply),
      row("data.removeDuplicates", "Remove Duplicates", {"Data", "Data Tools"}, {}, has_doc, Kind::Undoable,
          "{range?, columns?: [\"A\",\"C\"], header?: bool}", tools::remove_duplicates),
      row("data.textToColumns", "Text to Columns", {"Data", "Data Tools"}, {}, has_doc, Kind::Undoable,
          "{range?, delimiters?: [\",\", \"\\t\", \" \", \";\"], other?: \"|\", fixedWidths?: [5, 10], "
          "treatConsecutive?: bool, textQualifier?: \"\\\"\", destination?: \"B1\"}",
          text_columns::text_to_columns),
      checks_itself(asking_for("`type`", row("data.validation", "Data Validation\u2026", {"Data", "Data Tools"}, {}, has_doc, Kind::Undoable,
          "{range?, type: any|whole|decimal|list|date|time|textLength|custom, operator?: "
          "between|notBetween|equal|notEqual|greater|less|greaterOrEqual|lessOrEqual, formula1, formula2?, "
          "ignoreBlank?, dropdown?, inputTitle?, inputMessage?, errorStyle?: stop|warning|information, errorTitle?, "
          "errorMessage?, clear?: bool}",
          validation::validation)), {"type", "operator", "errorStyle"}),
      row("data.validate", "Check Value Against Validation", {}, {}, has_doc, Kind::Query,
          "{cell?, input} \u2192 {ok, message?}", validate::validate_cmd),
      row("data.circleInvalid", "Circle Invalid Data", {"Data", "Data Tools", "Data Validation"}, {}, has_doc,
          Kind::Recorded, "{} \u2192 invalid cells", validate::circle_invalid),
      with_mac(row("data.group", "Group", {"Data", "Outline"}, "Alt+Shift+Right", has_doc, Kind::Undoable,
                   "{rows?: \"2:5\" | cols?: \"B:C\" | by?: rows|cols (the selection's rows or columns; a block of "
                   "cells groups rows by default), sheet?}",
                   group_lines),
               "Cmd+Shift+K"),
      with_mac(row("data.ungroup", "Ungroup", {"Data", "Outline"}, "Alt+Shift+Left", has_doc, Kind::Undoable,
                   "{rows? | cols? | by?: rows|cols, sheet?}", ungroup_lines),
               "Cmd+Shift+J"),
      whole_numbers(row("data.hideDetail", "Hide Detail", {"Data", "Outline"}, {}, has_doc, Kind::Undoable,
          "{rows? | cols? | by?, level?: 1-7} (the innermost group, or the one at `level`, holding the lines or "
          "summarised by them)",
          hide_detail), {"level"}),
      whole_numbers(row("data.showDetail", "Show Detail", {"Data", "Outline"}, {}, has_doc, Kind::Undoable,
          "{rows? | cols? | by?, level?: 1-7}", show_detail), {"level"}),
      checks_itself(row("data.showLevels", "Show Outline Levels", {}, {}, has_doc, Kind::Undoable,
          "{rows?: 1-8, cols?: 1-8} (1 shows only the top-level summaries, as the outline's level buttons)",
          grouping::show_levels), {"rows", "cols"}),
      row("data.outlineSettings", "Outline Settings", {"Data", "Outline"}, {}, has_doc, Kind::Undoable,
          "{sheet?, summaryBelow?: bool, summaryRight?: bool} (summary rows below their detail, summary columns right "
          "of it; off puts them above / left) \u2192 {summaryBelow, summaryRight}",
          grouping::outline_settings),
      row("data.subtotal", "Subtotal", {"Data", "Outline"}, {}, has_doc, Kind::Undoable,
          "{range?, groupBy: \"A\", function?: sum|count|average|max|min|product, columns: [\"C\"], header?: true}",
          grouping::subtotal),
      row("data.flashFill", "Flash Fill", {"Data", "Data Tools"}, {}, has_doc, Kind::Undoable, "{range?}", flash_fill),
  };
}

// Get & Transform Data: delimited text, JSON and ranges imported as tables.
std::vector<CommandSpec> import_specs() {
  // The first two ids share from_csv, so both take the same input: text whose first character
  // after white space is "[" is read as JSON, anything else as delimited text, and with neither
  // `path` nor `text` the open dialog is requested and null returned. Three records of two columns
  // land in A1:B3 of a new sheet, the first as the table's header. data.fromTableRange goes the
  // same way, passing the range's displayed text to from_csv with a tab as delimiter, so a change
  // there affects all three.
  return {
      asking_for(
          "`path` or `text`",
          row("data.fromTextCsv", "From Text/CSV", {"Data", "Get & Transform Data"}, {}, has_doc, Kind::Undoable,
              "{path | text, delimiter?: \",\", sheet?: new sheet name} \u2192 imports into a new sheet as a table",
              data_import::from_csv)),
      asking_for("`path` or `text`",
                 row("data.getData", "Get Data", {"Data", "Get & Transform Data"}, {}, has_doc, Kind::Undoable,
                     "{path | text} (CSV/TSV/JSON array of objects) \u2192 new sheet table", data_import::from_csv)),
      row("data.fromTableRange", "From Table/Range", {"Data", "Get & Transform Data"}, {}, has_doc, Kind::Undoable,
          "{range?} \u2192 copies the table/range to a new sheet as a table", data_import::from_table_range),
      row("data.queriesConnections", "Queries & Connections", {"Data", "Queries & Connections"}, {}, has_doc,
          Kind::Query, "{} \u2192 imported tables", data_import::queries),
  };
}

}  // namespace quarn_engine::cmd::data
