/*
 * Turns a slicer's selection into a filter criterion on one column of its table, and lists the
 * texts that column offers. A slicer holds only names, so each call looks up the table and the
 * column afresh and gives up quietly when either is missing. Writers then settle which criteria
 * list is in force, moving the table's own list into the sheet's AutoFilter when both cover the
 * same range, replace the column's entry there, and finish with autofilter::apply_filter. The move
 * has to come before the list is chosen, or criteria for one table could sit in two places.
 */
#include "engine/base/slicers.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/unicode.h"
#include "engine/base/autofilter.h"
#include "engine/base/display.h"
#include "model/features/filter.h"
#include "model/features/slicer.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::slicers {

namespace {

using quarn_core::unicode::ascii_lower;
using quarn_core::unicode::eq_ignore_ascii_case;
using quarn_model::features::AutoFilter;
using quarn_model::features::FilterColumn;
using quarn_model::features::FilterCriterion;
using quarn_model::features::FilterValues;
using quarn_model::features::Table;

Slicer* find(Sheet& sheet, std::uint32_t id) {
  auto it = std::ranges::find(sheet.slicers, id, &Slicer::id);
  return it == sheet.slicers.end() ? nullptr : &*it;
}

// Where a slicer's criterion lives: the sheet's AutoFilter when it covers
// the table, else the table's own filter, so that a slicer filters its own
// table's rows whatever else the sheet holds.
struct Criteria {
  // Borrowed from the sheet or the table, so it is good only until that owner's filter is replaced
  // or moved.
  std::vector<FilterColumn>* list;
  std::uint32_t offset;  // of the slicer's column within the list's range
};
// The ranges must match exactly; an AutoFilter that merely overlaps the table leaves the criterion
// in the table's own list. Offsets count from the table's first column: for a table starting at
// column 3, sheet column 5 is offset 2.
Criteria criteria_of(Sheet& sheet, Table& table, std::uint32_t col) {
  if (sheet.autofilter && sheet.autofilter->range == table.range)
    return Criteria{&sheet.autofilter->criteria, col - table.range.start.col};
  return Criteria{&table.filter, col - table.range.start.col};
}

// The sheet column of a table column by name; none past the table's range.
std::optional<std::uint32_t> table_column(const Table& table, std::string_view column) {
  const auto index = table.column_index(column);
  if (!index) return std::nullopt;
  // Added in 64 bits so that a large index cannot wrap round and pass the range check below.
  const std::uint64_t col = std::uint64_t{table.range.start.col} + *index;
  if (col > table.range.end.col) return std::nullopt;
  return static_cast<std::uint32_t>(col);
}

std::optional<std::size_t> table_index(const Sheet& sheet, std::string_view name) {
  auto it = std::ranges::find_if(sheet.tables, [&](const Table& t) { return eq_ignore_ascii_case(t.name, name); });
  if (it == sheet.tables.end()) return std::nullopt;
  return static_cast<std::size_t>(it - sheet.tables.begin());
}

// A filter the table brought from a file joins the sheet's over the same
// range, so that one list of criteria filters the table and is saved.
void adopt_table_filter(AutoFilter& filter, Table& table) {
  // On different ranges the offsets would mean different columns, so nothing is moved.
  if (table.filter.empty() || filter.range != table.range) return;
  // The exchange empties the table's list while its entries are walked. Where both lists have a
  // criterion for a column, the sheet's stays and the table's is dropped.
  for (auto& c : std::exchange(table.filter, {}))
    if (std::ranges::none_of(filter.criteria, [&](const FilterColumn& f) { return f.first == c.first; }))
      filter.criteria.push_back(std::move(c));
}

}  // namespace

const Table* sheet_table(const Sheet& sheet, std::string_view name) {
  const auto index = table_index(sheet, name);
  return index ? &sheet.tables[*index] : nullptr;
}

std::optional<std::uint32_t> slicer_column(const Sheet& sheet, const Slicer& slicer) {
  const Table* table = sheet_table(sheet, slicer.table);
  return table ? table_column(*table, slicer.column) : std::nullopt;
}

std::vector<std::string> column_values(const Workbook& workbook, std::size_t sheet, std::string_view table,
                                       std::string_view column) {
  std::vector<std::string> out;
  const Sheet* s = workbook.sheet(sheet);
  const Table* t = s ? sheet_table(*s, table) : nullptr;
  const auto col = t ? table_column(*t, column) : std::nullopt;
  const auto rows = t ? t->data_range() : std::nullopt;
  if (!col || !rows) return out;
  std::unordered_set<std::string> seen;
  for (std::uint32_t row = rows->start.row; row <= rows->end.row; ++row) {
    std::string text = display::cell_text(workbook, *s, row, *col);
    // The set holds lower-case keys while the output keeps the cell's spelling: "North" followed
    // by "NORTH" gives just "North".
    if (text.empty() || !seen.insert(ascii_lower(text)).second) continue;
    out.push_back(std::move(text));
  }
  return out;
}

void reapply_slicer(Workbook& workbook, std::size_t sheet, std::uint32_t id) {
  Sheet* s = workbook.sheet_mut(sheet);
  const Slicer* slicer = s ? find(*s, id) : nullptr;
  const auto index = slicer ? table_index(*s, slicer->table) : std::nullopt;
  Table* table = index ? &s->tables.mut()[*index] : nullptr;
  const auto col = table ? table_column(*table, slicer->column) : std::nullopt;
  if (!col) return;
  if (!s->autofilter) s->autofilter = AutoFilter{.range = table->range, .criteria = {}};
  adopt_table_filter(*s->autofilter, *table);
  Criteria where = criteria_of(*s, *table, *col);
  // The old entry goes first, so the column never ends up with two criteria. With no selection
  // nothing is added back, which clears the slicer's filter.
  std::erase_if(*where.list, [&](const FilterColumn& c) { return c.first == where.offset; });
  if (slicer->selected)
    where.list->emplace_back(where.offset, FilterCriterion(FilterValues{.values = *slicer->selected, .blanks = false}));
  autofilter::apply_filter(workbook, sheet);
}

bool remove_slicer(Workbook& workbook, std::size_t sheet, std::uint32_t id) {
  Sheet* s = workbook.sheet_mut(sheet);
  const Slicer* slicer = s ? find(*s, id) : nullptr;
  if (!slicer) return false;
  // Column and table are looked up before the slicer is erased, because `slicer` points into the
  // list that shrinks below and must not be used after that.
  const auto col = slicer_column(*s, *slicer);
  const auto index = table_index(*s, slicer->table);
  // Read through as_const so that the tables are opened for writing only when there is a filter to
  // move.
  if (index && !std::as_const(s->tables)[*index].filter.empty()) {
    Table& table = s->tables.mut()[*index];
    if (!s->autofilter) s->autofilter = AutoFilter{.range = table.range, .criteria = {}};
    adopt_table_filter(*s->autofilter, table);
  }
  std::erase_if(s->slicers, [&](const Slicer& x) { return x.id == id; });
  if (index && col) {
    Criteria where = criteria_of(*s, s->tables.mut()[*index], *col);
    std::erase_if(*where.list, [&](const FilterColumn& c) { return c.first == where.offset; });
  }
  // Runs even when the table or column is gone, since the slicer itself has still been removed.
  autofilter::apply_filter(workbook, sheet);
  return true;
}

}  // namespace quarn_engine::slicers
