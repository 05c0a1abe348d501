#pragma once
// The review command module's rows of the command table.

#include <optional>
#include <string>
#include <vector>

#include "engine/command.h"

namespace quarn_engine::cmd::review {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();

// The availability of the comment navigation rows: "there are no comments in
// this workbook" when the active document holds none.
std::optional<std::string> has_comments(const Session& session);

}  // namespace quarn_engine::cmd::review
