/*
 * Runs the AutoFilter commands: each works out its sheet and range, refuses what it cannot do, and
 * makes its change in a transaction edit. Placing or removing a filter is kept apart from
 * evaluating it: filter_by, clear_filter and reapply leave the choice of visible rows to
 * autofilter::apply_filter. toggle_filter falls through to install_filter when it finds nothing to
 * switch off, and install_filter shares new_filter_range with filter_by, so a filter is placed by
 * the same rules either way. A criterion is stored under its column's offset from the filter
 * range's first column, not under the sheet column.
 */
#include "engine/cmd/data/filter.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/parse.h"
#include "core/try.h"
#include "engine/base/autofilter.h"
#include "engine/cmd/data/range.h"
#include "engine/params.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "model/features/filter.h"
#include "model/features/protection.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::data::filter {

namespace {

using quarn_core::CellRef;
using quarn_model::AutoFilter;
using quarn_model::FilterCriterion;
using quarn_model::features::FilterColumn;
using quarn_model::sheet::Sheet;

constexpr std::string_view kFilterId = "data.filter";
constexpr std::string_view kFilterById = "data.filterBy";
constexpr std::string_view kFilterInTable =
    "This operation isn't allowed: the filter would overlap a table on your worksheet. Use the table's own filter.";

bool filtering_allowed(const quarn_model::SheetProtection& p) { return p.autofilter; }

// Rows hidden by hand count too, since only the hidden flag is read. Rows are stored as runs, so a
// hidden run over rows 5 to 9 adds 5 in one step.
std::uint64_t hidden_rows(const Sheet& s) {
  std::uint64_t n = 0;
  for (const auto& run : s.rows)
    if (run.info.hidden) n += run.count();
  return n;
}

// The pointer leads into the sheet's own table list, so it is for reading before an edit, not for
// use inside one.
const quarn_model::Table* table_at(const Sheet& s, CellRef c) {
  for (const auto& t : s.tables)
    if (t.range.contains(c)) return &t;
  return nullptr;
}

// The operator under `key` of a custom condition ("=" when absent), one the
// evaluator tests.
Result<std::string> custom_operator(const Json& custom, std::string_view key) {
  const Json* op = params::member(custom, key);
  if (op == nullptr || op->is_null()) return std::string("=");
  if (op->is_string() && autofilter::is_custom_operator(op->get_ref<const std::string&>()))
    return op->get<std::string>();
  std::string takes;
  for (const std::string_view known : autofilter::kCustomOperators)
    takes += fmt::format("{}{}", takes.empty() ? "" : ", ", known);
  return std::unexpected(bad(kFilterById, fmt::format("`custom.{}` cannot be {}; it takes: {}", key,
                                                      quarn_core::json::compact(*op), takes)));
}

// The criterion data.filterBy builds; none clears the column.
Result<std::optional<FilterCriterion>> criterion_param(const Json& params) {
  // The forms are tried in a fixed order and the first one present wins: clear, values, custom,
  // top, aboveAverage. Parameters with none of them end at the last return and clear the column,
  // just as `clear` does.
  if (params::bool_param(params, "clear") == true) return std::nullopt;
  if (const Json* values = params::member(params, "values"); values != nullptr && values->is_array()) {
    FilterCriterion::Values v;
    // Each value becomes the text a user would type for it. An empty array still makes a criterion
    // and does not clear the column.
    for (const Json& e : *values) v.values.push_back(typed_input::json_to_input(e));
    v.blanks = params::bool_param(params, "blanks") == true;
    return FilterCriterion(std::move(v));
  }
  // `object` returns a reference, so this fallback has to live as long as the references taken
  // from it. A `custom` or `top` that is not an object reads as an empty one and gets the
  // defaults, for example "=" with an empty operand.
  const Json empty = Json::object();
  const auto object = [&](std::string_view key) -> const Json& {
    const Json* j = params::member(params, key);
    return j != nullptr && j->is_object() ? *j : empty;
  };
  const auto operand = [](const Json& o, std::string_view key) {
    const Json* j = params::member(o, key);
    return j != nullptr ? typed_input::json_to_input(*j) : std::string();
  };
  if (params::member(params, "custom") != nullptr) {
    const Json& c = object("custom");
    FilterCriterion::Custom custom;
    auto op = custom_operator(c, "op");
    QUARN_TRY(op);
    custom.a = {std::move(*op), operand(c, "value")};
    // Without `op2` the condition stands alone and `value2` is not read. Two conditions must both
    // hold unless `and` is false.
    if (const Json* second = params::member(c, "op2"); second != nullptr && !second->is_null()) {
      auto op2 = custom_operator(c, "op2");
      QUARN_TRY(op2);
      custom.b = FilterCriterion::Condition{std::move(*op2), operand(c, "value2")};
    }
    custom.both = params::bool_param(c, "and").value_or(true);
    return FilterCriterion(std::move(custom));
  }
  if (params::member(params, "top") != nullptr) {
    const Json& t = object("top");
    FilterCriterion::Top10 top;
    // Ten items from the top is the default; a `count` that is missing or not a whole number
    // leaves it in place.
    top.count = 10;
    if (auto n = whole_number(params::member(t, "count"))) top.count = static_cast<std::uint32_t>(*n & 0xffffffffu);
    top.bottom = params::bool_param(t, "bottom").value_or(false);
    top.percent = params::bool_param(t, "percent").value_or(false);
    return FilterCriterion(top);
  }
  // Tested for presence, not truth: false is a criterion of its own, and only a missing value
  // falls through to none.
  if (auto above = params::bool_param(params, "aboveAverage"))
    return FilterCriterion(FilterCriterion::AboveAverage{*above});
  return std::nullopt;
}

}  // namespace

namespace {
// A sheet's AutoFilter stays off its tables, which filter themselves (one
// inside a table is that table's filter): a block that runs into a table
// stops at the table's edge, above it or, for a table beside its first
// row, left of it. None when the block's first cell lies in a table the
// block reaches out of.
std::optional<quarn_core::RangeRef> off_tables(const Sheet& s, quarn_core::RangeRef range) {
  const auto inside = [](const quarn_core::RangeRef& outer, const quarn_core::RangeRef& inner) {
    return outer.contains(inner.start) && outer.contains(inner.end);
  };
  // Each clip ends the range just before a table it overlapped, so the range shrinks every time
  // and the loop stops after a pass without a clip. The range never becomes empty, because a side
  // is cut only where the table starts beyond the range's own start. A1:D20 with a table at
  // B10:C15 becomes A1:D9; with a table at C1:D5 it becomes A1:B20.
  for (bool clipped = true; clipped;) {
    clipped = false;
    for (const auto& t : s.tables) {
      // A range lying wholly in a table, or equal to it, is left as it is.
      if (!quarn_core::RangeRef::intersection(t.range, range) || inside(t.range, range)) continue;
      if (t.range.start.row > range.start.row) range.end.row = t.range.start.row - 1;
      else if (t.range.start.col > range.start.col) range.end.col = t.range.start.col - 1;
      else return std::nullopt;
      clipped = true;
    }
  }
  return range;
}

// The sheet and range a new AutoFilter covers: the target block, a single
// row grown down over its current region when no range was given, kept off
// the sheet's tables.
Result<std::pair<std::size_t, quarn_core::RangeRef>> new_filter_range(Session& session, const Json& params) {
  auto target = data_target(session, params, kFilterId);
  QUARN_TRY(target);
  auto [index, range] = *target;
  const DocState* doc = session.active_doc();
  // Only the last row moves and the columns stay: a one-row block B2:D2 in a region ending at row
  // 40 becomes B2:D40. A single row given as `range` is taken literally.
  if (params::member(params, "range") == nullptr && range.height() == 1) {
    if (const Sheet* active = doc->workbook->active()) {
      const auto region = selection::current_region(*active, range.start.row, range.start.col);
      if (region.end.row > range.start.row) range.end.row = region.end.row;
    }
  }
  if (const Sheet* s = doc->workbook->sheet(index)) {
    // Clipping comes after the growth, which may itself have run into a table.
    const auto kept = off_tables(*s, range);
    if (!kept) return std::unexpected(EngineError::message(std::string(kFilterInTable)));
    range = *kept;
  }
  return std::pair{index, range};
}
}  // namespace

Result<Json> install_filter(Session& session, const Json& params) {
  auto target = new_filter_range(session, params);
  QUARN_TRY(target);
  const auto [index, range] = *target;
  auto done = tx::edit_sheet(session, index, [&](tx::Ctx&, tx::Sheet& sheet) -> Result<void> {
    // A filter already on the sheet is replaced together with its criteria. No row is shown or
    // hidden here.
    sheet.autofilter = AutoFilter{range, {}};
    return {};
  });
  QUARN_TRY(done);
  // The range is reported back because it may differ from the one asked for, having been grown or
  // clipped.
  return Json{{"filter", true}, {"range", range.a1()}};
}

Result<Json> toggle_filter(Session& session, const Json& params) {
  auto target = data_target(session, params, kFilterId);
  QUARN_TRY(target);
  const auto [index, range] = *target;
  if (auto r = tx::refuse_unless_allowed(session, index, "Filtering", filtering_allowed); !r)
    return std::unexpected(r.error());
  const DocState* doc = session.active_doc();
  const Sheet* s = doc->workbook->sheet(index);
  if (s == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  // The selection belongs to the active sheet, so for another sheet the first cell of the target
  // range decides whether a table is meant.
  const CellRef probe =
      std::optional<std::size_t>(index) == doc->workbook->active_index() ? doc->selection.active : range.start;
  if (const auto* t = table_at(*s, probe)) {
    // The name is copied to find the table again in the sheet being edited, as `t` points into the
    // workbook as it was before the edit.
    const std::string name = t->name;
    auto done = tx::edit_sheet(session, index, [&](tx::Ctx&, tx::Sheet& sheet) -> Result<void> {
      for (auto& table : sheet.tables.mut())
        if (table.name == name) {
          table.filter_button = !table.filter_button;
          if (!table.filter_button) table.filter.clear();
          break;
        }
      return {};
    });
    QUARN_TRY(done);
    return Json(nullptr);
  }
  if (s->autofilter) {
    auto done = tx::edit_sheet(session, index, [&](tx::Ctx& ctx, tx::Sheet& sh) -> Result<void> {
      // The rows the filter (or a filtering table) hid, judged before the
      // filter goes.
      std::vector<std::pair<std::uint32_t, std::uint32_t>> shown;
      // The spans are collected first and changed afterwards, because updating rows while walking
      // their runs would alter the list under the loop. With rows 3 to 8 hidden and only 5 to 8
      // filtered, the one span is 5 to 8, and rows 3 and 4 stay hidden.
      for (const auto& run : sh.rows) {
        if (!run.info.hidden) continue;
        // The end test sits at the bottom so that the loop stops on the last row without stepping
        // past it.
        for (std::uint32_t r = run.first;; ++r) {
          if (sh.is_row_filtered(r)) {
            if (!shown.empty() && shown.back().second + 1 == r)
              shown.back().second = r;
            else
              shown.emplace_back(r, r);
          }
          if (r == run.last) break;
        }
      }
      sh.autofilter.reset();
      for (const auto& [a, b] : shown) sh.rows.update(a, b, [](quarn_model::LineInfo& l) { l.hidden = false; });
      // Formulas such as SUBTOTAL can leave hidden rows out, so showing rows can change their
      // results.
      ctx.full_recalc = true;
      return {};
    });
    QUARN_TRY(done);
    return Json{{"filter", false}};
  }
  // The parameters are resolved again there, since a new filter's range may be grown or clipped
  // and `range` here is not.
  return install_filter(session, params);
}

Result<Json> clear_filter(Session& session, const Json&) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto index = doc->workbook->active_index();
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    // With no active sheet this passes an index one past the last sheet, leaving the refusal to
    // sheet_mut.
    auto sheet = ctx.sheet_mut(index.value_or(ctx.workbook.sheets.size()));
    QUARN_TRY(sheet);
    // Clearing a sheet that has no filter succeeds and changes nothing. Otherwise the filter
    // itself stays, and evaluating it without criteria brings the rows back.
    if (!(*sheet)->autofilter) return {};
    (*sheet)->autofilter->criteria.clear();
    autofilter::apply_filter(ctx.workbook, *index);
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> reapply(Session& session, const Json&) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto index = doc->workbook->active_index();
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    // The index is checked before it is dereferenced. Whether the sheet has an AutoFilter is not
    // asked here.
    if (!index || ctx.workbook.sheet(*index) == nullptr) return std::unexpected(EngineError::message("no such sheet"));
    autofilter::apply_filter(ctx.workbook, *index);
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> filter_by(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto active = doc->workbook->active_index();
  if (!active) return std::unexpected(EngineError::no_workbook());
  const std::size_t index = *active;
  if (auto r = tx::refuse_unless_allowed(session, index, "Filtering", filtering_allowed); !r)
    return std::unexpected(r.error());
  // A sheet without a filter gets one with the criterion, in the same step:
  // a refused column leaves no filter behind.
  const Sheet* s = session.active_doc()->workbook->sheet(index);
  if (s == nullptr) return std::unexpected(EngineError::message("no filter"));
  std::optional<quarn_core::RangeRef> installing;
  if (!s->autofilter) {
    // The empty object makes the range come from the selection, whatever else `params` holds.
    auto target = new_filter_range(session, Json::object());
    QUARN_TRY(target);
    // The criterion and the evaluation below both use `index`, so a filter meant for another sheet
    // is refused.
    if (target->first != index) return std::unexpected(EngineError::message("no filter"));
    installing = target->second;
  }
  const quarn_core::RangeRef range = installing ? *installing : s->autofilter->range;
  const Json* column = params::member(params, "column");
  const auto col = col_param(column, range.start.col);
  if (!col) {
    // A whole number that gave no column was an offset too far out, which deserves a different
    // message from a missing or unreadable `column`.
    const bool offset = whole_number(column).has_value();
    return std::unexpected(bad(kFilterById, offset ? "column outside the filter range" : "missing `column`"));
  }
  if (*col < range.start.col || *col > range.end.col)
    return std::unexpected(bad(kFilterById, "column outside the filter range"));
  // In a filter over C:F, column E has offset 2.
  const std::uint32_t offset = *col - range.start.col;
  // Read before the edit starts, so a bad operator is refused with the sheet untouched.
  auto given = criterion_param(params);
  QUARN_TRY(given);
  std::optional<FilterCriterion>& criterion = *given;
  auto done = tx::edit_sheet(session, index, [&](tx::Ctx& ctx, tx::Sheet& sheet) -> Result<void> {
    if (installing) sheet.autofilter = AutoFilter{*installing, {}};
    if (auto& af = sheet.autofilter) {
      // Removing the old entry first keeps one criterion per column; when there is no new one,
      // this removal is what clears the column.
      std::erase_if(af->criteria, [&](const FilterColumn& fc) { return fc.first == offset; });
      if (criterion) af->criteria.emplace_back(offset, std::move(*criterion));
    }
    autofilter::apply_filter(ctx.workbook, index);
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  // The document is fetched again because `s` and `doc` describe the workbook before the edit.
  return Json{{"hiddenRows", hidden_rows(*session.active_doc()->workbook->sheet(index))}};
}

}  // namespace quarn_engine::cmd::data::filter
