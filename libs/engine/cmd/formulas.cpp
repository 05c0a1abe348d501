#include "engine/cmd/formulas.h"

namespace quarn_engine::cmd::formulas {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::formulas
