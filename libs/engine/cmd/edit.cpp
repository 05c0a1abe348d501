#include "engine/cmd/edit.h"

namespace quarn_engine::cmd::edit {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::edit
