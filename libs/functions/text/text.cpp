#include "functions/text/text.h"

namespace quarn_functions::text {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::text
