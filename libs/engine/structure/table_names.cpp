#include "engine/structure/table_names.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "engine/structure/rewrite.h"
#include "formula/ast.h"
#include "model/workbook.h"

namespace quarn_engine::table_names {

namespace {

namespace uni = quarn_core::unicode;
using quarn_formula::Expr;
using quarn_formula::StructRef;
using quarn_model::workbook::Workbook;

}  // namespace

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
  structure::rewrite_cell_formulas(
      wb,
      [&](Expr tree, std::string_view own) {
        const auto si = wb.sheet_index(own);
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
      },
      only_sheet);
}

}  // namespace quarn_engine::table_names
