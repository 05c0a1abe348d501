// The commands on an existing table: style options and totals, style,
// rename with every cell formula following, conversion to cells, resize.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/tables_look.h"
#include "engine/cmd/insert/table.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/structure/rewrite.h"
#include "engine/structure/table_names.h"
#include "engine/transaction.h"
#include "formula/ast.h"
#include "model/cell.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_formula::Expr;
using quarn_formula::StructRef;
using quarn_model::Table;
using quarn_model::TableColumn;
using quarn_model::TotalsFn;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;
namespace uni = quarn_core::unicode;

// Runs `change` on the table in the working copy; a table that is gone
// changes nothing.
template <class F>
Result<Json> on_table(Session& session, const Json& params, F&& change) {
  // The table is looked up in the session first and reached again by its indexes inside the edit,
  // where the bounds check covers an index the working copy no longer holds. In that case the
  // command still answers null; an error from `change` comes back through `done`.
  auto found = find_table(session, params);
  QUARN_TRY(found);
  const auto [si, ti] = *found;
  auto done = tx::edit_sheet(session, si, [&](tx::Ctx& ctx, tx::Sheet& sheet) -> Result<void> {
    if (ti >= sheet.tables.size()) return {};
    return change(ctx, sheet, ti);
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

// One of the plain switches: `on`, else the opposite of now.
Result<Json> switch_option(Session& session, const Json& params, bool Table::*field) {
  const auto on = params::bool_param(params, "on");
  return on_table(session, params, [&](tx::Ctx&, Sheet& s, std::size_t ti) -> Result<void> {
    Table& t = s.tables[ti];
    // With `on` absent the current value has to come from the working copy, so the flip is worked
    // out inside the edit: true becomes false, and the other way round.
    t.*field = on.value_or(!(t.*field));
    return {};
  });
}

// The match is exact and case-sensitive: "countNums" is found, while "countnums" falls through to
// Sum like a word that is not in the list.
TotalsFn totals_fn(std::string_view name) {
  static constexpr std::pair<std::string_view, TotalsFn> kFns[] = {
      {"none", TotalsFn::None}, {"average", TotalsFn::Average}, {"count", TotalsFn::Count},
      {"countNums", TotalsFn::CountNums}, {"max", TotalsFn::Max}, {"min", TotalsFn::Min},
      {"sum", TotalsFn::Sum}, {"stdDev", TotalsFn::StdDev}, {"var", TotalsFn::Var}};
  for (const auto& [n, f] : kFns)
    if (n == name) return f;
  return TotalsFn::Sum;
}

// Turns a header cell's value into the text a column name is made from. An error gives its error
// text and an array gives the text of its top-left element, or an empty string when that element
// is absent or an error. A value without a text form also gives an empty string, and table_resize
// then makes up a name from the column's position.
std::string header_text(const Value& v) {
  if (v.is_error()) return std::string(quarn_core::value::error_text(v.as_error()));
  if (v.is_array()) {
    const Value* first = v.as_array().at(0, 0);
    if (first == nullptr || first->is_error()) return std::string();
    auto t = first->to_text();
    return t ? std::move(*t) : std::string();
  }
  auto t = v.to_text();
  return t ? std::move(*t) : std::string();
}

// A position's look depends on its own format and where it lies: equal
// inputs share one interned result.
struct LookKey {
  // `own` is the cell's format before conversion. The two kinds are bit sets that table_convert
  // fills: 1 for the first row or column, 2 for the last, 4 for the even stripe. Another input
  // that affects the look would have to join this key, or cells that differ would share a style.
  quarn_model::style::StyleId own;
  std::uint32_t row_kind, col_kind;
  friend bool operator==(const LookKey&, const LookKey&) = default;
};
// Both kinds stay within 0 to 7, so row_kind at bit 8 and col_kind at bit 0 cannot overlap, and
// `own` starts above them at bit 16.
struct LookKeyHash {
  std::size_t operator()(const LookKey& k) const {
    return std::hash<std::uint64_t>()((std::uint64_t{k.own} << 16) ^ (k.row_kind << 8) ^ k.col_kind);
  }
};

}  // namespace

// Switching on grows the range by one row and sets up starting totals; switching off gives that
// row back. When the wanted state already holds, nothing is touched, so repeating `on` cannot grow
// the range twice.
Result<Json> total_row(Session& session, const Json& params) {
  const auto on = params::bool_param(params, "on");
  return on_table(session, params, [&](tx::Ctx& ctx, Sheet& s, std::size_t ti) -> Result<void> {
    Table& t = s.tables[ti];
    const bool want = on.value_or(!t.totals_row);
    if (want == t.totals_row) return {};
    if (want) {
      // Tested before the first change: on the sheet's last row the increment below would push the
      // range off the sheet.
      if (t.range.end.row == quarn_core::addr::kLastRow)
        return std::unexpected(EngineError::message("There's no room below the table for the total row."));
      t.totals_row = true;
      ++t.range.end.row;
      if (!t.columns.empty()) t.columns.front().totals_label = "Total";
      // The last column gets a sum only if it has no function yet, so an earlier choice survives
      // turning the row off and on. A one-column table gets just the label, because its first
      // column is also its last.
      if (t.columns.size() >= 2 && t.columns.back().totals == TotalsFn::None) t.columns.back().totals = TotalsFn::Sum;
    } else {
      t.totals_row = false;
      // A one-row table keeps its row: there is nothing below the header to
      // shrink into.
      if (t.range.end.row > t.range.start.row) {
        // The postfix decrement keeps the old last row: for rows 2 to 10, `row` is 10, the range
        // now ends at 9, and the cells of row 10 are removed across the table's columns.
        const std::uint32_t row = t.range.end.row--;
        const RangeRef cols = t.range;
        for (std::uint32_t c = cols.start.col;; ++c) {
          (void)s.remove_cell(row, c);
          if (c == cols.end.col) break;
        }
      }
    }
    // The range and the flag must be final before this call, since the totals land in the range's
    // last row.
    write_totals(s, ti);
    ctx.full_recalc = true;
    return {};
  });
}

// This switch and the next three differ only in the field they hand to switch_option. They change
// flags and no cell values, so no recalculation is requested.
Result<Json> banded_rows(Session& session, const Json& params) {
  return switch_option(session, params, &Table::banded_rows);
}
Result<Json> banded_columns(Session& session, const Json& params) {
  return switch_option(session, params, &Table::banded_cols);
}
Result<Json> first_column(Session& session, const Json& params) {
  return switch_option(session, params, &Table::first_col);
}
Result<Json> last_column(Session& session, const Json& params) {
  return switch_option(session, params, &Table::last_col);
}

Result<Json> header_row(Session& session, const Json& params) {
  const auto on = params::bool_param(params, "on");
  return on_table(session, params, [&](tx::Ctx&, Sheet& s, std::size_t ti) -> Result<void> {
    Table& t = s.tables[ti];
    // The switch acts on the filter button; the table's range and its header cells stay as they
    // are.
    t.filter_button = on.value_or(!t.filter_button);
    // Hiding the button also drops the filter criteria, so showing it again starts with none.
    if (!t.filter_button) t.filter.clear();
    return {};
  });
}

Result<Json> total_function(Session& session, const Json& params) {
  // Looked up here as well as in on_table, so that a table that cannot be found is reported before
  // a missing `column`.
  auto found = find_table(session, params);
  QUARN_TRY(found);
  const auto column = params::str_param(params, "column");
  if (!column) return std::unexpected(bad("table.totalFunction", "missing `column`"));
  const TotalsFn fn = totals_fn(params::str_param(params, "function").value_or("sum"));
  return on_table(session, params, [&](tx::Ctx& ctx, Sheet& s, std::size_t ti) -> Result<void> {
    Table& t = s.tables[ti];
    // A name that matches no column leaves the definitions alone and the command still succeeds.
    // While the totals row is off the function is only stored, and it shows once total_row turns
    // the row on.
    if (auto i = t.column_index(*column)) t.columns[*i].totals = fn;
    write_totals(s, ti);
    ctx.full_recalc = true;
    return {};
  });
}

Result<Json> table_style(Session& session, const Json& params) {
  auto found = find_table(session, params);
  QUARN_TRY(found);
  const std::string style = params::str_param(params, "style").value_or("TableStyleMedium2");
  return on_table(session, params, [&](tx::Ctx&, Sheet& s, std::size_t ti) -> Result<void> {
    s.tables[ti].style = style;
    return {};
  });
}

Result<Json> table_rename(Session& session, const Json& params) {
  auto found = find_table(session, params);
  QUARN_TRY(found);
  const auto name = params::str_param(params, "name");
  if (!name) return std::unexpected(bad("table.rename", "missing `name`"));
  if (!valid_table_name(*name)) return std::unexpected(EngineError::message("The name that you entered is not valid."));
  // Clashes are tested against the session's workbook before the edit begins, so a refused name
  // never reaches the working copy.
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  const std::string taken = "The name entered already exists. Enter a unique name.";
  // The table's own name in other letters is no clash; a defined name is.
  if (auto other = wb.table(*name); other && *other != *found) return std::unexpected(EngineError::message(taken));
  if (std::ranges::any_of(wb.names, [&](const auto& n) { return uni::eq_ignore_ascii_case(n.name, *name); }))
    return std::unexpected(EngineError::message(taken));
  return on_table(session, params, [&](tx::Ctx& ctx, Sheet& s, std::size_t ti) -> Result<void> {
    // Copied out before it is overwritten, because the slicers and the formulas below are matched
    // by the old name.
    const std::string old_name = s.tables[ti].name;
    s.tables[ti].name = *name;
    // The table's slicers follow it.
    for (auto& slicer : s.slicers)
      if (uni::eq_ignore_ascii_case(slicer.table, old_name)) slicer.table = *name;
    // The rewrite takes a list of old and new names, so the single pair goes in as a span of one.
    // It is given the whole workbook, as formulas on other sheets can name the table too.
    const std::pair<std::string, std::string> rename{old_name, *name};
    table_names::rename_tables_in_formulas(ctx.workbook, std::span(&rename, 1));
    ctx.full_recalc = true;
    return {};
  });
}

// Three steps in a fixed order: the table's look is written into the cells' own styles, formula
// references to the table become ranges, and only then is the table erased.
Result<Json> table_convert(Session& session, const Json& params) {
  auto found = find_table(session, params);
  QUARN_TRY(found);
  const std::size_t si = found->first;
  return on_table(session, params, [&](tx::Ctx& ctx, Sheet&, std::size_t ti) -> Result<void> {
    const Table t = ctx.workbook.sheet(si)->tables[ti];
    std::unordered_map<LookKey, quarn_model::style::StyleId, LookKeyHash> made;
    // With a header in row 4 and the table ending in row 7, first_data is 5 and row_kind runs 1,
    // 4, 0, 6. Without a header the first row is data as well and gets 1 | 4 = 5.
    const std::uint32_t first_data = t.range.start.row + (t.header_row ? 1 : 0);
    for (std::uint32_t r = t.range.start.row;; ++r) {
      // Header, totals, last row and stripe parity decide a row's look.
      const std::uint32_t row_kind = (r == t.range.start.row ? 1u : 0u) | (r == t.range.end.row ? 2u : 0u) |
                                     (r >= first_data && (r - first_data) % 2 == 0 ? 4u : 0u);
      for (std::uint32_t c = t.range.start.col;; ++c) {
        const std::uint32_t col_kind = (c == t.range.start.col ? 1u : 0u) | (c == t.range.end.col ? 2u : 0u) |
                                       ((c - t.range.start.col) % 2 == 0 ? 4u : 0u);
        const Sheet& now = *ctx.workbook.sheet(si);
        const LookKey key{now.style_id(r, c), row_kind, col_kind};
        // Each distinct key is styled and interned once. A header and 9,999 data rows in five
        // columns of one format give four row kinds and four column kinds, so 16 lookups serve
        // 50,000 cells.
        auto it = made.find(key);
        if (it == made.end())
          it = made.emplace(key, ctx.workbook.styles.intern(tables::table_cell_style(ctx.workbook, si, t, r, c))).first;
        Sheet& w = *ctx.workbook.sheet_mut(si);
        const quarn_model::cell::Cell* stored = w.cell(r, c);
        // An absent cell whose look comes out as style 0 stays absent, which keeps a large plain
        // table from filling the sheet with empty cells. A stored cell is written even then, so
        // its style agrees with the result.
        if (stored != nullptr || it->second != 0) w.set_style(r, c, it->second);
        if (c == t.range.end.col) break;
      }
      if (r == t.range.end.row) break;
    }
    // What read the table reads its cells.
    table_names::table_refs_to_ranges(ctx.workbook, si, t.name);
    // Erased last, because the reference rewrite above is given only the sheet index and the
    // table's name and needs the entry to find the range.
    auto& tables = ctx.workbook.sheet_mut(si)->tables;
    tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(ti));
    ctx.full_recalc = true;
    return {};
  });
}

Result<Json> table_resize(Session& session, const Json& params) {
  const auto text = params::str_param(params, "range");
  const auto range = text ? RangeRef::parse(*text) : std::nullopt;
  if (!range) return std::unexpected(bad("table.resize", "missing `range`"));
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Sheet* s = doc->workbook->active();
  const auto si = doc->workbook->active_index();
  if (s == nullptr || !si) return std::unexpected(EngineError::no_workbook());
  // Only the active sheet is searched, by name without regard to ASCII case or else by the active
  // cell, and the first match ends the loop.
  std::optional<std::size_t> found;
  const auto wanted = params::str_param(params, "table");
  for (std::size_t i = 0; i < s->tables.size() && !found; ++i)
    if (wanted ? uni::eq_ignore_ascii_case(s->tables[i].name, *wanted)
               : s->tables[i].range.contains(doc->selection.active))
      found = i;
  if (!found) return std::unexpected(bad("table.resize", "select a cell in a table"));
  const std::size_t ti = *found;
  const RangeRef next = *range;
  auto done = tx::edit_sheet(session, *si, [&](tx::Ctx& ctx, tx::Sheet& sh) -> Result<void> {
    // The header texts are copied from the first row of the new range, which may reach columns the
    // table did not cover before.
    std::vector<std::string> heads;
    for (std::uint32_t c = next.start.col;; ++c) {
      heads.push_back(header_text(sh.value(next.start.row, c)));
      if (c == next.end.col) break;
    }
    // The table itself is skipped, since a new range normally overlaps its old one.
    for (std::size_t i = 0; i < sh.tables.size(); ++i)
      if (i != ti && RangeRef::intersection(sh.tables[i].range, next))
        return std::unexpected(EngineError::message("A table can't overlap another table."));
    if (ti >= sh.tables.size()) return std::unexpected(bad("table", "gone"));
    Table& t = sh.tables[ti];
    // For a table at B2:D10, B2:F20 passes, B3:D10 fails on its first row, and E2:G10 fails
    // because it shares no column. With equal first rows the ranges always share a row, so
    // comparing columns is enough.
    if (next.start.row != t.range.start.row || next.start.col > t.range.end.col || next.end.col < t.range.start.col)
      return std::unexpected(EngineError::message(
          "The headers must remain in the same row, and the resulting table range must overlap the original table "
          "range."));
    // Each column keeps the record of the old column of its name, taken
    // once; names stay unique, and a header cell whose name had to change
    // (empty, or the same as one before it) shows the name given.
    std::vector<TableColumn> columns;
    columns.reserve(heads.size());
    std::vector<bool> reused(t.columns.size(), false);
    UniqueNames names;
    std::vector<std::pair<std::uint32_t, std::string>> renamed_heads;
    for (std::size_t k = 0; k < heads.size(); ++k) {
      // Heads "Qty", "" and "Qty" become "Qty", "Column2" and "Qty2". The last two differ from
      // their cells and are queued for writing.
      std::string name = names.take(heads[k].empty() ? fmt::format("Column{}", k + 1) : heads[k]);
      if (name != heads[k]) renamed_heads.emplace_back(next.start.col + static_cast<std::uint32_t>(k), name);
      // `reused` keeps one old column's totals settings from being copied to two new columns; a
      // name without an unused match starts from a default TableColumn.
      if (auto old = t.column_index(name); old && !reused[*old]) {
        reused[*old] = true;
        columns.push_back(t.columns[*old]);
        columns.back().name = std::move(name);
      } else {
        TableColumn c;
        c.name = std::move(name);
        columns.push_back(std::move(c));
      }
    }
    t.columns = std::move(columns);
    t.range = next;
    // Only changed names are written back, so a header cell holding the number 2024 stays a number
    // while its column is named "2024".
    for (auto& [col, name] : renamed_heads) sh.set_value(next.start.row, col, Value::text(std::move(name)));
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::insert
