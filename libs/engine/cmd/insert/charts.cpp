/*
 * Builds charts from cell ranges, and restyles, flips and deletes existing ones. Insertion and
 * recommendation both resolve the areas, limit their size and turn the cells into series; the type
 * `auto` sends insertion through the recommendations and takes the first. Building only returns a
 * chart and its sheet, and a separate transaction appends it. Commands on an existing chart first
 * locate it as a sheet index and a position in that sheet's chart list, then change or erase it
 * there.
 */
#include "engine/cmd/insert/charts.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "calc/recalc/evaluate.h"
#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/chart_series.h"
#include "engine/chart_edit.h"
#include "engine/cmd/insert/areas.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "formula/ast.h"
#include "formula/parser.h"
#include "model/features/chart_colors.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert::charts {

using chart_edit::chart_kind;
using chart_edit::ChartAt;
using chart_edit::edit_chart;
using chart_edit::find_chart;
using chart_edit::Requested;
using chart_edit::update_data_table;

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::ChartDataTable;
using quarn_model::LegendPos;
using quarn_model::QuartileMethod;
using quarn_model::Series;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

constexpr std::string_view kInsert = "insert.chart";
constexpr std::size_t kMaxCells = 1'000'000;
constexpr std::string_view kNoData = "Select data for the chart first.";
constexpr std::string_view kTooLarge = "range too large for a chart";

std::uint64_t cell_count(const RangeRef& r) {
  // Ends are inclusive, hence the + 1 on each side: A1:B3 gives 3 * 2 = 6. Widening to 64 bits
  // before the arithmetic keeps the product of a whole sheet from wrapping.
  return (std::uint64_t{r.end.row} - r.start.row + 1) * (std::uint64_t{r.end.col} - r.start.col + 1);
}

std::uint64_t cell_count(const std::vector<RangeRef>& areas) {
  std::uint64_t n = 0;
  for (const RangeRef& a : areas) n += cell_count(a);  // at most 2^34 each: no overflow for any real list
  return n;
}

// The Recommendations of the fixed set.
constexpr Recommendation kClusteredColumn{"column", "", "Clustered Column"};
constexpr Recommendation kStackedColumn{"column", "stacked", "Stacked Column"};
constexpr Recommendation kClusteredBar{"bar", "", "Clustered Bar"};
constexpr Recommendation kStackedBar{"bar", "stacked", "Stacked Bar"};
constexpr Recommendation kLine{"line", "", "Line"};
constexpr Recommendation kLineMarkers{"line", "markers", "Line with Markers"};
constexpr Recommendation kArea{"area", "", "Area"};
constexpr Recommendation kPie{"pie", "", "Pie"};
constexpr Recommendation kDoughnut{"doughnut", "", "Doughnut"};
constexpr Recommendation kScatter{"scatter", "", "Scatter"};

// The rectangle a series' values text names when it is one plain reference.
std::optional<RangeRef> value_range(const Series& s) {
  // Text that does not parse, or that is more than a lone reference, gives nothing; `recommend`
  // then leaves that series out of its number scan and its length test.
  auto e = quarn_formula::parser::parse_top(s.values, false, false);
  if (!e || !e->is(quarn_formula::ExprKind::Ref)) return std::nullopt;
  return e->ref().range();
}

// Whether the value ranges hold a number, and whether one is negative; the
// walk stops at the first number unless the sign is asked for.
struct Numbers {
  bool any = false;
  bool negative = false;
};
Numbers scan_numbers(const Sheet& sheet, const std::vector<RangeRef>& ranges, bool want_sign) {
  Numbers n;
  for (const RangeRef& r : ranges) {
    // Clamped to the grid, so a reference that reaches past the last row or column cannot lengthen
    // the walk.
    const std::uint32_t last_row = std::min(r.end.row, kLastRow), last_col = std::min(r.end.col, kLastCol);
    for (std::uint32_t row = r.start.row; row <= last_row; ++row)
      for (std::uint32_t col = r.start.col; col <= last_col; ++col) {
        const auto v = sheet.value(row, col);
        if (!v.is_number()) continue;
        n.any = true;
        n.negative = n.negative || v.as_number() < 0;
        // With the sign wanted, only a negative number ends the walk early: 5, -2, 7 stops at -2,
        // while 5, 2, 7 is read to the end and leaves `negative` false.
        if (!want_sign || n.negative) return n;
      }
  }
  return n;
}

// Needs an open document, since the result is unwrapped without a check. The reference points into
// the session's workbook, not to a copy.
const Workbook& workbook_of(const Session& session) { return *session.doc().value()->workbook; }

Result<const Sheet*> sheet_at(const Workbook& wb, std::size_t index) {
  const Sheet* s = wb.sheet(index);
  if (!s) return std::unexpected(EngineError::message("no such sheet"));
  return s;
}

std::string title_of(const Workbook& wb, std::size_t sheet, CellRef at, const std::vector<Series>& series) {
  // Several series get the placeholder. A single one has its name evaluated as seen from the
  // chart's anchor cell, and an error value becomes its error text. The name is dereferenced, so a
  // lone series must have one; `build_chart` tests that before calling.
  if (series.size() != 1) return "Chart Title";
  const quarn_core::Value v = quarn_calc::recalc::evaluate(wb, sheet, at.row, at.col, *series.front().name);
  auto text = v.to_text();
  return text ? std::move(*text) : std::string(quarn_core::value::error_text(text.error()));
}

Result<std::optional<std::pair<std::string_view, std::string_view>>> auto_type(const Session& session,
                                                                               const Json& params) {
  auto recs = recommend(session, params);
  QUARN_TRY(recs);
  if (recs->empty()) return std::nullopt;
  return std::pair{recs->front().type, recs->front().subtype};
}

bool without_gridlines(ChartKind k) {
  return k == ChartKind::Pie || k == ChartKind::Doughnut || k == ChartKind::Funnel || k == ChartKind::Treemap ||
         k == ChartKind::Sunburst;
}

Result<Json> append_chart(Session& session, std::size_t target, Chart chart) {
  // Read before `chart` is moved into the sheet, because the answer needs it afterwards.
  const std::uint32_t id = chart.id;
  return tx::edit_sheet(session, target, [&](tx::Ctx&, tx::Sheet& sheet) -> Result<Json> {
    sheet.charts.push_back(std::move(chart));
    return Json{{"chart", id}};
  });
}

// The chart's own legend word, exactly: anything else is the bottom.
LegendPos legend_of(std::string_view word) {
  if (word == "none") return LegendPos::None;
  if (word == "top") return LegendPos::Top;
  if (word == "left") return LegendPos::Left;
  if (word == "right") return LegendPos::Right;
  return LegendPos::Bottom;
}

// A text sets the title, anything else removes it.
void set_text(std::optional<std::string>& field, const Json& value) {
  if (value.is_string()) field = value.get<std::string>();
  else field.reset();
}

float clamped_size(double wanted, float current) {
  // The ceiling is 10000, or the current size when that is larger: a chart 12000 wide that is
  // asked for 15000 stays at 12000, and a wish for 5 becomes 20.
  const double upper = std::max(10'000.0, static_cast<double>(current));
  return static_cast<float>(std::clamp(wanted, 20.0, upper));
}

Result<std::optional<QuartileMethod>> quartiles_param(const Json& params) {
  const Json* q = params::member(params, "quartiles");
  // An absent key means no change, but an unknown word is refused, unlike a legend word, which
  // falls back to a default.
  if (!q) return std::nullopt;
  if (q->is_string() && q->get<std::string>() == "exclusive") return QuartileMethod::Exclusive;
  if (q->is_string() && q->get<std::string>() == "inclusive") return QuartileMethod::Inclusive;
  return std::unexpected(bad("quartiles", "expected exclusive or inclusive"));
}

// Every property after the type and the data table, in order.
void apply_properties(Chart& c, const Json& params, std::optional<CellRef> at, std::optional<QuartileMethod> q) {
  // The method is stored per series, so one parameter is written to all of them.
  if (q)
    for (Series& s : c.series) s.quartiles = *q;
  // Presence and type are separate questions here: an absent key leaves the title alone, while a
  // present value that is not text, such as false, clears it.
  if (const Json* t = params::member(params, "title")) set_text(c.title, *t);
  if (auto legend = params::str_param(params, "legend")) c.legend = legend_of(*legend);
  if (auto on = params::bool_param(params, "dataLabels")) c.data_labels = *on;
  if (auto on = params::bool_param(params, "gridlines")) c.gridlines = *on;
  // Out-of-range styles are pulled in, not refused: 0 becomes 1 and 40 becomes 16.
  if (auto style = params::u32_param(params, "style")) c.style = std::clamp<std::uint32_t>(*style, 1, 16);
  if (const Json* t = params::member(params, "xTitle")) set_text(c.x_title, *t);
  if (const Json* t = params::member(params, "yTitle")) set_text(c.y_title, *t);
  if (at) c.anchor.cell = *at;
  if (auto w = params::f64_param(params, "width")) c.anchor.width = clamped_size(*w, c.anchor.width);
  if (auto h = params::f64_param(params, "height")) c.anchor.height = clamped_size(*h, c.anchor.height);
  // Offsets are taken as given, without the limits that the sizes have.
  if (auto dx = params::f64_param(params, "dx")) c.anchor.dx = static_cast<float>(*dx);
  if (auto dy = params::f64_param(params, "dy")) c.anchor.dy = static_cast<float>(*dy);
}

// The sheet and range a source text names: the chart's own sheet when the
// name matches none.
std::optional<std::pair<std::size_t, RangeRef>> source_range(const Workbook& wb, std::size_t own,
                                                             std::string_view source) {
  // For `Data!A1:C5` the sheet `Data` is looked up and `A1:C5` is parsed; without a prefix the
  // chart's own sheet is used. A remainder that is no range gives nothing.
  const auto split = quarn_core::addr::split_sheet(source);
  std::size_t sheet = own;
  if (split.sheet) sheet = params::find_sheet(wb, *split.sheet).value_or(own);
  auto range = RangeRef::parse(split.rest);
  if (!range) return std::nullopt;
  return std::pair{sheet, *range};
}

}  // namespace

Result<std::vector<RangeRef>> chart_areas(const Session& session, const Json& params) {
  if (params::member(params, "range")) return params::target_ranges(session, params);
  auto d = session.doc();
  QUARN_TRY(d);
  std::vector<RangeRef> areas;
  // With fewer than two selected ranges the area comes from the block helper; with two or more,
  // the selected ranges are used as they are.
  if ((*d)->selection.ranges.size() < 2) {
    auto one = areas::block(session, params);
    QUARN_TRY(one);
    areas.push_back(*one);
  } else {
    areas = (*d)->selection.ranges;
  }
  auto target = params::target_sheet(session, params);
  QUARN_TRY(target);
  const Sheet* sheet = (*d)->workbook->sheet(*target);
  const auto used = sheet ? sheet->used_range() : std::nullopt;
  // Only areas that span the full height or width are cut: A:C on a sheet used down to row 20 ends
  // at row 20 and keeps its columns. A sheet without a used range leaves the areas whole, and the
  // callers' cell limit still applies to them.
  if (used)
    for (RangeRef& a : areas) {
      if (a.start.row == 0 && a.end.row >= kLastRow) a.end.row = used->end.row;
      if (a.start.col == 0 && a.end.col >= kLastCol) a.end.col = used->end.col;
    }
  return areas;
}

Result<std::vector<Recommendation>> recommend(const Session& session, const Json& params) {
  auto areas = chart_areas(session, params);
  QUARN_TRY(areas);
  // Checked before the series are built, so an oversized range is refused without reading its
  // cells.
  if (cell_count(*areas) > kMaxCells) return std::unexpected(bad(kInsert, kTooLarge));
  auto target = params::target_sheet(session, params);
  QUARN_TRY(target);
  auto sheet = sheet_at(workbook_of(session), *target);
  QUARN_TRY(sheet);
  auto built = chart_series::from_areas(**sheet, *areas);
  QUARN_TRY(built);

  std::vector<RangeRef> ranges;
  for (const Series& s : built->series)
    if (auto r = value_range(s)) ranges.push_back(*r);
  // Length is judged by the first series whose values are a plain reference. Up to 12 cells count
  // as short, which steers the choices below.
  const std::uint64_t first = ranges.empty() ? 0 : cell_count(ranges.front());
  const std::size_t n = built->series.size();
  const bool short_data = first <= 12;
  // The sign matters only to the pie and doughnut choice, so the longer walk is asked for just
  // when there is one short series.
  const Numbers numbers = scan_numbers(**sheet, ranges, n == 1 && short_data);
  if (n == 0 || !numbers.any) return std::unexpected(EngineError::message(std::string(kNoData)));

  // Two series laid out in columns, the first without categories, may be x and y pairs, so scatter
  // leads. This test must come before the general lists for several series.
  if (n == 2 && !built->series.front().categories && !built->by_rows)
    return std::vector{kScatter, kLineMarkers, kClusteredColumn};
  if (n == 1 && !short_data) return std::vector{kLine, kClusteredColumn, kArea};
  if (n == 1) {
    std::vector out{kClusteredColumn, kClusteredBar};
    // Parts of a whole need at least two values and no negative one: 3, 5, 8 gets five
    // suggestions, 3, -5, 8 only three.
    if (first >= 2 && !numbers.negative) out.insert(out.end(), {kPie, kDoughnut});
    out.push_back(kLineMarkers);
    return out;
  }
  // Two or more series arrive here: three series of 24 points put the line first, three of 6
  // points the clustered column.
  if (!short_data) return std::vector{kLine, kClusteredColumn, kArea, kStackedColumn};
  return std::vector{kClusteredColumn, kClusteredBar, kStackedColumn, kLineMarkers, kStackedBar};
}

Result<std::pair<std::size_t, Chart>> build_chart(const Session& session, const Json& params) {
  auto areas = chart_areas(session, params);
  QUARN_TRY(areas);
  if (cell_count(*areas) > kMaxCells) return std::unexpected(bad(kInsert, kTooLarge));

  std::string type = params::str_param(params, "type").value_or("column");
  std::string subtype = params::str_param(params, "subtype").value_or("");
  if (type == "auto") {
    auto chosen = auto_type(session, params);
    QUARN_TRY(chosen);
    // Both words are replaced, so a `subtype` sent along with `auto` has no effect. An empty
    // recommendation list falls back to a plain column chart.
    type = *chosen ? std::string((*chosen)->first) : "column";
    subtype = *chosen ? std::string((*chosen)->second) : "";
  }
  auto target = params::target_sheet(session, params);
  QUARN_TRY(target);
  const Workbook& wb = workbook_of(session);
  auto sheet = sheet_at(wb, *target);
  QUARN_TRY(sheet);

  Chart c;
  c.kind = chart_kind(type, subtype);
  auto built = chart_series::from_areas(**sheet, *areas);
  QUARN_TRY(built);
  if (built->series.empty()) return std::unexpected(EngineError::message(std::string(kNoData)));
  // Depends on `c.kind`, which therefore has to be set first.
  chart_series::scatter_x_from_first(c.kind, built->series);
  c.id = wb.next_object_id();

  auto at = params::cell_param_on(session, params, "at", *target);
  QUARN_TRY(at);
  // Two columns right of the data, kept inside the grid so that the saved
  // drawing stays readable.
  c.anchor.cell = at->value_or(CellRef{built->block.start.row, std::min(built->block.end.col + 2, kLastCol)});
  // A given title wins. Otherwise a lone series without a name leaves the chart untitled, and the
  // same test keeps `title_of` from dereferencing a missing name.
  if (auto title = params::str_param(params, "title")) c.title = std::move(*title);
  else if (built->series.size() != 1 || built->series.front().name)
    c.title = title_of(wb, *target, c.anchor.cell, built->series);
  const auto width = params::size_param(params, "width");
  QUARN_TRY(width);
  const auto height = params::size_param(params, "height");
  QUARN_TRY(height);
  // An absent size becomes 480 by 288; a refused one has already ended the build.
  c.anchor.width = static_cast<float>(width->value_or(480));
  c.anchor.height = static_cast<float>(height->value_or(288));
  c.anchor.mode = params::anchor_mode_param(params).value_or(quarn_model::AnchorMode::MoveAndSize);
  // Source text can hold one area only. For a chart made from several, `chart_switch` has to work
  // out a block from the series.
  if (areas->size() == 1) c.source = chart_series::source_text((*sheet)->name, areas->front());

  // The series are moved only now, because the title above still reads them.
  c.series = std::move(built->series);
  c.legend = c.kind == ChartKind::Pie || c.kind == ChartKind::Doughnut ? LegendPos::Right : LegendPos::Bottom;
  c.gridlines = !without_gridlines(c.kind);
  c.style = quarn_model::features::kDefaultChartStyle;  // the accents in turn
  c.by_rows = built->by_rows;
  return std::pair{*target, std::move(c)};
}

Result<Json> insert_chart(Session& session, const Json& params) {
  auto built = build_chart(session, params);
  QUARN_TRY(built);
  return append_chart(session, built->first, std::move(built->second));
}

Result<Json> recommended_charts(Session& session, const Json& params) {
  // A named type makes this an ordinary insertion; without one, `auto` is added to the parameters
  // and the best recommendation is used.
  if (params::member(params, "type")) return insert_chart(session, params);
  return insert_chart(session, areas::with(params, "type", "auto"));
}

Result<Json> chart_recommendations(Session& session, const Json& params) {
  auto recs = recommend(session, params);
  QUARN_TRY(recs);
  Json out = Json::array();
  // `type` and `subtype` are the same words that `build_chart` reads, so an entry can be sent back
  // as an insertion.
  for (const Recommendation& r : *recs) out.push_back(Json{{"type", r.type}, {"subtype", r.subtype}, {"label", r.label}});
  return out;
}

Result<Json> chart_set(Session& session, const Json& params) {
  auto at_chart = find_chart(session, params);
  QUARN_TRY(at_chart);
  auto at = params::cell_param_on(session, params, "at", at_chart->first);
  QUARN_TRY(at);
  // Like `at`, checked before the edit begins, so a bad value is refused without starting one.
  auto q = quartiles_param(params);
  QUARN_TRY(q);
  auto done = edit_chart(session, *at_chart, [&](Chart& c) -> Result<void> {
    // A chart a file made larger keeps its size but never grows.
    for (const auto& [key, now] : {std::pair{"width", c.anchor.width}, std::pair{"height", c.anchor.height}})
      if (auto size = params::size_param(params, key, std::max(params::kMaxObjectSize, static_cast<double>(now)));
          !size)
        return std::unexpected(size.error());
    // The subtype is read only along with a type: `subtype` alone changes nothing, and a type
    // alone selects its plain form. The new kind must be in place before the data table step,
    // since a kind that cannot show a table drops it here.
    if (auto type = params::str_param(params, "type")) {
      c.kind = chart_kind(*type, params::str_param(params, "subtype").value_or(""));
      if (!c.supports_data_table()) c.data_table.reset();
    }
    const auto on = params::bool_param(params, "dataTable");
    // Absent is kept apart from false, so a call that does not mention the data table is not taken
    // as switching it off.
    const Requested requested = !on ? Requested::NotGiven : *on ? Requested::On : Requested::Off;
    if (auto r = update_data_table(c, params, requested); !r) return r;
    // Has no way to fail, so it follows the steps that can refuse the call.
    apply_properties(c, params, *at, *q);
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> chart_switch(Session& session, const Json& params) {
  auto at_chart = find_chart(session, params);
  QUARN_TRY(at_chart);
  const Workbook& wb = workbook_of(session);
  const Chart& chart = wb.sheet(at_chart->first)->charts[at_chart->second];
  std::optional<std::pair<std::string, bool>> source;
  // The recorded source comes with its stored orientation. Without one, a block is derived from
  // the series; if that fails, or its text names no range, the call answers null and changes
  // nothing.
  if (chart.source) source = std::pair{*chart.source, chart.by_rows};
  else source = chart_series::block_of(chart.series);
  if (!source) return Json(nullptr);
  auto where = source_range(wb, at_chart->first, source->first);
  if (!where) return Json(nullptr);
  auto [sheet_index, range] = *where;
  const Sheet& sheet = *wb.sheet(sheet_index);
  if (auto used = sheet.used_range()) {
    // Cut to the used range, but never to before the start: rows 6 to 9 on a sheet used down to
    // row 4 become row 6 alone.
    range.end.row = std::max(std::min(range.end.row, used->end.row), range.start.row);
    range.end.col = std::max(std::min(range.end.col, used->end.col), range.start.col);
  }
  if (cell_count(range) > kMaxCells) return std::unexpected(bad("chart.switchRowColumn", kTooLarge));
  const bool by_rows = !source->second;
  // Series come from the cut range, while the text stored below keeps the full one, so a later
  // switch cuts it anew and can take in rows filled since.
  auto fresh = chart_series::from_range(sheet, range, by_rows);
  std::string text = std::move(source->first);
  auto done = edit_chart(session, *at_chart, [&](Chart& c) -> Result<void> {
    c.source = text;
    c.by_rows = by_rows;
    c.series = std::move(fresh);
    // The rebuilt series need the same adjustment that `build_chart` makes.
    chart_series::scatter_x_from_first(c.kind, c.series);
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> chart_delete(Session& session, const Json& params) {
  auto at_chart = find_chart(session, params);
  QUARN_TRY(at_chart);
  return tx::edit_sheet(session, at_chart->first, [&](tx::Ctx&, tx::Sheet& sheet) -> Result<Json> {
    auto& charts = sheet.charts;
    // The position was found before the transaction began, so it is tested again against the list
    // that is about to lose an element.
    if (at_chart->second >= charts.size()) return std::unexpected(bad("chart", "no such chart"));
    charts.erase(charts.begin() + static_cast<std::ptrdiff_t>(at_chart->second));
    return Json(nullptr);
  });
}

}  // namespace quarn_engine::cmd::insert::charts
