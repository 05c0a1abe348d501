#include "engine/tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "engine/structure/rewrite.h"
#include "engine/transaction.h"
#include "formula/ast.h"
#include "model/cell.h"
#include "model/features/slicer.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::tables {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_formula::Expr;
using quarn_formula::StructRef;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::cell::FormulaRef;
using quarn_model::features::Table;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;
namespace uni = quarn_core::unicode;

std::uint32_t first_col(const RangeRef& r) { return std::min(r.start.col, r.end.col); }
std::uint32_t last_col(const RangeRef& r) { return std::max(r.start.col, r.end.col); }

// A table range may come in inverted from a damaged file; its area is the
// same either way round.
bool covers(const RangeRef& r, CellRef at) {
  return at.row >= std::min(r.start.row, r.end.row) && at.row <= std::max(r.start.row, r.end.row) &&
         at.col >= first_col(r) && at.col <= last_col(r);
}

// A header cell to examine, ordered by sheet, row, column, with the table it
// heads.
struct Pos {
  std::size_t sheet;
  std::uint32_t row;
  std::uint32_t col;
  std::size_t table;
  friend auto operator<=>(const Pos&, const Pos&) = default;
};

// The names one table already uses and the next suffix to try per base,
// both keyed by the fully lower-cased name. Only looked up, never iterated.
struct NameMaps {
  std::unordered_map<std::string, std::size_t> taken;
  std::unordered_map<std::string, std::uint64_t> next;
};

struct Rename {
  std::string table;
  std::string old_name;
  std::size_t sheet;
  RangeRef range;
  std::string new_name;
};

// The header rows of one table list by row. A list is shared unchanged
// between the versions of a sheet, so the index of the last list looked at
// serves every edit until the tables change, and an edit beside many tables
// does not walk them all.
struct HeaderIndex {
  struct Entry {
    std::uint32_t row;
    std::size_t table;
    friend auto operator<=>(const Entry&, const Entry&) = default;
  };
  quarn_model::SharedList<Table> list;  // held, so its identity stays unique
  std::vector<Entry> entries;            // by row, then list order
};

const HeaderIndex& header_index(const Sheet& sheet) {
  thread_local HeaderIndex index;
  if (!index.list.same(sheet.tables)) {
    index.list = sheet.tables;
    index.entries.clear();
    // Read through a const view: a non-const index would unshare the list
    // from the sheet's and make every later call rebuild the index.
    const auto& list = std::as_const(index.list);
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].header_row) index.entries.push_back({list[i].range.start.row, i});
    std::sort(index.entries.begin(), index.entries.end());
  }
  return index;
}

// The first table of the sheet with a header row on `row` spanning `col`.
std::optional<std::size_t> heading_table(const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const HeaderIndex& index = header_index(sheet);
  auto it = std::lower_bound(index.entries.begin(), index.entries.end(), HeaderIndex::Entry{row, 0});
  for (; it != index.entries.end() && it->row == row; ++it) {
    const Table& t = sheet.tables[it->table];
    if (col >= first_col(t.range) && col <= last_col(t.range)) return it->table;
  }
  return std::nullopt;
}

// What the header cell says now, before recalculation: its text value, the
// formula itself where the sheet shows formulas, else the displayed value.
std::string header_text(const Workbook& wb, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const Value v = sheet.value(row, col);
  if (v.is_text()) return std::string(v.as_text());
  if (sheet.show_formulas) {
    const Cell* c = sheet.cell(row, col);
    if (c != nullptr && c->formula && !display::formula_hidden(wb, sheet, row, col)) return "=" + c->formula->text_at(CellRef{row, col});
  }
  return display::value_text(wb, sheet, row, col);
}

NameMaps fresh_maps(const Table& t) {
  NameMaps m;
  // A later column with the same lower-cased name wins the entry.
  for (std::size_t i = 0; i < t.columns.size(); ++i) m.taken.insert_or_assign(uni::lower(t.columns[i].name), i);
  return m;
}

// `base`, or `base` followed by the first suffix from the base's counter
// that no other column holds; the result is taken for column `pos`.
std::string unique_name(NameMaps& m, const std::string& base, std::size_t pos) {
  auto counter = m.next.try_emplace(uni::lower(base), 2).first;
  std::string candidate = base;
  std::string lowered = uni::lower(candidate);
  while (m.taken.contains(lowered)) {
    candidate = fmt::format("{}{}", base, counter->second);
    ++counter->second;
    lowered = uni::lower(candidate);
  }
  m.taken.insert_or_assign(std::move(lowered), pos);
  return candidate;
}

// The header cells to examine, in sheet, row, column order: every header
// cell after a full recalculation, else the touched cells that head a
// column, each tested against its own sheet's tables only, so the cost
// follows the cells the edit touched, not the tables of the workbook.
std::vector<Pos> cells_to_examine(const tx::Ctx& ctx) {
  const Workbook& wb = ctx.workbook;
  std::vector<Pos> cells;
  if (ctx.full_recalc) {
    for (std::size_t si = 0; si < wb.sheets.size(); ++si) {
      const Sheet* sheet = wb.sheet(si);
      if (sheet == nullptr) continue;
      for (std::size_t ti = 0; ti < sheet->tables.size(); ++ti) {
        const Table& t = sheet->tables[ti];
        if (!t.header_row) continue;
        for (std::uint64_t c = first_col(t.range); c <= last_col(t.range); ++c)
          if (const auto heads = heading_table(*sheet, t.range.start.row, static_cast<std::uint32_t>(c)))
            cells.push_back({si, t.range.start.row, static_cast<std::uint32_t>(c), *heads});
      }
    }
  } else {
    for (const auto& [si, at] : ctx.touched) {
      const Sheet* sheet = wb.sheet(si);
      if (sheet == nullptr || sheet->tables.empty()) continue;
      if (const auto heads = heading_table(*sheet, at.row, at.col)) cells.push_back({si, at.row, at.col, *heads});
    }
    // A block meets only the header rows that lie among its rows.
    for (const auto& [si, block] : ctx.touched_blocks) {
      const Sheet* sheet = wb.sheet(si);
      if (sheet == nullptr || sheet->tables.empty()) continue;
      const HeaderIndex& index = header_index(*sheet);
      for (auto it = std::lower_bound(index.entries.begin(), index.entries.end(),
                                      HeaderIndex::Entry{block.start.row, 0});
           it != index.entries.end() && it->row <= block.end.row; ++it) {
        const RangeRef& span = std::as_const(sheet->tables)[it->table].range;
        const std::uint32_t lo = std::max(block.start.col, first_col(span));
        const std::uint32_t hi = std::min(block.end.col, last_col(span));
        for (std::uint64_t c = lo; c <= hi; ++c)
          if (const auto heads = heading_table(*sheet, it->row, static_cast<std::uint32_t>(c)))
            cells.push_back({si, it->row, static_cast<std::uint32_t>(c), *heads});
      }
    }
  }
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  return cells;
}

// A structured reference pointed at the new column names; none when it
// names no renamed column. The reference's own table name decides which
// renames apply; one without a table name belongs to the tables `around`
// says hold its cell.
std::optional<Expr> follow_columns(const Expr& node, const std::vector<Rename>& renames,
                                   quarn_formula::ast::FnRef<bool(const Rename&)> around) {
  if (!node.is(Expr::Kind::Struct)) return std::nullopt;
  StructRef sref = node.struct_ref();
  bool hit = false;
  for (const Rename& r : renames) {
    const bool applies = sref.table.empty() ? around(r) : uni::eq_ignore_ascii_case(sref.table, r.table);
    if (!applies) continue;
    for (std::optional<std::string>* col : {&sref.first_col, &sref.last_col}) {
      if (*col && uni::eq_ignore_ascii_case(**col, r.old_name)) {
        **col = r.new_name;
        hit = true;
      }
    }
  }
  if (!hit) return std::nullopt;
  return Expr::structured(std::move(sref));
}

// Defined names read a table's columns by the table's name.
void rewrite_names(Workbook& wb, const std::vector<Rename>& renames) {
  structure::rewrite_names(
      wb,
      [&](Expr tree, std::string_view) {
        return std::move(tree).map([&](Expr node) {
          auto now = follow_columns(node, renames, [](const Rename&) { return false; });
          return now ? std::move(*now) : node;
        });
      },
      false);
}

// Points every structured reference in cell formulas at the new column
// names (follow_columns); a reference without a table name belongs to the
// table around its cell.
void rewrite_references(Workbook& wb, const std::vector<Rename>& renames) {
  for (std::size_t si = 0; si < wb.sheets.size(); ++si) {
    const Sheet* sheet = wb.sheet(si);
    if (sheet == nullptr) continue;
    std::vector<std::pair<CellRef, Formula>> changes;
    for (const auto item : sheet->cells.iter()) {
      if (!item.cell.formula) continue;
      const Formula& f = *item.cell.formula;
      // Every table reference is written with brackets; a held tree tells
      // without a text.
      if (const Expr* held = f.held_tree()) {
        bool structured = false;
        held->walk([&](const Expr& n) { structured = structured || n.is(Expr::Kind::Struct); });
        if (!structured) continue;
      } else if (f.text_at(item.pos).find('[') == std::string::npos) {
        continue;
      }
      std::optional<Expr> parsed = f.expr_arc(item.pos);
      if (!parsed) continue;  // a formula that does not parse keeps its text
      bool changed = false;
      const auto around = [&](const Rename& r) { return si == r.sheet && covers(r.range, item.pos); };
      auto follow = [&](Expr node) -> Expr {
        auto now = follow_columns(node, renames, around);
        if (!now) return node;
        changed = true;
        return std::move(*now);
      };
      Expr out = std::move(*parsed).map(follow);
      if (!changed) continue;
      Formula next = Formula::from_expr(std::move(out));
      next.array = f.array;
      next.keep_mode(f);
      changes.emplace_back(item.pos, std::move(next));
    }
    if (changes.empty()) continue;
    Sheet* w = wb.sheet_mut(si);
    for (auto& [pos, formula] : changes)
      if (Cell* c = w->cells.get_mut(pos.row, pos.col)) c->formula = FormulaRef::make(std::move(formula));
  }
}

// Slicers name their table's column: a renamed column keeps them.
void follow_in_slicers(Workbook& wb, const std::vector<Rename>& renames) {
  for (const Rename& r : renames) {
    const auto names = [&](const quarn_model::features::Slicer& s) {
      return uni::eq_ignore_ascii_case(s.table, r.table) && uni::eq_ignore_ascii_case(s.column, r.old_name);
    };
    const Sheet* sheet = wb.sheet(r.sheet);
    if (sheet == nullptr || std::ranges::none_of(sheet->slicers, names)) continue;
    for (auto& s : wb.sheet_mut(r.sheet)->slicers)
      if (names(s)) s.column = r.new_name;
  }
}

}  // namespace

void sync_headers(tx::Ctx& ctx) {
  Workbook& wb = ctx.workbook;
  const std::vector<Pos> cells = cells_to_examine(ctx);
  if (cells.empty()) return;

  std::map<std::pair<std::size_t, std::size_t>, NameMaps> maps;
  std::vector<Rename> renames;
  for (const Pos& p : cells) {
    const Sheet* sheet = wb.sheet(p.sheet);
    if (sheet == nullptr) continue;
    // Only column names change below, so the table found first still heads
    // the cell.
    const std::size_t ti = p.table;
    const Table& table = sheet->tables[ti];
    const std::size_t pos = p.col - first_col(table.range);
    if (pos >= table.columns.size()) continue;

    const std::string text = header_text(wb, *sheet, p.row, p.col);
    const Cell* stored = sheet->cell(p.row, p.col);
    const bool plain = sheet->value(p.row, p.col).is_text() && stored != nullptr && !stored->formula;
    const std::string old_name = table.columns[pos].name;
    if (plain && text == old_name) continue;

    auto [entry, fresh] = maps.try_emplace({p.sheet, ti});
    NameMaps& m = entry->second;
    if (fresh) m = fresh_maps(table);
    // The column gives up its own name before choosing again.
    if (auto own = m.taken.find(uni::lower(old_name)); own != m.taken.end() && own->second == pos) m.taken.erase(own);

    const std::string base = uni::trim(text).empty() ? fmt::format("Column{}", pos + 1) : text;
    const std::string result = unique_name(m, base, pos);
    const bool rewrite_cell = !(plain && text == result);
    if (!uni::eq_ignore_ascii_case(old_name, result))
      renames.push_back({table.name, old_name, p.sheet, table.range, result});

    // `table` and `sheet` may point into the shared sheet that sheet_mut
    // replaces; nothing below reads them.
    Sheet* w = wb.sheet_mut(p.sheet);
    if (result != old_name) w->tables[ti].columns[pos].name = result;
    if (rewrite_cell) w->set_cell(p.row, p.col, Cell(Value::text(result), w->style_id(p.row, p.col)));
  }

  if (renames.empty()) return;
  rewrite_references(wb, renames);
  rewrite_names(wb, renames);
  follow_in_slicers(wb, renames);
  // Anything reading the table by column name may now see other cells.
  ctx.full_recalc = true;
}

}  // namespace quarn_engine::tables
