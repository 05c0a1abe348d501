#include "engine/cmd/data/tools.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "engine/cmd/data/range.h"
#include "engine/display.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/sheet.h"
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
      // Each row's key: its key cells' shown texts, lower-cased, each
      // prefixed by its length so that no two lists join alike.
      std::unordered_set<std::string> seen;
      seen.reserve(rows);
      std::vector<std::int64_t> dest(rows, -1);
      std::int64_t next = area.start.row;
      std::string key;
      for (std::uint64_t i = 0; i < rows; ++i) {
        const auto r = static_cast<std::uint32_t>(area.start.row + i);
        key.clear();
        for (std::uint32_t c : keys) {
          const std::string text = quarn_core::unicode::lower(display::value_text(ctx.workbook, sh, r, c));
          const auto n = static_cast<std::uint32_t>(text.size());
          key.append(reinterpret_cast<const char*>(&n), sizeof n);
          key += text;
        }
        if (seen.insert(key).second)
          dest[i] = next++;
        else
          ++removed;
      }
      if (removed == 0) return {};
      auto pictures = take_kept(sh.cell_pictures, area, dest);
      auto comments = take_kept(sh.comments, area, dest);
      auto links = take_kept(sh.hyperlinks, area, dest);
      auto cells = sh.take_cells(area);
      for (auto& [pos, cell] : cells)
        if (const std::int64_t to = dest[pos.row - area.start.row]; to >= 0)
          sh.set_cell(static_cast<std::uint32_t>(to), pos.col, std::move(cell));
      for (auto& [pos, pic] : pictures) sh.cell_pictures.insert_or_assign(pos, std::move(pic));
      for (auto& [pos, note] : comments) sh.comments.insert_or_assign(pos, std::move(note));
      for (auto& [pos, link] : links) sh.hyperlinks.insert_or_assign(pos, std::move(link));
      for (std::uint64_t i = 0; i < rows; ++i)
        for (std::uint32_t c = area.start.col;; ++c) {
          ctx.touch(index, CellRef{static_cast<std::uint32_t>(area.start.row + i), c});
          if (c == area.end.col) break;
        }
      return {};
    });
    if (!done) return std::unexpected(done.error());
  }
  return Json{{"removed", removed}, {"remaining", rows - removed}};
}

}  // namespace quarn_engine::cmd::data::tools
