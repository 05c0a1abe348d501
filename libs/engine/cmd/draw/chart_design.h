#pragma once
// The chart design commands on one chart of the active sheet: elements,
// quick layouts, colours, one series' colour, the type, the data a chart
// is built from and the sheet it stands on.

#include "engine/chart_edit.h"
#include "engine/command.h"

namespace quarn_engine::cmd::draw::chart_design {

using chart_edit::ChartAt;

// The active sheet's chart with id `chart`, else its last; InvalidParams
// "no chart on this sheet" for context `chart`.
Result<ChartAt> find_chart(const Session& session, const Json& params);
// The change in one edit transaction; answers {"chart": id}.
Result<Json> with_chart(Session& session, ChartAt at, const chart_edit::ChartChange& change);
// The trendline `chart.addElement` adds.
Result<quarn_model::Trendline> trendline_param(const Json& params);

// Handlers.
Result<Json> add_element(Session& session, const Json& params);
Result<Json> quick_layout(Session& session, const Json& params);
Result<Json> change_colors(Session& session, const Json& params);
Result<Json> format_series(Session& session, const Json& params);
Result<Json> change_type(Session& session, const Json& params);
Result<Json> select_data(Session& session, const Json& params);
Result<Json> move_chart(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::draw::chart_design
