#pragma once
// Formula auditing from the document's dependency graph: the precedents a
// formula cell registered and the formulas that read a cell, reported or
// selected one level or every level; an error traced back to the cell it
// starts in; and the list of error cells and circular references. Nothing
// here parses, evaluates or recalculates: the answers describe the graph
// and the values of the last recalculation.

#include <cstdint>
#include <optional>

#include "core/addr.h"
#include "core/value.h"
#include "engine/command.h"

namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::cmd::formulas::trace {

// The first position of the range, row-major, that shows the error: a
// stored cell holding it, or a position without content of its own that a
// dynamic-array result spills it onto.
std::optional<quarn_core::CellRef> first_showing(const quarn_model::sheet::Sheet& sheet,
                                                 const quarn_core::RangeRef& range, quarn_core::CellError error);

// Error chains longer than this many links are cut.
inline constexpr std::size_t kMaxErrorLinks = 10'000;
// Error Checking lists at most this many cells.
inline constexpr std::size_t kMaxErrorCells = 10'000;

// The handlers of the auditing rows.
Result<Json> trace_precedents(Session& session, const Json& params);
Result<Json> trace_dependents(Session& session, const Json& params);
Result<Json> select_precedents(Session& session, const Json& params);
Result<Json> select_dependents(Session& session, const Json& params);
Result<Json> trace_error(Session& session, const Json& params);
Result<Json> error_checking(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas::trace
