#pragma once
// The computed report of a PivotTable: row lines and column specifications
// laid out in the compact, outline or tabular form, the grid of report
// cells with their roles, and the cell formats the report is written with.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// The report cells, row after row, each row as wide as the report, in
// blocks of rows: a report grows without moving its cells, and a reader
// done with the first rows can let their blocks go.
class CellRows {
 public:
  CellRows() = default;
  explicit CellRows(std::size_t width)
      : width_(width), block_rows_(std::max<std::size_t>(kBlockCells / std::max<std::size_t>(width, 1), 1)) {}
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  std::size_t width() const { return width_; }
  std::span<const OutCell> operator[](std::size_t row) const {
    return {blocks_[row / block_rows_].data() + (row % block_rows_) * width_, width_};
  }
  std::span<OutCell> row(std::size_t row) {
    return {blocks_[row / block_rows_].data() + (row % block_rows_) * width_, width_};
  }
  void push_row() {
    if (rows_ % block_rows_ == 0) blocks_.emplace_back().reserve(block_rows_ * width_);
    blocks_.back().resize(blocks_.back().size() + width_);
    ++rows_;
  }
  // Lets go of the cells of the rows before `row` (whole blocks of them);
  // they are not to be read again.
  void release_before(std::size_t row) {
    for (; released_ < blocks_.size() && (released_ + 1) * block_rows_ <= row; ++released_) {
      blocks_[released_] = std::vector<OutCell>();
    }
  }

  // Row after row, each as a span.
  class Iterator {
   public:
    Iterator(const CellRows* rows, std::size_t at) : rows_(rows), at_(at) {}
    std::span<const OutCell> operator*() const { return (*rows_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const CellRows* rows_;
    std::size_t at_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  static constexpr std::size_t kBlockCells = 1 << 16;
  std::vector<std::vector<OutCell>> blocks_;
  std::size_t width_ = 0;
  std::size_t block_rows_ = 1;
  std::size_t rows_ = 0;
  std::size_t released_ = 0;  // blocks let go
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

// A label of a row line: an item of a row field, or a text.
struct LabelCell {
  Value value;  // the text, for no item
  std::uint32_t column = 0;
  std::optional<std::uint32_t> item;  // the item of row field `level` shown
  std::uint16_t level = 0;
  std::uint8_t indent = 0;
};

struct Line {
  std::uint32_t row = 0;  // its row key's prefix in the row trie (0: the empty key)
  std::optional<std::uint32_t> value;
  bool leaf = false;
  bool has_values = false;
  std::uint8_t kind = 0;  // 0 item, 1 bold item, 2 subtotal, 3 grand total
};

// Takes the report's row lines in order, each with its labels, as the
// layout walks the row tree: no list of lines is kept.
using LineSink = std::function<void(const Line& line, std::span<const LabelCell> labels)>;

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
struct RowWalk {
  std::optional<std::size_t> values_position;
  const PivotTable* pivot = nullptr;
  std::vector<PivotField> row_fields;
  const std::vector<FieldItems>* row_items = nullptr;
  const Tree* tree = nullptr;
  std::vector<std::string> value_captions;
  LineSink sink;
  // What the lines read besides the items, fetched from memory for the
  // nodes met a little later (none: nothing fetched).
  const PrefixTrie* trie = nullptr;
  const Accumulators* cells = nullptr;  // by row trie id

  LabelCell label_cell(std::size_t level, std::uint32_t item) const;
  void flatten(std::span<const Node> nodes, std::size_t depth, std::optional<std::uint32_t> value,
               std::uint32_t at) const;
  void flatten_values(std::span<const Node> nodes, std::size_t depth, std::uint32_t at) const;
  void value_subtotals(std::uint32_t column, std::uint8_t indent, std::string_view item_label, std::uint32_t at) const;
  // `chain` ends with the labels the first node's line takes before its own
  // (from `base` on).
  void flatten_tabular(std::span<const Node> nodes, std::size_t depth, std::optional<std::uint32_t> value,
                       std::uint32_t at, std::vector<LabelCell>& chain, std::size_t base) const;
  void flatten_tabular_values(std::span<const Node> nodes, std::size_t depth, std::uint32_t at,
                              std::vector<LabelCell>& chain, std::size_t base) const;
  void emit(std::uint32_t row, std::span<const LabelCell> labels, std::optional<std::uint32_t> value, bool leaf,
            bool has_values, std::uint8_t kind) const {
    sink(Line{row, value, leaf, has_values, kind}, labels);
  }

 private:
  bool is_leaf(const Node& node, std::size_t depth) const;
  std::string_view item_text(std::size_t level, std::uint32_t item) const;
  void look_ahead(std::span<const Node> nodes, std::size_t at, std::size_t level) const;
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
