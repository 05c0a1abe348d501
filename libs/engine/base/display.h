#pragma once
// What text a cell shows: its current value under its effective number
// format. Every part of the engine that shows, copies or exports cell text
// takes it from here, so all front ends agree. Also the tab-separated
// clipboard text of a range and the status-bar statistics of a selection.
//
// Parsed number formats are kept in one process-wide cache, guarded by a
// mutex held only for lookups and insertions, never while a code is parsed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "numfmt/format.h"
#include "numfmt/number_format.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::display {

using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// Statistics of a selection: stored cells with a value in visible rows.
struct Stats {
  std::uint64_t count = 0;    // cells that are not Empty
  std::uint64_t numeric = 0;  // cells holding a Number
  double sum = 0;             // 0 without numbers
  double min = 0;             // 0 without numbers
  double max = 0;             // 0 without numbers
  std::optional<double> average;  // none without numbers

  friend bool operator==(const Stats&, const Stats&) = default;
};

// {"average", "count", "max", "min", "numeric", "sum"}; an absent average
// and any non-finite number are null.
nlohmann::json to_json(const Stats& s);

// A cell value as command results show it: Empty and non-finite numbers are
// null, errors {"error": text}, arrays lists of rows.
nlohmann::json value_json(const Value& value);

// The text shown at a position of a sheet of the workbook.
std::string value_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col);
// value_text, or "=" and the formula text where the sheet shows formulas and
// the formula is not hidden.
std::string cell_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col);
// A value under a number-format code with the workbook's date system; a
// repeat fill becomes one space and the section colour is dropped.
std::string value_text_as(const Workbook& workbook, const Value& value, std::string_view code);
// The same under a format already parsed, for walks that show many values
// under a few formats.
std::string value_text_with(const Workbook& workbook, const Value& value, const quarn_numfmt::NumberFormat& format);
// The whole formatting result: text, colour, fill character and position.
quarn_numfmt::Formatted format(const Workbook& workbook, const Value& value, std::string_view code);
// The text a formatting result shows (what value_text_as gives): the
// repeat fill becomes one space.
using quarn_numfmt::shown_text;
// The effective number-format code of a position (cell, row, column, 0).
const std::string& format_code(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col);

// A code parsed through the cache (exact bytes: case and blanks matter).
quarn_numfmt::NumberFormat parsed(std::string_view code);
inline quarn_numfmt::NumberFormat number_format(std::string_view code) { return parsed(code); }

// Dense ids of (format, value) pairs, for walks over many cells that decide
// once per distinct pair: the text a position shows depends only on its
// value and its format (format_code), so cells alike in both show alike.
// Values compare by content (numbers by their bits).
class ShownKeys {
 public:
  // The pair's id (counting up from 0) and whether it is new; none for an
  // array value, which is not kept.
  std::optional<std::pair<std::uint32_t, bool>> id(std::uint32_t style, const Value& value);
  // The pair numbered `id`.
  std::uint32_t style(std::uint32_t id) const { return keys_[id].style; }
  const Value& value(std::uint32_t id) const { return keys_[id].value; }
  std::size_t size() const { return keys_.size(); }

 private:
  struct Key {
    std::uint32_t style;
    Value value;
  };
  static std::uint64_t hash(std::uint32_t style, const Value& value) noexcept;
  static bool same(std::uint32_t style, const Value& value, const Key& key) noexcept;
  void grow();
  // An open-addressing table over the pairs' hashes: a lookup compares
  // hashes first and touches no node.
  std::vector<Key> keys_;               // by id
  std::vector<std::uint64_t> hashes_;   // by id
  std::vector<std::uint32_t> slots_;    // an id + 1, 0 for none
};

// Whether the formula behind a position must not be shown: on a protected
// sheet, the hidden flag of the effective format of the cell holding the
// formula (the position itself, else the anchor of a spill covering it).
bool formula_hidden(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col);

// At most this many cells are copied; a larger range copies the block of
// kClipRows by kClipCols cells at its top-left corner.
inline constexpr std::uint64_t kClipMaxCells = 2'000'000;
inline constexpr std::uint32_t kClipRows = 2'000;
inline constexpr std::uint32_t kClipCols = 1'000;
// The block of a range that a copy covers.
RangeRef clipboard_range(const RangeRef& range);
// Tab-separated lines of the clipboard block of the range, hidden rows left
// out, every line ended by a line feed; empty for a sheet index beyond the
// workbook. Texts holding a tab, line feed or double quote are quoted.
std::string range_text(const Workbook& workbook, std::size_t sheet_index, const RangeRef& range);

// The statistics of ranges of one sheet; a cell in several ranges counts once.
Stats stats(const Sheet& sheet, std::span<const RangeRef> ranges);

// The cache's entry limit: a new code arriving while it holds more is
// preceded by emptying it.
inline constexpr std::size_t kCacheLimit = 4'096;
// Entries in the cache now.
std::size_t cache_size();
// Empties the cache (tests start from a known state with it).
void clear_cache();

}  // namespace quarn_engine::display
