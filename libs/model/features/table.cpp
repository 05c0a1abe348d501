/*
 * Supplies the lookups a table needs beyond its plain data, and its JSON form. A totals function
 * maps to a name, a package spelling and a SUBTOTAL number; a table resolves column names to
 * offsets and works out its data rows. The JSON side is layered: the table's field list includes
 * its columns, whose own list includes the XML mapping.
 */
#include "model/features/table.h"

#include <tuple>

#include "core/core_json.h"
#include "core/unicode.h"
#include "model/record_text.h"

namespace quarn_model::features {

std::string_view name(TotalsFn f) { return record_text::name_of(f, kTotalsFnNames); }

std::string_view package_name(TotalsFn f) {
  // Indexed by the enum's value, so the entries must stay in the order of TotalsFn; a value past
  // the end yields an empty view instead of a read outside the array.
  static constexpr std::array<std::string_view, 10> kNames = {
      "", "average", "count", "countNums", "max", "min", "sum", "stdDev", "var", "custom"};
  const auto i = static_cast<std::size_t>(f);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

// The numbers do not follow the enum: Count takes 103 (COUNTA, non-empty cells), while CountNums
// takes 102 (COUNT, numbers only).
std::optional<std::uint32_t> subtotal_number(TotalsFn f) {
  switch (f) {
    case TotalsFn::Average: return 101;
    case TotalsFn::Count: return 103;
    case TotalsFn::CountNums: return 102;
    case TotalsFn::Max: return 104;
    case TotalsFn::Min: return 105;
    case TotalsFn::Sum: return 109;
    case TotalsFn::StdDev: return 107;
    case TotalsFn::Var: return 110;
    case TotalsFn::None:
    case TotalsFn::Custom: break;
  }
  return std::nullopt;
}

// Scans from the left, so with duplicate names the leftmost column wins.
std::optional<std::size_t> Table::column_index(std::string_view wanted) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (quarn_core::unicode::eq_ignore_ascii_case(columns[i].name, wanted)) return i;
  return std::nullopt;
}

// Rows 4 to 9 with header and totals give 5 to 8; a lone header row 4 gives first 5 above last 4,
// hence none.
std::optional<quarn_core::RangeRef> Table::data_range() const {
  const std::uint32_t h = header_row ? 1 : 0;
  const std::uint32_t t = totals_row ? 1 : 0;
  // Row numbers are unsigned, so taking a totals row off row 0 would wrap to a huge last row.
  if (range.end.row < t) return std::nullopt;
  // A start row at the very last row number plus a header row would wrap;
  // such a table has no data row.
  if (range.start.row > UINT32_MAX - h) return std::nullopt;
  const std::uint32_t first = range.start.row + h;
  const std::uint32_t last = range.end.row - t;
  if (last < first) return std::nullopt;
  // Columns are accepted in either order and returned ascending.
  const std::uint32_t c0 = range.start.col < range.end.col ? range.start.col : range.end.col;
  const std::uint32_t c1 = range.start.col < range.end.col ? range.end.col : range.start.col;
  return quarn_core::RangeRef{{first, c0}, {last, c1}};
}

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {
using quarn_model::features::Table;
using quarn_model::features::TableColumn;
using quarn_model::features::XmlColumnPr;

constexpr auto kXmlFields =
    std::make_tuple(field("map_id", &XmlColumnPr::map_id), field("xpath", &XmlColumnPr::xpath),
                    field("data_type", &XmlColumnPr::data_type), field("denormalized", &XmlColumnPr::denormalized));
constexpr auto kColumnFields = std::make_tuple(
    field("name", &TableColumn::name), field("totals", &TableColumn::totals),
    field("totals_label", &TableColumn::totals_label), field("formula", &TableColumn::formula),
    field("unique_name", &TableColumn::unique_name).defaulted(), field("xml", &TableColumn::xml).defaulted());
// preserved has no entry here, so neither reading nor writing touches it.
constexpr auto kTableFields = std::make_tuple(
    field("id", &Table::id), field("name", &Table::name), field("range", &Table::range),
    field("header_row", &Table::header_row), field("totals_row", &Table::totals_row),
    field("columns", &Table::columns), field("style", &Table::style), field("banded_rows", &Table::banded_rows),
    field("banded_cols", &Table::banded_cols), field("first_col", &Table::first_col),
    field("last_col", &Table::last_col), field("filter_button", &Table::filter_button),
    field("filter", &Table::filter).defaulted(), field("table_type", &Table::table_type).defaulted(),
    field("connection_id", &Table::connection_id).defaulted());
}  // namespace

Result<XmlColumnPr> Codec<XmlColumnPr>::read(Reader& r) { return read_record<XmlColumnPr>(r, "XmlColumnPr", kXmlFields); }
void Codec<XmlColumnPr>::write(Writer& w, const XmlColumnPr& x) { write_record(w, x, kXmlFields); }
Result<TableColumn> Codec<TableColumn>::read(Reader& r) {
  return read_record<TableColumn>(r, "TableColumn", kColumnFields);
}
void Codec<TableColumn>::write(Writer& w, const TableColumn& c) { write_record(w, c, kColumnFields); }
Result<Table> Codec<Table>::read(Reader& r) { return read_record<Table>(r, "Table", kTableFields); }
void Codec<Table>::write(Writer& w, const Table& t) { write_record(w, t, kTableFields); }

}  // namespace quarn_core::json

// The header declares these extern, so other units link against the copies made here.
template class std::vector<quarn_model::features::TableColumn>;
template class std::vector<quarn_model::features::Table>;
