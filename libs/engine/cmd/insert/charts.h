#pragma once
// Charts made from cells and changed as a whole: inserting one (with the
// recommendations by the data's shape), its properties, the row/column
// switch and deletion. Definitions only; drawing belongs to the renderer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "engine/command.h"
#include "model/features/chart.h"

namespace quarn_engine::cmd::insert::charts {

using quarn_model::Chart;
using quarn_model::ChartKind;

// "column" + "stacked" and the rest; any other type name is a clustered
// column. Names compare exactly.
ChartKind chart_kind(std::string_view type, std::string_view subtype);

struct Recommendation {
  std::string_view type;
  std::string_view subtype;
  std::string_view label;
};
// Chart types that suit the data's shape, best first.
Result<std::vector<Recommendation>> recommend(const Session& session, const Json& params);

// The areas a chart is built from: `range` as given, else the selection
// (whole rows and columns cut to the used range).
Result<std::vector<quarn_core::RangeRef>> chart_areas(const Session& session, const Json& params);
// The chart `insert.chart` would add, and the sheet it goes on.
Result<std::pair<std::size_t, Chart>> build_chart(const Session& session, const Json& params);

// The active sheet's chart with id `chart`, else its last: (sheet, index).
// InvalidParams "no such chart" for context `chart`.
using ChartAt = std::pair<std::size_t, std::size_t>;
Result<ChartAt> find_chart(const Session& session, const Json& params);
// The same, refusing with `missing` instead.
Result<ChartAt> find_chart_or(const Session& session, const Json& params, std::string_view missing);
// One edit transaction changing that chart of the working copy; its id.
// "no such sheet", or "no such chart" for context `chart` when it is gone.
using ChartChange = std::function<Result<void>(Chart&)>;
Result<std::uint32_t> edit_chart(Session& session, ChartAt at, const ChartChange& change);
// `dataTable` on (true), off (false) or not given, with the four flag keys.
enum class Requested { Off, On, NotGiven };
Result<void> update_data_table(Chart& chart, const Json& params, Requested requested);

// Handlers.
Result<Json> insert_chart(Session& session, const Json& params);
Result<Json> recommended_charts(Session& session, const Json& params);
Result<Json> chart_recommendations(Session& session, const Json& params);
Result<Json> chart_set(Session& session, const Json& params);
Result<Json> chart_switch(Session& session, const Json& params);
Result<Json> chart_delete(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert::charts
