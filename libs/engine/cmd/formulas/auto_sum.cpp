/*
 * Plans total formulas for one cell or a selection and puts them in the sheet. auto_sum settles
 * the function, the range and the active sheet, then splits on size. One cell goes to single_cell,
 * which looks for a neighbouring run of numbers and either writes the formula or hands it to the
 * user interface. A larger range goes to block_totals, which only reads the sheet and returns a
 * list of cells with formula texts; auto_sum then writes that list in a single tx::edit.
 */
#include "engine/cmd/formulas/auto_sum.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::formulas::auto_sum {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::Sheet;

// The SUBTOTAL numbers of the functions AutoSum offers.
constexpr std::pair<std::string_view, int> kSubtotalNumbers[] = {
    {"AVERAGE", 1}, {"COUNT", 2}, {"MAX", 4}, {"MIN", 5}, {"SUM", 9}};

// Rows a filter hides among rows r0..r1.
bool filters_rows(const Sheet& s, std::uint32_t r0, std::uint32_t r1) {
  return !quarn_model::queries::filtered_rows(s, RangeRef{CellRef{r0, 0}, CellRef{r1, kLastCol}}).empty();
}

// The total down a column (or over a block): SUBTOTAL of the function where
// a filter hides some of its rows, so the total counts what the filter
// shows. Totals along a row need none: filters hide rows only.
std::string total_formula(std::string_view fn, CellRef a, CellRef b, bool filtered) {
  // A function missing from the table keeps its plain form even over filtered rows: MAX over A2:A9
  // becomes =SUBTOTAL(4,A2:A9), while PRODUCT stays =PRODUCT(A2:A9).
  if (filtered)
    for (const auto& [name, number] : kSubtotalNumbers)
      if (name == fn) return sum_formula("SUBTOTAL", a, b, number);
  return sum_formula(fn, a, b);
}

// One planned total: the target cell and its formula as text, which is parsed only when auto_sum
// writes it.
struct Total {
  CellRef at;
  std::string formula;
};

bool holds_number(const Sheet& s, std::uint32_t row, std::uint32_t col) { return s.value(row, col).is_number(); }
bool is_empty(const Sheet& s, std::uint32_t row, std::uint32_t col) { return s.value(row, col).is_empty(); }

// The run of numbers above the cell, one blank between numbers bridged;
// else the run directly to its left; none when neither holds a number.
std::optional<RangeRef> single_run(const Sheet& s, CellRef at) {
  // The run must touch the cell, so a blank directly above sends the search to the left. Row 0 is
  // tested first because the row is unsigned and subtracting one would wrap.
  if (at.row > 0 && holds_number(s, at.row - 1, at.col)) {
    std::uint32_t top = at.row - 1;
    while (top > 0) {
      const std::uint32_t above = top - 1;
      // A blank is stepped onto only when a number lies directly above it, so the run never starts
      // on a blank. With numbers in A2, A3 and A5 and A4 blank, a total in A6 covers A2:A5; two
      // blanks together, or a text cell, end the run.
      if (holds_number(s, above, at.col)) top = above;
      else if (is_empty(s, above, at.col) && above > 0 && holds_number(s, above - 1, at.col)) top = above;
      else break;
    }
    return RangeRef{CellRef{top, at.col}, CellRef{at.row - 1, at.col}};
  }
  if (at.col > 0 && holds_number(s, at.row, at.col - 1)) {
    // No blank is bridged in this direction: the first cell to the left without a number ends the
    // run.
    std::uint32_t left = at.col - 1;
    while (left > 0 && holds_number(s, at.row, left - 1)) --left;
    return RangeRef{CellRef{at.row, left}, CellRef{at.row, at.col - 1}};
  }
  return std::nullopt;
}

// True for a selection of whole rows, whose last column is the sheet's edge and not a place the
// user left for totals.
bool spans_rows(const RangeRef& r) { return r.start.col == 0 && r.end.col == kLastCol; }

bool column_empty(const Sheet& s, std::uint32_t col, std::uint32_t r0, std::uint32_t r1) {
  for (std::uint32_t r = r0; r <= r1; ++r)
    if (!is_empty(s, r, col)) return false;
  return true;
}

bool row_empty(const Sheet& s, std::uint32_t row, std::uint32_t c0, std::uint32_t c1) {
  for (std::uint32_t c = c0; c <= c1; ++c)
    if (!is_empty(s, row, c)) return false;
  return true;
}

// The totals of a selection of several cells: column totals below it (or
// in its empty last row), row totals in its empty last column, and the
// corner when both are empty. Lines past the used range take none.
Result<std::vector<Total>> block_totals(const Sheet& s, const RangeRef& work, std::string_view fn) {
  std::vector<Total> out;
  const auto used = s.cells.used_range();
  // A sheet without a used range yields an empty list, which auto_sum answers with null and no
  // edit.
  if (!used) return out;
  const std::uint32_t r0 = work.start.row, r1 = work.end.row, c0 = work.start.col, c1 = work.end.col;
  // A single row gets one total. B2:D2 with D2 empty puts =SUM(B2:C2) in D2; with D2 filled it
  // puts =SUM(B2:D2) in E2. For whole rows the end is first pulled in to the last used column, so
  // the total lands beside the data.
  if (r0 == r1) {
    const std::uint32_t last = spans_rows(work) ? std::min(c1, used->end.col) : c1;
    if (last > c0 && is_empty(s, r0, last)) {
      out.push_back({CellRef{r0, last}, sum_formula(fn, {r0, c0}, {r0, last - 1})});
    } else {
      if (last >= kLastCol)
        return std::unexpected(EngineError::message("There's no room to the right of the selection for the total."));
      out.push_back({CellRef{r0, last + 1}, sum_formula(fn, {r0, c0}, {r0, last})});
    }
    return out;
  }
  // Clipping to the used range keeps a selection of whole columns or rows from scanning, or
  // writing totals for, everything out to the sheet's edge.
  const std::uint32_t last_col = std::min(c1, used->end.col);
  const std::uint32_t clip_row = std::min(r1, used->end.row);
  const bool right_empty = c1 > c0 && !spans_rows(work) && (r0 > clip_row || column_empty(s, c1, r0, clip_row));
  // An empty last column receives the row totals, so the sums stop one column before it.
  const std::uint32_t last_sum_col = right_empty ? c1 - 1 : last_col;
  const bool bottom_empty = c0 > last_col || row_empty(s, r1, c0, last_col);

  // Column totals go in the empty last row, or just below the selection when neither the last row
  // nor the last column is empty. With only the last column empty, row totals alone are made. For
  // A1:C4 with row 4 and column C empty, A4 gets =SUM(A1:A3), C1 gets =SUM(A1:B1) and the corner
  // C4 gets =SUM(A1:B3).
  std::optional<std::uint32_t> totals_row;
  std::uint32_t last_sum_row = r1;
  if (bottom_empty) {
    totals_row = r1;
    last_sum_row = r1 - 1;
  } else if (!right_empty) {
    if (r1 >= kLastRow)
      return std::unexpected(EngineError::message("There's no room below the selection for the totals."));
    totals_row = r1 + 1;
  }
  const bool filtered = filters_rows(s, r0, last_sum_row);
  if (totals_row)
    for (std::uint32_t c = c0; c <= std::min(last_col, last_sum_col); ++c)
      out.push_back({CellRef{*totals_row, c}, total_formula(fn, {r0, c}, {last_sum_row, c}, filtered)});
  if (right_empty) {
    // Stopping at last_sum_row keeps row totals out of the totals row, where the corner formula
    // goes.
    for (std::uint32_t r = r0; r <= std::min(clip_row, last_sum_row); ++r)
      out.push_back({CellRef{r, c1}, sum_formula(fn, {r, c0}, {r, last_sum_col})});
    if (bottom_empty)
      out.push_back({CellRef{r1, c1}, total_formula(fn, {r0, c0}, {last_sum_row, last_sum_col}, filtered)});
  }
  return out;
}

Result<Json> single_cell(Session& session, const Sheet& s, CellRef at, const std::string& fn, const Json& params) {
  const auto run = single_run(s, at);
  if (!run) {
    session.request_ui(session::UiEditCell{"=" + fn + "()"});
    return Json(nullptr);
  }
  std::string formula =
      total_formula(fn, run->start, run->end,
                    run->start.col == run->end.col && filters_rows(s, run->start.row, run->end.row));
  // Only an explicit false hands the formula over for editing; a missing enter writes it at once.
  if (params::bool_param(params, "enter") == std::optional<bool>(false)) {
    session.request_ui(session::UiEditCell{formula});
    return Json{{"formula", std::move(formula)}};
  }
  auto done = session.execute("cell.set", Json{{"cell", at.a1()}, {"input", formula}});
  QUARN_TRY(done);
  return Json{{"formula", std::move(formula)}};
}

}  // namespace

std::string sum_formula(std::string_view function, CellRef a, CellRef b, std::optional<int> number) {
  // Each axis is ordered on its own, so the corners C1 and A5 still give A1:C5.
  const RangeRef r{CellRef{std::min(a.row, b.row), std::min(a.col, b.col)},
                   CellRef{std::max(a.row, b.row), std::max(a.col, b.col)}};
  std::string out = "=";
  out += function;
  out += '(';
  if (number) out += fmt::format("{},", *number);
  out += r.a1();
  out += ')';
  return out;
}

Result<Json> auto_sum(Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  // Upper case is needed because total_formula compares names exactly: `sum` must become SUM to
  // find its SUBTOTAL number.
  const std::string fn = quarn_core::unicode::ascii_upper(params::str_param(params, "function").value_or("SUM"));
  RangeRef work;
  if (params::str_param(params, "range")) {
    auto ranges = params::target_ranges(session, params);
    QUARN_TRY(ranges);
    if (ranges->empty()) return std::unexpected(bad("range", "not a range: ``"));
    work = ranges->front();
  } else {
    const auto& sel = (*d)->selection;
    // The last of several selected ranges is used, whereas a range parameter contributes its
    // first.
    work = sel.ranges.empty() ? RangeRef::cell(sel.active) : sel.ranges.back();
  }
  const auto& wb = *(*d)->workbook;
  const std::size_t index = wb.active_index().value_or(0);
  const Sheet* s = wb.sheet(index);
  if (s == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  if (work.start == work.end) return single_cell(session, *s, work.start, fn, params);

  auto totals = block_totals(*s, work, fn);
  QUARN_TRY(totals);
  if (totals->empty()) return Json(nullptr);
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    for (const auto& t : *totals) {
      auto cell = typed_input::input_to_cell(t.formula, index, t.at.row, t.at.col, ctx.workbook);
      QUARN_TRY(cell);
      auto w = ctx.sheet_mut(index);
      QUARN_TRY(w);
      // Parsing can succeed without yielding a cell; the write is then skipped, though the
      // position is still touched.
      if (*cell) (*w)->set_cell(t.at.row, t.at.col, std::move(**cell));
      ctx.touch(index, t.at);
    }
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::formulas::auto_sum
