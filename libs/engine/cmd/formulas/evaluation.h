#pragma once
// One-off evaluation of a formula text against the active document, as if
// it stood in a cell of the active sheet, without changing anything.

#include "engine/command.h"

namespace quarn_engine::cmd::formulas::evaluation {

// The handler of `formulas.evaluate`: {formula, cell?} → the bare value in
// the form of inspect::value_json. A formula that typing into a cell would
// reject (it does not parse, or a known function gets a wrong number of
// arguments) fails with the same message.
Result<Json> evaluate(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas::evaluation
