#include "functions/lookups/lookups.h"

namespace quarn_functions::lookups {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::lookups
