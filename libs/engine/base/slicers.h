#pragma once
// How a slicer meets its table: the distinct texts its buttons offer, and
// its selection written as the Values criterion of its column into the
// sheet's AutoFilter when that covers the table, else into the table's own
// filter; either way it filters its own table's rows. A slicer names its
// table and column; when either is gone it offers nothing and filters
// nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::sheet {
class Sheet;
}
namespace quarn_model::features {
struct Slicer;
struct Table;
}  // namespace quarn_model::features

namespace quarn_engine::slicers {

using quarn_model::features::Slicer;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// The sheet's first table of that name, ASCII case ignored.
const quarn_model::features::Table* sheet_table(const Sheet& sheet, std::string_view name);
// The sheet column the slicer filters; none when its table (on this sheet)
// or its column is missing.
std::optional<std::uint32_t> slicer_column(const Sheet& sheet, const Slicer& slicer);

// The distinct non-empty texts the data cells of the column show, in row
// order, the first spelling of texts equal but for ASCII case kept; empty
// when the table or the column is not on that sheet.
std::vector<std::string> column_values(const Workbook& workbook, std::size_t sheet, std::string_view table,
                                       std::string_view column);

// Writes the selection of slicer `id` into the sheet's AutoFilter (made
// over the table when the sheet has none) when that covers the table, else
// into the table's own filter, and filters again; nothing when the slicer,
// its table or its column is missing.
void reapply_slicer(Workbook& workbook, std::size_t sheet, std::uint32_t id);

// Removes every slicer `id` of the sheet and the criterion of its column,
// then filters again; the AutoFilter itself stays. False when the sheet
// had no such slicer.
bool remove_slicer(Workbook& workbook, std::size_t sheet, std::uint32_t id);

}  // namespace quarn_engine::slicers
