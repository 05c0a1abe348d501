#pragma once
// Saved scripts: named lists of {command, params} steps kept in the
// workbook's settings store ("_sc_scripts"), made by hand or by recording
// the journal, and run through Session::execute as if typed. A script may
// not reach outside the workbook: steps that touch files, links or windows
// are refused before anything runs, and file access is blocked while it runs.

#include <cstddef>

#include "engine/command.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::macros::scripts {

// A run takes at most this many steps; later ones are never looked at.
inline constexpr std::size_t kMaxSteps = 100'000;

Result<Json> new_script(Session& session, const Json& params);
Result<Json> delete_script(Session& session, const Json& params);
Result<Json> all_scripts(Session& session, const Json& params);
Result<Json> trust_scripts(Session& session, const Json& params);
Result<Json> run_script(Session& session, const Json& params);
// automate.recordActions: {stop?, name?}: starts or ends a recording of the
// journal; ending saves it as a script.
Result<Json> record(Session& session, const Json& params);
// automate.stopAction: rolls back the earliest open undo group of the
// active document and ends a macro debug session on it.
Result<Json> stop_action(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::macros::scripts
