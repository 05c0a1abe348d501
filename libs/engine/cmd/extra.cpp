#include "engine/cmd/extra.h"

namespace quarn_engine::cmd::extra {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::extra
