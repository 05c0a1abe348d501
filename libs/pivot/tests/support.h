#pragma once
// Small builders for the pivot engine's tests: values, fields, filters and
// defined names without spelling out every member; sources read with plain
// header texts.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/value.h"
#include "model/features/pivot.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pivot/compute.h"
#include "pivot/source.h"

namespace quarn_pivot::testing {

inline quarn_core::Value num(double x) { return quarn_core::Value::number(x); }
inline quarn_core::Value txt(std::string_view s) { return quarn_core::Value::text(s); }

inline quarn_model::PivotField field(std::string name) {
  quarn_model::PivotField f;
  f.source_col = std::move(name);
  return f;
}

inline quarn_model::PivotValue value(std::string col, quarn_model::PivotFunc func, std::string name) {
  quarn_model::PivotValue v;
  v.source_col = std::move(col);
  v.func = func;
  v.name = std::move(name);
  return v;
}

inline quarn_model::PivotFilter filter(std::string col, std::optional<std::vector<std::string>> selected) {
  quarn_model::PivotFilter f;
  f.source_col = std::move(col);
  f.selected = std::move(selected);
  return f;
}

inline quarn_model::DefinedName defined(std::string name, std::string formula) {
  quarn_model::DefinedName n;
  n.name = std::move(name);
  n.formula = std::move(formula);
  return n;
}

// Sheet "Data": Region, City, Sales, Units in A1:D7.
inline Workbook sales_book() {
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->name = "Data";
  const std::vector<std::vector<quarn_core::Value>> rows = {
      {txt("Region"), txt("City"), txt("Sales"), txt("Units")}, {txt("East"), txt("A"), num(10), num(1)},
      {txt("West"), txt("C"), num(5), num(2)},                  {txt("East"), txt("B"), num(20), num(3)},
      {txt("east"), txt("A"), num(30), num(4)},                 {txt("West"), txt("C"), num(7), num(5)},
      {txt("West"), txt("D"), num(1), num(6)},
  };
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    for (std::uint32_t c = 0; c < rows[r].size(); ++c) s->set_value(r, c, rows[r][c]);
  }
  return wb;
}

// Sum of Sales by Region and City over sales_book().
inline quarn_model::PivotTable sales_pivot() {
  quarn_model::PivotTable p;
  p.source = "Data!A1:D7";
  p.rows = {field("Region"), field("City")};
  p.values = {value("Sales", quarn_model::PivotFunc::Sum, "Sum of Sales")};
  return p;
}

// A header cell's value in its plain text form: the tests' headers are
// texts, which every display rule shows as they are.
inline std::string plain_header(const quarn_model::Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const quarn_core::Value v = sheet.value(row, col);
  return v.is_empty() ? std::string() : v.display();
}

inline Answer<Source> read_source(const Workbook& workbook, std::string_view text, std::size_t sheet) {
  return quarn_pivot::read_source(workbook, text, sheet, plain_header);
}

inline Answer<Output> compute(const Workbook& workbook, const PivotTable& pivot, std::size_t sheet) {
  auto source = read_source(workbook, pivot.source, sheet);
  QUARN_TRY(source);
  return compute_from(workbook, pivot, *source);
}

}  // namespace quarn_pivot::testing
