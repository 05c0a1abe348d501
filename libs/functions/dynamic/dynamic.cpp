#include "functions/dynamic/dynamic.h"

namespace quarn_functions::dynamic {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::dynamic
