#include "functions/financial/financial.h"

namespace quarn_functions::financial {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::financial
