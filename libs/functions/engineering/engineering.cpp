#include "functions/engineering/engineering.h"

namespace quarn_functions::engineering {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::engineering
