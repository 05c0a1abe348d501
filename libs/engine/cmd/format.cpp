#include "engine/cmd/format.h"

namespace quarn_engine::cmd::format {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::format
