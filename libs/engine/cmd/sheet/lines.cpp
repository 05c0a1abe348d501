/*
 * Inserts and deletes whole rows or columns, with one routine for each operation and the axis as a
 * parameter. A request is first turned into zero-based spans of a first line and a count, from
 * text, a count or the selection. Limits, tables and protection are then checked against the
 * current document, before a transaction opens. Inside the transaction the sheet's own cells and
 * features move first and the workbook's references are rewritten afterwards, with a full
 * recalculation requested. A successful run ends copy mode and returns the collected warnings.
 */
#include "engine/cmd/sheet/lines.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "engine/clipboard.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/structure/lines.h"
#include "engine/structure/rewrite.h"
#include "engine/structure/table_names.h"
#include "engine/transaction.h"
#include "model/features/table.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::sheet {

using structure::first_of;
using structure::last_of;
using structure::line_map;
using structure::whole_lines;

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::LineMap;
using quarn_model::features::LineInfo;
using quarn_model::features::Table;

std::string_view span_key(structure::Axis axis) { return axis == structure::Axis::Rows ? "rows" : "cols"; }
std::string_view insert_id(structure::Axis axis) {
  return axis == structure::Axis::Rows ? "home.insertRows" : "home.insertColumns";
}

// The span text of `rows`/`cols`, else `range`.
std::optional<std::string> span_text(const Json& params, structure::Axis axis) {
  if (auto t = params::str_param(params, span_key(axis))) return t;
  return params::str_param(params, "range");
}

// One span piece read as lines; InvalidParams naming the span key.
Result<RangeRef> read_piece(std::string_view text, structure::Axis axis) {
  if (auto r = params::parse_lines(text)) return *r;
  return std::unexpected(bad(span_key(axis), fmt::format("not a range: {}", text)));
}

// The rows of the spans (ascending) that no filter hides, as spans.
std::vector<Span> shown_spans(const Sheet& s, const std::vector<Span>& spans) {
  // Each span is cut at its hidden rows: rows 2 to 7 with 3 and 4 hidden give {2, 1} and {5, 3}. A
  // span that is hidden throughout adds nothing.
  std::vector<Span> out;
  for (const Span& sp : spans) {
    const std::set<std::uint32_t> hidden =
        quarn_model::queries::filtered_rows(s, whole_lines(structure::Axis::Rows, sp.first, sp.count));
    std::uint64_t from = sp.first;
    const std::uint64_t end = std::uint64_t{sp.first} + sp.count;
    for (const std::uint32_t row : hidden) {
      if (row > from) out.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(row - from)});
      from = std::uint64_t{row} + 1;
    }
    if (from < end) out.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(end - from)});
  }
  return out;
}

// Deleting a table's header row while rows of its body stay would make its
// first data row the header, its values the column names: refused, as
// deleting the header cells is.
Result<void> refuse_header_deletion(const Sheet& s, const std::vector<Span>& spans) {
  for (const Table& t : s.tables) {
    if (!t.header_row) continue;
    const std::uint32_t head = t.range.start.row;
    // Spans lie apart, so the table goes whole only when the span that
    // takes its header reaches its last row too.
    const auto it = std::find_if(spans.begin(), spans.end(),
                                 [&](const Span& sp) { return sp.first <= head && head - sp.first < sp.count; });
    // For a table on rows 4 to 9, the span {4, 6} passes since 9 - 4 is below 6, while {2, 4} is
    // refused since 9 - 2 is not below 4. The spans come with filtered rows already cut out, so a
    // hidden row inside the table splits them and the header is refused even if the request
    // covered the whole table.
    if (it != spans.end() && t.range.end.row - it->first >= it->count)
      return std::unexpected(EngineError::message(std::string(kTableShift)));
  }
  return {};
}

bool allowed_to_delete(const quarn_model::SheetProtection& p, structure::Axis axis) {
  return axis == structure::Axis::Rows ? p.delete_rows : p.delete_columns;
}


}  // namespace

// Reads one span: the text wins over the selection, and of a selection with several ranges only
// the last one counts, where delete_lines takes them all. A `count` replaces the length but keeps
// the start, so rows "5:7" with count 2 give first 4 and count 2.
Result<Span> lines(Session& session, const Json& params, structure::Axis axis) {
  RangeRef r;
  if (auto text = span_text(params, axis)) {
    auto piece = read_piece(*text, axis);
    QUARN_TRY(piece);
    r = *piece;
  } else {
    const DocState* doc = session.active_doc();
    if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
    const Selection& sel = doc->selection;
    r = sel.ranges.empty() ? RangeRef::cell(sel.active) : sel.ranges.back();
  }
  Span span{first_of(r, axis), last_of(r, axis) - first_of(r, axis) + 1};
  // A null count is treated as absent, but one that can't be read is an error rather than a silent
  // fallback to the span's own length.
  if (const Json* count = params::member(params, "count"); count && !count->is_null()) {
    const auto n = params::u32_param(params, "count");
    if (!n) return std::unexpected(error::bad("count", "must be a whole number of lines"));
    span.count = *n;
  }
  if (span.count == 0) span.count = 1;
  return span;
}

// Insertion depends on the sheet's permission alone, while deletion also needs the lines and cells
// to be unlocked. A sheet that is absent or has no protection passes.
Result<void> check_lines_protection(Session& session, const Json& params, structure::Axis axis, std::uint32_t first,
                                    std::uint32_t count, bool inserting) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Sheet* s = doc->workbook->sheet(*index);
  if (s == nullptr || !s->protection) return {};
  const auto refuse = [] { return std::unexpected(EngineError::message(std::string(kProtectedSheet))); };
  if (inserting) {
    if (!structure::insert_allowed(*s->protection, axis)) return refuse();
    return {};
  }
  if (!allowed_to_delete(*s->protection, axis)) return refuse();
  // Deleting lines needs every line, and every stored cell in them, to
  // carry an unlocked format. A line without its own format counts as
  // format 0, so only the lines with information are looked at one by one.
  const auto& styles = doc->workbook->styles;
  const RangeRef span = whole_lines(axis, first, count);
  const std::uint32_t lo = first_of(span, axis);
  const std::uint32_t hi = last_of(span, axis);
  const LineMap& map = line_map(*s, axis);
  // Counts the lines that have a format of their own, each run clipped to the span. Deleting rows
  // 2 to 5 with a styled run on 4 to 9 counts 2 of 4 lines, so the other two fall under format 0
  // and its lock is tested as well.
  std::uint64_t styled = 0;
  for (const quarn_model::lines::Run& r : map.overlapping(lo, hi)) {
    if (!r.info.style) continue;
    styled += std::uint64_t{std::min(r.last, hi)} - std::max(r.first, lo) + 1;
    if (styles.get(*r.info.style).protection.locked) return refuse();
  }
  if (styled < std::uint64_t{hi} - lo + 1 && styles.get(0).protection.locked) return refuse();
  // Stored cells carry their own style, which can be locked even where the line's format is not.
  for (const auto item : s->cells.iter_range(span))
    if (styles.get(item.cell.style).protection.locked) return refuse();
  return {};
}

// Lets a shift of cells pass only if every table in its path moves as a whole. A table is in the
// way when it shares rows (or columns) with the edit and doesn't end before it; it is refused when
// it sticks out on either side. Shifting rows 3 to 5 sideways moves a table on those rows but
// would tear one on rows 2 to 6. Other kinds of edit pass unchecked.
Result<void> check_table_shift(std::span<const Table> tables, const Edit& edit) {
  const bool inserting = edit.kind == Edit::Kind::InsertCells;
  if (!inserting && edit.kind != Edit::Kind::DeleteCells) return {};
  const RangeRef& b = edit.range;
  for (const Table& t : tables) {
    const RangeRef& r = t.range;
    bool refused = false;
    if (edit.cols) {
      const bool in_way = r.start.row <= b.end.row && b.start.row <= r.end.row && b.start.col <= r.end.col;
      refused = in_way && (r.start.row < b.start.row || b.end.row < r.end.row);
    } else {
      const bool in_way = r.start.col <= b.end.col && b.start.col <= r.end.col && b.start.row <= r.end.row;
      refused = in_way && (r.start.col < b.start.col || b.end.col < r.end.col);
      // Deleting a table's header row while its body stays would leave a
      // table without one.
      if (in_way && !inserting && t.header_row && b.start.row <= r.start.row && r.start.row <= b.end.row &&
          b.end.row < r.end.row)
        refused = true;
    }
    if (refused) return std::unexpected(EngineError::message(std::string(kTableShift)));
  }
  return {};
}

// No warnings give a JSON null instead of an object with an empty list.
Json with_warnings(std::vector<std::string> warnings) {
  if (warnings.empty()) return Json(nullptr);
  return Json{{"warnings", std::move(warnings)}};
}

// Runs inside a transaction the caller has opened, and replaces the contents of `warnings` instead
// of adding to them. The caller is expected to have checked limits and tables, as nothing here
// does.
Result<void> insert_lines_in(tx::Ctx& ctx, std::size_t index, structure::Axis axis, std::uint32_t first,
                             std::uint32_t count, std::vector<std::string>& warnings) {
  auto got = ctx.sheet_mut(index);
  QUARN_TRY(got);
  Sheet& s = **got;
  const std::string name = s.name;
  warnings = open_lines(s, axis, first, count);
  if (auto r = structure::rewrite(ctx, name, Edit::insert_lines(axis == structure::Axis::Cols, first, count)); !r)
    return r;
  ctx.full_recalc = true;
  return {};
}

Result<Json> insert_lines(Session& session, const Json& params, structure::Axis axis) {
  auto span = lines(session, params, axis);
  QUARN_TRY(span);
  const auto [first, count] = *span;
  // The sum is taken in 64 bits so that a huge count can't wrap past the check. A span that ends
  // exactly on the last line is accepted.
  if (std::uint64_t{first} + count > structure::line_limit(axis))
    return std::unexpected(bad(insert_id(axis), "the inserted lines would extend past the end of the worksheet"));
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  if (const Sheet* s = doc->workbook->sheet(*index))
    if (auto r = check_insert(*s, axis, first, count); !r) return std::unexpected(r.error());
  std::vector<std::string> warnings;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    if (auto r = insert_lines_in(ctx, *index, axis, first, count, warnings); !r) return r;
    ctx.lines_only = true;
    ctx.skip_protection = true;
    return {};
  });
  QUARN_TRY(done);
  // Reached only on success, so a refused or failed insertion leaves copy mode on.
  clipboard::cancel_copy_mode(session);
  return with_warnings(std::move(warnings));
}

// Collects spans from one of three sources: a `count`, which makes a single span through lines();
// text, which may be a list split at commas; or else all ranges of the selection. They are then
// merged, trimmed and checked before the first cell is touched.
Result<Json> delete_lines(Session& session, const Json& params, structure::Axis axis) {
  std::vector<RangeRef> pieces;
  if (const Json* count = params::member(params, "count"); count && !count->is_null()) {
    auto span = lines(session, params, axis);
    QUARN_TRY(span);
    const RangeRef r = whole_lines(axis, span->first, span->count);
    pieces.push_back(r);
  } else if (auto text = span_text(params, axis)) {
    std::string_view rest = *text;
    while (true) {
      const std::size_t comma = rest.find(',');
      auto piece = read_piece(rest.substr(0, comma), axis);
      QUARN_TRY(piece);
      pieces.push_back(*piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else {
    const DocState* doc = session.active_doc();
    if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
    pieces = doc->selection.ranges;
  }

  // Lines in order, overlapping and touching spans joined, highest first,
  // so no deletion moves the lines another one names.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (const RangeRef& r : pieces) spans.emplace_back(first_of(r, axis), last_of(r, axis));
  std::sort(spans.begin(), spans.end());
  std::vector<Span> merged;
  // Sorting lets each span be compared with the last merged one only. Rows 2 to 4 and 5 to 6
  // touch, since 5 <= 2 + 3, and become {2, 5}. The maximum keeps the longer end when one span
  // lies inside another.
  for (const auto& [lo, hi] : spans) {
    if (!merged.empty() && std::uint64_t{lo} <= std::uint64_t{merged.back().first} + merged.back().count) {
      const std::uint32_t last = std::max(merged.back().first + merged.back().count - 1, hi);
      merged.back().count = last - merged.back().first + 1;
    } else {
      merged.push_back({lo, hi - lo + 1});
    }
  }
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  // Rows a filter hides stay: deleting over a filtered list deletes the
  // rows it shows.
  if (axis == structure::Axis::Rows)
    if (const DocState* doc = session.active_doc())
      if (const Sheet* s = doc->workbook->sheet(*index)) {
        // Both calls need the merged spans still in ascending order, so the reversal waits until
        // after them. If a filter hides all the named rows, nothing is left and the deletion ends
        // without an edit.
        merged = shown_spans(*s, merged);
        if (auto r = refuse_header_deletion(*s, merged); !r) return std::unexpected(r.error());
      }
  std::reverse(merged.begin(), merged.end());
  // A selection without ranges names no lines: nothing to delete.
  if (merged.empty()) return Json(nullptr);

  // All spans are checked before any is deleted, so one locked line refuses the whole request.
  for (const Span& sp : merged)
    if (auto r = check_lines_protection(session, params, axis, sp.first, sp.count, false); !r)
      return std::unexpected(r.error());

  std::vector<std::string> warnings;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    warnings.clear();
    auto got = ctx.sheet_mut(*index);
    QUARN_TRY(got);
    Sheet& s = **got;
    const std::string name = s.name;
    // Taken before the columns go, because follow_lost_columns below needs the tables as they
    // were.
    const auto tables = s.tables;
    // The sheet's cells and what hangs on them move span by span, the last
    // first; the references of the workbook are rewritten once for all.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> deleted;
    // Clears the span's cells, then moves everything after it back by its length: for {5, 3}, rows
    // 5 to 7 are emptied and row 8 lands on 5. Working from the highest span down keeps the lower
    // spans valid, and the recorded positions all stay in the numbering from before the deletion.
    for (const Span& sp : merged) {
      const RangeRef gone = whole_lines(axis, sp.first, sp.count);
      (void)s.take_cells(gone);
      const std::uint32_t after = last_of(gone, axis) + 1;
      const std::uint32_t n = after - sp.first;
      if (axis == structure::Axis::Rows)
        s.cells.shift_rows(after, -std::int64_t{n});
      else
        s.cells.shift_cols(after, -std::int64_t{n});
      for (std::string& w : structure::shift_sheet_features(s, axis, sp.first, n, false))
        warnings.push_back(std::move(w));
      deleted.emplace_back(sp.first, n);
    }
    // Puts the spans back in ascending order for the rewrite, which gets them as a single edit.
    std::reverse(deleted.begin(), deleted.end());
    if (auto r =
            structure::rewrite(ctx, name, Edit::delete_line_spans(axis == structure::Axis::Cols, std::move(deleted)));
        !r)
      return r;
    if (axis == structure::Axis::Cols) table_names::follow_lost_columns(ctx.workbook, *index, tables);
    ctx.full_recalc = true;
    ctx.lines_only = true;
    ctx.skip_protection = true;
    return {};
  });
  QUARN_TRY(done);
  clipboard::cancel_copy_mode(session);
  return with_warnings(std::move(warnings));
}

// The four entry points below differ only in operation and axis; the parameters pass through
// unchanged.
Result<Json> insert_rows(Session& session, const Json& params) {
  return insert_lines(session, params, structure::Axis::Rows);
}
Result<Json> insert_columns(Session& session, const Json& params) {
  return insert_lines(session, params, structure::Axis::Cols);
}
Result<Json> delete_rows(Session& session, const Json& params) {
  return delete_lines(session, params, structure::Axis::Rows);
}
Result<Json> delete_columns(Session& session, const Json& params) {
  return delete_lines(session, params, structure::Axis::Cols);
}

}  // namespace quarn_engine::cmd::sheet
