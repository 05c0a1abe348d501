#pragma once
// The slicer commands: a slicer placed for a table column, its values
// toggled one at a time or several, its selection cleared, and the slicer
// deleted with the criterion it wrote.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/command.h"

namespace quarn_engine::cmd::slicer::commands {

// The slicer `slicer` (an id) of the active sheet, else its last slicer:
// (position in the sheet's list, id).
Result<std::pair<std::size_t, std::uint32_t>> find_slicer(const Session& session, const Json& params);

// insert.slicer and table.insertSlicer: {table?, sheet?, column?, columns?,
// at?, width?, height?} → {slicer: id}.
Result<Json> insert_slicer(Session& session, const Json& params);
// slicer.toggle: {slicer?, value, multi?} → null.
Result<Json> slicer_toggle(Session& session, const Json& params);
// slicer.selectAll and slicer.clear: {slicer?} → null; every row shows again.
Result<Json> slicer_select_all(Session& session, const Json& params);
// slicer.delete: {slicer?} → null; the AutoFilter stays without its column.
Result<Json> slicer_delete(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::slicer::commands
