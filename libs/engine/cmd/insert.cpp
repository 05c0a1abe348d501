#include "engine/cmd/insert.h"

namespace quarn_engine::cmd::insert {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::insert
