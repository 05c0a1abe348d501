#pragma once
// One chart of the active sheet found and changed in an edit, as the chart
// commands of the insert, chart design and pivot groups do it: its kind by
// type name, finding it, changing it, and its data table's keys.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/session_fwd.h"
#include "model/features/chart.h"

namespace quarn_engine::chart_edit {

using Json = nlohmann::json;
using quarn_model::Chart;
using quarn_model::ChartKind;

// "column" + "stacked" and the rest; any other type name is a clustered
// column. Names compare exactly.
ChartKind chart_kind(std::string_view type, std::string_view subtype);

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

}  // namespace quarn_engine::chart_edit
