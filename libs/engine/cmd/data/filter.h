#pragma once
// The sheet's AutoFilter: switching it on and off, the criteria of one
// column, clearing and reapplying, and the one evaluator of criteria that
// hides and shows the data rows. Filtering is not live: rows change only
// when one of these commands (or a slicer) runs the filter.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/command.h"

namespace quarn_core::value {
class Value;
}
namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::sheet {
class Sheet;
}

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

// Hides the data rows of the sheet's AutoFilter that fail its criteria and
// shows the others; so too for the own filter of every other table that
// holds criteria or has a slicer (a slicer filters its table's rows,
// whatever else the sheet holds). A row under two filters shows only when
// both pass it.
void apply_filter(quarn_model::workbook::Workbook& workbook, std::size_t sheet);
// One custom condition on a cell's value and the text it shows.
bool custom_ok(const quarn_core::value::Value& value, std::string_view text, std::string_view op, std::string_view operand);
// (The AutoFilter takes in rows typed below it: typed_input::grow_autofilter.)

}  // namespace quarn_engine::cmd::data::filter
