#pragma once
// Defined names one at a time: the rules a name must satisfy, defining and
// editing (an edit that changes the spelling renames the name in every
// formula that reads it), deleting, and the Name Manager's list with the
// current values.

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/command.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::formulas::names {

using quarn_model::workbook::Workbook;

// Whether the text may be a defined name: a letter, "_" or "\" first, at
// most 255 characters of letters, digits, ".", "?", "_" and "\", and
// neither an A1 cell address nor an R1C1 reference as a whole
// (name_rules::is_r1c1).
bool valid_name(std::string_view text);
// Whether the workbook keeps its own data under a workbook-level name
// spelled like `name` (ASCII case aside): "_sc_<key>", or a hidden chunk
// "_gc_<key>_<n>". A name that merely has that shape does not count.
bool holds_quarn_data(const Workbook& workbook, std::string_view name);

// Makes every formula that reads the name `old_name` of scope `old_scope`
// (none: the workbook) read `new_name` instead: cell formulas, defined
// names, chart series, the formulas of conditional formats and validations,
// and sparkline and pivot-table sources. The renamed entry must already be gone from the
// list: a sheet keeping a local name of the old spelling reads its own
// there and is left alone.
void rename_name_in_formulas(Workbook& workbook, std::string_view old_name, std::optional<std::size_t> old_scope,
                             std::string_view new_name);

// The handlers of `formulas.defineName`, `formulas.deleteName` and
// `formulas.nameManager`.
Result<Json> define_name(Session& session, const Json& params);
Result<Json> delete_name(Session& session, const Json& params);
Result<Json> name_manager(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas::names
