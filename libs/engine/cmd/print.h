#pragma once
// The print command module's rows of the command table.

#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::print {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();

// file.exportPdf: the active sheet as a PDF written to `path`. Saving to a
// ".pdf" target comes here too. Not part of this build yet: it refuses by
// name.
Result<Json> export_pdf(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::print
