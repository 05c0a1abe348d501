#include "engine/cmd/data.h"

namespace quarn_engine::cmd::data {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::data
