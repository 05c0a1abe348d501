#pragma once
// pageLayout.pageSetup: changes the given fields of one sheet's page setup
// in one undo step and answers with the whole page setup. Every parameter
// is checked before anything changes.

#include "engine/command.h"

namespace quarn_engine::cmd::print {

Result<Json> page_setup(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::print
