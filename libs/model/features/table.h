#pragma once
// Tables (list objects): a named rectangle with optional header and totals
// rows, one column record per column, a style with its display options and
// the table's own filter.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "core/json.h"
#include "model/features/filter.h"
#include "model/preserved.h"

namespace quarn_model::features {

// What a column shows in the totals row.
enum class TotalsFn : std::uint8_t { None, Average, Count, CountNums, Max, Min, Sum, StdDev, Var, Custom };
inline constexpr std::array<std::string_view, 10> kTotalsFnNames = {
    "None", "Average", "Count", "CountNums", "Max", "Min", "Sum", "StdDev", "Var", "Custom"};

std::string_view name(TotalsFn f);
// The spelling in workbook packages ("average", "countNums"); empty for None.
std::string_view package_name(TotalsFn f);
// The SUBTOTAL function number of the totals-row formula (101 for Average,
// 109 for Sum); none for None and Custom.
std::optional<std::uint32_t> subtotal_number(TotalsFn f);

// The XML mapping of a column of an XML-bound table.
struct XmlColumnPr {
  std::uint32_t map_id = 0;
  std::string xpath;
  std::string data_type;
  bool denormalized = false;
  friend bool operator==(const XmlColumnPr&, const XmlColumnPr&) = default;
};

struct TableColumn {
  std::string name;
  TotalsFn totals = TotalsFn::None;
  // With None: the totals-row text ("Total"); with Custom: the totals-row
  // formula without "=".
  std::optional<std::string> totals_label;
  // The calculated-column formula without "=".
  std::optional<std::string> formula;
  std::optional<std::string> unique_name;
  std::optional<XmlColumnPr> xml;
  friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

// The style of a table drawn with none: what a package's table without a
// style name means, the name the plain choice goes by.
inline constexpr std::string_view kNoTableStyle = "None";

struct Table {
  std::uint32_t id = 0;
  std::string name;
  quarn_core::RangeRef range;  // header, data and totals rows
  bool header_row = true;
  bool totals_row = false;
  std::vector<TableColumn> columns;  // entry i: column range.start.col + i
  std::string style;                 // empty: the default style; kNoTableStyle: none
  bool banded_rows = true;
  bool banded_cols = false;
  bool first_col = false;
  bool last_col = false;
  bool filter_button = true;
  std::vector<FilterColumn> filter;  // offsets within `range`
  std::optional<std::string> table_type;
  std::optional<std::uint32_t> connection_id;
  // Runtime: what a package's table part held that the model does not (its
  // query table); no JSON form.
  PreservedRef preserved;

  // The first column whose name equals `name` with ASCII letters folded;
  // every other byte must be identical.
  std::optional<std::size_t> column_index(std::string_view name) const;
  // The data rows over the full width of `range`; none without a data row.
  std::optional<quarn_core::RangeRef> data_range() const;

  friend bool operator==(const Table&, const Table&) = default;
};

}  // namespace quarn_model::features

// The containers the model keeps these records in, compiled once in the model
// library (table.cpp) instead of in every unit that copies or destroys them.
extern template class std::vector<quarn_model::features::TableColumn>;
extern template class std::vector<quarn_model::features::Table>;

namespace quarn_model {
using features::Table;
using features::TableColumn;
using features::TotalsFn;
using features::XmlColumnPr;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::TotalsFn> : UnitEnumCodec<quarn_model::features::TotalsFn> {
  static constexpr const auto& kNames = quarn_model::features::kTotalsFnNames;
};
template <>
struct Codec<quarn_model::features::XmlColumnPr> {
  static Result<quarn_model::features::XmlColumnPr> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::XmlColumnPr& x);
};
template <>
struct Codec<quarn_model::features::TableColumn> {
  static Result<quarn_model::features::TableColumn> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::TableColumn& c);
};
template <>
struct Codec<quarn_model::features::Table> {
  static Result<quarn_model::features::Table> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Table& t);
};

}  // namespace quarn_core::json
