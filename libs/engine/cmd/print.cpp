#include "engine/cmd/print.h"

namespace quarn_engine::cmd::print {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::print
