/*
 * Finds a chart on the active sheet and changes it inside one edit transaction. The finders return
 * a sheet and chart index rather than a pointer, because the change is applied later to the
 * transaction's own sheet, where the chart index is checked again. The data table update opens no
 * transaction, so it can run inside the function given to the edit. The mapping from type names to
 * kinds stands alone.
 */
#include "engine/chart_edit.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/try.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::chart_edit {

using quarn_model::ChartDataTable;
using quarn_model::sheet::Sheet;

// An unknown subtype falls back to the plain form of its type, so no pair fails. Line has no
// stacked100, so that pair gives a plain line.
ChartKind chart_kind(std::string_view type, std::string_view subtype) {
  if (type == "column")
    return subtype == "stacked"      ? ChartKind::ColumnStacked
           : subtype == "stacked100" ? ChartKind::ColumnStacked100
                                     : ChartKind::ColumnClustered;
  if (type == "bar")
    return subtype == "stacked"      ? ChartKind::BarStacked
           : subtype == "stacked100" ? ChartKind::BarStacked100
                                     : ChartKind::BarClustered;
  if (type == "line")
    return subtype == "markers" ? ChartKind::LineMarkers : subtype == "stacked" ? ChartKind::LineStacked : ChartKind::Line;
  if (type == "area")
    return subtype == "stacked"      ? ChartKind::AreaStacked
           : subtype == "stacked100" ? ChartKind::AreaStacked100
                                     : ChartKind::Area;
  if (type == "scatter") return subtype == "lines" ? ChartKind::ScatterLines : ChartKind::Scatter;
  // These types ignore the subtype. The array size is written out, so a new entry needs the 12
  // raised too.
  static constexpr std::array<std::pair<std::string_view, ChartKind>, 12> kOthers{{
      {"pie", ChartKind::Pie},
      {"doughnut", ChartKind::Doughnut},
      {"bubble", ChartKind::Bubble},
      {"radar", ChartKind::Radar},
      {"histogram", ChartKind::Histogram},
      {"waterfall", ChartKind::Waterfall},
      {"funnel", ChartKind::Funnel},
      {"treemap", ChartKind::Treemap},
      {"sunburst", ChartKind::Sunburst},
      {"boxWhisker", ChartKind::BoxWhisker},
      {"stock", ChartKind::Stock},
      {"combo", ChartKind::Combo},
  }};
  for (const auto& [name, kind] : kOthers)
    if (type == name) return kind;
  return ChartKind::ColumnClustered;
}

Result<ChartAt> find_chart_or(const Session& session, const Json& params, std::string_view missing) {
  auto d = session.doc();
  QUARN_TRY(d);
  const auto index = (*d)->active_index();
  const Sheet* sheet = (*d)->active();
  if (!index || !sheet || sheet->charts.empty()) return std::unexpected(error::bad("chart", missing));
  const auto& charts = sheet->charts;
  // `chart` is an id, not a position. With charts of ids 4, 9 and 7, `chart` 9 gives index 1, and
  // leaving it out gives index 2.
  if (auto id = params::u32_param(params, "chart")) {
    const auto it = std::find_if(charts.begin(), charts.end(), [&](const Chart& c) { return c.id == *id; });
    if (it == charts.end()) return std::unexpected(error::bad("chart", missing));
    return ChartAt{*index, static_cast<std::size_t>(it - charts.begin())};
  }
  return ChartAt{*index, charts.size() - 1};
}

Result<ChartAt> find_chart(const Session& session, const Json& params) {
  return find_chart_or(session, params, "no such chart");
}

Result<std::uint32_t> edit_chart(Session& session, ChartAt at, const ChartChange& change) {
  return tx::edit_sheet(session, at.first, [&](tx::Ctx&, tx::Sheet& sheet) -> Result<std::uint32_t> {
    // The index was taken before this edit began, so it is checked against the list as it is now.
    // The check is by position, not by id.
    if (at.second >= sheet.charts.size()) return std::unexpected(error::bad("chart", "no such chart"));
    Chart& chart = sheet.charts[at.second];
    // A refusal by the caller's function becomes the result of the whole edit.
    if (auto r = change(chart); !r) return std::unexpected(r.error());
    return chart.id;
  });
}

Result<void> update_data_table(Chart& chart, const Json& params, Requested requested) {
  static constexpr std::array<std::string_view, 4> kFlags = {"dataTableKeys", "dataTableHorizontalBorder",
                                                            "dataTableVerticalBorder", "dataTableOutline"};
  // Only the type is checked here; on or off is taken from `requested`, which the caller works
  // out.
  if (const Json* v = params::member(params, "dataTable"); v && !v->is_boolean())
    return std::unexpected(error::bad("chart", "`dataTable` must be a boolean"));
  // Comes before the check of the chart's kind, so a table can be removed from a chart that does
  // not support one. The flag keys are not read.
  if (requested == Requested::Off) {
    chart.data_table.reset();
    return {};
  }
  // Without `dataTable`, a single flag key is enough to go on, and it adds a table to a chart that
  // has none.
  if (requested == Requested::NotGiven &&
      std::none_of(kFlags.begin(), kFlags.end(), [&](std::string_view k) { return params::member(params, k); }))
    return {};
  if (!chart.supports_data_table())
    return std::unexpected(error::bad("chart", "data tables need a column, bar, line, area or compatible combo chart"));
  // An existing table is reused, so flags that are not given keep their values.
  ChartDataTable& t = chart.data_table ? *chart.data_table : chart.data_table.emplace();
  // Same order as kFlags: index i pairs a key with its field, so both lists must change together.
  bool* fields[] = {&t.show_keys, &t.horizontal_border, &t.vertical_border, &t.outline};
  for (std::size_t i = 0; i < kFlags.size(); ++i) {
    const Json* v = params::member(params, kFlags[i]);
    if (!v) continue;
    if (!v->is_boolean()) return std::unexpected(error::bad("chart", fmt::format("`{}` must be a boolean", kFlags[i])));
    *fields[i] = v->get<bool>();
  }
  return {};
}

}  // namespace quarn_engine::chart_edit
