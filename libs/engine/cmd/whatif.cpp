#include "engine/cmd/whatif.h"

namespace quarn_engine::cmd::whatif {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::whatif
