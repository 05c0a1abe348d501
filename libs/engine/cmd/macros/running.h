#pragma once
// macro.run and macro.check: the runner's run by name and its check, behind
// the command table. While a recording runs, a run of a macro made only of
// plain command steps leaves those commands for the recorder to record in
// place of the run.

#include "engine/command.h"

namespace quarn_engine::cmd::macros::running {

Result<Json> run(Session& session, const Json& params);
Result<Json> check(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::macros::running
