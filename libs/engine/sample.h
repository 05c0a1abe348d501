#pragma once
// The ready-made sample workbooks that `file.new` with a `sample` name and
// the command line's `--sample` start from: "budget", "sales" and "grades".
// A sample is built on demand by running ordinary commands in a private
// scratch session, never read from a file, so each one exercises the
// command set end to end.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/session_fwd.h"
#include "model/workbook.h"


namespace quarn_engine::sample {

using session::Session;

// The finished sample workbook, or none for a name that is not a sample
// (names match exactly) or when one of its steps failed. Its first sheet is
// active, with A1 as its active cell.
std::optional<quarn_model::workbook::Workbook> build(std::string_view name);

// The samples' names, for a message: "budget, sales, grades".
std::string names();

// The document title of a sample; "Sample" for any other name.
std::string_view title(std::string_view name);

// One step through Session::execute; whether it succeeded.
bool run(Session& session, std::string_view id, const nlohmann::json& params);

// The steps of each sample against the session's active document, every
// step run even after one failed; whether all of them succeeded.
bool sales(Session& session);
bool budget(Session& session);
bool grades(Session& session);

}  // namespace quarn_engine::sample
