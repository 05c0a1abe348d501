#pragma once
// The data behind a PivotTable: its source text (a range, a table or a
// defined name) resolved to a sheet rectangle, the header row made into
// unique field names, and the non-empty data rows as plain values. A Source
// is read afresh for every computation and never stored.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "model/features/pivot.h"
#include "model/workbook.h"

namespace quarn_pivot {

using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Workbook;

// What a pivot step answers: a result or a whole sentence for the user.
template <class T>
using Answer = std::expected<T, std::string>;

inline constexpr std::string_view kBadReference = "The reference isn't valid.";
inline constexpr std::string_view kNeedsHeaderRow = "The table needs a header row to be used as a PivotTable source.";
inline constexpr std::string_view kSourceTooLarge = "The source range is too large for a PivotTable.";
inline constexpr std::string_view kBadFieldName =
    "The PivotTable field name is not valid. To create a PivotTable, you must use data that is organized as a list "
    "with labeled columns.";
inline constexpr std::uint64_t kMaxSourceCells = 10'000'000;

// The data rows of a source, row after row in blocks of a fixed number of
// rows: reading a large range allocates once per block rather than once per
// row, and blocks stay small enough for the allocator to reuse their room.
// A Records is filled value by value or block by block, not both.
class Records {
 public:
  Records() = default;
  explicit Records(std::size_t width) : width_(width) {
    const std::size_t rows = std::max<std::size_t>(kBlockValues / std::max<std::size_t>(width, 1), 1);
    shift_ = std::countr_zero(std::bit_floor(rows));
  }
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  std::span<const Value> operator[](std::size_t row) const {
    if (!partial_) {
      const std::size_t in_block = row & ((std::size_t{1} << shift_) - 1);
      return {blocks_[row >> shift_].data() + in_block * width_, width_};
    }
    const auto b = static_cast<std::size_t>(std::ranges::upper_bound(starts_, row) - starts_.begin()) - 1;
    return {blocks_[b].data() + (row - starts_[b]) * width_, width_};
  }
  // A row is written value by value, then kept or dropped.
  void add_value(Value value) {
    const std::size_t room = block_rows() * width_;
    if (blocks_.empty() || blocks_.back().size() == room) blocks_.emplace_back().reserve(room);
    blocks_.back().push_back(std::move(value));
  }
  void keep_row() { ++rows_; }
  void drop_row() { blocks_.back().resize((rows_ - ((blocks_.size() - 1) << shift_)) * width_); }
  // The rows a full block holds.
  std::size_t block_rows() const { return std::size_t{1} << shift_; }
  // Appends a block of whole rows, at most block_rows() of them, after all
  // rows so far (blocks read apart, on several threads, are filed in
  // order). A block short of full followed by another makes finding a row
  // a search.
  void append_block(std::vector<Value> values) {
    const std::size_t rows = width_ == 0 ? 0 : values.size() / width_;
    if (rows == 0) return;
    if (!blocks_.empty() && blocks_.back().size() != block_rows() * width_) partial_ = true;
    starts_.push_back(rows_);
    blocks_.push_back(std::move(values));
    rows_ += rows;
  }

 private:
  static constexpr std::size_t kBlockValues = 1 << 16;
  std::vector<std::vector<Value>> blocks_;
  std::vector<std::size_t> starts_;  // each appended block's first row
  std::size_t width_ = 0;
  int shift_ = 0;
  std::size_t rows_ = 0;
  bool partial_ = false;
};

struct Source {
  std::vector<std::string> names;    // unique, ASCII case ignored
  std::vector<std::string> formats;  // number-format code of the first data cell
  std::vector<bool> numeric;
  std::vector<bool> dates;
  Records records;
  // Read with SourceRows::InSheet: no records are kept, only the sheet rows
  // that are records (ascending), whose values are read from the sheet.
  bool in_sheet = false;
  std::vector<std::uint32_t> rows_in_sheet;
  std::size_t sheet = 0;
  RangeRef range;  // header row included

  // The first column whose name equals `name`, ASCII case ignored.
  std::optional<std::size_t> col(std::string_view name) const;
  // The column's format, "General" past the end.
  std::string_view format(std::size_t column) const;
};

// Source text to (sheet, rectangle); `depth` counts nested defined names
// (callers pass 0).
Answer<std::pair<std::size_t, RangeRef>> resolve_inner(const Workbook& workbook, std::string_view text,
                                                       std::size_t sheet, int depth = 0);
// The text a header cell gives as its field name: what the cell shows, which
// the caller decides (the sheet may show formulas, a format may apply).
using HeaderText = std::function<std::string(const quarn_model::Sheet&, std::uint32_t row, std::uint32_t col)>;
// Whether read_source keeps the data rows; leaves them in the sheet, for a
// computation over a workbook that does not change meanwhile (copying a
// million values costs more than reading them where they are: fresh
// memory, and a shared text's count on a block far away); or keeps only
// what they tell of each field (numeric, dates), for a caller that needs
// no more.
enum class SourceRows : std::uint8_t { Kept, InSheet, Skipped };
Answer<Source> read_source(const Workbook& workbook, std::string_view text, std::size_t sheet,
                          const HeaderText& header_text, SourceRows rows = SourceRows::Kept);
// What the value a source cell shows gives a record: an array its first
// value (made in `scratch`), anything else itself.
inline const Value* record_value(const Value* shown, Value& scratch) {
  if (shown == nullptr || !shown->is_array()) return shown;
  scratch = shown->scalar();
  return &scratch;
}
// "'My Sheet'!$B$2:$B$2": both corners, always absolute.
std::string range_text(std::string_view sheet_name, const RangeRef& range);

using quarn_model::features::field_key;
using quarn_model::features::same_field;
// The first position in `names` equal to `name` (ASCII case ignored).
std::optional<std::size_t> find_name(const std::vector<std::string>& names, std::string_view name);

}  // namespace quarn_pivot
