#include "engine/cmd/file.h"

namespace quarn_engine::cmd::file {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::file
