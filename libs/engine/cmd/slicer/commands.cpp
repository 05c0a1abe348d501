/*
 * Places slicers on table columns and turns toggled values into a table filter. A slicer refers to
 * its table and column by name and holds an optional list of selected values, where no list means
 * that everything is selected. Insertion settles the table, column and position before its
 * transaction opens. Toggling and clearing look the slicer up on the active sheet, work out the
 * new selection from the document as it stands, and hand it to one shared step that stores it,
 * filters again and asks for a recalculation.
 */
#include "engine/cmd/slicer/commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/slicers.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/features/slicer.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::slicer::commands {

namespace {

using quarn_core::CellRef;
using quarn_core::unicode::ascii_lower;
using quarn_core::unicode::eq_ignore_ascii_case;
using quarn_model::features::AnchorMode;
using quarn_model::features::Slicer;
using quarn_model::features::Table;
using quarn_model::sheet::Sheet;
using Selected = std::optional<std::vector<std::string>>;

// Also names the command in errors of table.insertSlicer, which runs the same handler.
constexpr std::string_view kInsert = "insert.slicer";
constexpr std::string_view kToggle = "slicer.toggle";

// `table` points into the sheet's own table list, so it must not be used once an edit may have
// changed that list; insert_slicer copies the names it needs first.
struct Placed {
  std::size_t sheet = 0;
  const Table* table = nullptr;
};

// The table a new slicer serves: `table` by name anywhere in the workbook,
// else the table under the active cell of the target sheet.
Result<Placed> slicer_table(const Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& wb = *doc->workbook;
  // A table found by name brings its own sheet with it, so a `sheet` parameter has no say here.
  if (const auto name = params::str_param(params, "table")) {
    const auto found = wb.table(*name);
    if (!found) return std::unexpected(bad(kInsert, fmt::format("no table named `{}`", *name)));
    return Placed{found->first, &wb.sheet(found->first)->tables[found->second]};
  }
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  const CellRef at = doc->selection.active;
  const Table* table = wb.sheet(*sheet)->table_at(at.row, at.col);
  if (table == nullptr) return std::unexpected(EngineError::message("Select a cell inside a table first, or pass `table`."));
  return Placed{*sheet, table};
}

// `column` by name, else the column under the active cell, else the first.
Result<std::size_t> slicer_column(const Session& session, const Json& params, const Table& table) {
  if (const auto name = params::str_param(params, "column")) {
    const auto index = table.column_index(*name);
    if (!index) return std::unexpected(bad(kInsert, fmt::format("table has no column `{}`", *name)));
    return *index;
  }
  // Guards the fallback to index 0 below, since insert_slicer indexes the columns with the result
  // unchecked.
  if (table.columns.empty()) return std::unexpected(bad(kInsert, "the table has no columns"));
  // Only the column is compared, not the row. With a table of 4 columns starting at column 3,
  // active column 5 gives index 2, and column 7 falls back to 0. The first test keeps the unsigned
  // subtraction from wrapping.
  const std::uint32_t col = session.active_doc()->selection.active.col;
  if (col >= table.range.start.col && col - table.range.start.col < table.columns.size())
    return std::size_t{col - table.range.start.col};
  return std::size_t{0};
}

// The limits hold for the fallback too. For a width with fallback 168, a missing value gives 168,
// 20 gives 60 and 50000 gives 10000.
float clamped(const Json& params, std::string_view key, double fallback) {
  return static_cast<float>(std::clamp(params::f64_param(params, key).value_or(fallback), 60.0, 10'000.0));
}

// Single mode: the value alone, or nothing when it already stood alone.
Selected single(const Selected& current, const std::string& value) {
  // With only "East" selected, "east" clears the selection; with "East" and "West" selected,
  // "East" leaves "East" alone.
  if (current && current->size() == 1 && eq_ignore_ascii_case(current->front(), value)) return std::nullopt;
  return std::vector<std::string>{value};
}

// Multi mode: the value taken out of (or added to) the selection, all
// values counting as selected when none is; every value selected again is
// no selection.
Selected multi(const Selected& current, const std::string& value, const std::vector<std::string>& values) {
  // For a column of East, West and North with no selection, toggling East leaves West and North;
  // toggling it again makes three, which collapses to no selection. Taking out the last selected
  // value returns an empty list, which is distinct from no selection.
  std::vector<std::string> next = current ? *current : values;
  auto it = std::ranges::find_if(next, [&](const std::string& v) { return eq_ignore_ascii_case(v, value); });
  if (it != next.end()) {
    next.erase(it);
  } else {
    next.push_back(value);
  }
  // Equal sizes alone do not prove that everything is selected: the list may hold a value the
  // column no longer has. Old and East match the size of a column of East and West, yet West is
  // missing, so each value is checked.
  if (next.size() != values.size()) return next;
  std::unordered_set<std::string> chosen;
  for (const auto& v : next) chosen.insert(ascii_lower(v));
  const bool all = std::ranges::all_of(values, [&](const std::string& v) { return chosen.contains(ascii_lower(v)); });
  return all ? Selected() : Selected(std::move(next));
}

// Sets the slicer's selection on the active sheet and filters again.
Result<Json> select(Session& session, std::size_t sheet, std::uint32_t id, Selected selected) {
  auto done = tx::edit_sheet(session, sheet, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<void> {
    // Looked up again by id because the edit works on the transaction's sheet, not on the const
    // view the caller searched.
    auto it = std::ranges::find(s.slicers, id, &Slicer::id);
    if (it != s.slicers.end()) it->selected = std::move(selected);
    // Gets only the sheet and the id, so the new selection must be stored before this call.
    slicers::reapply_slicer(ctx.workbook, sheet, id);
    // No cell is written here, so the recalculation is requested explicitly.
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace

// An id that is given but not on the active sheet is an error; it does not fall back to the last
// slicer. Success also proves that there is an active document and sheet, which the callers rely
// on when they dereference them.
Result<std::pair<std::size_t, std::uint32_t>> find_slicer(const Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  const Sheet* sheet = doc ? doc->active() : nullptr;
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& list = sheet->slicers;
  if (const auto id = params::u32_param(params, "slicer")) {
    auto it = std::ranges::find(list, *id, &Slicer::id);
    if (it != list.end()) return std::pair{static_cast<std::size_t>(it - list.begin()), *id};
  } else if (!list.empty()) {
    // insert_slicer appends to the list, so a slicer just inserted is the one picked here.
    return std::pair{list.size() - 1, list.back().id};
  }
  return std::unexpected(bad("slicer", "no slicer on this sheet"));
}

Result<Json> insert_slicer(Session& session, const Json& params) {
  auto placed = slicer_table(session, params);
  QUARN_TRY(placed);
  const Table& table = *placed->table;
  auto column = slicer_column(session, params, table);
  QUARN_TRY(column);
  auto at = params::cell_param_on(session, params, "at", placed->sheet);
  QUARN_TRY(at);
  Slicer slicer;
  slicer.id = session.active_doc()->workbook->next_object_id();
  slicer.table = table.name;
  slicer.column = table.columns[*column].name;
  slicer.caption = slicer.column;
  // By default one column stays free beside the table: a table ending in column 4 puts the slicer
  // in column 6. The minimum keeps the anchor on the sheet when the table ends near the right
  // edge.
  slicer.anchor.cell =
      at->value_or(CellRef{table.range.start.row, std::min(table.range.end.col + 2, quarn_core::addr::kLastCol)});
  slicer.anchor.dx = 4;
  slicer.anchor.dy = 4;
  slicer.anchor.width = clamped(params, "width", 168);
  slicer.anchor.height = clamped(params, "height", 200);
  slicer.anchor.mode = AnchorMode::MoveOnly;
  // 0 becomes 1 and 25 becomes 10.
  slicer.columns = std::clamp<std::uint32_t>(params::u32_param(params, "columns").value_or(1), 1, 10);
  // Copied out because the slicer is moved into the sheet's list before the id is returned.
  const std::uint32_t id = slicer.id;
  // A new slicer has no selection, so nothing is filtered or recalculated here.
  auto done = tx::edit_sheet(session, placed->sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<void> {
    s.slicers.push_back(std::move(slicer));
    return {};
  });
  QUARN_TRY(done);
  return Json{{"slicer", id}};
}

Result<Json> slicer_toggle(Session& session, const Json& params) {
  auto found = find_slicer(session, params);
  QUARN_TRY(found);
  const auto value = params::str_param(params, "value");
  if (!value) return std::unexpected(bad(kToggle, "missing `value`"));
  const bool many = params::bool_param(params, "multi").value_or(false);
  const DocState* doc = session.active_doc();
  const std::size_t sheet = *doc->active_index();
  const auto& list = doc->active()->slicers;
  auto it = std::ranges::find(list, found->second, &Slicer::id);
  if (it == list.end()) return std::unexpected(bad(kToggle, "no slicer"));
  const auto values = slicers::column_values(*doc->workbook, sheet, it->table, it->column);
  // Refusing unknown values means a toggle can add only what the column holds at that moment. The
  // match ignores ASCII case, as in single() and multi().
  if (std::ranges::none_of(values, [&](const std::string& v) { return eq_ignore_ascii_case(v, *value); }))
    return std::unexpected(bad(kToggle, "value is not in the column"));
  // Both helpers return a new list and leave the stored selection alone; the change happens inside
  // the transaction in select().
  Selected next = many ? multi(it->selected, *value, values) : single(it->selected, *value);
  return select(session, sheet, found->second, std::move(next));
}

Result<Json> slicer_select_all(Session& session, const Json& params) {
  auto found = find_slicer(session, params);
  QUARN_TRY(found);
  // An empty optional, not an empty list, is what stands for everything selected.
  return select(session, *session.active_doc()->active_index(), found->second, std::nullopt);
}

Result<Json> slicer_delete(Session& session, const Json& params) {
  auto found = find_slicer(session, params);
  QUARN_TRY(found);
  const std::size_t sheet = *session.active_doc()->active_index();
  // Removal goes through slicers::remove_slicer rather than erasing from the list, because the
  // criterion the slicer wrote to the AutoFilter has to go with it.
  auto done = tx::edit_sheet(session, sheet, [&](tx::Ctx& ctx, tx::Sheet&) -> Result<void> {
    (void)slicers::remove_slicer(ctx.workbook, sheet, found->second);
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::slicer::commands
