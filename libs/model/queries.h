#pragma once
// Single read-only passes over a sheet's stored cells that commands, file
// readers and writers and the recalculation put to the model. Every pass
// walks one store iterator in row-major order, visits stored cells only
// (format-only cells included, spilled values without a stored cell never),
// and gives owned results (positions, copies, shared handles, texts,
// numbers), so the caller may write to the sheet as soon as it returns.
// The one exception is writer_list, whose cell pointers stay valid only
// while the store is unchanged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/find.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

namespace quarn_model::queries {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;

// A touched cell of an edit: the sheet's index in the workbook and a position.
struct TouchedCell {
  std::size_t sheet = 0;
  CellRef pos;
  friend bool operator==(const TouchedCell&, const TouchedCell&) = default;
};
using FormatEntry = std::pair<CellRef, style::StyleId>;

enum class Lines : std::uint8_t { Rows, Cols };

// ---- helpers of the passes ----

// The intersection of a range with the sheet's used range; none when they
// do not meet or the sheet has no used range.
std::optional<RangeRef> clip_to_used(const sheet::Sheet& s, const RangeRef& range);
// The rows of the rectangle hidden by a filter (hidden and filtered).
std::set<std::uint32_t> filtered_rows(const sheet::Sheet& s, const RangeRef& rect);
// The number-format code of the position's effective format is "checkbox".
bool is_checkbox_cell(const workbook::Workbook& wb, const sheet::Sheet& s, std::uint32_t row, std::uint32_t col);
// The rectangle from A1 to the area's end: every anchor whose spill could reach it.
RangeRef rect_up_to(const RangeRef& area);

// ---- editing and formatting ----

// Clearing contents: a stored TRUE shown as a checkbox outside the filtered
// rows of any clipped target range; stops at the first.
bool has_checked_checkbox(const workbook::Workbook& wb, const sheet::Sheet& s, std::span<const RangeRef> ranges);
// Clearing: (position, copy) of every stored cell of the clipped ranges
// outside their filtered rows, range by range.
std::vector<std::pair<CellRef, Cell>> cells_to_clear(const sheet::Sheet& s, std::span<const RangeRef> ranges);
// Formula cells showing #SPILL! in the rectangle up to `area` (and Python
// cells too when `with_python`: the merge commands ask so, clearing not).
std::vector<TouchedCell> blocked_spills(const sheet::Sheet& s, std::size_t sheet_index, const RangeRef& area,
                                        bool with_python);
// Positions of the stored cells of one whole row or column.
std::vector<CellRef> line_positions(const sheet::Sheet& s, Lines lines, std::uint32_t line);
// The positions on line `target` facing the stored cells of line `source`.
std::vector<CellRef> line_positions_moved(const sheet::Sheet& s, Lines lines, std::uint32_t source,
                                          std::uint32_t target);

// What find needs of the display layer: whether a position's formula is
// hidden, and the position's shown text ("=" and the formula when the sheet
// shows formulas, else the formatted value).
struct FindDisplay {
  std::function<bool(std::uint32_t, std::uint32_t)> formula_hidden;
  std::function<std::string(std::uint32_t, std::uint32_t)> cell_text;
};
struct FindOptions {
  std::string_view what;
  bool match_case = false;
  bool whole_cell = false;
  bool look_in_values = false;
  find::FinalTilde final_tilde = find::FinalTilde::Literal;
};
// (position, searched text) of every stored cell whose searched text
// matches; the pattern is read once for the sheet.
std::vector<std::pair<CellRef, std::string>> find_matches(const sheet::Sheet& s, const FindOptions& opts,
                                                          const FindDisplay& display);
// (position, input text) of every stored cell; "" where a picture sits.
std::vector<std::pair<CellRef, std::string>> replace_inputs(const sheet::Sheet& s);
// Merging: the stored cells of the area except its top-left one.
inline constexpr std::uint64_t kMaxMergeCoverCells = 1'000'000;
std::vector<CellRef> covered_cells(const sheet::Sheet& s, const RangeRef& area);
// Formatting whole lines: (position, format id) of every stored cell.
std::vector<FormatEntry> cell_formats(const sheet::Sheet& s, const RangeRef& range);
// Converting: constant texts that read as plain numbers, in the clipped ranges.
std::vector<std::pair<CellRef, double>> numbers_stored_as_text(const sheet::Sheet& s, std::span<const RangeRef> ranges);

// ---- structure, tables, files and calculation ----

// Every cell with a formula, its handle shared (the formula is not copied).
std::vector<std::pair<CellRef, FormulaRef>> formula_cells(const store::CellStore& cells);
// Cells whose formula text reads as a Python cell, with the code read from it.
std::vector<std::pair<CellRef, python::PyCode>> python_formula_cells(const store::CellStore& cells);
// The row of every stored cell, one entry per cell (non-decreasing).
std::vector<std::uint32_t> cell_rows(const store::CellStore& cells);
// (position, the stored cell) of every cell, reserved at the cell count.
// Valid only while the store is unchanged.
std::vector<std::pair<CellRef, const Cell*>> writer_list(const store::CellStore& cells);
std::size_t formula_count(const store::CellStore& cells);
std::size_t value_count(const store::CellStore& cells);
// A multi-cell array formula anywhere on the sheet whose array range
// overlaps `range` (bounds inclusive).
bool overlaps_array_formula(const store::CellStore& cells, const RangeRef& range);
// A cell with content in the rectangle.
bool has_content(const store::CellStore& cells, const RangeRef& rect);
// A stored cell in the rectangle whose own format is locked.
bool has_locked_cell(const store::CellStore& cells, const style::StyleTable& styles, const RangeRef& rect);
// The first stored cell of the range whose value is that error.
std::optional<std::pair<CellRef, const Cell*>> first_showing(const store::CellStore& cells, const RangeRef& range,
                                                             CellError error);
// Every stored cell of the row has a font of at most 11 points and no
// wrapping in its own format (also when the row holds none).
bool row_fits_default_height(const store::CellStore& cells, const style::StyleTable& styles, std::uint32_t row);
// A rows x cols result (0 counts as 1) at `anchor` is blocked: by the grid
// edge, or by a cell other than the anchor with a value or a formula.
bool spill_blocked(const store::CellStore& cells, CellRef anchor, std::uint64_t rows, std::uint64_t cols);

}  // namespace quarn_model::queries
