#pragma once
// The computed report of a PivotTable: row lines and column specifications
// laid out in the compact, outline or tabular form, the grid of report
// cells with their roles, and the cell formats the report is written with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "pivot/items.h"
#include "pivot/source.h"
#include "model/features/pivot.h"
#include "model/style/style.h"

namespace quarn_pivot {

using quarn_model::PivotTable;

enum class CellRole : std::uint8_t {
  Plain,
  Caption,
  RowLabel,
  ColumnLabel,
  ValueCell,
  SubtotalCell,
  GrandTotalCell,
  FilterCell,
  MessageCell,
};

// One byte per grid row; item rows carry their bold flag as 0 or 1.
enum class RowKind : std::uint8_t {
  ItemRow = 0,
  BoldItemRow = 1,
  FilterRow = 2,
  BlankRow = 3,
  HeaderRow = 4,
  SubtotalRow = 6,
  GrandTotalRow = 7,
  MessageRow = 8,
};

struct OutCell {
  std::optional<std::string> number_format;
  Value value;
  CellRole role = CellRole::Plain;
  std::uint8_t indent = 0;
};

inline constexpr std::string_view kReportTooLarge = "The PivotTable report is too large.";
inline constexpr std::string_view kWillNotFit = "The PivotTable report will not fit on the sheet.";
inline constexpr std::uint64_t kMaxGridCells = 2'000'000;
inline constexpr std::uint32_t kMaxDataColumns = 16'384;

struct Grid {
  std::vector<std::vector<OutCell>> rows;
  std::vector<RowKind> row_kinds;
  std::size_t width = 0;

  Answer<std::size_t> push_row(RowKind kind);
  void set(std::size_t row, std::size_t col, Value value, CellRole role, std::uint8_t indent = 0,
           std::optional<std::string> number_format = std::nullopt);
};

struct Output {
  std::vector<std::vector<OutCell>> cells;
  std::vector<RowKind> row_kinds;
  std::vector<std::uint32_t> category_rows;
  std::vector<std::pair<std::uint32_t, std::string>> series;
  bool has_row_area = false;
  std::uint32_t last_label_col = 0;
  std::uint32_t filter_rows = 0;
  std::uint32_t width = 0;
  // The row and column lines, for pivot parts; unrecorded for the layouts
  // `record_lines` leaves out.
  quarn_model::PivotReportLines lines;
};

struct LabelCell {
  Value value;
  std::optional<std::string> number_format;
  std::size_t column = 0;
  std::uint8_t indent = 0;
};

struct Line {
  std::optional<std::size_t> value;
  Key key;
  std::vector<LabelCell> labels;
  bool leaf = false;
  bool has_values = false;
  std::uint8_t kind = 0;  // 0 item, 1 bold item, 2 subtotal, 3 grand total
};

struct ColSpec {
  Key key;
  std::uint8_t kind = 0;  // 0 leaf, 1 subtotal, 2 grand total
};

struct DataColumn {
  std::size_t spec = 0;
  std::optional<std::size_t> value;
};

// The row walk of the layout.
struct Ctx {
  std::optional<std::size_t> values_position;
  const PivotTable* pivot = nullptr;
  std::vector<PivotField> row_fields;
  const std::vector<FieldItems>* row_items = nullptr;
  std::vector<std::string> row_formats;
  std::vector<std::string> value_captions;

  LabelCell label_cell(std::size_t level, std::uint32_t item) const;
  void flatten(const std::vector<Node>& nodes, std::size_t depth, std::optional<std::size_t> value, Key& path,
               std::vector<Line>& lines) const;
  void flatten_values(const std::vector<Node>& nodes, std::size_t depth, Key& path, std::vector<Line>& lines) const;
  void value_subtotals(std::size_t column, std::uint8_t indent, const std::string& item_label, const Key& key,
                       std::vector<Line>& lines) const;
  void flatten_tabular(const std::vector<Node>& nodes, std::size_t depth, std::optional<std::size_t> value, Key& path,
                       const std::vector<LabelCell>& inherited, std::vector<Line>& lines) const;
  void flatten_tabular_values(const std::vector<Node>& nodes, std::size_t depth, Key& path,
                              const std::vector<LabelCell>& inherited, std::vector<Line>& lines) const;

 private:
  bool is_leaf(const Node& node, std::size_t depth) const;
  std::string item_text(std::size_t level, std::uint32_t item) const;
};

void flatten_cols(const std::vector<Node>& nodes, std::size_t depth, const std::vector<PivotField>& fields,
                  const std::vector<FieldItems>& items, bool subtotals, Key& path, std::vector<ColSpec>& specs);
// (keys + grand total column) × value fields beyond the sheet's columns.
bool data_cols_exceed_sheet(std::uint64_t keys, bool grand_total, std::uint64_t value_fields);

// The four colours of a pivot style name.
struct PivotLook {
  quarn_model::style::Color header_fill;
  quarn_model::style::Color header_font;
  quarn_model::style::Color rule;
  quarn_model::style::Color filter_fill;
};
PivotLook look(std::string_view style_name);
quarn_model::style::Style cell_style(const PivotLook& look, RowKind kind, const OutCell& cell, bool flag);

}  // namespace quarn_pivot
