/*
 * Turns loosely specified command parameters into a concrete sheet index and block, and holds the
 * small readers and checks that data commands run on that block. data_target settles the sheet
 * first, then lets data_range pick the block from the parameters or the active sheet's selection.
 * A caller such as sort passes that block to guess_header, and to refuse_arrays_in before cells
 * move. Nothing here changes the workbook: failures come back as errors or empty optionals.
 */
#include "engine/cmd/data/range.h"

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/params.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::data {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// The pointer aims into the sheet's own table list, so use it before anything changes that list.
const quarn_model::features::Table* table_at(const Sheet& s, CellRef c) {
  for (const auto& t : s.tables)
    if (t.range.contains(c)) return &t;
  return nullptr;
}

bool bold_at(const Workbook& wb, const Sheet& s, std::uint32_t row, std::uint32_t col) {
  return wb.styles.get(s.style_id(row, col)).font.bold;
}

}  // namespace

Result<std::pair<std::size_t, RangeRef>> data_target(Session& session, const Json& params, std::string_view command) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  // This must come before data_range, whose fallbacks read only the active sheet and would pair
  // its block with another sheet's index.
  if (std::optional<std::size_t>(*index) != wb.active_index() && params::member(params, "range") == nullptr)
    return std::unexpected(bad(command, "missing `range`: the selection is on the active sheet"));
  auto range = data_range(session, params);
  QUARN_TRY(range);
  return std::pair{*index, *range};
}

Result<RangeRef> data_range(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Sheet* s = doc->workbook->active();
  if (s == nullptr) return std::unexpected(EngineError::no_workbook());
  if (params::member(params, "range") != nullptr) {
    auto ranges = params::target_ranges(session, params);
    QUARN_TRY(ranges);
    // Only the first of several ranges is used; an empty list falls through to the selection.
    if (!ranges->empty()) return ranges->front();
  }
  const Selection& sel = doc->selection;
  // The table wins even over a multi-cell selection. Its header row stays in the block, so
  // guess_header can find the table again from the block's start.
  if (const auto* t = table_at(*s, sel.active)) {
    const std::uint32_t h = t->header_row ? 1 : 0;
    const std::uint32_t tot = t->totals_row ? 1 : 0;
    // The totals row is dropped only if a body row remains. With both flags set, rows 0 to 9 give
    // 0 + 2 <= 9 and the block ends at row 8; rows 0 to 1 fail the test and the whole table is
    // returned.
    if (std::uint64_t{t->range.start.row} + h + tot <= t->range.end.row)
      return RangeRef{t->range.start, CellRef{t->range.end.row - tot, t->range.end.col}};
    return t->range;
  }
  if (!sel.ranges.empty() && sel.ranges.back().cell_count() > 1) {
    const RangeRef& area = sel.ranges.back();
    // Clipping to the used range keeps a selection of whole columns from becoming a block of
    // mostly blank rows.
    const auto used = s->used_range();
    if (!used) return RangeRef::cell(sel.active);
    if (auto both = RangeRef::intersection(area, *used)) return *both;
    return area;
  }
  return selection::current_region(*s, sel.active.row, sel.active.col);
}

bool guess_header(const Workbook& wb, const Sheet& s, const RangeRef& block) {
  if (const auto* t = table_at(s, block.start)) return t->header_row;
  // A single row has nothing below it to compare with, so it counts as data.
  if (block.height() < 2) return false;
  const std::uint32_t r0 = block.start.row;
  for (std::uint32_t c = block.start.col;; ++c) {
    const Value top = s.value(r0, c);
    const Value below = s.value(r0 + 1, c);
    // "Amount" over 12.5 is a header; text over text or over a blank decides nothing, and the
    // boldness test follows.
    if (top.is_text() && !below.is_empty() && !below.is_text()) return true;
    if (bold_at(wb, s, r0, c) != bold_at(wb, s, r0 + 1, c)) return true;
    if (c == block.end.col) break;
  }
  return false;
}

std::optional<std::uint32_t> col_param(const Json* value, std::uint32_t base) {
  if (value == nullptr) return std::nullopt;
  if (const auto n = whole_number(value)) {
    // The first test keeps the sum from wrapping in 64 bits, the second keeps the result within
    // 32. Offset 2 from base 3 gives column index 5.
    if (*n >= (std::uint64_t{1} << 32) || *n + base >= (std::uint64_t{1} << 32)) return std::nullopt;
    return static_cast<std::uint32_t>(*n + base);
  }
  if (!value->is_string()) return std::nullopt;
  std::string_view text = value->get_ref<const std::string&>();
  while (!text.empty() && text.front() == '$') text.remove_prefix(1);
  // Three letters at most also keep the base-26 sum below far from overflowing.
  if (text.empty() || text.size() > 3) return std::nullopt;
  std::uint32_t col = 0;
  for (char ch : text) {
    if (!quarn_core::unicode::is_ascii_alpha(ch)) return std::nullopt;
    // Letters count from 1, so "AA" is 1 * 26 + 1 = 27, which the final subtraction makes index
    // 26.
    col = col * 26 + static_cast<std::uint32_t>(quarn_core::unicode::ascii_upper(ch) - 'A' + 1);
  }
  if (col > quarn_core::addr::kMaxCols) return std::nullopt;
  return col - 1;
}

Result<void> refuse_arrays_in(const Sheet& sheet, const RangeRef& block) {
  std::optional<std::pair<CellRef, RangeRef>> met;
  for (const auto& [anchor, range] : sheet.spill_ranges)
    if (RangeRef::intersection(range, block)) {
      met.emplace(anchor, range);
      break;
    }
  // An array formula not calculated yet has no spill range.
  if (!met)
    sheet.cells.each_code_cell(block.start.row, block.end.row, block.start.col, block.end.col,
                               [&](CellRef pos, const quarn_model::Cell& cell) {
                                 // The walk goes on after a match, so the `!met` test keeps the
                                 // first array found.
                                 if (!met && cell.formula && cell.formula->array) met.emplace(pos, *cell.formula->array);
                               });
  if (!met) return {};
  return std::unexpected(EngineError::message(fmt::format(
      "You can't change part of an array: {} holds the array of the formula in {}.", met->second.a1(), met->first.a1())));
}

std::optional<std::uint64_t> whole_number(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // A signed integer must be checked before the unsigned read below, which would turn -1 into a
  // huge number.
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::string value_text(const Value& value) {
  if (value.is_error()) return std::string(quarn_core::value::error_text(value.as_error()));
  const Value* v = &value;
  if (value.is_array()) {
    v = value.as_array().at(0, 0);
    if (v == nullptr || v->is_error()) return std::string();
  }
  auto t = v->to_text();
  return t ? std::move(*t) : std::string();
}

}  // namespace quarn_engine::cmd::data
