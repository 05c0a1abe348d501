#pragma once
// Math and trigonometry functions: the category's table of registry rows.

#include <cstdint>
#include <vector>

#include "functions/registry.h"

namespace quarn_functions::math {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// ROUNDUP (up = true, away from zero), ROUNDDOWN and TRUNC (toward zero):
// x to `digits` decimal places (negative: tens, hundreds ...). Quotients are
// cleaned to 15 significant digits before the ceiling or floor, so that
// 0.1 + 0.2 rounds up to 0.3 at one place. Zero, non-finite x and numbers
// too large to have digits at that place come back unchanged.
double round_dir(double x, int64_t digits, bool up);

}  // namespace quarn_functions::math
