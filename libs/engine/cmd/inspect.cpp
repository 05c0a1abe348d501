#include "engine/cmd/inspect.h"

namespace quarn_engine::cmd::inspect {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::inspect
