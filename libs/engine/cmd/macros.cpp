#include "engine/cmd/macros.h"

namespace quarn_engine::cmd::macros {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::macros
