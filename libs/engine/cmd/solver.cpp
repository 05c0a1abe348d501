#include "engine/cmd/solver.h"

namespace quarn_engine::cmd::solver {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::solver
