#pragma once
// AutoSum: a total formula over the run of numbers above (or else to the
// left of) one cell, or totals below and to the right of a selection.

#include <optional>
#include <string>
#include <string_view>

#include "core/addr.h"
#include "engine/command.h"

namespace quarn_engine::cmd::formulas::auto_sum {

// "=FN(A1:C5)" over the rectangle of the two corners (in any order); one
// cell prints as itself, "=FN(B2)". With a number first: "=FN(9,A1:C5)".
std::string sum_formula(std::string_view function, quarn_core::CellRef a, quarn_core::CellRef b,
                        std::optional<int> number = std::nullopt);

// The handler of `formulas.autoSum`: {function?, range?, enter?}.
Result<Json> auto_sum(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas::auto_sum
