/*
 * Loads table slicers in two passes joined by ctx.slicer_caches. read_slicer_list runs for a
 * worksheet, appends its slicers without a table or column, and notes the sheet name, list
 * position and cache name of each. resolve runs once the tables exist, reads the workbook's cache
 * parts and fills in table, column and selection, or removes the slicer. The noted positions are
 * plain indexes, so nothing may reorder or erase from a sheet's slicers between the passes.
 */
#include "xlsx/ooxml/sheet_read/slicers.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "model/features/filter.h"
#include "model/features/slicer.h"
#include "model/features/table.h"

namespace quarn_xlsx::sheet_read::slicers {

namespace {

namespace f = quarn_model::features;
using quarn_core::unicode::ascii_lower;
using quarn_core::unicode::eq_ignore_ascii_case;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// What a slicer cache says of a table slicer.
struct Cache {
  std::string table;  // the table's name; empty for a pivot table's cache
  // The column name cache_column tries first; empty when the part has no sourceName.
  std::string source;
  std::optional<std::uint32_t> column;  // the table column's 1-based id
};

// Gives the first match or null. The pointer refers into the span's storage and is valid only as
// long as that is.
const Rel* rel_by_id(std::span<const Rel> rels, std::string_view id) {
  for (const Rel& r : rels)
    if (r.id == id) return &r;
  return nullptr;
}

// Slicer caches by lower-cased name.
std::expected<std::unordered_map<std::string, Cache>, IoError> read_caches(read::ImportContext& ctx,
                                                                          std::span<const Rel> rels) {
  std::unordered_map<std::string, Cache> out;
  for (const Rel& r : rels) {
    if (r.external || !eq_ignore_ascii_case(r.kind, "slicerCache")) continue;
    auto root = ctx.optional_xml(r.target);
    QUARN_TRY(root);
    if (!*root) continue;
    const auto name = (*root)->attr("name");
    if (!name) continue;
    Cache c;
    c.source = std::string((*root)->attr("sourceName").value_or(""));
    if (const xml::El* list = (*root)->child("extLst"))
      for (const xml::El& ext : list->kids("ext"))
        if (const xml::El* t = ext.child("tableSlicerCache")) {
          const auto table = t->attr_u32("tableId");
          const auto found = table ? ctx.table_file_ids.find(*table) : ctx.table_file_ids.end();
          if (found != ctx.table_file_ids.end()) c.table = found->second;
          c.column = t->attr_u32("column");
        }
    // emplace keeps the first cache when two names differ only in ASCII case. Lookups must
    // lower-case their key in the same way.
    out.emplace(ascii_lower(*name), std::move(c));
  }
  return out;
}

// The column the cache means: its source name, else its column id.
std::optional<std::size_t> cache_column(const f::Table& table, const Cache& cache) {
  if (auto i = table.column_index(cache.source)) return i;
  // Both bounds are checked before the 1-based id becomes an index: in a table of five columns, id
  // 3 gives index 2, while 0 and 6 give none.
  if (cache.column && *cache.column >= 1 && *cache.column <= table.columns.size()) return *cache.column - 1;
  return std::nullopt;
}

// The values of a Values criterion at `offset`, if there is one.
std::optional<std::vector<std::string>> chosen(std::span<const f::FilterColumn> criteria, std::uint32_t offset) {
  // A criterion of another kind at the same offset is passed over, so a column filtered by
  // something other than a value list yields no selection.
  for (const auto& [at, criterion] : criteria)
    if (at == offset)
      if (const auto* v = std::get_if<f::FilterValues>(&criterion.v)) return v->values;
  return std::nullopt;
}

// The selection the file keeps for a slicer: the sheet's AutoFilter over
// the column, else the table's own filter.
std::optional<std::vector<std::string>> selection(const Sheet& sheet, const f::Table& table, std::size_t index) {
  // Turns the table's column index into a sheet column, then into an offset from the AutoFilter's
  // start: a table starting at column 2 with index 1 means column 3, which is offset 2 in a filter
  // starting at column 1. Once the AutoFilter spans the column its answer is final, even if it
  // holds no values there.
  const std::uint32_t col = table.range.start.col + static_cast<std::uint32_t>(index);
  if (const auto& af = sheet.autofilter; af && af->range.start.col <= col && col <= af->range.end.col)
    return chosen(af->criteria, col - af->range.start.col);
  return chosen(table.filter, static_cast<std::uint32_t>(index));
}

}  // namespace

std::expected<void, IoError> read_slicer_list(read::ImportContext& ctx, const xml::El& list, Sheet& sheet,
                                              std::span<const Rel> rels) {
  for (const xml::El& ref : list.kids("slicer")) {
    const auto id = ref.attr("id");
    const Rel* rel = id ? rel_by_id(rels, *id) : nullptr;
    if (!rel || rel->external) continue;
    auto root = ctx.optional_xml(rel->target);
    QUARN_TRY(root);
    if (!*root) continue;
    for (const xml::El& el : (*root)->kids("slicer")) {
      const std::string name(el.attr("name").value_or(""));
      const auto cache = el.attr("cache");
      // Without a cache name resolve could not bind the slicer, so it is left out before it takes
      // an id or a position.
      if (!cache) continue;
      f::Slicer s;
      s.caption = std::string(el.attr("caption").value_or(name));
      s.columns = std::clamp<std::uint32_t>(el.attr_u32("columnCount").value_or(1), 1, 20'000);
      // Frames are matched by the slicer's name, not its caption, and the first match wins;
      // without one the slicer is still kept, at a default place and size.
      const auto frame = std::ranges::find(ctx.slicer_frames, name, &std::pair<std::string, f::Anchor>::first);
      if (frame != ctx.slicer_frames.end()) {
        s.anchor = frame->second;
      } else {
        s.anchor = f::Anchor{.cell = {}, .dx = 0, .dy = 0, .width = 168, .height = 200, .mode = f::AnchorMode::MoveOnly};
      }
      s.id = ctx.take_id();
      sheet.slicers.push_back(std::move(s));
      // Noted after the push_back, so size() - 1 is this slicer's own position.
      ctx.slicer_caches.emplace_back(sheet.name, sheet.slicers.size() - 1, std::string(*cache));
    }
  }
  return {};
}

std::expected<void, IoError> resolve(read::ImportContext& ctx, Workbook& wb, std::span<const Rel> workbook_rels) {
  if (ctx.slicer_caches.empty()) return {};
  auto caches = read_caches(ctx, workbook_rels);
  QUARN_TRY(caches);
  // Per sheet, the positions of the slicers that cannot be kept.
  std::unordered_map<std::size_t, std::vector<std::size_t>> dropped;
  std::size_t pivot = 0, lost = 0;
  for (const auto& [sheet_name, position, cache_name] : ctx.slicer_caches) {
    const auto index = wb.sheet_index(sheet_name);
    if (!index) continue;
    Sheet& sheet = *wb.sheet_mut(*index);
    const auto cache = caches->find(ascii_lower(cache_name));
    // The table is searched for in the whole workbook and may sit on another sheet than the
    // slicer, which is why the selection below is read from table->first and not from the slicer's
    // sheet.
    const auto table = cache == caches->end() ? std::nullopt : wb.table(cache->second.table);
    const f::Table* t = table ? &wb.sheet(table->first)->tables[table->second] : nullptr;
    const auto column = t ? cache_column(*t, cache->second) : std::nullopt;
    if (!column) {
      ++(cache != caches->end() && cache->second.table.empty() ? pivot : lost);
      // Only noted here: erasing at once would shift the positions still to be visited in this
      // loop.
      dropped[*index].push_back(position);
      continue;
    }
    f::Slicer& s = sheet.slicers[position];
    s.table = t->name;
    s.column = t->columns[*column].name;
    s.selected = selection(*wb.sheet(table->first), *t, *column);
  }
  for (auto& [index, positions] : dropped) {
    auto& list = wb.sheet_mut(index)->slicers;
    // Erasing from the highest position down keeps the lower ones valid. For 1 and 3, removing 1
    // first would move the slicer at 4 into place 3 and remove the wrong one.
    std::ranges::sort(positions, std::greater<>());
    for (std::size_t p : positions) list.erase(list.begin() + static_cast<std::ptrdiff_t>(p));
  }
  if (pivot > 0) ctx.warn(fmt::format("{} pivot table slicers are not supported and were skipped", pivot));
  if (lost > 0) ctx.warn(fmt::format("{} slicers without their table or column were skipped", lost));
  // Both tests are needed: a defined name that matches a cache but holds a real formula stays, and
  // so does an #N/A name that matches no cache.
  std::erase_if(wb.names, [&](const quarn_model::workbook::DefinedName& n) {
    return n.formula == "#N/A" && caches->contains(ascii_lower(n.name));
  });
  return {};
}

}  // namespace quarn_xlsx::sheet_read::slicers
