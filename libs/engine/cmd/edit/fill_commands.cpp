/*
 * Turns the parameters of the fill commands into a source and a target range, or a set of series
 * parameters, and hands them to the fill engine. The four directional commands share one routine
 * that reads the direction from the signs of two steps, while the drag fill takes both ranges from
 * the caller. Writes go through run_fill, which opens one edit transaction and drops the undo step
 * when no cell was touched. The size and corner checks come before that transaction, so a request
 * they refuse has not begun an edit.
 */
#include "engine/cmd/edit/fill_commands.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/try.h"
#include "engine/fill/fill.h"
#include "engine/fill/series.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::edit::fill {

namespace {

namespace engine = quarn_engine::fill;
using quarn_core::CellRef;
using quarn_core::RangeRef;

// The first target range; A1 when there is none.
Result<RangeRef> first_range(Session& session, const Json& params) {
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  return ranges->empty() ? RangeRef::cell(CellRef{}) : ranges->front();
}

// Runs a fill body; a run that wrote nothing leaves no undo step.
template <class F>
Result<Json> run_fill(Session& session, F&& body) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  // Taken before the edit, because keep_unchanged needs the workbook as it stood beforehand.
  const WorkbookRef before = doc->workbook;
  bool wrote = false;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto r = body(ctx);
    // Read inside the callback, since the list of touched cells belongs to the transaction's
    // context.
    wrote = !ctx.touched.empty();
    return r;
  });
  QUARN_TRY(done);
  if (!wrote)
    if (DocState* now = session.active_doc()) history::keep_unchanged(*now, before);
  return Json(nullptr);
}

}  // namespace

// The row step is tested first, then the column step. The filled range supplies its own source:
// the edge row or column that the fill moves away from.
Result<Json> fill_dir(Session& session, const Json& params, int row_step, int col_step) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto first = first_range(session, params);
  QUARN_TRY(first);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  RangeRef r = *first;
  // Whole columns or rows are cut to the used range, so the fill does not run to the edge of the
  // sheet. If they share no cell with it, the answer is null and no transaction opens.
  if (r.is_whole_cols() || r.is_whole_rows()) {
    const quarn_model::sheet::Sheet* s = doc->workbook->sheet(*sheet);
    const auto used = s != nullptr ? s->used_range() : std::nullopt;
    const auto cut = used ? RangeRef::intersection(r, *used) : std::nullopt;
    if (!cut) return Json(nullptr);
    r = *cut;
  }
  // Measured after the cut, so a whole column counts only its used part.
  if (r.cell_count() > kMaxRangeCells) return std::unexpected(bad("edit.fill", "range too large"));
  RangeRef target = r;
  RangeRef source = r;
  if (row_step > 0) {
    // A single row has nothing above it to copy from, so the target grows upward by one: B5:D5
    // becomes B4:D5 with source B4:D4. Row 0 cannot grow, and source and target stay the same row.
    if (r.height() == 1 && target.start.row > 0) --target.start.row;
    source = RangeRef{target.start, CellRef{target.start.row, target.end.col}};
  } else if (col_step > 0) {
    // The same for one column: C2:C4 becomes B2:C4 with source B2:B4.
    if (r.width() == 1 && target.start.col > 0) --target.start.col;
    source = RangeRef{target.start, CellRef{target.end.row, target.start.col}};
  } else if (row_step < 0) {
    // Up and left never widen the range. B2:D4 filled up takes B4:D4 as its source.
    source = RangeRef{CellRef{r.end.row, r.start.col}, r.end};
  } else {
    source = RangeRef{CellRef{r.start.row, r.end.col}, r.end};
  }
  const std::size_t index = *sheet;
  return run_fill(session,
                  [&](tx::Ctx& ctx) { return engine::fill(ctx, index, source, target, engine::FillMode::Copy); });
}

Result<Json> fill_down(Session& session, const Json& params) { return fill_dir(session, params, 1, 0); }
Result<Json> fill_right(Session& session, const Json& params) { return fill_dir(session, params, 0, 1); }
Result<Json> fill_up(Session& session, const Json& params) { return fill_dir(session, params, -1, 0); }
Result<Json> fill_left(Session& session, const Json& params) { return fill_dir(session, params, 0, -1); }

Result<Json> auto_fill(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  std::optional<RangeRef> source;
  // Text that does not parse leaves the source empty, so the first target range is used, just as
  // when the parameter is absent.
  if (const auto text = params::str_param(params, "source")) source = RangeRef::parse(*text);
  if (!source) {
    auto first = first_range(session, params);
    QUARN_TRY(first);
    source = *first;
  }
  std::optional<RangeRef> target;
  if (const auto text = params::str_param(params, "target")) target = RangeRef::parse(*text);
  if (!target) return std::unexpected(bad("edit.autoFill", "missing `target`"));
  const auto mode_text = params::str_param(params, "mode");
  // An absent or unknown mode means Series.
  const engine::FillMode mode = (mode_text ? engine::mode_of(*mode_text) : std::nullopt).value_or(engine::FillMode::Series);
  if (target->cell_count() > kMaxRangeCells || source->cell_count() > kMaxRangeCells)
    return std::unexpected(bad("edit.autoFill", "range too large"));
  if (!engine::holds_source_in_corner(*source, *target))
    return std::unexpected(bad("edit.autoFill", "the target must contain the source in one of its corners"));
  const std::size_t index = *sheet;
  return run_fill(session, [&](tx::Ctx& ctx) -> Result<void> {
    if (auto r = engine::fill(ctx, index, *source, *target, mode); !r) return r;
    // Set only once the fill has succeeded. The active cell stays at the start of the source even
    // when the drag went up: source A5:A6 with target A1:A6 selects A1:A6 with A5 active.
    ctx.selection.ranges = {RangeRef::union_of(*source, *target)};
    ctx.selection.active = source->start;
    ctx.selection.anchor = source->start;
    return {};
  });
}

Result<Json> fill_series(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  auto first = first_range(session, params);
  QUARN_TRY(first);
  engine::SeriesParams p;
  p.range = *first;
  // Without a direction the shape decides: A1:E1 is wider than high and runs by rows, while a
  // square such as A1:C3 runs by columns.
  if (const auto d = params::str_param(params, "direction"))
    p.by_rows = *d == "rows";
  else
    p.by_rows = p.range.height() < p.range.width();
  p.kind = params::str_param(params, "type").value_or("linear");
  p.step = params::f64_param(params, "step").value_or(1.0);
  // Has no default, so the generator can tell an absent stop from a given one.
  p.stop = params::f64_param(params, "stop");
  p.date_unit = params::str_param(params, "dateUnit").value_or("day");
  const std::size_t index = *sheet;
  return run_fill(session, [&](tx::Ctx& ctx) { return engine::series(ctx, index, p); });
}

}  // namespace quarn_engine::cmd::edit::fill
