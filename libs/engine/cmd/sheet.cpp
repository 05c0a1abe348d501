#include "engine/cmd/sheet.h"

namespace quarn_engine::cmd::sheet {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::sheet
