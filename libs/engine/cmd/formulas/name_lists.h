#pragma once
// Defined names many at a time: names made from the labels along the edges
// of an area (Create from Selection), and the names the Paste Name dialog
// offers, inserted one at a time or written into the sheet as a list.

#include <string>
#include <utility>
#include <vector>

#include "engine/command.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::formulas::name_lists {

// (name, "=" and its formula) of every name the Paste Name dialog lists:
// the active sheet's own names and the workbook names they do not hide,
// hidden names left out, sorted by their lower-case form.
std::vector<std::pair<std::string, std::string>> pasteable_names(const quarn_model::workbook::Workbook& workbook);

// The handlers of `formulas.createFromSelection` and `formulas.pasteName`.
Result<Json> create_from_selection(Session& session, const Json& params);
Result<Json> paste_name(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas::name_lists
