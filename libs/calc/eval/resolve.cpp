/*
 * Turns the names, tables and structured references in a formula into sheet rectangles or
 * expression trees, using only the workbook and the formula's position. A caller first looks a
 * name up, then hands any defined name it gets to the step that parses its text and moves it to
 * the formula's cell. Structured references take a separate path that settles the table, then its
 * rows, then its columns. Nothing is cached or changed here.
 */
#include "calc/eval/resolve.h"

#include <algorithm>

#include "formula/adjust.h"
#include "formula/parser.h"
#include "model/workbook.h"

namespace quarn_calc::eval::resolve {

using quarn_core::addr::kLastCol;
using quarn_formula::StructItem;
using quarn_formula::StructRef;

NameTarget name(const Workbook& wb, std::size_t sheet, std::string_view text) {
  NameTarget out;
  std::string_view nm = text;
  std::size_t scope = sheet;
  if (const auto split = quarn_core::addr::split_sheet(text); split.sheet) {
    auto s = wb.sheet_index(*split.sheet);
    if (!s) return out;
    scope = *s;
    nm = split.rest;
  }
  // A defined name wins over a table of the same name, since tables are tried only when this
  // lookup finds nothing.
  if (const DefinedName* dn = wb.name(nm, scope)) {
    out.defined = dn;
    // A name without a scope of its own reads from the formula's sheet, even when written with
    // another sheet's prefix; the prefix only steers the lookup.
    out.sheet = dn->scope.value_or(sheet);
    return out;
  }
  if (auto t = wb.table(nm)) {
    const auto* sh = wb.sheet(t->first);
    if (sh && t->second < sh->tables.size())
      if (auto body = sh->tables[t->second].data_range()) out.table = Area{*body, t->first};
  }
  return out;
}

std::optional<Expr> definition(const DefinedName& dn, uint32_t row, uint32_t col) {
  auto parsed = quarn_formula::parser::parse_top(dn.formula, false, true);
  if (!parsed) return std::nullopt;
  Expr e = std::move(*parsed);
  // Shifting by the full row and column treats the stored text as written for the top-left cell: a
  // relative A1 used at zero-based row 2, column 1 becomes B3.
  if (quarn_formula::adjust::has_relative_refs(e)) e = quarn_formula::adjust::shift_relative_wrapping(std::move(e), row, col);
  return e;
}

std::expected<Area, CellError> structured(const Workbook& wb, std::size_t sheet, uint32_t row, uint32_t col,
                                          const StructRef& s) {
  const quarn_model::features::Table* table = nullptr;
  std::size_t tsheet = 0;
  if (!s.table.empty()) {
    auto t = wb.table(s.table);
    if (!t) return std::unexpected(CellError::Ref);
    const auto* sh = wb.sheet(t->first);
    if (!sh || t->second >= sh->tables.size()) return std::unexpected(CellError::Ref);
    table = &sh->tables[t->second];
    tsheet = t->first;
  } else {
    const auto* sh = wb.sheet(sheet);
    if (!sh) return std::unexpected(CellError::Ref);
    for (const auto& t : sh->tables)
      if (t.range.contains({row, col})) {
        table = &t;
        break;
      }
    if (!table) return std::unexpected(CellError::Ref);
    tsheet = sheet;
  }
  const RangeRef& tr = table->range;
  uint64_t top = tr.start.row, bottom = tr.end.row;
  uint64_t dfirst = top + (table->header_row ? 1 : 0);
  // With rows 0 to 4, a header and a totals row, dfirst is 1 and dlast_plus is 4, so the data is
  // rows 1 to 3. A header alone gives 1 and 1, hence no data.
  uint64_t dlast_plus = bottom + 1 - (table->totals_row ? 1 : 0);  // one past the last data row
  bool has_data = dfirst < dlast_plus;
  uint64_t r0 = 0, r1 = 0;
  const auto& items = s.items;
  if (items.empty() || (items.size() == 1 && items[0] == StructItem::Data)) {
    if (!has_data) return std::unexpected(CellError::Ref);
    r0 = dfirst;
    r1 = dlast_plus - 1;
  } else if (s.has_item(StructItem::ThisRow)) {
    if (row < top || row > bottom) return std::unexpected(CellError::Value);
    r0 = r1 = row;
  } else if (s.has_item(StructItem::All)) {
    r0 = top;
    r1 = bottom;
  } else {
    bool any = false;
    auto add = [&](uint64_t a, uint64_t b) {
      if (!any) {
        r0 = a;
        r1 = b;
      } else {
        // Several items merge into one spanning block, so headers plus totals also take in the
        // data rows between them.
        r0 = std::min(r0, a);
        r1 = std::max(r1, b);
      }
      any = true;
    };
    if (s.has_item(StructItem::Headers)) {
      if (!table->header_row) return std::unexpected(CellError::Ref);
      add(top, top);
    }
    if (s.has_item(StructItem::Data) && has_data) add(dfirst, dlast_plus - 1);
    if (s.has_item(StructItem::Totals)) {
      if (!table->totals_row) return std::unexpected(CellError::Ref);
      add(bottom, bottom);
    }
    if (!any) return std::unexpected(CellError::Ref);
  }
  uint32_t c0 = tr.start.col, c1 = tr.end.col;
  if (s.first_col) {
    auto a = table->column_index(*s.first_col);
    if (!a) return std::unexpected(CellError::Ref);
    std::size_t b = *a;
    if (s.last_col) {
      auto bb = table->column_index(*s.last_col);
      if (!bb) return std::unexpected(CellError::Ref);
      b = *bb;
    }
    // Column names may come in either order: indexes 3 and 1 in a table starting at column 2 give
    // columns 3 to 5. The sum is 64-bit, so the limit check precedes narrowing.
    uint64_t x = tr.start.col + std::min(*a, b), y = tr.start.col + std::max(*a, b);
    if (y > kLastCol) return std::unexpected(CellError::Ref);
    c0 = static_cast<uint32_t>(x);
    c1 = static_cast<uint32_t>(y);
  }
  RangeRef out{{static_cast<uint32_t>(r0), c0}, {static_cast<uint32_t>(r1), c1}};
  return Area{out, tsheet};
}

}  // namespace quarn_calc::eval::resolve
