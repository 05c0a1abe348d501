#pragma once
// The computed report of a PivotTable: row lines and column specifications
// laid out in the compact, outline or tabular form, the grid of report
// cells with their roles, and the cell formats the report is written with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  Value value;
  std::uint32_t format = 0;  // 0 for none, else the report's formats[format - 1]
  CellRole role = CellRole::Plain;
  std::uint8_t indent = 0;
};

inline constexpr std::string_view kReportTooLarge = "The PivotTable report is too large.";
inline constexpr std::string_view kWillNotFit = "The PivotTable report will not fit on the sheet.";
inline constexpr std::uint64_t kMaxGridCells = 2'000'000;
inline constexpr std::uint32_t kMaxDataColumns = 16'384;

// The report cells, row after row in one list, each row as wide as the
// report.
class CellRows {
 public:
  CellRows() = default;
  explicit CellRows(std::size_t width) : width_(width) {}
  std::size_t size() const { return width_ == 0 ? 0 : cells_.size() / width_; }
  bool empty() const { return cells_.empty(); }
  std::size_t width() const { return width_; }
  std::span<const OutCell> operator[](std::size_t row) const { return {cells_.data() + row * width_, width_}; }
  std::span<OutCell> row(std::size_t row) { return {cells_.data() + row * width_, width_}; }
  void push_row() { cells_.resize(cells_.size() + width_); }
  void reserve(std::size_t rows) { cells_.reserve(rows * width_); }

 private:
  std::vector<OutCell> cells_;
  std::size_t width_ = 0;
};

struct Grid {
  explicit Grid(std::size_t w) : rows(w), width(w) {}
  CellRows rows;
  std::vector<RowKind> row_kinds;
  std::vector<std::string> formats;  // the number formats cells name
  std::size_t width = 0;

  Answer<std::size_t> push_row(RowKind kind);
  // The number of a cell format: 0 for none.
  std::uint32_t format(const std::optional<std::string>& code);
  void set(std::size_t row, std::size_t col, Value value, CellRole role, std::uint8_t indent = 0,
           std::uint32_t format = 0);
};

struct Output {
  CellRows cells;
  std::vector<RowKind> row_kinds;
  std::vector<std::string> formats;
  std::vector<std::uint32_t> category_rows;
  std::vector<std::pair<std::uint32_t, std::string>> series;
  bool has_row_area = false;
  std::uint32_t last_label_col = 0;
  std::uint32_t filter_rows = 0;
  std::uint32_t width = 0;
  // The row and column lines, for pivot parts; unrecorded for the layouts
  // `record_lines` leaves out.
  quarn_model::PivotReportLines lines;

  // A cell's number format, if it has one.
  std::optional<std::string_view> number_format(const OutCell& cell) const {
    if (cell.format == 0 || cell.format > formats.size()) return std::nullopt;
    return formats[cell.format - 1];
  }
};

struct LabelCell {
  Value value;
  std::uint32_t column = 0;
  std::int16_t format_level = -1;  // a plain number's: the row field whose format it takes
  std::uint8_t indent = 0;
};

struct Line {
  std::uint32_t row = 0;         // its row key's prefix in the row trie (0: the empty key)
  std::uint32_t labels_end = 0;  // its labels end here in Lines::labels, the line before's end begins them
  std::optional<std::uint32_t> value;
  bool leaf = false;
  bool has_values = false;
  std::uint8_t kind = 0;  // 0 item, 1 bold item, 2 subtotal, 3 grand total
};

// The report's row lines in order and their labels in one list.
struct Lines {
  std::vector<Line> lines;
  std::vector<LabelCell> labels;

  void add(std::uint32_t row, std::span<const LabelCell> cells, std::optional<std::uint32_t> value, bool leaf,
           bool has_values, std::uint8_t kind);
  std::span<const LabelCell> labels_of(std::size_t line) const {
    const std::uint32_t begin = line == 0 ? 0 : lines[line - 1].labels_end;
    return {labels.data() + begin, labels.data() + lines[line].labels_end};
  }
};

struct ColSpec {
  Key key;
  std::uint32_t id = 0;  // the key's prefix in the column trie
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
  const Tree* tree = nullptr;
  std::vector<std::string> value_captions;

  LabelCell label_cell(std::size_t level, std::uint32_t item) const;
  void flatten(std::span<const Node> nodes, std::size_t depth, std::optional<std::uint32_t> value, std::uint32_t at,
               Lines& lines) const;
  void flatten_values(std::span<const Node> nodes, std::size_t depth, std::uint32_t at, Lines& lines) const;
  void value_subtotals(std::uint32_t column, std::uint8_t indent, std::string_view item_label, std::uint32_t at,
                       Lines& lines) const;
  // `chain` ends with the labels the first node's line takes before its own
  // (from `base` on).
  void flatten_tabular(std::span<const Node> nodes, std::size_t depth, std::optional<std::uint32_t> value,
                       std::uint32_t at, std::vector<LabelCell>& chain, std::size_t base, Lines& lines) const;
  void flatten_tabular_values(std::span<const Node> nodes, std::size_t depth, std::uint32_t at,
                              std::vector<LabelCell>& chain, std::size_t base, Lines& lines) const;

 private:
  bool is_leaf(const Node& node, std::size_t depth) const;
  std::string_view item_text(std::size_t level, std::uint32_t item) const;
};

void flatten_cols(std::span<const Node> nodes, const Tree& tree, std::size_t depth,
                  const std::vector<PivotField>& fields, const std::vector<FieldItems>& items, bool subtotals,
                  Key& path, std::vector<ColSpec>& specs);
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
quarn_model::style::Style cell_style(const PivotLook& look, RowKind kind, const OutCell& cell, bool flag,
                                     std::optional<std::string_view> number_format = std::nullopt);

}  // namespace quarn_pivot
