#pragma once
// The macro commands that read and change a workbook's list of macros:
// list, get, save, delete and rename. Each change is one edit of the active
// document, so one undo step; a refusal leaves the document as it was.
// Entries kept from a newer version are never changed and their names stay
// taken.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/command.h"
#include "model/macro_record.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::macros::manage {

// The macro stored at a position of the workbook's list; none when the
// entry does not read as a macro.
std::optional<quarn_model::macros::Macro> stored(const quarn_model::workbook::Workbook& workbook, std::size_t index);

// The "name" parameter as given, when it is a text that is not blank;
// otherwise "missing `name`" for the command `id`.
Result<std::string> name_of(std::string_view id, const Json& params);

// The refusal of a name a kept entry of a newer version holds.
std::string taken_by_kept(std::string_view name);

Result<Json> list(Session& session, const Json& params);
Result<Json> get(Session& session, const Json& params);
Result<Json> save(Session& session, const Json& params);
Result<Json> remove(Session& session, const Json& params);
Result<Json> rename(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::macros::manage
