#pragma once
// The edit command module's rows of the command table: cell entry,
// selection, Go To, undo and redo, the clipboard, clearing, filling, find
// and replace, the format painter and in-place editing.

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "engine/command.h"

namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::cmd::edit {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();

// edit.beginEdit: asks an interactive front end to start editing the active
// cell in place; answers null and changes nothing else.
Result<Json> begin_edit(Session& session, const Json& params);

// The rows of the range (columns aside) hidden by filtering: rows with a
// hidden row entry inside a filtering AutoFilter or table. Rows hidden by
// hand are not among them.
std::set<std::uint32_t> filtered_rows(const quarn_model::sheet::Sheet& sheet, const quarn_core::RangeRef& range);

}  // namespace quarn_engine::cmd::edit
