#include "engine/cmd/data/tools.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "core/workers.h"
#include "engine/cmd/data/range.h"
#include "engine/cmd/data/sort.h"
#include "engine/display.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::data::tools {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::sheet::Sheet;

constexpr std::string_view kRemoveId = "data.removeDuplicates";

// Records keyed by a cell of the area: taken out, and put back at their
// rows' new places when their row stays.
template <class Map>
std::vector<std::pair<CellRef, typename Map::mapped_type>> take_kept(Map& map, const RangeRef& area,
                                                                     const std::vector<std::int64_t>& dest) {
  std::vector<std::pair<CellRef, typename Map::mapped_type>> kept;
  for (auto it = map.begin(); it != map.end();) {
    if (!area.contains(it->first)) {
      ++it;
      continue;
    }
    if (const std::int64_t to = dest[it->first.row - area.start.row]; to >= 0)
      kept.emplace_back(CellRef{static_cast<std::uint32_t>(to), it->first.col}, std::move(it->second));
    it = map.erase(it);
  }
  return kept;
}

// The first row of each distinct key, rows keyed by `k` ids each (`keys`,
// key column after key column): an open-addressing table of row numbers,
// so a million rows cost no allocation apiece.
class FirstRows {
 public:
  FirstRows(const std::vector<std::uint32_t>& keys, std::size_t k, std::size_t rows)
      : keys_(keys), k_(k), rows_(rows), slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * rows)), kFree) {}

  // Whether row i's key is met for the first time.
  bool first(std::uint32_t i) {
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

 private:
  std::uint32_t id(std::size_t j, std::uint32_t row) const { return keys_[j * rows_ + row]; }

  static constexpr std::uint32_t kFree = UINT32_MAX;
  const std::vector<std::uint32_t>& keys_;
  std::size_t k_, rows_;
  std::vector<std::uint32_t> slots_;
};

// For each of `rows` rows from `first`, one id per key column, key column
// after key column: within a column, equal ids where the cells show the
// same text once lower-cased. A text is made once per distinct format and
// value in a column. Long lists read their key columns side by side, on a
// thread each.
std::vector<std::uint32_t> key_texts(const quarn_model::Workbook& wb, const Sheet& sh,
                                     const std::vector<std::uint32_t>& keys, std::uint32_t first,
                                     std::uint64_t rows) {
  const std::size_t k = keys.size();
  std::vector<std::uint32_t> out(static_cast<std::size_t>(rows) * k);
  static const quarn_core::Value kEmpty;
  const auto read_column = [&](std::size_t j, std::size_t) {
    std::unordered_map<std::string, std::uint32_t> texts;
    const auto text_id = [&](std::uint32_t r, std::uint32_t c) {
      std::string lowered = quarn_core::unicode::lower(display::value_text(wb, sh, r, c));
      return texts.try_emplace(std::move(lowered), static_cast<std::uint32_t>(texts.size())).first->second;
    };
    display::ShownKeys shown;
    std::vector<std::uint32_t> ids;  // text id by ShownKeys id
    // A column read down its rows: the cursor keeps the band and row.
    quarn_model::CellCursor cursor(sh.cells);
    for (std::uint64_t i = 0; i < rows; ++i) {
      const auto r = static_cast<std::uint32_t>(first + i);
      const quarn_model::Cell* c = cursor.get(r, keys[j]);
      const quarn_core::Value* v = sh.value_ref_of(c, r, keys[j]);
      const auto id = shown.id(sh.style_id_of(c, r, keys[j]), v != nullptr ? *v : kEmpty);
      std::uint32_t t = 0;
      if (!id) {
        t = text_id(r, keys[j]);
      } else {
        if (id->second) ids.push_back(text_id(r, keys[j]));
        t = ids[id->first];
      }
      out[j * static_cast<std::size_t>(rows) + static_cast<std::size_t>(i)] = t;
    }
  };
  constexpr std::uint64_t kRowsForThreads = 1u << 16;
  quarn_core::workers::run(k, rows >= kRowsForThreads ? quarn_core::workers::count(0) : 1, read_column);
  return out;
}

}  // namespace

Result<Json> remove_duplicates(Session& session, const Json& params) {
  auto target = data_target(session, params, kRemoveId);
  if (!target) return std::unexpected(target.error());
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
    auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
      auto got = ctx.sheet_mut(index);
      if (!got) return std::unexpected(got.error());
      Sheet& sh = **got;
      if (auto r = refuse_arrays_in(sh, area); !r) return r;
      // Each row's key: the ids of its key cells' shown texts, lower-cased.
      const auto key_of = key_texts(ctx.workbook, sh, keys, area.start.row, rows);
      const std::size_t k = keys.size();
      FirstRows seen(key_of, k, static_cast<std::size_t>(rows));
      std::vector<std::int64_t> dest(rows, -1);
      std::vector<std::uint32_t> from(rows, quarn_model::CellStore::kNoRow);
      std::int64_t next = area.start.row;
      for (std::uint64_t i = 0; i < rows; ++i) {
        if (seen.first(static_cast<std::uint32_t>(i))) {
          from[static_cast<std::size_t>(next - area.start.row)] = static_cast<std::uint32_t>(area.start.row + i);
          dest[i] = next++;
        } else {
          ++removed;
        }
      }
      if (removed == 0) return {};
      auto pictures = take_kept(sh.cell_pictures, area, dest);
      auto comments = take_kept(sh.comments, area, dest);
      auto links = take_kept(sh.hyperlinks, area, dest);
      // Kept rows close up, their formulas re-anchored by the rows they
      // moved, as sorting does; the rows freed at the bottom keep nothing.
      quarn_model::CellStore::MovedFn moved;
      if (sh.cells.may_hold_code(area.start.row, area.end.row))
        moved = [](quarn_model::Cell& cell, std::uint32_t was, std::uint32_t now) {
          sort::reanchor(cell, std::int64_t{now} - was, 0);
        };
      ctx.move_rows(index, area.start.row, from, area.start.col, area.end.col, moved);
      for (auto& [pos, pic] : pictures) sh.cell_pictures.insert_or_assign(pos, std::move(pic));
      for (auto& [pos, note] : comments) sh.comments.insert_or_assign(pos, std::move(note));
      for (auto& [pos, link] : links) sh.hyperlinks.insert_or_assign(pos, std::move(link));
      // Every cell of the area may have changed: one block, not a cell list
      // of millions for recalculation to walk.
      ctx.touched_blocks.emplace_back(index, area);
      return {};
    });
    if (!done) return std::unexpected(done.error());
  }
  return Json{{"removed", removed}, {"remaining", rows - removed}};
}

}  // namespace quarn_engine::cmd::data::tools
