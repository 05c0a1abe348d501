#include "functions/ets/ets.h"

namespace quarn_functions::ets {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::ets
