#pragma once
// Calculated fields of a PivotTable: formulas over other fields' names,
// evaluated per report cell on the sums of those fields. Field names become
// hidden names bound by LET, so the worksheet evaluator needs no knowledge
// of pivots; references to cells or tables are refused.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "formula/ast.h"
#include "model/features/pivot.h"
#include "model/workbook.h"

namespace quarn_pivot::calc {

using quarn_core::Value;
using quarn_formula::Expr;
using quarn_model::PivotTable;
using quarn_model::Workbook;

inline constexpr std::size_t kMaxCalcFields = 256;
inline constexpr std::size_t kMaxFormulaBytes = 8192;

struct Compiled {
  std::vector<std::string> refs;  // entry k is bound to "__pcf" k
  Expr expr;
};

// A field name to the canonical name of a known field, or nothing.
using Resolver = std::function<std::optional<std::string>(std::string_view)>;

std::expected<Compiled, std::string> compile(std::string_view formula, const Resolver& resolve);
Expr literal(const Value& value);
Value eval(const Workbook& workbook, const Compiled& compiled, const std::vector<Value>& values);

class CalcSet {
 public:
  CalcSet(const PivotTable& pivot, const std::vector<std::string>& source_names);

  std::optional<std::size_t> index(std::string_view name) const;
  bool is_cyclic(std::size_t position) const;
  std::vector<std::string> source_refs(std::size_t position) const;
  Value value(const Workbook& workbook, std::size_t position,
              const std::function<Value(std::string_view)>& lookup) const;

  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::expected<Compiled, std::string>>& compiled() const { return compiled_; }

 private:
  Value value_in(const Workbook& workbook, std::size_t i, int depth,
                 const std::function<Value(std::string_view)>& lookup, std::vector<std::optional<Value>>& memo,
                 std::vector<bool>& busy) const;

  std::vector<std::string> names_;
  std::vector<std::expected<Compiled, std::string>> compiled_;
};

}  // namespace quarn_pivot::calc
