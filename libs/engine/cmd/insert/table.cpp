/*
 * Creates tables from cell blocks and finds, restyles and maintains existing ones. insert_table
 * settles the block, header and name and makes most of its refusals on the session's document;
 * only then does it open one transaction that may insert a header row, makes the column names
 * unique and stores the table. format_as_table restyles a table that already covers the range and
 * otherwise hands over to insert_table. Tables are passed around as sheet and table indexes, which
 * hold only until the lists they point into change.
 */
#include "engine/cmd/insert/table.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/name_rules.h"
#include "engine/params.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/structure/features.h"
#include "engine/structure/rewrite.h"
#include "engine/structure/table_names.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_core::addr::kLastRow;
using quarn_model::Table;
using quarn_model::TableColumn;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;
namespace uni = quarn_core::unicode;

constexpr std::string_view kInsertTableId = "insert.table";
constexpr std::uint64_t kMaxTableCells = 50'000'000;
constexpr std::string_view kDefaultStyle = "TableStyleMedium2";

// Both ends count: A:C and C:E overlap through column C.
bool cols_overlap(const RangeRef& a, const RangeRef& b) { return a.start.col <= b.end.col && b.start.col <= a.end.col; }

// A header cell's text: an error's text, else the value's plain text.
std::string plain_text(const Value& v) {
  if (v.is_error()) return std::string(quarn_core::value::error_text(v.as_error()));
  auto t = v.to_text();
  // A value without a text form gives an empty string, which insert_table then replaces with a
  // numbered column name.
  return t ? std::move(*t) : std::string();
}

// A backslash is accepted as the first character but not by later_char_ok. From 0x80 to 0xA9
// nothing passes; above that, letters do.
bool first_char_ok(char32_t c) {
  return (c < 0x80 && (uni::is_ascii_alpha(static_cast<char>(c)) || c == '_' || c == '\\')) ||
         (c >= 0xAA && uni::is_alphabetic(c));
}

bool later_char_ok(char32_t c) {
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    return uni::is_ascii_alpha(a) || (a >= '0' && a <= '9') || a == '.' || a == '_';
  }
  return c >= 0xAA && (uni::is_alphabetic(c) || uni::is_numeric(c));
}

// The header guess of a new table: texts across a first row over data.
bool guess_header(const Sheet& s, const RangeRef& blk) {
  // A single row has no data beneath it, so it is taken as data, and insert_table puts a header
  // row above it.
  if (blk.height() < 2) return false;
  for (std::uint32_t c = blk.start.col;; ++c) {
    // One empty, numeric or other cell that is not text is enough to decide against a header.
    if (!s.value(blk.start.row, c).is_text()) return false;
    if (c == blk.end.col) return true;
  }
}

}  // namespace

Result<RangeRef> block(Session& session, const Json& params) {
  if (params::member(params, "range") != nullptr) {
    auto ranges = params::target_ranges(session, params);
    QUARN_TRY(ranges);
    // A `range` that yields no ranges falls back to the default cell; of several, the first is
    // used.
    return ranges->empty() ? RangeRef::cell(CellRef{}) : ranges->front();
  }
  const DocState* doc = session.active_doc();
  if (doc == nullptr || doc->workbook->active() == nullptr) return std::unexpected(EngineError::no_workbook());
  const Selection& sel = doc->selection;
  // Without `range`, the selection range added last is used if it has more than one cell. A single
  // cell is widened to the region of data around the active cell.
  const RangeRef last = sel.ranges.empty() ? RangeRef::cell(sel.active) : sel.ranges.back();
  if (last.cell_count() > 1) return last;
  return selection::current_region(*doc->workbook->active(), sel.active.row, sel.active.col);
}

Result<std::pair<std::size_t, std::size_t>> find_table(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  if (auto name = params::str_param(params, "table")) {
    // A name is looked up in the whole workbook, so the table may be on another sheet than the
    // active one. Without a name, only the active sheet's tables are searched for the active cell.
    if (auto found = wb.table(*name)) return *found;
    return std::unexpected(bad("table", fmt::format("no table named `{}`", *name)));
  }
  const Sheet* s = wb.active();
  const auto index = wb.active_index();
  if (s == nullptr || !index) return std::unexpected(EngineError::no_workbook());
  for (std::size_t t = 0; t < s->tables.size(); ++t)
    if (s->tables[t].range.contains(doc->selection.active)) return std::pair{*index, t};
  return std::unexpected(EngineError::not_available("table", "select a cell in a table"));
}

std::string UniqueNames::take(const std::string& base) {
  // Each base keeps its own counter, starting at 2, so a long run of equal names does not retry
  // the suffixes already used. Qty, qty and Qty2 become Qty, qty2 and Qty22: names are compared
  // without ASCII case, and a suffixed name is checked against those taken too.
  auto counter = next_.try_emplace(uni::ascii_lower(base), 2).first;
  std::string candidate = base;
  while (taken_.contains(uni::ascii_lower(candidate))) candidate = fmt::format("{}{}", base, counter->second++);
  taken_.insert(uni::ascii_lower(candidate));
  return candidate;
}

Json with(const Json& params, std::string_view key, Json value) {
  // Works on a copy, so the caller's parameters stay as they are. Parameters that are not an
  // object are replaced by an empty one, and an existing value under `key` is overwritten.
  Json out = params.is_object() ? params : Json::object();
  out[std::string(key)] = std::move(value);
  return out;
}

bool valid_table_name(std::string_view name) {
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < name.size()) {
    const char32_t c = uni::decode(name, i);
    if (chars == 0 ? !first_char_ok(c) : !later_char_ok(c)) return false;
    // Counts decoded characters, not bytes, so 255 accented letters still pass.
    if (++chars > 255) return false;
  }
  if (chars == 0) return false;
  // Refused only if the whole name reads as a cell address: Q1 is, Q1_sales is not. Such a name
  // could not be told from a reference in a formula, and the same goes for the R1C1 form tested
  // next.
  if (auto a1 = quarn_core::addr::parse_a1_prefix(name); a1 && a1->rest.empty()) return false;
  return !name_rules::is_r1c1(name);
}

void write_totals(Sheet& sheet, std::size_t index) {
  if (index >= sheet.tables.size() || !sheet.tables[index].totals_row) return;
  // A copy, so that the loop does not read the table out of the sheet it is writing to.
  const Table t = sheet.tables[index];
  const std::uint32_t row = t.range.end.row;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    // Added in 64 bits so that the column cannot wrap. A table listing more columns than its range
    // is wide stops at the range's edge.
    const std::uint64_t at = std::uint64_t{t.range.start.col} + i;
    if (at > t.range.end.col) break;
    const auto col = static_cast<std::uint32_t>(at);
    const TableColumn& c = t.columns[i];
    // A totals function wins over a label, and a column with neither has its totals cell removed.
    // Function number 109 on column Amount of table Sales gives SUBTOTAL(109,Sales[Amount]),
    // stored without an equals sign, with an empty value and the cell's present style.
    if (const auto fn = quarn_model::features::subtotal_number(c.totals)) {
      Cell cell(Value(), sheet.style_id(row, col));
      cell.formula = quarn_model::cell::FormulaRef::make(
          quarn_model::cell::Formula::make(fmt::format("SUBTOTAL({},{}[{}])", *fn, t.name, c.name)));
      sheet.set_cell(row, col, std::move(cell));
    } else if (c.totals_label) {
      sheet.set_value(row, col, Value::text(*c.totals_label));
    } else {
      (void)sheet.remove_cell(row, col);
    }
  }
}

Result<Json> insert_table(Session& session, const Json& params) {
  auto blk = block(session, params);
  QUARN_TRY(blk);
  auto target = params::target_sheet(session, params);
  QUARN_TRY(target);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  const std::size_t index = *target;
  const Sheet* s = wb.sheet(index);
  if (s == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  const RangeRef area = *blk;
  // Every table still on the list after this loop lies wholly outside the block; the test for
  // shifted tables below relies on that.
  for (const Table& t : s->tables)
    if (RangeRef::intersection(t.range, area))
      return std::unexpected(EngineError::message("A table can't overlap another table."));
  // An array formula that reaches into the block starts above and left of
  // its far corner.
  for (const auto item : s->cells.iter_range(RangeRef{CellRef{}, area.end})) {
    const auto& f = item.cell.formula;
    // An array formula confined to one cell is allowed.
    if (f && f->array && f->array->cell_count() > 1 && RangeRef::intersection(*f->array, area))
      return std::unexpected(EngineError::message("Multi-cell array formulas aren't allowed in tables."));
  }
  // The limit is inclusive: 1,000,000 rows by 50 columns just passes.
  if (area.cell_count() > kMaxTableCells) return std::unexpected(bad(kInsertTableId, "range too large"));
  // An explicit `header` overrides the guess, either way.
  const bool header = params::bool_param(params, "header").value_or(guess_header(*s, area));
  std::string name;
  if (auto given = params::str_param(params, "name")) {
    name = *given;
  } else {
    // The empty name starts the loop, which then stops at the first number no table uses: with
    // Table1 and Table2 present it gives Table3.
    for (std::uint64_t n = 1; name.empty() || wb.table(name); ++n) name = fmt::format("Table{}", n);
  }
  if (!valid_table_name(name)) return std::unexpected(EngineError::message("The name that you entered is not valid."));
  if (table_names::name_in_use(wb, name))
    return std::unexpected(EngineError::message("The name entered already exists. Enter a unique name."));
  // Inserting the header moves only the block's columns down. For a block A1:B3, a table at
  // A10:C12 would have two of its three columns moved, so it is refused; one at D10:E12 or wholly
  // above the block is not affected.
  if (!header)
    for (const Table& t : s->tables)
      if (t.range.end.row >= area.start.row && cols_overlap(t.range, area))
        return std::unexpected(
            EngineError::message("This operation isn't allowed: it would shift cells in a table on your worksheet."));
  const std::string style = params::str_param(params, "style").value_or(std::string(kDefaultStyle));
  const std::uint32_t id = wb.next_object_id();

  RangeRef range = area;
  // From here on the sheet is reached through ctx; `s` and `wb` belong to the document as it was
  // before the edit.
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto got = ctx.sheet_mut(index);
    QUARN_TRY(got);
    if (!header) {
      Sheet& sh = **got;
      // All columns are tested before anything moves, since each of them loses its last row to the
      // shift.
      for (std::uint32_t c = area.start.col; c <= area.end.col; ++c) {
        const Cell* last = sh.cell(kLastRow, c);
        if (last != nullptr && last->has_content())
          return std::unexpected(
              EngineError::message("To prevent possible loss of data, cells can't be pushed off the end of the worksheet."));
      }
      // A header row inserted above the data, in the block's columns only.
      const quarn_formula::Edit edit = quarn_formula::Edit::insert_cells(
          RangeRef{area.start, CellRef{area.start.row, area.end.col}}, false);
      // Cells, cell features and the rewrite must all follow the same one-row insertion, or they
      // would disagree about where the data is.
      sh.cells.shift_rows_in_cols(area.start.col, area.end.col, area.start.row, 1);
      structure::shift_cell_features(sh, edit);
      // The name is copied before the rewrite and the sheet fetched again after it, so nothing
      // depends on a reference taken before ctx was handed on.
      const std::string sheet_name = sh.name;
      if (auto r = structure::rewrite(ctx, sheet_name, edit); !r) return r;
      got = ctx.sheet_mut(index);
      QUARN_TRY(got);
      // The new row gets Column1, Column2 and so on, which the loop below then reads like headers
      // that were there from the start.
      for (std::uint32_t c = area.start.col; c <= area.end.col; ++c)
        (*got)->set_value(area.start.row, c, Value::text(fmt::format("Column{}", c - area.start.col + 1)));
      // The block grows by the inserted row: A1:B3 becomes A1:B4. A block that already reaches the
      // last row keeps its end, as the test above found that row without content.
      range.end.row = std::min(range.end.row + 1, kLastRow);
    }
    Sheet& sh = **got;
    Table t;
    t.id = id;
    t.name = name;
    t.range = range;
    t.style = style;
    UniqueNames names;
    for (std::uint32_t c = range.start.col;; ++c) {
      std::string text = plain_text(sh.value(range.start.row, c));
      // Numbered by position in the table, not by how many were empty: a blank third header
      // becomes Column3.
      if (text.empty()) text = fmt::format("Column{}", c - range.start.col + 1);
      TableColumn column;
      column.name = names.take(text);
      // The final name is written back so that the header cell and the column agree. A header
      // holding the number 2024 thereby turns into text, and a repeated one shows its suffix.
      sh.set_value(range.start.row, c, Value::text(column.name));
      t.columns.push_back(std::move(column));
      if (c == range.end.col) break;
    }
    sh.tables.push_back(std::move(t));
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  return Json{{"table", name}, {"range", range.a1()}};
}

Result<Json> format_as_table(Session& session, const Json& params) {
  // This range only serves to look for an existing table; insert_table works out its own block
  // from the same parameters, which may be larger when one cell is selected.
  RangeRef range = RangeRef::cell(CellRef{});
  if (params::member(params, "range") != nullptr) {
    auto ranges = params::target_ranges(session, params);
    QUARN_TRY(ranges);
    if (!ranges->empty()) range = ranges->front();
  } else {
    const DocState* doc = session.active_doc();
    if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
    range = doc->selection.ranges.empty() ? RangeRef::cell(doc->selection.active) : doc->selection.ranges.back();
  }
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto target = params::target_sheet(session, params);
  QUARN_TRY(target);
  if (const Sheet* s = doc->workbook->sheet(*target)) {
    for (const Table& t : s->tables) {
      // Both corners inside means the whole range is inside. A range that only partly covers a
      // table is passed on to insert_table, which refuses the overlap.
      if (!t.range.contains(range.start) || !t.range.contains(range.end)) continue;
      // Name and range are copied because table_style works on the session, and `t` may not
      // outlast that call.
      const std::string name = t.name;
      const RangeRef at = t.range;
      auto styled = table_style(session, with(params, "table", name));
      QUARN_TRY(styled);
      return Json{{"table", name}, {"range", at.a1()}};
    }
  }
  return insert_table(session, params);
}

Result<Json> table_remove_duplicates(Session& session, const Json& params) {
  // Without `table`, the parameters go on unchanged and the other command picks its own rows.
  if (params::member(params, "table") == nullptr) return session.execute("data.removeDuplicates", params);
  // The named table's rows, wherever the active cell is: its data rows
  // (without the totals row) on its own sheet, the header row kept.
  auto found = find_table(session, params);
  QUARN_TRY(found);
  const auto [si, ti] = *found;
  const Sheet& sheet = *session.active_doc()->workbook->sheet(si);
  const auto data = std::as_const(sheet.tables)[ti].data_range();
  // A table without data rows has nothing to compare, so the answer is given here without running
  // the command.
  if (!data) return Json{{"removed", 0}, {"remaining", 0}};
  Json forwarded = params;
  forwarded.erase("table");
  // The sheet name is part of the range because the table may not be on the active sheet; quoting
  // covers names with spaces.
  forwarded["range"] = quarn_core::addr::quote_sheet(sheet.name) + "!" + data->a1();
  // The range already starts below the header. For a table A1:C10 with a totals row it is A2:C9,
  // and a true value would exempt row 2 from the comparison.
  forwarded["header"] = false;
  return session.execute("data.removeDuplicates", forwarded);
}

}  // namespace quarn_engine::cmd::insert
