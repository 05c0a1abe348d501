#pragma once
// Information and logical functions: the IS tests, TYPE, N, INFO, the web
// and cube stand-ins, AND/OR/XOR/NOT and the conditional functions that the
// evaluator also handles itself (their rows serve registry callers).

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::info {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// The logical values AND, OR and XOR gather: numbers and logicals, array
// elements of those kinds, typed Empty and text read as logicals (referenced
// ones skipped); the first error met, or #VALUE! when nothing was gathered.
std::expected<std::vector<bool>, CellError> logicals(std::span<const Arg> args);

// One body of a conditional function, over the argument values.
using Body = util::Outcome (*)(std::span<const Value> values);
// Whether an argument position may make the call run element by element.
using Lifted = bool (*)(std::size_t position);
// Runs `body` once, or once per cell of the broadcast shape when an argument
// at a lifted position holds an array (positions missing from a smaller
// array read #N/A). An Empty outcome of a single run becomes 0.
util::Outcome drive(std::span<const Arg> args, Lifted lifted, Body body);

// ISEVEN / ISODD: the remainder (0 or 1) of the first argument's integer
// part on division by 2.
std::expected<int, CellError> parity(std::span<const Arg> args);
// The N rule for one value.
util::Num n_of(const Value& v);

}  // namespace quarn_functions::info
