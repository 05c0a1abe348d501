#include "engine/cmd/spelling.h"

namespace quarn_engine::cmd::spelling {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::spelling
