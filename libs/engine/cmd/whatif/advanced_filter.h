#pragma once
// Advanced Filter: a list judged row by row against a criteria range
// (conditions in one criteria row must all hold, one criteria row holding
// is enough), filtered in place by hiding rows or copied elsewhere as
// values, unique records optionally.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/base/error.h"
#include "engine/session_fwd.h"
#include "formula/ast.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::whatif::advanced_filter {

using quarn_core::RangeRef;
using quarn_core::Value;

// A condition on one list column: the criteria cell's current value.
struct Field {
  std::uint32_t column = 0;  // within the list, 0 for its first column
  Value criterion;
};
// A formula criterion, evaluated for every list row as if written for the
// first data row.
struct Computed {
  quarn_formula::Expr expr;
  std::uint32_t row = 0;  // the criteria cell
  std::uint32_t col = 0;
};
using Cond = std::variant<Field, Computed>;
using CriteriaRows = std::vector<std::vector<Cond>>;

// The list's field names: the header cells' shown texts, trimmed, lower case.
std::vector<std::string> header_names(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                                      const RangeRef& list);
// The conditions of each criteria row below the header row; Message when a
// constant criteria cell's label names no list column.
Result<CriteriaRows> read_criteria(const quarn_model::workbook::Workbook& workbook, std::size_t sheet,
                                   const RangeRef& criteria, const std::vector<std::string>& headers);
// Whether data row `row` of the list passes (every row does without
// criteria rows).
bool row_passes(const quarn_model::workbook::Workbook& workbook, std::size_t list_sheet, const RangeRef& list,
                const CriteriaRows& criteria, std::size_t criteria_sheet, std::uint32_t row);

// data.advancedFilter: {range?, criteria?, copyTo?, unique?} -> {matched, hiddenRows} or {matched, range}.
Result<nlohmann::json> advanced_filter(session::Session& session, const nlohmann::json& params);

}  // namespace quarn_engine::cmd::whatif::advanced_filter
