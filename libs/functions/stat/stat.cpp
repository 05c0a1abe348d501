#include "functions/stat/stat.h"

namespace quarn_functions::stat {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::stat
