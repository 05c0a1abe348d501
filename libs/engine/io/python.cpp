/*
 * Settles what the Python cells of a freshly read workbook show, without running any code.
 * Adoption comes first, turning formulas into code and spilled values into stored results; the
 * limits are enforced afterwards, so they also cover what adoption made. Both passes first collect
 * positions from the read-only sheet, and ask for a writable one only when something has to
 * change. Each returns an empty list or a single warning for the whole workbook.
 */
#include "engine/io/python.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/python.h"
#include "model/sheet.h"

namespace quarn_engine::io {

using quarn_core::Array;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::PyCode;
using quarn_model::PyOutput;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

namespace {

// Spilled values adopted as Python results, for the whole workbook.
constexpr std::uint64_t kAdoptBudget = 4'000'000;
// The largest single Python result, adopted or kept.
constexpr std::uint64_t kMaxResultCells = 1'000'000;

// A spill chosen for adoption. The cell count is kept because it is needed again for the budget
// and for reserving room; it never exceeds kMaxResultCells.
struct Adoption {
  CellRef anchor;
  RangeRef range;
  std::uint64_t cells;
};

// The spilled rectangle read row by row; at the anchor the anchor cell's own
// stored value. None when the values do not form an array.
std::optional<Array> spilled_array(const Sheet& sheet, const Adoption& a) {
  const std::uint64_t rows = a.range.height();
  const std::uint64_t cols = a.range.width();
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(a.cells));
  for (std::uint64_t dr = 0; dr < rows; ++dr) {
    for (std::uint64_t dc = 0; dc < cols; ++dc) {
      const auto r = static_cast<std::uint32_t>(a.range.start.row + dr);
      const auto c = static_cast<std::uint32_t>(a.range.start.col + dc);
      if (CellRef{r, c} == a.anchor) {
        const auto* cell = sheet.cell(r, c);
        values.push_back(cell ? cell->value : Value());
      } else {
        values.push_back(sheet.value(r, c));
      }
    }
  }
  return Array::make(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), std::move(values));
}

// Rows and columns above 0, their product without overflow at most the
// largest result, and exactly that many values held.
bool usable_result(const Array& a) {
  // Also guards the next line, which divides by the column count.
  if (a.rows() == 0 || a.cols() == 0) return false;
  if (a.rows() > std::numeric_limits<std::size_t>::max() / a.cols()) return false;
  const std::size_t n = a.rows() * a.cols();
  // A result of 1000 x 1000 is exactly at the limit and passes; 1000 x 1001 does not.
  return n <= kMaxResultCells && n == a.data().size();
}

// Removes a cell that change has left without value, formula, code or
// format, so the store never keeps an empty cell.
void drop_if_empty(Sheet& sheet, CellRef pos) {
  const auto* cell = sheet.cell(pos.row, pos.col);
  if (cell && cell->is_empty()) sheet.cells.remove(pos.row, pos.col);
}

}  // namespace

std::vector<std::string> adopt_python(Workbook& workbook) {
  // Shared by all sheets: four spills of 1,000,000 cells use it up, and any later one is counted
  // in unadopted.
  std::uint64_t budget = kAdoptBudget;
  std::uint64_t unadopted = 0;
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* sheet = workbook.sheet(si);
    if (!sheet) continue;

    // Both lists come from the sheet as read, before anything changes.
    std::vector<std::pair<CellRef, PyCode>> formulas;
    quarn_model::cell::FormulaTextTest python(&quarn_model::python::is_py_formula);
    sheet->cells.each_code_cell(0, UINT32_MAX, 0, UINT32_MAX, [&](CellRef pos, const quarn_model::Cell& cell) {
      if (!python(cell.formula, pos)) return;
      // A formula that yields no code is not collected, so the cell keeps it as a formula.
      if (auto code = PyCode::from_formula(cell.formula->text_at(pos))) formulas.emplace_back(pos, std::move(*code));
    });
    std::vector<Adoption> spills;
    for (const auto& [anchor, range] : sheet->spill_ranges) {
      const std::uint64_t n = range.cell_count();
      // Spills over the single-result limit are passed over here, so they neither use the budget
      // nor count in the warning.
      if (n > kMaxResultCells) continue;
      const auto* cell = sheet->cell(anchor.row, anchor.col);
      // The anchor must already hold Python code, and a result stored in the file is never
      // overwritten by spilled values.
      if (!cell || !cell->py || cell->py->output) continue;
      spills.push_back({anchor, range, n});
    }
    if (formulas.empty() && spills.empty()) continue;

    Sheet* w = workbook.sheet_mut(si);
    for (auto& [pos, code] : formulas) {
      auto* cell = w->cells.get_mut(pos.row, pos.col);
      if (!cell) continue;
      // The code takes the formula's place while the cell's value stays untouched, so it goes on
      // showing what the file held.
      cell->formula.reset();
      cell->py = quarn_model::PyCodeRef::make(std::move(code));
    }
    for (const auto& a : spills) {
      // A spill that does not fit is skipped without ending the loop. With 500,000 cells left, one
      // of 800,000 is passed over and a later one of 300,000 is still adopted.
      if (a.cells > budget) {
        ++unadopted;
        w->settle_spill(a.anchor.row, a.anchor.col);
        continue;
      }
      // Charged before the array is built, so a spill that then fails to form one has still used
      // its share.
      budget -= a.cells;
      auto array = spilled_array(*w, a);
      if (!array) continue;
      auto* cell = w->cells.get_mut(a.anchor.row, a.anchor.col);
      if (!cell || !cell->py) continue;
      cell->py.make_mut().output = PyOutput{Value::array(std::move(*array)), "list", "", true};
    }
  }
  if (unadopted == 0) return {};
  return {fmt::format(
      "The file's Python results are larger than {} cells in all, so {} Python cell(s) have no result until "
      "they run again; the values they spilled were kept as plain values.",
      kAdoptBudget, unadopted)};
}

// Code length is tested first: a cell whose code is too long loses code and output together, so
// its output needs no check of its own. Labels gather over all sheets for the one warning, while
// the position lists start anew on each sheet.
std::vector<std::string> enforce_python_limits(Workbook& workbook) {
  std::vector<std::string> labels;
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* sheet = workbook.sheet(si);
    if (!sheet) continue;
    std::vector<CellRef> too_long;
    std::vector<CellRef> unusable;
    for (auto item : sheet->cells.iter()) {
      if (!item.cell.py) continue;
      const PyCode& code = *item.cell.py;
      // Also reached by code that adopt_python has just made from a formula.
      if (!code.fits()) {
        labels.push_back(fmt::format("{}!{}", sheet->name, item.pos.a1()));
        too_long.push_back(item.pos);
      } else if (code.output && code.output->value.is_array() && !usable_result(code.output->value.as_array())) {
        unusable.push_back(item.pos);
      }
    }
    if (too_long.empty() && unusable.empty()) continue;

    Sheet* w = workbook.sheet_mut(si);
    for (const auto& pos : too_long) {
      if (auto* cell = w->cells.get_mut(pos.row, pos.col)) cell->py.reset();
    }
    for (const auto& pos : unusable) {
      if (auto* cell = w->cells.get_mut(pos.row, pos.col)) cell->py.make_mut().output.reset();
    }
    // Runs after the code is gone, since a cell that still holds code would not count as empty and
    // would never be dropped.
    for (const auto& pos : too_long) {
      w->settle_spill(pos.row, pos.col);
      drop_if_empty(*w, pos);
    }
    // These cells keep their code, so they cannot have become empty and need no such check.
    for (const auto& pos : unusable) w->settle_spill(pos.row, pos.col);
  }
  if (labels.empty()) return {};
  // Only the first cell is named: with three labels the text reads like "Sheet1!A1 (and 2 more)".
  const std::string more = labels.size() > 1 ? fmt::format(" (and {} more)", labels.size() - 1) : std::string();
  return {fmt::format(
      "A Python cell's code is longer than the file format's {}-character formula limit, so {}{} kept only its "
      "last calculated value.",
      quarn_model::python::kMaxFormulaChars, labels[0], more)};
}

}  // namespace quarn_engine::io
