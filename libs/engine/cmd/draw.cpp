#include "engine/cmd/draw.h"

namespace quarn_engine::cmd::draw {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::draw
