#pragma once
// A table's name across the workbook: whether a name is taken, the free
// name a copied table gets, and every formula following a renamed table.
// (What a new or renamed table may be called is the table commands' rule,
// cmd/insert/table.h.)

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::table_names {

// A table or a defined name of the workbook is called `name` (ASCII case
// ignored).
bool name_in_use(const quarn_model::workbook::Workbook& wb, std::string_view name);
// `base` followed by the first number from 2 that makes a name no table or
// defined name of the workbook holds, nor one of `taken` (ASCII case
// ignored), cut to stay a valid table name's length.
std::string free_table_name(const quarn_model::workbook::Workbook& wb, std::string_view base,
                            std::span<const std::string> taken = {});
// Every cell formula naming a table by an old name of `renames` names it by
// the new one: its structured references, and a bare name where no defined
// name of that spelling is seen from the formula's sheet. With `only_sheet`
// just the formulas of that sheet.
void rename_tables_in_formulas(quarn_model::workbook::Workbook& wb,
                               std::span<const std::pair<std::string, std::string>> renames,
                               std::optional<std::size_t> only_sheet = std::nullopt);

}  // namespace quarn_engine::table_names
