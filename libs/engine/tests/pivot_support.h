/*
 * Builds workbook model objects for tests in one expression, setting just the members passed in
 * and leaving the others at their defaults. The functions share no state, and are inline so that
 * several test sources can include the header.
 */
#pragma once
// Small builders for the pivot engine's tests: values, fields, filters and
// defined names without spelling out every member.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "model/features/pivot.h"
#include "model/workbook.h"

namespace quarn_engine::pivot::testing {

inline quarn_core::Value num(double x) { return quarn_core::Value::number(x); }
inline quarn_core::Value txt(std::string_view s) { return quarn_core::Value::text(s); }

inline quarn_model::PivotField field(std::string name) {
  quarn_model::PivotField f;
  f.source_col = std::move(name);
  return f;
}

// Takes its strings by value and moves them on, so callers can pass literals or temporaries.
inline quarn_model::PivotValue value(std::string col, quarn_model::PivotFunc func, std::string name) {
  quarn_model::PivotValue v;
  v.source_col = std::move(col);
  v.func = func;
  v.name = std::move(name);
  return v;
}

// An absent selection stays distinct from an empty list, so pass std::nullopt or a vector
// deliberately.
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

}  // namespace quarn_engine::pivot::testing
