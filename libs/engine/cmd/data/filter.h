#pragma once
// The sheet's AutoFilter: switching it on and off, the criteria of one
// column, clearing and reapplying. Filtering is not live: rows change only
// when one of these commands (or a slicer) runs the filter's evaluator,
// autofilter::apply_filter (engine/autofilter.h).

#include "engine/command.h"

namespace quarn_engine::cmd::data::filter {

// data.filter: {range?} switches the AutoFilter on ({filter: true, range})
// or off ({filter: false}); inside a table it flips the table's filter
// buttons (null).
Result<Json> toggle_filter(Session& session, const Json& params);
// Places an AutoFilter without criteria over the block `params` select.
Result<Json> install_filter(Session& session, const Json& params);
// data.clearFilter: empties the criteria and shows the data rows.
Result<Json> clear_filter(Session& session, const Json& params);
// data.reapply: runs the criteria again on the current values.
Result<Json> reapply(Session& session, const Json& params);
// data.filterBy: sets or clears one column's criterion and filters again →
// {hiddenRows}.
Result<Json> filter_by(Session& session, const Json& params);

// (The AutoFilter takes in rows typed below it: typed_input::grow_autofilter.)

}  // namespace quarn_engine::cmd::data::filter
