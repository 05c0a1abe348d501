/*
 * Walks a sheet's stored cells to collect those an operation needs, or to stop at the first one
 * that settles a yes or no. Passes over a list of target ranges first cut each range to the used
 * range, and the clearing passes then leave out the rows a filter hides. Passes that look for
 * spills or array formulas search wider than the area asked about, because an anchor can lie
 * outside the area its result reaches. Nothing is cached, so an answer describes the sheet as it
 * was at the call.
 */
#include "model/queries.h"

#include <algorithm>

#include "core/parse.h"
#include "model/find.h"

namespace quarn_model::queries {

namespace {

using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;

// The error kind is read only after is_error() holds. A formula showing some other error does not
// count.
bool spill_formula_cell(const Cell& c, bool with_python) {
  return (c.formula || (with_python && c.py)) && c.value.is_error() && c.value.as_error() == CellError::Spill;
}

// Both ends are inclusive: row 4 becomes (4, 0) to (4, kLastCol).
RangeRef line_rect(Lines lines, std::uint32_t k) {
  return lines == Lines::Rows ? RangeRef{{k, 0}, {k, kLastCol}} : RangeRef{{0, k}, {kLastRow, k}};
}

// The range cut to the used range; none when nothing is used inside it.
std::optional<RangeRef> clip(const std::optional<RangeRef>& used, const RangeRef& range) {
  if (!used) return std::nullopt;
  // Later start and earlier end on each axis: used B2:D10 and range C1:F5 give C2:D5.
  RangeRef out{{std::max(range.start.row, used->start.row), std::max(range.start.col, used->start.col)},
               {std::min(range.end.row, used->end.row), std::min(range.end.col, used->end.col)}};
  // Ranges that do not meet come out inverted: used A1:B2 and range D1:E5 give columns 3 to 1.
  // Returning none here keeps inverted rectangles from the callers.
  if (out.start.row > out.end.row || out.start.col > out.end.col) return std::nullopt;
  return out;
}

}  // namespace

// Sheet::used_range also takes in spill ranges, so the result can be larger than the block of
// stored cells.
std::optional<RangeRef> clip_to_used(const sheet::Sheet& s, const RangeRef& range) {
  return clip(s.used_range(), range);
}

std::set<std::uint32_t> filtered_rows(const sheet::Sheet& s, const RangeRef& rect) {
  std::set<std::uint32_t> out;
  // Only rows with information of their own can be hidden.
  for (const sheet::Run& run : s.rows.overlapping(rect.start.row, rect.end.row)) {
    if (!run.info.hidden) continue;
    const std::uint32_t last = std::min(run.last, rect.end.row);
    // The counter is 64 bits wide so that the loop still ends when last is the largest 32-bit
    // number. Rows ascend within a run, so the end of the set is the right insertion hint.
    for (std::uint64_t r = std::max(run.first, rect.start.row); r <= last; ++r)
      if (s.is_row_filtered(static_cast<std::uint32_t>(r))) out.insert(out.end(), static_cast<std::uint32_t>(r));
  }
  return out;
}

bool is_checkbox_cell(const workbook::Workbook& wb, const sheet::Sheet& s, std::uint32_t row, std::uint32_t col) {
  return wb.styles.get(s.style_id(row, col)).num_fmt.code() == "checkbox";
}

// Spills grow down and to the right, so an anchor below or right of the area's end cannot reach
// it. Area C3:D5 gives A1:D5.
RangeRef rect_up_to(const RangeRef& area) { return RangeRef{{0, 0}, area.end}; }

bool has_checked_checkbox(const workbook::Workbook& wb, const sheet::Sheet& s, std::span<const RangeRef> ranges) {
  // Taken once for all ranges, since used_range() goes through the sheet's spill ranges on each
  // call.
  const auto used = s.used_range();
  for (const auto& range : ranges) {
    const auto clipped = clip(used, range);
    if (!clipped) continue;
    const auto filtered = filtered_rows(s, *clipped);
    for (const auto item : s.cells.iter_range(*clipped)) {
      if (filtered.contains(item.pos.row)) continue;
      // The value is tested before the format, so the style look-up runs only for cells holding
      // TRUE.
      if (!item.cell.value.is_bool() || !item.cell.value.as_bool()) continue;
      if (is_checkbox_cell(wb, s, item.pos.row, item.pos.col)) return true;
    }
  }
  return false;
}

// Ranges are handled one by one without removing duplicates: a cell lying in two overlapping
// ranges appears twice.
std::vector<std::pair<CellRef, Cell>> cells_to_clear(const sheet::Sheet& s, std::span<const RangeRef> ranges) {
  std::vector<std::pair<CellRef, Cell>> out;
  const auto used = s.used_range();
  for (const auto& range : ranges) {
    const auto clipped = clip(used, range);
    if (!clipped) continue;
    const auto filtered = filtered_rows(s, *clipped);
    for (const auto item : s.cells.iter_range(*clipped))
      if (!filtered.contains(item.pos.row)) out.emplace_back(item.pos, item.cell);
  }
  return out;
}

// sheet_index is only copied into the results; the caller must pass the index that belongs to s.
std::vector<TouchedCell> blocked_spills(const sheet::Sheet& s, std::size_t sheet_index, const RangeRef& area,
                                        bool with_python) {
  std::vector<TouchedCell> out;
  for (const auto item : s.cells.iter_range(rect_up_to(area)))
    if (spill_formula_cell(item.cell, with_python)) out.push_back({sheet_index, item.pos});
  return out;
}

std::vector<CellRef> line_positions(const sheet::Sheet& s, Lines lines, std::uint32_t line) {
  std::vector<CellRef> out;
  for (const auto item : s.cells.iter_range(line_rect(lines, line))) out.push_back(item.pos);
  return out;
}

std::vector<CellRef> line_positions_moved(const sheet::Sheet& s, Lines lines, std::uint32_t source,
                                          std::uint32_t target) {
  std::vector<CellRef> out;
  // Only the coordinate along the line is kept: cells at columns 1 and 5 of source row 2 with
  // target 7 give (7, 1) and (7, 5), whether or not cells are stored there.
  for (const auto item : s.cells.iter_range(line_rect(lines, source)))
    out.push_back(lines == Lines::Rows ? CellRef{target, item.pos.col} : CellRef{item.pos.row, target});
  return out;
}

std::vector<std::pair<CellRef, std::string>> find_matches(const sheet::Sheet& s, const FindOptions& opts,
                                                          const FindDisplay& display) {
  std::vector<std::pair<CellRef, std::string>> out;
  const find::Matcher match(opts.what, opts.match_case, opts.whole_cell, opts.final_tilde);
  for (const auto item : s.cells.iter()) {
    const auto [row, col] = item.pos;
    std::string text;
    // Formula text is searched only when looking in formulas and the formula is not hidden.
    // Constants and hidden formulas go by their shown text, so a search cannot reveal a hidden
    // formula. Both callbacks may be unset; without cell_text the searched text stays empty, and
    // it is still put to the matcher.
    if (!opts.look_in_values && item.cell.formula && !(display.formula_hidden && display.formula_hidden(row, col)))
      text = item.cell.input_text(item.pos);
    else if (display.cell_text)
      text = display.cell_text(row, col);
    if (match(text)) out.emplace_back(item.pos, std::move(text));
  }
  return out;
}

std::vector<std::pair<CellRef, std::string>> replace_inputs(const sheet::Sheet& s) {
  std::vector<std::pair<CellRef, std::string>> out;
  // A picture's cell stores #VALUE! (see Sheet::set_picture), so its own input text would offer
  // that error for replacing.
  for (const auto item : s.cells.iter())
    out.emplace_back(item.pos, s.picture(item.pos.row, item.pos.col) ? std::string() : item.cell.input_text(item.pos));
  return out;
}

std::vector<CellRef> covered_cells(const sheet::Sheet& s, const RangeRef& area) {
  std::vector<CellRef> out;
  // The area's start must be its top-left corner, as that is the one position left out.
  for (const auto item : s.cells.iter_range(area))
    if (!(item.pos == area.start)) out.push_back(item.pos);
  return out;
}

std::vector<FormatEntry> cell_formats(const sheet::Sheet& s, const RangeRef& range) {
  std::vector<FormatEntry> out;
  // Takes the cell's own format id; row and column formats are not consulted.
  for (const auto item : s.cells.iter_range(range)) out.emplace_back(item.pos, item.cell.style);
  return out;
}

std::vector<std::pair<CellRef, double>> numbers_stored_as_text(const sheet::Sheet& s,
                                                               std::span<const RangeRef> ranges) {
  std::vector<std::pair<CellRef, double>> out;
  const auto used = s.used_range();
  for (const auto& range : ranges) {
    const auto clipped = clip(used, range);
    if (!clipped) continue;
    for (const auto item : s.cells.iter_range(*clipped)) {
      // Text computed by a formula is passed over, since converting it would replace the formula
      // with a constant.
      if (item.cell.formula || !item.cell.value.is_text()) continue;
      const auto text = item.cell.value.as_text();
      // Two gates: the first decides whether the text counts as a stored number, the second reads
      // it. A text that passes the first but cannot be read is left out.
      if (!quarn_core::parse::number_stored_as_text(text)) continue;
      if (auto n = quarn_core::parse::parse_number_text(text)) out.emplace_back(item.pos, *n);
    }
  }
  return out;
}

std::vector<std::pair<CellRef, FormulaRef>> formula_cells(const store::CellStore& cells) {
  std::vector<std::pair<CellRef, FormulaRef>> out;
  for (const auto item : cells.iter())
    if (item.cell.formula) out.emplace_back(item.pos, item.cell.formula);
  return out;
}

std::vector<std::pair<CellRef, python::PyCode>> python_formula_cells(const store::CellStore& cells) {
  std::vector<std::pair<CellRef, python::PyCode>> out;
  // This local shares its name with the namespace, yet python::PyCode below still works: a name
  // before "::" is looked up among namespaces and types only.
  cell::FormulaTextTest python(&python::is_py_formula);
  cells.each_code_cell(0, UINT32_MAX, 0, UINT32_MAX, [&](CellRef pos, const Cell& cell) {
    if (!python(cell.formula, pos)) return;
    // The test above lets through anything that starts like PY(...), or is just PY. Only
    // from_formula reads the whole text, and a cell it cannot read is left out.
    if (auto code = python::PyCode::from_formula(cell.formula->text_at(pos))) out.emplace_back(pos, std::move(*code));
  });
  return out;
}

std::vector<std::uint32_t> cell_rows(const store::CellStore& cells) {
  std::vector<std::uint32_t> out;
  for (const auto item : cells.iter()) out.push_back(item.pos.row);
  return out;
}

std::vector<std::pair<CellRef, const Cell*>> writer_list(const store::CellStore& cells) {
  std::vector<std::pair<CellRef, const Cell*>> out;
  out.reserve(static_cast<std::size_t>(cells.len()));
  for (const auto item : cells.iter()) out.emplace_back(item.pos, &item.cell);
  return out;
}

std::size_t formula_count(const store::CellStore& cells) {
  std::size_t n = 0;
  for (const auto item : cells.iter()) n += item.cell.formula ? 1 : 0;
  return n;
}

std::size_t value_count(const store::CellStore& cells) {
  std::size_t n = 0;
  for (const auto item : cells.iter()) n += item.cell.has_value() ? 1 : 0;
  return n;
}

bool overlaps_array_formula(const store::CellStore& cells, const RangeRef& r) {
  // The whole store is walked because an array formula's cell may lie outside r while its array
  // range reaches into it.
  for (const auto item : cells.iter()) {
    if (!item.cell.formula || !item.cell.formula->array) continue;
    const RangeRef& a = *item.cell.formula->array;
    if (a.start == a.end) continue;
    // Two spans meet when each starts no later than the other ends. Array rows 2 to 4 meet rows 4
    // to 9 (2 <= 9, 4 <= 4) but not rows 5 to 9 (5 <= 4 fails).
    if (a.start.row <= r.end.row && r.start.row <= a.end.row && a.start.col <= r.end.col && r.start.col <= a.end.col)
      return true;
  }
  return false;
}

bool has_content(const store::CellStore& cells, const RangeRef& rect) {
  // Cells that carry only a format do not count as content.
  for (const auto item : cells.iter_range(rect))
    if (item.cell.has_content()) return true;
  return false;
}

bool has_locked_cell(const store::CellStore& cells, const style::StyleTable& styles, const RangeRef& rect) {
  // Positions without a stored cell are not looked at, so a rectangle holding none gives false
  // whatever its row, column or default format says.
  for (const auto item : cells.iter_range(rect))
    if (styles.get(item.cell.style).protection.locked) return true;
  return false;
}

// The returned pointer leads into the store, so use it before the store changes.
std::optional<std::pair<CellRef, const Cell*>> first_showing(const store::CellStore& cells, const RangeRef& range,
                                                             CellError error) {
  for (const auto item : cells.iter_range(range))
    if (item.cell.value.is_error() && item.cell.value.as_error() == error)
      return std::pair<CellRef, const Cell*>(item.pos, &item.cell);
  return std::nullopt;
}

bool row_fits_default_height(const store::CellStore& cells, const style::StyleTable& styles, std::uint32_t row) {
  for (const auto item : cells.row(row, 0, kLastCol)) {
    const Style& st = styles.get(item.cell.style);
    // Written as a negated <= so that a NaN size also counts as not fitting.
    if (!(st.font.size <= 11.0f) || st.align.wrap) return false;
  }
  return true;
}

bool spill_blocked(const store::CellStore& cells, CellRef anchor, std::uint64_t rows, std::uint64_t cols) {
  // The last row is inclusive: anchor row 5 with 3 rows ends at 7, and 0 rows ends at 5 like 1
  // row.
  const std::uint64_t last_row = std::uint64_t{anchor.row} + std::max<std::uint64_t>(rows, 1) - 1;
  const std::uint64_t last_col = std::uint64_t{anchor.col} + std::max<std::uint64_t>(cols, 1) - 1;
  // Must come before the casts below, which would cut off larger numbers and test the wrong area.
  if (last_row > kLastRow || last_col > kLastCol) return true;
  const RangeRef area{anchor, {static_cast<std::uint32_t>(last_row), static_cast<std::uint32_t>(last_col)}};
  // Format-only cells do not block. Values spilled from another anchor are not in this store, so
  // they go unnoticed here.
  for (const auto item : cells.iter_range(area))
    if (!(item.pos == anchor) && (item.cell.has_value() || item.cell.formula)) return true;
  return false;
}

}  // namespace quarn_model::queries
