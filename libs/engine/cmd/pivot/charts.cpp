#include "engine/cmd/pivot/charts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"
#include "engine/cmd/insert/charts.h"
#include "engine/cmd/pivot/params.h"
#include "engine/params.h"
#include "engine/pivot/charts.h"
#include "engine/pivot/compute.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::pivot::charts {

namespace {

using quarn_core::CellRef;
using quarn_model::features::Chart;
using quarn_model::features::ChartKind;
using quarn_model::features::LegendPos;

constexpr std::string_view kId = "insert.pivotChart";

// `pivot` as a cell of a report ("Sheet2!B5"): the sheet and cell, when it reads as one.
std::optional<std::pair<std::size_t, CellRef>> as_cell(const quarn_model::Workbook& wb, std::string_view text) {
  const auto split = quarn_core::addr::split_sheet(text);
  std::size_t sheet = wb.active_sheet();
  if (split.sheet) {
    const auto found =
        ::quarn_engine::params::find_sheet(wb, quarn_core::addr::unquote_sheet(quarn_core::unicode::trim(*split.sheet)));
    if (!found) return std::nullopt;
    sheet = *found;
  }
  std::string rest(quarn_core::unicode::trim(split.rest));
  std::erase(rest, '$');
  const auto prefix = quarn_core::addr::parse_a1_prefix(rest);
  if (!prefix || !prefix->rest.empty()) return std::nullopt;
  return std::pair{sheet, CellRef{prefix->row, prefix->col}};
}

float size_of(const Json& params, std::string_view key, float fallback) {
  const Json* v = ::quarn_engine::params::member(params, key);
  if (v == nullptr) return fallback;
  const double x = v->is_number() ? v->get<double>() : 10.0;
  return static_cast<float>(std::clamp(x, 10.0, 10'000.0));
}

}  // namespace

Result<Json> insert_pivot_chart(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  std::optional<PivotAt> at;
  if (const auto text = params::text_param(params, "pivot"); text && doc != nullptr) {
    const auto& wb = *doc->workbook;
    if (const auto cell = as_cell(wb, *text)) {
      const auto& pivots = wb.sheet(cell->first)->pivots;
      for (std::size_t i = 0; i < pivots.size() && !at; ++i)
        if ((pivots[i].last_range && pivots[i].last_range->contains(cell->second)) || pivots[i].anchor == cell->second)
          at = PivotAt{cell->first, i};
      if (!at) return std::unexpected(bad(kId, fmt::format("{} is not in a PivotTable", *text)));
    }
  }
  if (!at) {
    auto found = find_pivot(session, params);
    if (!found) return std::unexpected(found.error());
    at = *found;
  }
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& wb = *doc->workbook;
  auto found = pivot_at(wb, *at);
  if (!found) return std::unexpected(found.error());
  const quarn_model::PivotTable& pivot = **found;
  if (!pivot.last_range) return std::unexpected(other("Refresh the PivotTable before adding a PivotChart."));
  auto out = quarn_engine::pivot::compute(wb, pivot, at->first);
  if (!out) return std::unexpected(other(std::move(out.error())));
  if (out->category_rows.empty() || out->series.empty())
    return std::unexpected(
        other("Add a field to the Values area and one to Rows or Columns before creating a PivotChart."));
  const std::string& sheet_name = wb.sheet(at->first)->name;
  const auto& range = *pivot.last_range;
  Chart c;
  c.series = quarn_engine::pivot::chart_series(sheet_name, range.start.row, range.start.col, *out);
  c.kind = insert::charts::chart_kind(params::text_param(params, "type").value_or("column"),
                              params::text_param(params, "subtype").value_or(""));
  auto cell = ::quarn_engine::params::cell_param(session, params, "at");
  if (!cell) return std::unexpected(cell.error());
  c.anchor.cell = cell->value_or(CellRef{range.start.row, std::min<std::uint32_t>(range.end.col + 2, 16'383)});
  if (const Json* t = ::quarn_engine::params::member(params, "title"); t != nullptr)
    c.title = t->is_string() ? std::optional<std::string>(t->get<std::string>()) : std::nullopt;
  else
    c.title = c.series.size() == 1 ? "Total" : "Chart Title";
  c.id = wb.next_object_id();
  c.pivot = quarn_engine::pivot::chart_link(sheet_name, pivot.name);
  c.anchor.width = size_of(params, "width", 480);
  c.anchor.height = size_of(params, "height", 288);
  c.anchor.mode = ::quarn_engine::params::anchor_mode_param(params).value_or(quarn_model::AnchorMode::MoveAndSize);
  const bool round = c.kind == ChartKind::Pie || c.kind == ChartKind::Doughnut;
  c.legend = round ? LegendPos::Right : LegendPos::Bottom;
  c.gridlines = !(round || c.kind == ChartKind::Funnel || c.kind == ChartKind::Treemap || c.kind == ChartKind::Sunburst);
  const std::size_t sheet = at->first;
  const Json result{{"chart", c.id}, {"pivot", pivot.name}, {"series", c.series.size()}};
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<Json> {
    auto s = ctx.sheet_mut(sheet);
    if (!s) return std::unexpected(s.error());
    (*s)->charts.push_back(std::move(c));
    return result;
  });
}

}  // namespace quarn_engine::cmd::pivot::charts
