#include "functions/math/math.h"

namespace quarn_functions::math {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::math
