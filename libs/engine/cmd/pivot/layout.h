#pragma once
// Commands over how a field shows (item filter, sort order, date grouping)
// and over a PivotTable as a whole: refreshing one or all, pointing one at
// another source, and deleting one.

#include <string_view>

#include "engine/command.h"
#include "model/features/pivot.h"

namespace quarn_engine::cmd::pivot::layout {

// The row field named `name`, else the column field; an error naming `context`.
Result<quarn_model::PivotField*> axis_field(std::string_view context, quarn_model::PivotTable& pivot,
                                            std::string_view name);

// pivot.filter → {field}: which items of a field count.
Result<Json> filter(Session& session, const Json& params);
// pivot.sort: the item order of a row or column field.
Result<Json> sort(Session& session, const Json& params);
// pivot.group: date grouping of a row or column field.
Result<Json> group(Session& session, const Json& params);
// pivot.collapse → {collapsed}: items of a row or column field collapsed or expanded.
Result<Json> collapse(Session& session, const Json& params);
// pivot.layout, pivot.reportLayout and pivot.style → {layout}: layout,
// subtotals, style, grand totals and headers.
Result<Json> layout(Session& session, const Json& params);
// pivot.subtotals: its `mode` as the layout's `subtotals`.
Result<Json> subtotals(Session& session, const Json& params);
// pivot.grandTotals: its `mode`, `rows` and `cols` as the layout's grand totals.
Result<Json> grand_totals(Session& session, const Json& params);

// pivot.refresh → {records, range}.
Result<Json> refresh(Session& session, const Json& params);
// data.refreshAll → {refreshed, errors: [{pivot, error}]}.
Result<Json> refresh_all(Session& session, const Json& params);
// pivot.changeSource → {source, dropped, range}.
Result<Json> change_source(Session& session, const Json& params);
// pivot.delete → {}: the report cleared, the charts bound to it unbound.
Result<Json> delete_pivot(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::pivot::layout
