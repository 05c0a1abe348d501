/*
 * Checks the two passes that convert Python cells between their form in a file and their form in
 * the model. adopt_python works on a workbook as it was read: formulas that carry Python code
 * become Python cells, and values spilled around such a cell are gathered into its stored result.
 * enforce_python_limits strips code too long for the file format and drops stored results whose
 * shape is unusable. Both change the workbook in place and return warnings, so the tests build a
 * small workbook by hand, run a pass, then look at the cells, the spill maps and the exact warning
 * text.
 */
#include "engine/io/python.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/addr.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/python.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::io {
namespace io_python_test {
namespace {

using quarn_core::Array;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::PyCode;
using quarn_model::PyCodeRef;
using quarn_model::PyOutput;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// The cell has code and a shown value but no output, the state in which adoption may still build a
// result from spilled values. Tests that need a stored result add it through make_mut.
Cell python_cell(const std::string& code, Value value = Value()) {
  Cell c(std::move(value));
  c.py = PyCodeRef::make(PyCode::make(code));
  return c;
}

// Corners are zero-based and both inclusive: rect(1, 1, 2, 2) is B2:C3, four cells.
RangeRef rect(std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1) {
  return RangeRef{CellRef{r0, c0}, CellRef{r1, c1}};
}

TEST(IoPython, FileFormulasBecomePythonCells) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  Cell py = Cell::with_formula(Formula::make(PyCode::make("1+1").to_file_formula()));
  py.value = Value::number(2);
  s.set_cell(0, 0, py);
  // PY here is only an argument inside a larger formula, so the cell must stay an ordinary
  // formula.
  Cell other = Cell::with_formula(Formula::make("SUM(PY(1),1)"));
  s.set_cell(1, 0, other);

  EXPECT_TRUE(adopt_python(wb).empty());
  const Cell* a = wb.sheet(0)->cell(0, 0);
  ASSERT_TRUE(a && a->py);
  EXPECT_FALSE(a->formula);
  EXPECT_EQ(a->py->code, "1+1");
  EXPECT_EQ(a->value, Value::number(2));
  const Cell* b = wb.sheet(0)->cell(1, 0);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->formula);
  EXPECT_FALSE(b->py);
}

TEST(IoPython, SheetsWithoutPythonStayShared) {
  Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
  // The copy shares its sheets with wb, so same() at the end fails if either pass takes a mutable
  // sheet without having anything to change.
  const Workbook before = wb;
  EXPECT_TRUE(adopt_python(wb).empty());
  EXPECT_TRUE(enforce_python_limits(wb).empty());
  EXPECT_TRUE(wb.sheets[0].same(before.sheets[0]));
}

// The result array is put together from two places: the anchor's own value gives the top left
// element, and spill_values gives the others by position. With the anchor at B2, the value at C2
// lands at (0, 1) and the one at B3 at (1, 0). C3 has no entry, so (1, 1) is empty rather than an
// error.
TEST(IoPython, SpilledValuesBecomeTheStoredResult) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_cell(1, 1, python_cell("[[1,2],[3,4]]", Value::number(10)));
  s.spill_ranges[CellRef{1, 1}] = rect(1, 1, 2, 2);
  s.spill_values[CellRef{1, 2}] = Value::number(20);
  s.spill_values[CellRef{2, 1}] = Value::text("x");
  // A spill whose anchor is not a Python cell, and one already with a
  // result, are left alone.
  s.set_value(5, 0, Value::number(1));
  s.spill_ranges[CellRef{5, 0}] = rect(5, 0, 6, 0);
  Cell done = python_cell("y", Value::number(3));
  // The type name "int" differs from the "list" that adoption writes, so a replaced output would
  // show in the last check.
  done.py.make_mut().output = PyOutput{Value::number(3), "int", "3", true};
  s.set_cell(8, 0, done);
  s.spill_ranges[CellRef{8, 0}] = rect(8, 0, 9, 0);

  EXPECT_TRUE(adopt_python(wb).empty());
  const Cell* anchor = wb.sheet(0)->cell(1, 1);
  ASSERT_TRUE(anchor && anchor->py && anchor->py->output);
  const PyOutput& out = *anchor->py->output;
  EXPECT_EQ(out.type_name, "list");
  EXPECT_EQ(out.preview, "");
  EXPECT_TRUE(out.convertible);
  ASSERT_TRUE(out.value.is_array());
  const Array& a = out.value.as_array();
  ASSERT_EQ(a.rows(), 2u);
  ASSERT_EQ(a.cols(), 2u);
  EXPECT_EQ(*a.at(0, 0), Value::number(10));
  EXPECT_EQ(*a.at(0, 1), Value::number(20));
  EXPECT_EQ(*a.at(1, 0), Value::text("x"));
  EXPECT_TRUE(a.at(1, 1)->is_empty());
  EXPECT_EQ(wb.sheet(0)->spill_ranges.size(), 3u);
  EXPECT_EQ(wb.sheet(0)->cell(8, 0)->py->output->type_name, "int");
}

TEST(IoPython, AdoptionBudgetSettlesWhatDoesNotFit) {
  // Five results of 900,000 cells: four fit the workbook's budget of
  // 4,000,000, the fifth becomes plain values. One of 1,500,000 is too
  // large for a single result and is left as it is.
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t k = 0; k < 5; ++k) {
    // Anchors sit 1000 columns apart, so the 1000-column spills touch without overlapping. Each
    // covers 900 rows: four take 3,600,000 cells, and a fifth would bring the total to 4,500,000.
    const std::uint32_t col = 1000 * k;
    s.set_cell(0, col, python_cell("big", Value::number(k)));
    s.spill_ranges[CellRef{0, col}] = rect(0, col, 899, col + 999);
  }
  s.spill_values[CellRef{1, 4000}] = Value::number(99);  // inside the fifth spill
  s.set_cell(0, 6000, python_cell("huge"));
  // 1500 rows by 1000 columns. The warning still counts one cell, so this spill is passed over
  // silently.
  s.spill_ranges[CellRef{0, 6000}] = rect(0, 6000, 1499, 6999);

  const auto warnings = adopt_python(wb);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "The file's Python results are larger than 4000000 cells in all, so 1 Python cell(s) have no result "
            "until they run again; the values they spilled were kept as plain values.");
  const Sheet& r = *wb.sheet(0);
  for (std::uint32_t k = 0; k < 4; ++k) {
    const Cell* c = r.cell(0, 1000 * k);
    ASSERT_TRUE(c->py->output) << k;
    EXPECT_EQ(c->py->output->value.as_array().data().size(), 900'000u);
  }
  EXPECT_FALSE(r.cell(0, 4000)->py->output);
  // Without a result the fifth anchor may not keep its spill range, so the range goes and the 99
  // inside it moves into a real cell.
  EXPECT_FALSE(r.spill_ranges.contains(CellRef{0, 4000}));
  EXPECT_EQ(r.cell(1, 4000)->value, Value::number(99));
  EXPECT_TRUE(r.spill_ranges.contains(CellRef{0, 6000}));
  EXPECT_FALSE(r.cell(0, 6000)->py->output);
}

TEST(IoPython, CodeTooLongForTheFileLosesItsCode) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  // One character over the limit, even before anything is added to turn the code into a file
  // formula.
  const std::string long_code(8193, 'x');
  s.set_cell(4, 2, python_cell(long_code, Value::number(5)));  // C5
  s.spill_ranges[CellRef{4, 2}] = rect(4, 2, 5, 2);
  s.spill_values[CellRef{5, 2}] = Value::number(6);
  s.set_cell(0, 0, python_cell(std::string(100, 'y'), Value::number(1)));  // fits

  auto warnings = enforce_python_limits(wb);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "A Python cell's code is longer than the file format's 8192-character formula limit, so Sheet1!C5 kept "
            "only its last calculated value.");
  const Sheet& r = *wb.sheet(0);
  EXPECT_FALSE(r.cell(4, 2)->py);
  EXPECT_EQ(r.cell(4, 2)->value, Value::number(5));
  EXPECT_EQ(r.cell(5, 2)->value, Value::number(6));  // spilled value kept as a plain value
  EXPECT_TRUE(r.spill_ranges.empty());
  EXPECT_TRUE(r.cell(0, 0)->py);

  // Three such cells over two sheets: the first is named, the rest counted.
  Workbook three;
  three.sheets.push_back(quarn_model::workbook::SheetRef::make(Sheet("Two")));
  // A10 is set before B1, yet the warning names B1: the first cell goes by position in the sheet,
  // not by order of insertion.
  three.sheet_mut(0)->set_cell(9, 0, python_cell(long_code));
  three.sheet_mut(0)->set_cell(0, 1, python_cell(long_code));
  three.sheet_mut(1)->set_cell(0, 0, python_cell(long_code));
  warnings = enforce_python_limits(three);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "A Python cell's code is longer than the file format's 8192-character formula limit, so Sheet1!B1 (and "
            "2 more) kept only its last calculated value.");
  // A cell left with nothing at all is not kept as an empty cell.
  EXPECT_EQ(three.sheet(0)->cell(9, 0), nullptr);
}

TEST(IoPython, UnusableStoredResultsAreCleared) {
  struct Case {
    Value result;
    bool kept;
  };
  // A result is kept when it is a single value or an array whose element count matches its shape.
  // The first array has no cells, and the second claims 2 by 2 but holds three values, so reading
  // its last element would run past the data.
  const Case cases[] = {
      {Value::array(Array::unchecked(0, 0, {})), false},
      {Value::array(Array::unchecked(2, 2, {Value::number(1), Value::number(2), Value::number(3)})), false},
      {Value::array(Array::unchecked(1, 2, {Value::number(1), Value::number(2)})), true},
      {Value::number(4), true},
  };
  for (const auto& c : cases) {
    Workbook wb;
    Cell cell = python_cell("r", Value::number(1));
    cell.py.make_mut().output = PyOutput{c.result, "list", "", true};
    wb.sheet_mut(0)->set_cell(0, 0, cell);
    // Clearing a result gives no warning, since the code and the last shown value both stay.
    EXPECT_TRUE(enforce_python_limits(wb).empty());
    const Cell* r = wb.sheet(0)->cell(0, 0);
    ASSERT_TRUE(r && r->py);
    EXPECT_EQ(r->py->output.has_value(), c.kept);
    EXPECT_EQ(r->value, Value::number(1));
  }
}

}  // namespace
}  // namespace io_python_test
}  // namespace quarn_engine::io
