#include "engine/cmd/data/tools.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/unicode.h"
#include "core/workers.h"
#include "engine/base/display.h"
#include "engine/cmd/data/blocks.h"
#include "engine/cmd/data/range.h"
#include "engine/cmd/data/sort.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "numfmt/number_format.h"

namespace quarn_engine::cmd::data::tools {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::sheet::Sheet;

constexpr std::string_view kRemoveId = "data.removeDuplicates";
// From this many rows the keys read for them are handed back to the system.
constexpr std::uint64_t kTrimRows = 1u << 16;

// Records keyed by a cell of the area: taken out, and put back at their
// rows' new places when their row stays (rows kept are rows `from`, whose
// first `kept` entries ascend).
template <class Map>
std::vector<std::pair<CellRef, typename Map::mapped_type>> take_kept(Map& map, const RangeRef& area,
                                                                     std::span<const std::uint32_t> kept_rows) {
  std::vector<std::pair<CellRef, typename Map::mapped_type>> kept;
  for (auto it = map.begin(); it != map.end();) {
    if (!area.contains(it->first)) {
      ++it;
      continue;
    }
    if (const auto at = std::lower_bound(kept_rows.begin(), kept_rows.end(), it->first.row);
        at != kept_rows.end() && *at == it->first.row)
      kept.emplace_back(CellRef{area.start.row + static_cast<std::uint32_t>(at - kept_rows.begin()), it->first.col},
                        std::move(it->second));
    it = map.erase(it);
  }
  return kept;
}

// One key column's ids, a row to each: two bytes apiece while they fit
// (they mostly do: a key column holds far fewer distinct texts than rows),
// else four.
class KeyColumn {
 public:
  explicit KeyColumn(std::size_t rows) : narrow_(rows) {}
  std::uint32_t at(std::size_t i) const { return wide_.empty() ? narrow_[i] : wide_[i]; }
  // Ids up to `most` are to be set from now on.
  void make_room(std::uint64_t most) {
    if (!wide_.empty() || most <= UINT16_MAX) return;
    wide_.assign(narrow_.begin(), narrow_.end());
    std::vector<std::uint16_t>().swap(narrow_);
  }
  void set(std::size_t i, std::uint32_t id) {
    if (wide_.empty())
      narrow_[i] = static_cast<std::uint16_t>(id);
    else
      wide_[i] = id;
  }
  std::uint32_t count = 0;  // the ids lie below it

 private:
  std::vector<std::uint16_t> narrow_;
  std::vector<std::uint32_t> wide_;
};

// Whether each row's key is met for the first time, rows keyed by an id
// of each key column (below the column's count): while the keys'
// combinations are few, a bit for each; otherwise an open-addressing table
// of row numbers, so a million rows cost no allocation apiece.
class FirstRows {
 public:
  FirstRows(std::span<const KeyColumn> keys, std::size_t rows) : keys_(keys), k_(keys.size()) {
    std::uint64_t combinations = 1;
    for (const KeyColumn& column : keys) {
      scale_.push_back(std::max<std::uint32_t>(column.count, 1));
      combinations = combinations > kMaxBits / scale_.back() ? kMaxBits + 1 : combinations * scale_.back();
    }
    if (combinations <= std::max<std::uint64_t>(kMaxBits / 8, 8 * std::uint64_t{rows}))
      seen_.assign(combinations, false);
    else
      slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * rows)), kFree);
  }

  // Whether row i's key is met for the first time.
  bool first(std::uint32_t i) {
    if (!slots_.empty()) return first_in_table(i);
    std::uint64_t at = 0;
    for (std::size_t j = 0; j < k_; ++j) at = at * scale_[j] + id(j, i);
    if (seen_[at]) return false;
    seen_[at] = true;
    return true;
  }

 private:
  static constexpr std::uint64_t kMaxBits = std::uint64_t{1} << 30;

  bool first_in_table(std::uint32_t i) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::size_t j = 0; j < k_; ++j) h = (h ^ id(j, i)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      const std::uint32_t row = slots_[at];
      if (row == kFree) {
        slots_[at] = i;
        return true;
      }
      std::size_t j = 0;
      while (j < k_ && id(j, i) == id(j, row)) ++j;
      if (j == k_) return false;
    }
  }
  std::uint32_t id(std::size_t j, std::uint32_t row) const { return keys_[j].at(row); }

  static constexpr std::uint32_t kFree = UINT32_MAX;
  std::span<const KeyColumn> keys_;
  std::size_t k_;
  std::vector<std::uint64_t> scale_;
  std::vector<bool> seen_;            // a bit for each combination of ids
  std::vector<std::uint32_t> slots_;  // else a row number, or kFree
};

// For each of `rows` rows from `first`, one id per key column: within a
// column, equal ids where the cells show the same text once lower-cased. A
// column to a thread: its rows are read down, numbering the (format, value)
// pairs met, then a text is made once per pair (each format parsed once)
// and the ids become those of the texts. A pass down one column's rows
// holds only that column's pairs; stretches read on threads of their own
// would each hold a table of a column of many distinct texts at once.
std::vector<KeyColumn> key_texts(const quarn_model::Workbook& wb, const Sheet& sh, const std::vector<std::uint32_t>& keys,
                                 std::uint32_t first, std::uint64_t rows) {
  const std::size_t k = keys.size();
  const auto n = static_cast<std::size_t>(rows);
  std::vector<KeyColumn> out;
  out.reserve(k);
  for (std::size_t j = 0; j < k; ++j) out.emplace_back(n);
  static const quarn_core::Value kEmpty;
  constexpr std::uint64_t kRowsForThreads = 1u << 16;
  const std::size_t threads = rows >= kRowsForThreads ? std::min(k, quarn_core::workers::count(0)) : 1;
  quarn_core::workers::run(k, threads, [&](std::size_t j, std::size_t) {
    KeyColumn& ids = out[j];
    // The pairs in the order numbered (values in the sheet, which nothing
    // changes meanwhile), and the rows holding an array (a pair of its own
    // each time).
    std::vector<std::pair<std::uint32_t, const quarn_core::Value*>> pairs;
    std::vector<std::uint32_t> arrays;
    {
      quarn_model::CellCursor cursor(sh.cells);
      SeenBlocks blocks(1024);
      display::ShownKeys shown;
      // Rows read in batches: a batch's cells first, asking ahead for the
      // table slots their texts' blocks lead to, then numbered.
      struct Met {
        const quarn_core::Value* value;
        std::uint32_t style;
        const void* block;
      };
      constexpr std::size_t kBatch = 32;
      std::array<Met, kBatch> batch;
      for (std::size_t i0 = 0; i0 < n; i0 += kBatch) {
        const std::size_t m = std::min(kBatch, n - i0);
        for (std::size_t b = 0; b < m; ++b) {
          const auto r = static_cast<std::uint32_t>(first + i0 + b);
          const quarn_model::Cell* c = cursor.get(r, keys[j]);
          const quarn_core::Value* v = sh.value_ref_of(c, r, keys[j]);
          const std::uint32_t style = sh.style_id_of(c, r, keys[j]);
          const void* block = v != nullptr && v->is_text() ? v->as_text().data() : nullptr;
          if (block != nullptr) blocks.fetch(style, block);
          batch[b] = {v, style, block};
        }
        for (std::size_t b = 0; b < m; ++b) {
          const std::size_t i = i0 + b;
          const auto [v, style, block] = batch[b];
          if (block != nullptr)
            if (const auto seen = blocks.find(style, block)) {
              ids.set(i, *seen);
              continue;
            }
          const quarn_core::Value& value = v != nullptr ? *v : kEmpty;
          const auto id = shown.id(style, value);
          if (!id) {
            arrays.push_back(static_cast<std::uint32_t>(i));
            continue;
          }
          if (id->second) {
            pairs.emplace_back(style, &value);
            ids.make_room(id->first);
          }
          if (block != nullptr) blocks.add(style, block, id->first, pairs.size());
          ids.set(i, id->first);
        }
      }
    }
    std::unordered_map<std::string, std::uint32_t> texts;
    const auto number = [&](std::string shown) {
      return texts.try_emplace(quarn_core::unicode::lower(shown), static_cast<std::uint32_t>(texts.size())).first->second;
    };
    // A pair's text from its format, each format parsed once.
    std::unordered_map<std::uint32_t, quarn_numfmt::NumberFormat> formats;
    std::vector<std::uint32_t> text(pairs.size());  // text id by pair
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      const auto [style, value] = pairs[p];
      auto it = formats.find(style);
      if (it == formats.end()) it = formats.emplace(style, display::parsed(wb.styles.get(style).num_fmt.code())).first;
      text[p] = number(display::value_text_with(wb, *value, it->second));
    }
    // The arrays' texts may be new ones.
    ids.make_room(texts.size() + arrays.size());
    std::size_t a = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (a < arrays.size() && arrays[a] == i) {
        ids.set(i, number(display::value_text(wb, sh, static_cast<std::uint32_t>(first + i), keys[j])));
        ++a;
      } else {
        ids.set(i, text[ids.at(i)]);
      }
    }
    ids.count = static_cast<std::uint32_t>(texts.size());
  });
  return out;
}

}  // namespace

Result<Json> remove_duplicates(Session& session, const Json& params) {
  auto target = data_target(session, params, kRemoveId);
  QUARN_TRY(target);
  auto [index, block] = *target;
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Sheet* s = doc->workbook->sheet(index);
  if (s == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  if (const auto used = s->used_range())
    if (auto both = RangeRef::intersection(block, *used)) block = *both;
  const bool header = params::bool_param(params, "header").value_or(guess_header(*doc->workbook, *s, block));
  std::vector<std::uint32_t> keys;
  if (const Json* cols = params::member(params, "columns"); cols != nullptr && cols->is_array()) {
    for (const Json& c : *cols)
      if (auto col = col_param(&c, block.start.col)) keys.push_back(*col);
  } else {
    for (std::uint32_t c = block.start.col;; ++c) {
      keys.push_back(c);
      if (c == block.end.col) break;
    }
  }
  const bool outside = std::ranges::any_of(keys, [&](std::uint32_t c) { return c < block.start.col || c > block.end.col; });
  if (keys.empty() || outside)
    return std::unexpected(bad(kRemoveId, "`columns` must name at least one column of the range"));
  const std::uint64_t first = std::uint64_t{block.start.row} + (header ? 1 : 0);
  const std::uint64_t rows = block.end.row >= first ? block.end.row - first + 1 : 0;
  std::uint64_t removed = 0;
  if (rows > 0) {
    const RangeRef area{CellRef{static_cast<std::uint32_t>(first), block.start.col}, block.end};
    auto done = tx::edit_sheet(session, index, [&](tx::Ctx& ctx, tx::Sheet& sh) -> Result<void> {
      if (auto r = refuse_arrays_in(sh, area); !r) return r;
      // Each row's key: the ids of its key cells' shown texts, lower-cased;
      // the rows kept take the first rows of the area, in order.
      // The rows kept are marked while the keys are held and listed once
      // they are gone, so the list never comes on top of them.
      std::vector<bool> first_met(rows, false);
      std::size_t kept = 0;
      {
        const auto key_of = key_texts(ctx.workbook, sh, keys, area.start.row, rows);
        FirstRows seen(key_of, static_cast<std::size_t>(rows));
        for (std::uint64_t i = 0; i < rows; ++i)
          if (seen.first(static_cast<std::uint32_t>(i))) {
            first_met[i] = true;
            ++kept;
          }
      }
      // The keys' room, freed among the cells, goes back to the system before
      // the list and the undo record are made.
      if (rows >= kTrimRows) malloc_trim(0);
      std::vector<std::uint32_t> from(rows, quarn_model::CellStore::kNoRow);
      for (std::uint64_t i = 0, at = 0; i < rows; ++i)
        if (first_met[i]) from[at++] = static_cast<std::uint32_t>(area.start.row + i);
      removed = rows - kept;
      if (removed == 0) return {};
      const std::span<const std::uint32_t> kept_rows(from.data(), kept);
      auto pictures = take_kept(sh.cell_pictures, area, kept_rows);
      auto comments = take_kept(sh.comments, area, kept_rows);
      auto links = take_kept(sh.hyperlinks, area, kept_rows);
      // Kept rows close up, their formulas re-anchored by the rows they
      // moved, as sorting does; the rows freed at the bottom keep nothing.
      quarn_model::CellStore::MovedFn moved;
      if (sh.cells.may_hold_code(area.start.row, area.end.row))
        moved = [](quarn_model::Cell& cell, std::uint32_t col, std::uint32_t was, std::uint32_t now) {
          sort::reanchor(cell, {was, col}, {now, col});
        };
      ctx.move_rows(index, area.start.row, std::move(from), area.start.col, area.end.col, moved);
      for (auto& [pos, pic] : pictures) sh.cell_pictures.insert_or_assign(pos, std::move(pic));
      for (auto& [pos, note] : comments) sh.comments.insert_or_assign(pos, std::move(note));
      for (auto& [pos, link] : links) sh.hyperlinks.insert_or_assign(pos, std::move(link));
      // Every cell of the area may have changed: one block, not a cell list
      // of millions for recalculation to walk.
      ctx.touched_blocks.emplace_back(index, area);
      return {};
    });
    QUARN_TRY(done);
  }
  return Json{{"removed", removed}, {"remaining", rows - removed}};
}

}  // namespace quarn_engine::cmd::data::tools
