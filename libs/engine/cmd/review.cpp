#include "engine/cmd/review.h"

namespace quarn_engine::cmd::review {

std::vector<CommandSpec> specs() { return {}; }

}  // namespace quarn_engine::cmd::review
