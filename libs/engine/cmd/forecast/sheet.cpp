/*
 * Fills a local sheet from a finished plan, then moves it into the workbook and makes it active.
 * History goes into columns A and B; formulas in C, and in D and E when bounds are wanted, refer
 * back to the fitted part of it. The table, chart and statistics take their places from plan
 * positions, so the plan's row and column counts must agree with its lists. Cell coordinates are
 * zero-based here, while rows in formula text are one-based.
 */
#include "engine/cmd/forecast/sheet.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/numtext.h"
#include "model/cell.h"
#include "model/features/chart.h"
#include "model/features/chart_colors.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::forecast {

namespace {

using quarn_core::Value;
using quarn_model::features::Chart;
using quarn_model::features::ChartKind;
using quarn_model::features::Series;
using quarn_model::sheet::Sheet;
using quarn_model::style::StyleId;

std::string letters(std::uint32_t col) { return quarn_core::addr::col_to_letters(col); }

void put_formula(Sheet& sheet, std::uint32_t row, std::uint32_t col, const std::string& text, StyleId style) {
  auto cell = quarn_model::cell::Cell::with_formula(quarn_model::Formula::make(text));
  cell.style = style;
  sheet.set_cell(row, col, std::move(cell));
}

struct Builder {
  const ForecastPlan& plan;
  Sheet& sheet;
  StyleId values_style;
  std::string v_ref, t_ref, confidence;

  // The forecast and bound formulas of one-based row r.
  void forecast_row(std::uint32_t r) {
    // The fitted ranges are absolute and the same in every row; only the timeline cell in column A
    // changes. With fit_end_row 10 and the default options, row 12 gets
    // =FORECAST.ETS(A12,$B$2:$B$10,$A$2:$A$10,1,1).
    const std::string args = fmt::format("A{},{},{}", r, v_ref, t_ref);
    put_formula(sheet, r - 1, 2, fmt::format("=FORECAST.ETS({},{})", args, plan.options), values_style);
    if (!plan.confidence) return;
    // CONFINT returns half the width of the interval, so the bounds are column C minus and plus
    // it.
    const std::string half = fmt::format("FORECAST.ETS.CONFINT({},{},{})", args, confidence, plan.options);
    put_formula(sheet, r - 1, 3, fmt::format("=C{}-{}", r, half), values_style);
    put_formula(sheet, r - 1, 4, fmt::format("=C{}+{}", r, half), values_style);
  }

  Series series_for(std::uint32_t col) const {
    const std::string q = quarn_core::addr::quote_sheet(plan.sheet_name);
    const std::string l = letters(col);
    Series s;
    s.name = fmt::format("{}!${}$1", q, l);
    s.categories = fmt::format("{}!$A$2:$A${}", q, plan.last_row);
    s.values = fmt::format("{}!${}$2:${}${}", q, l, l, plan.last_row);
    // In a column chart the bounds, columns 3 and 4, are drawn as lines, while history and
    // forecast keep the chart's own kind.
    if (plan.column_chart && col >= 3) s.kind = ChartKind::Line;
    return s;
  }
};

}  // namespace

std::size_t build_sheet(tx::Ctx& ctx, const ForecastPlan& plan) {
  quarn_model::Workbook& wb = ctx.workbook;
  const std::size_t at = std::min(plan.position, wb.sheet_count());
  const StyleId bold = wb.styles.derive(0, [](quarn_model::style::Style& s) { s.font.bold = true; });
  const auto with_format = [&](const std::string& code) {
    return wb.styles.derive(0, [&](quarn_model::style::Style& s) { s.num_fmt = quarn_model::NumFmt(code); });
  };
  const StyleId timeline_style = with_format(plan.timeline_format);
  const StyleId values_style = with_format(plan.values_format);
  Sheet sheet(plan.sheet_name);
  for (std::size_t i = 0; i < plan.headers.size(); ++i)
    sheet.set_cell(0, static_cast<std::uint32_t>(i), quarn_model::cell::Cell(Value::text(plan.headers[i])));
  for (std::size_t k = 0; k < plan.history.size(); ++k) {
    const auto row = static_cast<std::uint32_t>(k + 1);
    sheet.set_cell(row, 0, quarn_model::cell::Cell(Value::number(plan.history[k].first), timeline_style));
    // A gap in the history keeps its timeline cell and leaves column B unset, so later points stay
    // in their rows.
    if (!plan.history[k].second.is_empty())
      sheet.set_cell(row, 1, quarn_model::cell::Cell(plan.history[k].second, values_style));
  }
  const std::uint32_t f1 = plan.fit_end_row;
  Builder b{plan, sheet, values_style, fmt::format("$B$2:$B${}", f1), fmt::format("$A$2:$A${}", f1),
            plan.confidence ? quarn_core::numtext::plain_shortest(*plan.confidence) : std::string()};
  // The last fitted row repeats the actual value as its forecast, and both bounds start there with
  // no width, so the forecast lines join the history.
  put_formula(sheet, f1 - 1, 2, fmt::format("=B{}", f1), values_style);
  if (plan.confidence) {
    put_formula(sheet, f1 - 1, 3, fmt::format("=C{}", f1), values_style);
    put_formula(sheet, f1 - 1, 4, fmt::format("=C{}", f1), values_style);
  }
  // History after the fitted range gets forecasts beside its actual values; when the two end rows
  // are equal, this loop does nothing.
  for (std::uint32_t r = f1 + 1; r <= plan.history_end_row; ++r) b.forecast_row(r);
  for (std::size_t j = 0; j < plan.future.size(); ++j) {
    // With history_end_row 10, the first future point lands in one-based row 11, index 10. Its
    // timeline value goes into column A, where the formulas read it.
    const auto r = static_cast<std::uint32_t>(plan.history_end_row + 1 + j);
    sheet.set_cell(r - 1, 0, quarn_model::cell::Cell(Value::number(plan.future[j]), timeline_style));
    b.forecast_row(r);
  }
  if (plan.statistics) {
    const std::uint32_t s = plan.stats_col;
    sheet.set_cell(0, s, quarn_model::cell::Cell(Value::text("Statistic"), bold));
    sheet.set_cell(0, s + 1, quarn_model::cell::Cell(Value::text("Value"), bold));
    constexpr const char* kStats[] = {"Alpha", "Beta", "Gamma", "MASE", "SMAPE", "MAE", "RMSE"};
    // k + 1 is both the row index and the statistic number FORECAST.ETS.STAT expects, so the
    // labels must keep this order: 4 is MASE.
    for (std::uint32_t k = 0; k < 7; ++k) {
      sheet.set_cell(k + 1, s, quarn_model::cell::Cell(Value::text(kStats[k])));
      put_formula(sheet, k + 1, s + 1,
                  fmt::format("=FORECAST.ETS.STAT({},{},{},{})", b.v_ref, b.t_ref, k + 1, plan.options), 0);
    }
  }
  constexpr float kWidths[] = {90, 90, 130, 230, 230};
  for (std::uint32_t c = 0; c < plan.col_count && c < 5; ++c) {
    quarn_model::LineInfo line;
    line.size = kWidths[c];
    sheet.cols.assign(c, c, line);
  }
  quarn_model::features::Table table;
  table.id = plan.table_id;
  table.name = plan.table_name;
  // These subtractions are unsigned, so last_row and col_count must be at least 1.
  table.range = quarn_core::RangeRef{quarn_core::CellRef{0, 0}, quarn_core::CellRef{plan.last_row - 1, plan.col_count - 1}};
  for (const std::string& h : plan.headers) {
    quarn_model::features::TableColumn col;
    col.name = h;
    table.columns.push_back(std::move(col));
  }
  table.style = "TableStyleMedium2";
  sheet.tables.push_back(std::move(table));
  Chart chart;
  chart.id = plan.chart_id;
  chart.kind = plan.column_chart ? ChartKind::ColumnClustered : ChartKind::Line;
  chart.anchor.cell = quarn_core::CellRef{1, plan.chart_col};
  chart.anchor.width = 480;
  chart.anchor.height = 288;
  chart.anchor.mode = quarn_model::features::AnchorMode::MoveAndSize;
  for (std::uint32_t c = 1; c < plan.col_count; ++c) chart.series.push_back(b.series_for(c));
  chart.legend = quarn_model::features::LegendPos::Bottom;
  chart.gridlines = true;
  chart.style = quarn_model::features::kDefaultChartStyle;
  sheet.charts.push_back(std::move(chart));
  // The builder holds a reference to the sheet moved here, so it must not write cells after this.
  wb.sheets.insert(wb.sheets.begin() + static_cast<std::ptrdiff_t>(at),
                   quarn_model::workbook::SheetRef::make(std::move(sheet)));
  // Scoped names hold a sheet index, so those at or after the insertion point move up: with at 2,
  // scope 2 becomes 3 and scope 1 stays.
  for (quarn_model::DefinedName& n : wb.names)
    if (n.scope && *n.scope >= at) ++*n.scope;
  wb.set_active_sheet(at);
  ctx.selection = Selection::a1();
  ctx.full_recalc = true;
  return at;
}

}  // namespace quarn_engine::cmd::forecast
