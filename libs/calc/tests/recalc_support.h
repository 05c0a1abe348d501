/*
 * Tests name cells by A1 text and a sheet index that counts from zero and defaults to the first
 * sheet. put and clear change the model and calculate nothing, so a test runs a Calc before it
 * reads a formula's result through val or num.
 */
#pragma once
// Small builders for recalculation tests: a workbook with named sheets,
// cells set from input text ("=..." makes a formula), and value checks.


#include <string>
#include <string_view>

#include "calc/recalc/calc.h"
#include "core/addr.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace recalc_test {

using quarn_calc::recalc::CellKey;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Workbook;

// The text must be a valid reference, since the parse result is dereferenced without a test. The
// same holds for rng.
inline CellRef at(std::string_view a1) { return *CellRef::parse(a1); }
inline CellKey key(std::string_view a1, std::size_t sheet = 0) { return {sheet, at(a1)}; }
inline RangeRef rng(std::string_view a1) { return *RangeRef::parse(a1); }

// "=..." enters a formula, a number text a number, anything else text.
inline void put(Workbook& wb, std::string_view a1, std::string_view input, std::size_t sheet = 0) {
  CellRef p = at(a1);
  auto* s = wb.sheet_mut(sheet);
  if (input.starts_with('=')) {
    s->set_cell(p.row, p.col, quarn_model::Cell::with_formula(quarn_model::Formula::make(input)));
  } else if (auto n = Value::text(input).to_number(); n && !input.empty()) {
    // Empty input is kept out of this branch and stored as an empty text; clear is what removes a
    // cell.
    s->set_value(p.row, p.col, Value::number(*n));
  } else {
    s->set_value(p.row, p.col, Value::text(input));
  }
}
inline void clear(Workbook& wb, std::string_view a1, std::size_t sheet = 0) {
  CellRef p = at(a1);
  wb.sheet_mut(sheet)->remove_cell(p.row, p.col);
}

inline Value val(const Workbook& wb, std::string_view a1, std::size_t sheet = 0) {
  CellRef p = at(a1);
  return wb.sheet(sheet)->value(p.row, p.col);
}
inline double num(const Workbook& wb, std::string_view a1, std::size_t sheet = 0) {
  Value v = val(wb, a1, sheet);
  // A blank, text or error gives this marker, so a comparison with an expected number fails.
  return v.is_number() ? v.as_number() : -999999.0;
}
inline bool is_err(const Value& v, CellError e) { return v.is_error() && v.as_error() == e; }

inline Workbook book(std::size_t sheets = 1) {
  Workbook wb;
  // A new workbook already has its first sheet, so book(2) adds just Sheet2.
  for (std::size_t i = 1; i < sheets; ++i)
    wb.sheets.push_back(quarn_model::SheetRef::make("Sheet" + std::to_string(i + 1)));
  return wb;
}

}  // namespace recalc_test
