#pragma once
// A table's name across the workbook: whether a name is taken, the free
// name a copied table gets, every formula following a renamed table, the
// structured references of a table that lost columns, and the references
// of a table converted to a range.
// (What a new or renamed table may be called is the table commands' rule,
// cmd/insert/table.h.)

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "model/shared_list.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::features {
struct Table;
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
// Every formula naming a table by an old name of `renames` names it by the
// new one: its structured references, and a bare name where no defined
// name of that spelling is seen from the formula's sheet; cell formulas,
// defined names, rule formulas, chart series and pivot-table sources. With
// `only_sheet` just the cell formulas of that sheet.
void rename_tables_in_formulas(quarn_model::workbook::Workbook& wb,
                               std::span<const std::pair<std::string, std::string>> renames,
                               std::optional<std::size_t> only_sheet = std::nullopt);

// Every formula reading the table `table` of sheet `sheet` reads the cells
// it meant there instead, so the table can go with its formulas' values
// unchanged: its structured references (a column's row at the cell's own
// row for "@") and its bare name (the data rows) become references to
// those cells, absolute but for such a row; one naming nothing gives the
// error it evaluated to. Cell formulas (the table's own, its totals row's
// included), defined names, rule formulas and chart series; a pivot table
// on the table reads the table's header and data rows. Called while the
// table is still in the workbook.
void table_refs_to_ranges(quarn_model::workbook::Workbook& wb, std::size_t sheet, std::string_view table);

// After columns of sheet `sheet` went (`before`: its tables before the
// edit): a structured reference to columns a table lost names the columns
// of its span that remain, as a range reference shrinks (T[[a]:[c]]
// without a: T[[b]:[c]]), and gives #REF! when none remain; cell formulas
// and defined names. A table gone whole is left to the evaluation.
void follow_lost_columns(quarn_model::workbook::Workbook& wb, std::size_t sheet,
                         const quarn_model::SharedList<quarn_model::features::Table>& before);

}  // namespace quarn_engine::table_names
