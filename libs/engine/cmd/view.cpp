#include "engine/cmd/view.h"

namespace quarn_engine::cmd::view {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::view
