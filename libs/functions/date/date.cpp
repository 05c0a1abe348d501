#include "functions/date/date.h"

namespace quarn_functions::date {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::date
