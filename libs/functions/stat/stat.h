#pragma once
// Statistical functions: the category's table of registry rows.

#include <vector>

#include "functions/registry.h"

namespace quarn_functions::stat {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

}  // namespace quarn_functions::stat
