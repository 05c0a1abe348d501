#include "functions/info/info.h"

namespace quarn_functions::info {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::info
