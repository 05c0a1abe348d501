#include "engine/structure/table_names.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "calc/eval/resolve.h"
#include "core/unicode.h"
#include "engine/structure/rewrite.h"
#include "formula/ast.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::table_names {

namespace {

namespace uni = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_formula::Expr;
using quarn_formula::StructRef;
using quarn_model::workbook::Workbook;

// A reference to the cells of `area` on sheet `on`, as a formula on sheet
// `own` writes it: absolute, the row relative where `this_row`.
Expr cells_ref(const Workbook& wb, std::size_t on, std::string_view own, const RangeRef& area, bool this_row) {
  const std::string& name = wb.sheet(on)->name;
  quarn_formula::Reference ref;
  if (own.empty() || !quarn_model::workbook::same_name(own, name)) ref.sheet = quarn_formula::SheetSel::one(name);
  const quarn_formula::RefAnchor a{area.start.row, area.start.col, !this_row, true};
  const quarn_formula::RefAnchor b{area.end.row, area.end.col, !this_row, true};
  ref.kind = area.start == area.end ? quarn_formula::RefKind::cell(a) : quarn_formula::RefKind::area(a, b);
  return Expr::ref(std::move(ref));
}

// The rewrite that turns the references to one table into references to
// its cells.
class ToRanges {
 public:
  ToRanges(const Workbook& wb, std::size_t sheet, std::string_view table) : wb_(wb), sheet_(sheet), table_(table) {
    const auto& tables = wb.sheet(sheet)->tables;
    for (const auto& t : tables)
      if (uni::eq_ignore_ascii_case(t.name, table)) range_ = t.range;
  }

  // Whether the tree names the table, as a formula at `at` on `own` (none:
  // no cell, where a reference without a table name names none, unless
  // `anywhere`: one that names the table wherever it stands).
  bool names(const Expr& tree, std::optional<std::size_t> own, std::optional<CellRef> at,
             bool anywhere = false) const {
    bool found = false;
    tree.walk([&](const Expr& n) { found = found || mine(n, own, at, anywhere); });
    return found;
  }

  // The tree with the table's references turned into cell references; a
  // bare name stands for the data rows, or with `whole` for the header and
  // data rows (a pivot table's source).
  Expr operator()(Expr tree, std::optional<std::size_t> own, std::optional<CellRef> at, bool whole = false) const {
    // A pivot table's source names its sheet always.
    const std::string_view own_name = own && !whole ? std::string_view(wb_.sheet(*own)->name) : std::string_view();
    return std::move(tree).map([&](Expr n) -> Expr {
      if (!mine(n, own, at)) return n;
      if (n.is(Expr::Kind::Name)) {
        RangeRef area = range_;
        const auto t = wb_.table(table_);
        const auto& record = std::as_const(wb_.sheet(sheet_)->tables)[t->second];
        if (!whole) {
          if (const auto body = record.data_range()) area = *body;
          else return Expr::error(quarn_core::CellError::Ref);
        } else if (record.totals_row && area.end.row > area.start.row) {
          --area.end.row;
        }
        return cells_ref(wb_, sheet_, own_name, area, false);
      }
      const StructRef& ref = n.struct_ref();
      const CellRef cell = at.value_or(CellRef{0, 0});
      const auto area = quarn_calc::eval::resolve::structured(wb_, own.value_or(sheet_), cell.row, cell.col, ref);
      if (!area) return Expr::error(area.error());
      return cells_ref(wb_, sheet_, own_name, area->range, ref.has_item(quarn_formula::StructItem::ThisRow));
    });
  }

 private:
  bool mine(const Expr& n, std::optional<std::size_t> own, std::optional<CellRef> at, bool anywhere = false) const {
    if (n.is(Expr::Kind::Name)) return uni::eq_ignore_ascii_case(n.name(), table_) && !(own && wb_.name(table_, *own));
    if (!n.is(Expr::Kind::Struct)) return false;
    const StructRef& ref = n.struct_ref();
    if (!ref.table.empty()) return uni::eq_ignore_ascii_case(ref.table, table_);
    return own == sheet_ && (anywhere || (at && range_.contains(*at)));
  }

  const Workbook& wb_;
  std::size_t sheet_;
  std::string table_;
  RangeRef range_{};
};

// The cell formulas of every sheet that `names` tells of, each through
// `map` at its own cell as a formula of its own. A placed record's tree is
// built at a cell only when `names` tells of its held tree read from no
// cell (where its references point does not tell).
using CellTreeTest = quarn_formula::ast::FnRef<bool(const Expr&, std::size_t sheet, std::optional<CellRef> at)>;
using CellTreeMap = quarn_formula::ast::FnRef<Expr(Expr, std::size_t sheet, CellRef at)>;
void map_cell_trees(Workbook& wb, CellTreeTest names, CellTreeMap map) {
  std::vector<std::pair<CellRef, quarn_model::FormulaRef>> changes;
  for (std::size_t si = 0; si < wb.sheet_count(); ++si) {
    changes.clear();
    wb.sheet(si)->cells.each_code_cell(0, UINT32_MAX, 0, UINT32_MAX, [&](CellRef pos, const quarn_model::Cell& c) {
      if (!c.formula) return;
      const quarn_model::Formula& f = *c.formula;
      if (const Expr* held = f.held_tree(); held != nullptr && !names(*held, si, std::nullopt)) return;
      std::optional<Expr> tree = f.expr_arc(pos);
      if (!tree || !names(*tree, si, pos)) return;
      quarn_model::Formula now = quarn_model::Formula::from_expr(map(std::move(*tree), si, pos));
      now.array = f.array;
      now.keep_mode(f);
      changes.emplace_back(pos, quarn_model::FormulaRef::make(std::move(now)));
    });
    if (changes.empty()) continue;
    quarn_model::CellWriteCursor writer(wb.sheet_mut(si)->cells);
    for (auto& [pos, formula] : changes)
      if (writer.get(pos.row, pos.col) != nullptr) writer.writable()->formula = std::move(formula);
  }
}

// The columns one table lost: its columns before the edit, each marked
// when it went, and its range after it.
struct LostColumns {
  std::string table;
  std::vector<std::string> columns;
  std::vector<bool> lost;
  RangeRef now;

  std::optional<std::size_t> index(const std::optional<std::string>& name) const {
    if (!name) return std::nullopt;
    for (std::size_t k = 0; k < columns.size(); ++k)
      if (uni::eq_ignore_ascii_case(columns[k], *name)) return k;
    return std::nullopt;
  }

  // The reference through the loss; none when it names no lost column.
  std::optional<Expr> follow(const StructRef& ref) const {
    const auto i = index(ref.first_col);
    const auto j = ref.last_col ? index(ref.last_col) : i;
    if (!i || !j || (!lost[*i] && !lost[*j])) return std::nullopt;
    std::vector<std::size_t> kept;
    for (std::size_t k = std::min(*i, *j); k <= std::max(*i, *j); ++k)
      if (!lost[k]) kept.push_back(k);
    if (kept.empty()) return Expr::error(quarn_core::CellError::Ref);
    StructRef shrunk = ref;
    shrunk.first_col = columns[kept.front()];
    shrunk.last_col = kept.size() > 1 ? std::optional<std::string>(columns[kept.back()]) : std::nullopt;
    return Expr::structured(std::move(shrunk));
  }
};

}  // namespace

void follow_lost_columns(Workbook& wb, std::size_t sheet,
                         const quarn_model::SharedList<quarn_model::features::Table>& before) {
  std::vector<LostColumns> lost;
  const auto& after = std::as_const(wb.sheet(sheet)->tables);
  for (const auto& was : before) {
    const auto now =
        std::ranges::find_if(after, [&](const auto& t) { return uni::eq_ignore_ascii_case(t.name, was.name); });
    if (now == after.end()) continue;
    LostColumns l{was.name, {}, {}, now->range};
    for (const auto& c : was.columns) {
      l.columns.push_back(c.name);
      l.lost.push_back(!now->column_index(c.name));
    }
    if (std::ranges::find(l.lost, true) != l.lost.end()) lost.push_back(std::move(l));
  }
  if (lost.empty()) return;
  // The loss a reference of sheet `si` at `at` reads through.
  const auto loss_of = [&](const StructRef& ref, std::optional<std::size_t> si,
                           std::optional<CellRef> at) -> const LostColumns* {
    for (const LostColumns& l : lost) {
      const bool reads = ref.table.empty() ? si == sheet && (!at || l.now.contains(*at))
                                           : uni::eq_ignore_ascii_case(ref.table, l.table);
      if (reads) return &l;
    }
    return nullptr;
  };
  const auto follow = [&](Expr tree, std::optional<std::size_t> si, std::optional<CellRef> at) {
    return std::move(tree).map([&](Expr n) -> Expr {
      if (!n.is(Expr::Kind::Struct)) return n;
      const LostColumns* l = loss_of(n.struct_ref(), si, at);
      auto now = l ? l->follow(n.struct_ref()) : std::nullopt;
      return now ? std::move(*now) : n;
    });
  };
  map_cell_trees(
      wb,
      [&](const Expr& tree, std::size_t si, std::optional<CellRef> at) {
        bool found = false;
        tree.walk([&](const Expr& n) {
          if (found || !n.is(Expr::Kind::Struct)) return;
          const LostColumns* l = loss_of(n.struct_ref(), si, at);
          found = l != nullptr && (!at || l->follow(n.struct_ref()));
        });
        return found;
      },
      [&](Expr tree, std::size_t si, CellRef at) { return follow(std::move(tree), si, at); });
  structure::rewrite_names(wb, [&](Expr tree, std::string_view) { return follow(std::move(tree), std::nullopt, {}); },
                           false);
}

bool name_in_use(const Workbook& wb, std::string_view name) {
  if (wb.table(name)) return true;
  return std::ranges::any_of(wb.names, [&](const auto& n) { return uni::eq_ignore_ascii_case(n.name, name); });
}

std::string free_table_name(const Workbook& wb, std::string_view base, std::span<const std::string> taken) {
  for (std::uint64_t n = 2;; ++n) {
    const std::string suffix = fmt::format("{}", n);
    std::string cut(base);
    // Names count characters; a cut never splits one.
    std::size_t i = 0, chars = 0;
    while (i < cut.size() && chars + suffix.size() < 255) {
      (void)uni::decode(cut, i);
      ++chars;
    }
    cut.resize(i);
    std::string name = cut + suffix;
    if (!name_in_use(wb, name) &&
        std::ranges::none_of(taken, [&](const std::string& t) { return uni::eq_ignore_ascii_case(t, name); }))
      return name;
  }
}

void rename_tables_in_formulas(Workbook& wb, std::span<const std::pair<std::string, std::string>> renames,
                               std::optional<std::size_t> only_sheet) {
  if (renames.empty()) return;
  // Per sheet, the old names a defined name of the same spelling hides.
  std::vector<std::vector<bool>> defined(wb.sheets.size(), std::vector<bool>(renames.size()));
  for (std::size_t si = 0; si < wb.sheets.size(); ++si)
    for (std::size_t k = 0; k < renames.size(); ++k) defined[si][k] = wb.name(renames[k].first, si) != nullptr;
  const auto renamed = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < renames.size(); ++k)
      if (uni::eq_ignore_ascii_case(name, renames[k].first)) return k;
    return std::nullopt;
  };
  // A name's formula is read from no sheet of its own: a bare name there
  // is the table's, as no defined name may share a table's name.
  const auto rename = [&](Expr tree, std::string_view own) {
    const auto si = own.empty() ? std::nullopt : wb.sheet_index(own);
    return std::move(tree).map([&](Expr node) -> Expr {
      if (node.is(Expr::Kind::Struct)) {
        StructRef ref = node.struct_ref();
        const auto k = ref.table.empty() ? std::nullopt : renamed(ref.table);
        if (!k) return node;
        ref.table = renames[*k].second;
        return Expr::structured(std::move(ref));
      }
      if (node.is(Expr::Kind::Name))
        if (const auto k = renamed(node.name()); k && !(si && *si < defined.size() && defined[*si][*k]))
          return Expr::name(renames[*k].second);
      return node;
    });
  };
  structure::rewrite_cell_formulas(wb, rename, only_sheet);
  if (only_sheet) return;
  // Defined names, rule formulas, chart series and pivot-table sources
  // name tables too.
  structure::rewrite_names(wb, rename, false);
  structure::rewrite_cell_links(wb, rename);
  structure::rewrite_rules_and_sources(wb, rename);
}

void table_refs_to_ranges(Workbook& wb, std::size_t sheet, std::string_view table) {
  if (!wb.table(table)) return;
  const ToRanges to(wb, sheet, table);
  map_cell_trees(
      wb, [&](const Expr& tree, std::size_t si, std::optional<CellRef> at) { return to.names(tree, si, at, !at); },
      [&](Expr tree, std::size_t si, CellRef at) { return to(std::move(tree), si, at); });
  const auto own_index = [&](std::string_view own) { return own.empty() ? std::nullopt : wb.sheet_index(own); };
  structure::rewrite_names(wb, [&](Expr tree, std::string_view) { return to(std::move(tree), std::nullopt, {}); },
                           false);
  structure::rewrite_cell_links(wb, [&](Expr tree, std::string_view own) {
    return to(std::move(tree), own_index(own), {});
  });
  structure::rewrite_rules_and_sources(wb, [&](Expr tree, std::string_view own) {
    return to(std::move(tree), own_index(own), {}, true);
  });
}

}  // namespace quarn_engine::table_names
