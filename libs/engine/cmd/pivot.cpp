#include "engine/cmd/pivot.h"

namespace quarn_engine::cmd::pivot {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::pivot
