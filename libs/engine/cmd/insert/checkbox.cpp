/*
 * Turns cells into checkboxes and flips their values. Both commands settle their targets first,
 * then work in one transaction that writes whole cell records back and reports each written cell
 * as touched. Making checkboxes may create cells, while toggling only changes stored ones that
 * already count as checkboxes.
 */
#include "engine/cmd/insert/checkbox.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/value.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert::checkbox {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::style::StyleId;

constexpr std::string_view kCheckbox = "checkbox";

}  // namespace

Result<Json> checkbox(Session& session, const Json& params) {
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  auto done = tx::edit_sheet(session, params, [&](tx::Ctx& ctx, tx::Sheet& s, std::size_t sheet) -> Result<void> {
    // Each effective format is derived once.
    std::unordered_map<StyleId, StyleId> derived;
    for (const RangeRef& r : *ranges) {
      // The limit holds for each range by itself. One range over it fails the whole edit, even
      // when earlier ranges have already been written in this run.
      if (r.cell_count() > kMaxCheckboxCells) return std::unexpected(bad("insert.checkbox", "range too large"));
      for (std::uint32_t row = r.start.row; row <= r.end.row; ++row)
        for (std::uint32_t col = r.start.col; col <= r.end.col; ++col) {
          // Asked by position and not read from the cell, because there may be no stored cell
          // here.
          const StyleId from = s.style_id(row, col);
          auto it = derived.find(from);
          if (it == derived.end())
            it = derived
                     .emplace(from, ctx.workbook.styles.derive(
                                        from, [](auto& style) { style.num_fmt = quarn_model::NumFmt(kCheckbox); }))
                     .first;
          const Cell* old = s.cell(row, col);
          // Starting from a copy keeps what the cell holds: a cell with 5 takes the format and
          // still holds 5.
          Cell next = old != nullptr ? *old : Cell();
          if (next.value.is_empty() && !next.formula) next.value = Value::boolean(false);
          next.style = it->second;
          s.set_cell(row, col, std::move(next));
          ctx.touch(sheet, CellRef{row, col});
        }
    }
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> toggle_checkbox(Session& session, const Json& params) {
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto cell = params::cell_param_on(session, params, "cell", *sheet);
  QUARN_TRY(cell);
  std::vector<CellRef> positions;
  if (*cell) {
    positions.push_back(**cell);
  } else {
    for (const RangeRef& r : doc->selection.ranges) {
      // Starts again for each range. Unlike `checkbox`, which refuses a large range, reaching the
      // limit here just ends the walk: in a range one column wide, positions after the first
      // 100,000 rows are left alone.
      std::size_t taken = 0;
      for (std::uint32_t row = r.start.row; row <= r.end.row && taken < kMaxCheckboxCells; ++row)
        for (std::uint32_t col = r.start.col; col <= r.end.col && taken < kMaxCheckboxCells; ++col, ++taken)
          positions.push_back(CellRef{row, col});
    }
  }
  auto done = tx::edit_sheet(session, *sheet, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<void> {
    for (const CellRef p : positions) {
      const bool boxed = quarn_model::queries::is_checkbox_cell(ctx.workbook, s, p.row, p.col);
      const Cell* old = s.cell(p.row, p.col);
      // A position without a stored cell is passed over even if its format would draw a checkbox,
      // and so are cells with a formula or with `py` set.
      if (old == nullptr || old->formula || old->py || !boxed) continue;
      Value next;
      // Empty counts as unticked, so its first toggle gives TRUE. Numbers, text and other values
      // are left as they are.
      if (old->value.is_empty())
        next = Value::boolean(true);
      else if (old->value.is_bool())
        next = Value::boolean(!old->value.as_bool());
      else
        continue;
      Cell changed = *old;
      changed.value = std::move(next);
      s.set_cell(p.row, p.col, std::move(changed));
      ctx.touch(*sheet, p);
    }
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::insert::checkbox
