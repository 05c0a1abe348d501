#pragma once
// One-off evaluation of a formula text against the active document, as if
// it stood in a cell of the active sheet, whole or step by step, without
// changing anything.

#include <cstddef>

#include "engine/command.h"

namespace quarn_engine::cmd::formulas::evaluation {

// The handler of `formulas.evaluate`: {formula, cell?} → the bare value in
// the form of display::value_json. A formula that typing into a cell would
// reject (it does not parse, or a known function gets a wrong number of
// arguments) fails with the same message.
Result<Json> evaluate(Session& session, const Json& params);

// Evaluate Formula keeps at most this many steps.
inline constexpr std::size_t kMaxSteps = 200;

// The handler of `formulas.evaluateFormula`: {cell?, formula?} → {formula,
// result, steps}. The references, two-operand operations and function calls
// of the formula (the cell's own, or `formula`) are evaluated one by one as
// if they stood in the cell, innermost and rightmost first, each from its
// own subtree; nothing is stored or recalculated.
Result<Json> evaluate_formula(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas::evaluation
