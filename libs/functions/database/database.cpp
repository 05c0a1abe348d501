#include "functions/database/database.h"

namespace quarn_functions::database {

std::vector<FnSpec> specs() { return {}; }

}  // namespace quarn_functions::database
