/*
 * Turns stored cell values into the text a user sees, into JSON and into selection statistics. A
 * position's text runs from cell_text through value_text to its style's format code, then through
 * the parsed-format cache to the number formatter; range_text repeats that path for each visible
 * row and column of a block. The cache is the only state shared between calls, and its functions
 * lock the mutex themselves, so no caller may already hold it. ShownKeys keeps its own tables
 * without a lock, so threads must not share one instance unguarded.
 */
#include "engine/base/display.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/sheet.h"
#include "model/workbook.h"
#include "numfmt/format.h"

namespace quarn_engine::display {

using quarn_core::CellRef;
using quarn_numfmt::Formatted;
using quarn_numfmt::NumberFormat;
namespace addr = quarn_core::addr;

namespace {

// Being transparent, together with equal_to<> in the map, lets find take a string_view, so a cache
// hit builds no temporary std::string.
struct CodeHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct FormatCache {
  std::mutex mutex;
  std::unordered_map<std::string, NumberFormat, CodeHash, std::equal_to<>> map;
};

FormatCache& format_cache() {
  // Built on first use, which the language makes thread-safe, so no start-up order matters.
  static FormatCache cache;
  return cache;
}

nlohmann::json finite_or_null(double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr); }

void append_quoted(std::string& out, std::string_view text) {
  // A tab or line feed would otherwise split the field, and a quote would be ambiguous. Inner
  // quotes are doubled: a"b becomes "a""b".
  if (text.find_first_of("\t\n\"") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Last row or column of a run of `n` lines from `first`, cut at `last`.
std::uint32_t run_end(std::uint32_t first, std::uint32_t n, std::uint32_t last) {
  // Added in 64 bits, so a run starting near the 32-bit limit cannot wrap and pass as a small end.
  // For example, first 5 and n 3 give 7, or `last` when that is smaller.
  const std::uint64_t end = std::uint64_t{first} + n - 1;
  return end < last ? static_cast<std::uint32_t>(end) : last;
}

}  // namespace

nlohmann::json to_json(const Stats& s) {
  nlohmann::json j = nlohmann::json::object();
  j["average"] = s.average ? finite_or_null(*s.average) : nlohmann::json(nullptr);
  j["count"] = s.count;
  j["max"] = finite_or_null(s.max);
  j["min"] = finite_or_null(s.min);
  j["numeric"] = s.numeric;
  j["sum"] = finite_or_null(s.sum);
  return j;
}

NumberFormat parsed(std::string_view code) {
  FormatCache& cache = format_cache();
  {
    std::lock_guard lock(cache.mutex);
    // The copy is made while the lock is held; a reference could dangle as soon as another thread
    // empties the map.
    if (auto it = cache.map.find(code); it != cache.map.end()) return it->second;
  }
  // Two threads missing the same code may both parse it. That costs time only, as insert_or_assign
  // below accepts a key that is already there.
  NumberFormat f = NumberFormat::parse(code);
  std::lock_guard lock(cache.mutex);
  // The test comes before the insertion, so the map can reach 4,097 entries; the next insertion
  // then empties it and leaves one.
  if (cache.map.size() > kCacheLimit) cache.map.clear();
  cache.map.insert_or_assign(std::string(code), f);
  return f;
}

std::size_t cache_size() {
  FormatCache& cache = format_cache();
  std::lock_guard lock(cache.mutex);
  return cache.map.size();
}

void clear_cache() {
  FormatCache& cache = format_cache();
  std::lock_guard lock(cache.mutex);
  cache.map.clear();
}

// Returns a reference, not a copy, so do not keep it across a change to the workbook's styles.
const std::string& format_code(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  return workbook.styles.get(sheet.style_id(row, col)).num_fmt.code();
}

Formatted format(const Workbook& workbook, const Value& value, std::string_view code) {
  return quarn_numfmt::format_value(value, parsed(code), workbook.date_system);
}

std::string value_text_as(const Workbook& workbook, const Value& value, std::string_view code) {
  // An empty value shows nothing under every format; skip the cache.
  if (value.is_empty()) return {};
  return value_text_with(workbook, value, parsed(code));
}

std::string value_text_with(const Workbook& workbook, const Value& value, const quarn_numfmt::NumberFormat& format) {
  // Repeated here because callers holding a parsed format come in directly, without passing
  // value_text_as.
  if (value.is_empty()) return {};
  return shown_text(quarn_numfmt::format_value(value, format, workbook.date_system));
}

std::string value_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const Value* v = sheet.value_ref(row, col);
  // Tested before the style lookup, so blank positions cost neither that nor a visit to the cache.
  if (v == nullptr || v->is_empty()) return {};
  return value_text_as(workbook, *v, format_code(workbook, sheet, row, col));
}

std::uint64_t ShownKeys::hash(std::uint32_t style, const Value& v) noexcept {
  std::uint64_t h = 0;
  switch (v.kind()) {
    case Value::Kind::Number:
      h = std::bit_cast<std::uint64_t>(v.as_number());
      break;
    case Value::Kind::Text:
      h = std::hash<std::string_view>{}(v.as_text());
      break;
    case Value::Kind::Bool:
      h = v.as_bool() ? 1 : 2;
      break;
    case Value::Kind::Error:
      h = static_cast<std::uint64_t>(v.as_error()) + 3;
      break;
    case Value::Kind::Empty:
    case Value::Kind::Array:
      break;
  }
  // Style and kind enter the hash as well, so equal payloads of different kinds or formats tend to
  // land apart. A collision is harmless, since id() confirms every hash match with same().
  h ^= (std::uint64_t{style} * 0x9E3779B97F4A7C15ull) ^ (static_cast<std::uint64_t>(v.kind()) << 56);
  // Mixed down, as the table takes the low bits.
  h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}

// Numbers compare by bits, in step with hash(): 0.0 and -0.0 are different keys, while a NaN
// matches the same NaN and so does not add a new key at each meeting.
bool ShownKeys::same(std::uint32_t style, const Value& av, const Key& b) noexcept {
  if (style != b.style || av.kind() != b.value.kind()) return false;
  switch (av.kind()) {
    case Value::Kind::Number:
      return std::bit_cast<std::uint64_t>(av.as_number()) == std::bit_cast<std::uint64_t>(b.value.as_number());
    case Value::Kind::Text:
      // Repeated texts mostly share one block: no need to read it.
      return av.same_block(b.value) || av.as_text() == b.value.as_text();
    case Value::Kind::Bool:
      return av.as_bool() == b.value.as_bool();
    case Value::Kind::Error:
      return av.as_error() == b.value.as_error();
    case Value::Kind::Empty:
      return true;
    case Value::Kind::Array:
      return false;
  }
  return false;
}

void ShownKeys::grow() {
  // The size starts at 256 and doubles, so it stays a power of two, which the masks here and in
  // id() rely on. Only the slots are rebuilt, from the kept hashes; keys do not move, so ids stay
  // valid.
  slots_.assign(std::max<std::size_t>(256, 2 * slots_.size()), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t at = 0; at < keys_.size(); ++at) {
    std::size_t i = hashes_[at] & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = at + 1;
  }
}

std::optional<std::pair<std::uint32_t, bool>> ShownKeys::id(std::uint32_t style, const Value& value) {
  if (value.is_array()) return std::nullopt;
  // Keeps the table at most half full, so a probe always meets a free slot and the endless loop
  // below ends. With 256 slots the 128th key still fits and the 129th grows the table to 512. It
  // must run before the mask is taken.
  if (2 * (keys_.size() + 1) > slots_.size()) grow();
  const std::uint64_t h = hash(style, value);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) {
      const auto fresh = static_cast<std::uint32_t>(keys_.size());
      // May reallocate keys_, so a reference obtained from value() must not be used after a call
      // that adds a pair.
      keys_.push_back(Key{style, value});
      hashes_.push_back(h);
      slots_[i] = fresh + 1;
      return std::pair{fresh, true};
    }
    const std::uint32_t at = slots_[i] - 1;
    if (hashes_[at] == h && same(style, value, keys_[at])) return std::pair{at, false};
  }
}

bool formula_hidden(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  if (!sheet.protection) return false;
  CellRef holder{row, col};
  const auto* cell = sheet.cell(row, col);
  // A position without a formula of its own may still show part of a spilled result. If a formula
  // in A1 spills to A3, asking about A3 reads the hidden flag of A1.
  if (cell == nullptr || (!cell->formula && !cell->py)) {
    const auto it = std::find_if(sheet.spill_ranges.begin(), sheet.spill_ranges.end(),
                                 [&](const auto& entry) { return entry.second.contains({row, col}); });
    if (it == sheet.spill_ranges.end()) return false;
    holder = it->first;
  }
  return workbook.styles.get(sheet.style_id(holder.row, holder.col)).protection.hidden;
}

std::string cell_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  if (sheet.show_formulas) {
    const auto* cell = sheet.cell(row, col);
    // Only the cell that stores the formula shows it; other spill positions, and hidden formulas,
    // fall through to the value.
    if (cell != nullptr && cell->formula && !formula_hidden(workbook, sheet, row, col)) {
      return "=" + cell->formula->text_at(CellRef{row, col});
    }
  }
  return value_text(workbook, sheet, row, col);
}

RangeRef clipboard_range(const RangeRef& range) {
  // A range of exactly 2,000,000 cells is still copied whole. A larger one starting at row 10,
  // column 0 becomes rows 10 to 2,009 and columns 0 to 999, cut at the grid's last row and column.
  if (range.cell_count() <= kClipMaxCells) return range;
  const CellRef tl = range.start;
  return RangeRef{tl, {run_end(tl.row, kClipRows, addr::kLastRow), run_end(tl.col, kClipCols, addr::kLastCol)}};
}

std::string range_text(const Workbook& workbook, std::size_t sheet_index, const RangeRef& range) {
  const Sheet* sheet = workbook.sheet(sheet_index);
  if (sheet == nullptr) return {};
  const RangeRef block = clipboard_range(range);
  // height()/width() count only the part inside the grid; an inverted block
  // covers nothing.
  const std::uint64_t height = block.height();
  const std::uint64_t width = block.width();
  std::string out;
  for (std::uint64_t i = 0; i < height; ++i) {
    const auto row = static_cast<std::uint32_t>(block.start.row + i);
    // A hidden row leaves no line at all, not an empty one, so line numbers in the text need not
    // match row offsets in the block.
    if (sheet->is_row_hidden(row)) continue;
    for (std::uint64_t j = 0; j < width; ++j) {
      if (j > 0) out += '\t';
      append_quoted(out, cell_text(workbook, *sheet, row, static_cast<std::uint32_t>(block.start.col + j)));
    }
    out += '\n';
  }
  return out;
}

Stats stats(const Sheet& sheet, std::span<const RangeRef> ranges) {
  Stats s;
  // Starting from the infinities, the first ordinary number sets both bounds. A NaN fails both
  // comparisons below and leaves them alone, though it still enters the sum.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  const std::optional<RangeRef> used = sheet.used_range();
  if (used) {
    // With few ranges a cell was seen exactly when an earlier clipped range
    // contains it (the store does not change meanwhile); with many, a set of
    // positions is cheaper than testing each earlier range.
    constexpr std::size_t kFewRanges = 8;
    const bool use_set = ranges.size() > kFewRanges;
    std::unordered_set<CellRef> seen;
    std::vector<RangeRef> done;
    for (const RangeRef& r : ranges) {
      // Clipping to the used range keeps a whole-column selection from walking far past the stored
      // cells.
      const std::optional<RangeRef> clip = RangeRef::intersection(r, *used);
      if (!clip || clip->cell_count() == 0) continue;
      for (const auto& item : sheet.cells.iter_range(*clip)) {
        if (use_set) {
          if (!seen.insert(item.pos).second) continue;
        } else if (std::any_of(done.begin(), done.end(), [&](const RangeRef& d) { return d.contains(item.pos); })) {
          continue;
        }
        if (sheet.is_row_hidden(item.pos.row)) continue;
        const Value& v = item.cell.value;
        if (v.is_empty()) continue;
        ++s.count;
        if (!v.is_number()) continue;
        const double x = v.as_number();
        ++s.numeric;
        s.sum += x;
        if (x <= lo) lo = x;
        if (x >= hi) hi = x;
      }
      // Added only after its own walk, or the range would reject its own cells as already seen.
      // With A1:B2 then B2:C3, B2 is skipped in the second walk.
      if (!use_set) done.push_back(*clip);
    }
  }
  if (s.numeric > 0) {
    // Divides by the numbers, not by all filled cells: 2, 4 and a text give count 3, numeric 2 and
    // average 3.
    s.average = s.sum / static_cast<double>(s.numeric);
    s.min = lo;
    s.max = hi;
  } else {
    s.sum = 0;
  }
  return s;
}

nlohmann::json value_json(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Empty: return nullptr;
    case Value::Kind::Number: {
      const double n = value.as_number();
      return std::isfinite(n) ? nlohmann::json(n) : nlohmann::json(nullptr);
    }
    case Value::Kind::Text: return std::string(value.as_text());
    case Value::Kind::Bool: return value.as_bool();
    case Value::Kind::Error:
      return nlohmann::json{{"error", std::string(quarn_core::value::error_text(value.as_error()))}};
    case Value::Kind::Array: {
      // Only the rows and columns the data reaches: an array read as
      // written may claim a shape far beyond what it holds, and every
      // position past the data is null anyway.
      const auto& a = value.as_array();
      const std::size_t n = a.data().size();
      // Data fills row by row, so n values reach at most n columns. A claimed 1000 by 1000 array
      // holding 3 values yields one row of 3.
      const std::size_t cols = std::min(a.cols(), n);
      // Rounds n / cols up: 5 values in 2 columns make 3 rows. Without data cols is 0, and that
      // test keeps n - 1 from wrapping and the division from meeting zero.
      const std::size_t rows = cols == 0 ? 0 : std::min(a.rows(), (n - 1) / a.cols() + 1);
      nlohmann::json rows_json = nlohmann::json::array();
      for (std::size_t r = 0; r < rows; ++r) {
        nlohmann::json line = nlohmann::json::array();
        for (std::size_t c = 0; c < cols; ++c) {
          const Value* e = a.at(r, c);
          line.push_back(e != nullptr ? value_json(*e) : nlohmann::json(nullptr));
        }
        rows_json.push_back(std::move(line));
      }
      return rows_json;
    }
  }
  return nullptr;
}

}  // namespace quarn_engine::display
