#include "engine/cmd/slicer.h"

namespace quarn_engine::cmd::slicer {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::slicer
