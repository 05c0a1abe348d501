#pragma once
// Calling a registry row element by element over arrays.

#include <cstddef>
#include <span>

#include "functions/registry.h"

namespace quarn_functions::lift {

// Result cells of one lifted call.
inline constexpr std::size_t kMaxLiftedCells = 10'000'000;
// Result cells times the longest lookup side, for the lookup functions.
inline constexpr std::size_t kMaxLookupProduct = 500'000'000;

// Runs the row's handler once, or once per cell of the broadcast shape of
// the arrays at its lifted positions, and builds the array result. Multi-cell
// references at refusing positions become #VALUE! first. The handler reads
// date texts in the context's date system (util::DatesIn).
Value call_lifted(const FnSpec& spec, std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions::lift
