#pragma once
// macro.record: starts a recording of the commands a user runs on the
// active workbook, stops it (the recorded commands become a macro, saved
// through macro.save) or cancels it. Starting checks the name and shortcut
// given then; a name given when stopping wins, with a numbered suffix when
// it is taken meanwhile.

#include <memory>

#include "engine/command.h"

namespace quarn_engine {
struct RecordingStart;
}

namespace quarn_engine::cmd::macros::recording {

// Where the session's recording began (Session::state); null when none runs.
struct Recording {
  std::shared_ptr<RecordingStart> start;
};

Result<Json> record(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::macros::recording
