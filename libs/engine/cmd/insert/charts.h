#pragma once
// Charts made from cells and changed as a whole: inserting one (with the
// recommendations by the data's shape), its properties, the row/column
// switch and deletion. Definitions only; drawing belongs to the renderer.
// Finding and changing one chart is engine/chart_edit.h.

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

// Handlers.
Result<Json> insert_chart(Session& session, const Json& params);
Result<Json> recommended_charts(Session& session, const Json& params);
Result<Json> chart_recommendations(Session& session, const Json& params);
Result<Json> chart_set(Session& session, const Json& params);
Result<Json> chart_switch(Session& session, const Json& params);
Result<Json> chart_delete(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert::charts
