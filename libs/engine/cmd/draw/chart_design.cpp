/*
 * Edits one chart of the active sheet: its elements, colours, data source and place. Most handlers
 * read what they can from the parameters, locate the chart with find_chart and hand a lambda to
 * with_chart, which runs it through chart_edit::edit_chart and answers the chart's id. Two go
 * another way: change_type forwards to `chart.set`, and move_chart opens its own sheet transaction
 * because it may touch two sheets. Input is mostly read leniently, with defaults and clamps, while
 * unknown element names, trendline types, sheets and ranges are errors.
 */
#include "engine/cmd/draw/chart_design.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "chart/trend.h"
#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/chart_series.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/style/color.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::draw::chart_design {

namespace {

using quarn_core::RangeRef;
using quarn_model::Chart;
using quarn_model::ChartKind;
using quarn_model::LegendPos;
using quarn_model::Series;
using quarn_model::Trendline;
using quarn_model::TrendlineKind;
using quarn_model::style::Color;
using quarn_model::workbook::Workbook;
using chart_edit::Requested;

constexpr std::string_view kAddElement = "chart.addElement";
constexpr std::string_view kSelectData = "chart.selectData";

// The kind a series is drawn as: its own inside a combo chart.
bool takes_trendlines(const Chart& chart, const Series& s) {
  // In a combo chart a series without a kind of its own, or marked Combo itself, is accepted
  // without asking shows_trendlines; one with a specific kind is judged by that kind.
  ChartKind k = chart.kind;
  if (k == ChartKind::Combo) {
    if (!s.kind || *s.kind == ChartKind::Combo) return true;
    k = *s.kind;
  }
  return quarn_chart::trend::shows_trendlines(k);
}

// A forecast length in periods. Missing, zero, negative and NaN values all fail `v > 0` and give
// 0, and the top is capped: -3 gives 0, 2.5 stays 2.5, 250000 gives 100000.
double periods(const Json& params, std::string_view key) {
  const double v = params::f64_param(params, key).value_or(0);
  return v > 0 ? std::min(v, 100'000.0) : 0;
}

// Works on a list of series indices, either the one named by `series` or all of them. An index
// past the end is an error even when trendlines are being removed.
Result<void> trendline_element(Chart& c, const Json& params, bool on) {
  std::vector<std::size_t> chosen;
  if (auto one = params::u32_param(params, "series")) {
    if (*one >= c.series.size()) return std::unexpected(bad(kAddElement, "no such series"));
    chosen.push_back(*one);
  } else {
    for (std::size_t i = 0; i < c.series.size(); ++i) chosen.push_back(i);
  }
  // Removal comes before `type` is read, so it clears every trendline of the chosen series
  // whatever type is passed, and succeeds on a chart without series.
  if (!on) {
    for (std::size_t i : chosen) c.series[i].trendlines.clear();
    return {};
  }
  auto line = trendline_param(params);
  QUARN_TRY(line);
  // Series that cannot carry a trendline are dropped silently; the command fails only if none is
  // left. With three series of which one is unsuitable, the other two get the line.
  std::erase_if(chosen, [&](std::size_t i) { return !takes_trendlines(c, c.series[i]); });
  if (chosen.empty())
    return std::unexpected(bad(kAddElement, "trendlines need a 2-D column, bar, line, area, scatter or bubble series"));
  // Appends rather than replaces, so repeating the command gives a series a second trendline.
  for (std::size_t i : chosen) c.series[i].trendlines.push_back(*line);
  return {};
}

Result<void> apply_element(Chart& c, const Json& params, std::string_view element, bool on) {
  if (element == "title") {
    // Off stores an empty text, which is not the same as an unset title. On keeps a title that has
    // text, so switching it on twice does not overwrite the user's wording.
    c.title = on ? (c.title && !c.title->empty() ? *c.title : "Chart Title") : "";
  } else if (element == "legend") {
    // A missing or unknown position means bottom, so switching on a legend that stands at the
    // right without passing `position` moves it to the bottom.
    const std::string pos = params::str_param(params, "position").value_or("");
    c.legend = !on                ? LegendPos::None
               : pos == "right"   ? LegendPos::Right
               : pos == "left"    ? LegendPos::Left
               : pos == "top"     ? LegendPos::Top
                                  : LegendPos::Bottom;
  } else if (element == "dataLabels") {
    c.data_labels = on;
  } else if (element == "gridlines") {
    c.gridlines = on;
  } else if (element == "axisTitles") {
    // The placeholder goes only into an unset title; a title that is set, even to empty text, is
    // kept.
    for (auto* t : {&c.x_title, &c.y_title}) {
      if (!on) t->reset();
      else if (!*t) *t = "Axis Title";
    }
  } else if (element == "smooth") {
    for (Series& s : c.series) s.smooth = on;
  } else if (element == "dataTable") {
    return chart_edit::update_data_table(c, params, on ? Requested::On : Requested::Off);
  } else if (element == "trendline") {
    return trendline_element(c, params, on);
  } else {
    return std::unexpected(bad(kAddElement, fmt::format("unknown element `{}`", element)));
  }
  return {};
}

// The quick layouts: legend, data labels, gridlines, and whether the axis
// titles are shown.
struct Layout {
  LegendPos legend;
  bool labels;
  bool gridlines;
  bool axis_titles;
};
// Entry 0 is layout 1. The values are positional, so the three booleans must follow the field
// order of Layout, and quick_layout tests against a literal 6 that has to change together with the
// size of this table.
constexpr std::array<Layout, 6> kLayouts = {{
    {LegendPos::Right, false, true, false},
    {LegendPos::Top, true, false, false},
    {LegendPos::Bottom, false, true, false},
    {LegendPos::Bottom, true, false, false},
    {LegendPos::None, false, true, true},
    {LegendPos::Right, false, true, true},
}};

// The shade offset of the i-th series, computed in long long so that a high index cannot overflow
// before the clamp. With step 200 and start -400 the series get -400, -200, 0, 200 and so on,
// reaching 800 at index 6 and staying there.
std::int16_t ramp(std::size_t i, int step, int start) {
  const long long t = static_cast<long long>(i) * step + start;
  return static_cast<std::int16_t>(std::clamp<long long>(t, -800, 800));
}

// "accent3" → 3: leading "accent"s cut, the rest a whole number from 0 to
// 255; anything else, and 0, are accent 1, numbers above 6 accent 6.
std::uint8_t accent_number(std::string_view palette) {
  while (palette.starts_with("accent")) palette.remove_prefix(6);
  // from_chars does not accept a plus sign, so one is cut here and "accent+3" reads as 3.
  if (palette.starts_with('+')) palette.remove_prefix(1);
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(palette.data(), palette.data() + palette.size(), n);
  // from_chars stops at the first character that is no digit, so comparing `end` with the end of
  // the text is what rejects "3x".
  const bool whole = !palette.empty() && palette.front() != '-' && ec == std::errc() &&
                     end == palette.data() + palette.size() && n <= 255;
  if (!whole || n == 0) return 1;
  return static_cast<std::uint8_t>(std::min(n, 6u));
}

// Accent n sits at theme index 3 + n, so "accent3" gives index 6 and its second series the offset
// -250; monochrome uses index 4, the same as accent 1. Any other name, "colorful" included, gives
// no colour, which change_colors stores as the series having none of its own.
std::optional<Color> palette_color(std::string_view palette, std::size_t i) {
  if (palette == "monochrome") return Color::theme(4, ramp(i, 200, -400));
  if (palette.starts_with("accent"))
    return Color::theme(static_cast<std::uint8_t>(3 + accent_number(palette)), ramp(i, 250, -500));
  return std::nullopt;
}

// A missing parameter and a text that is no hex colour both give no value; callers cannot tell
// them apart.
std::optional<Color> hex_param(const Json& params, std::string_view key) {
  auto text = params::str_param(params, key);
  return text ? Color::from_hex(*text) : std::nullopt;
}

// The sheet a "Sheet!A1:B2" text names (the active sheet without "!") and
// the rest after the last "!".
Result<std::pair<std::size_t, std::string_view>> split_sheet(const Workbook& wb, std::size_t active,
                                                             std::string_view text) {
  const auto split = quarn_core::addr::split_sheet(text);
  if (!split.sheet) return std::pair{active, text};
  auto index = params::find_sheet(wb, *split.sheet);
  if (!index) return std::unexpected(bad(kSelectData, "no such sheet"));
  return std::pair{*index, split.rest};
}

// Returns a view into the argument, so the text passed in must outlive the result. A text of
// nothing but "=" becomes empty.
std::string_view drop_equals(std::string_view text) {
  while (text.starts_with('=')) text.remove_prefix(1);
  return text;
}

// What `chart.selectData` asks for, read before the chart is looked up.
struct DataRequest {
  // Set only when `range` was given; `source` and `by_rows` have a meaning only then.
  std::optional<std::vector<Series>> series;
  std::string source;
  bool by_rows = false;
  // None: leave alone; empty text: clear; else the categories of every series.
  std::optional<std::string> categories;
  // Ascending and without duplicates, as apply_data needs. The indices count in the new series
  // when `range` is given too.
  std::vector<std::size_t> remove;
};

Result<DataRequest> data_request(const Workbook& wb, std::size_t active, const Json& params) {
  DataRequest out;
  if (auto range = params::str_param(params, "range")) {
    auto at = split_sheet(wb, active, drop_equals(*range));
    QUARN_TRY(at);
    auto r = RangeRef::parse(at->second);
    if (!r) return std::unexpected(bad(kSelectData, "not a range"));
    // Widened to 64 bits before the multiplication: 100,000 rows by 50,000 columns is
    // 5,000,000,000 cells, which would wrap in 32 bits and could slip under the limit.
    const std::uint64_t rows = std::uint64_t{r->end.row} - r->start.row + 1;
    const std::uint64_t cols = std::uint64_t{r->end.col} - r->start.col + 1;
    if (rows * cols > 1'000'000) return std::unexpected(bad(kSelectData, "range too large for a chart"));
    // Without `byRows`, a range is read by rows when it is wider than tall by at least two: 3 rows
    // by 5 columns goes by rows, 3 by 4 by columns.
    out.by_rows = params::bool_param(params, "byRows").value_or(cols > rows + 1);
    const auto& sheet = *wb.sheet(at->first);
    out.series = chart_series::from_range(sheet, *r, out.by_rows);
    out.source = chart_series::source_text(sheet.name, *r);
  }
  if (auto text = params::str_param(params, "categories")) {
    const std::string_view rest = drop_equals(quarn_core::unicode::trim(*text));
    if (rest.empty()) {
      // An engaged but empty text asks for clearing, unlike an unset one, which leaves the
      // categories alone.
      out.categories = "";
    } else {
      auto at = split_sheet(wb, active, rest);
      QUARN_TRY(at);
      auto r = RangeRef::parse(at->second);
      if (!r) return std::unexpected(bad(kSelectData, "`categories` is not a range"));
      out.categories = chart_series::rect_ref(wb.sheet(at->first)->name, *r);
    }
  }
  if (const Json* list = params::member(params, "removeSeries"); list && list->is_array())
    for (const Json& e : *list)
      if (e.is_number_unsigned() || (e.is_number_integer() && e.get<std::int64_t>() >= 0))
        out.remove.push_back(static_cast<std::size_t>(e.get<std::uint64_t>()));
  // Duplicates must go: with series A, B, C and the list [1, 1], the second pass would erase C
  // after B.
  std::sort(out.remove.begin(), out.remove.end());
  out.remove.erase(std::unique(out.remove.begin(), out.remove.end()), out.remove.end());
  if (!out.series && !out.categories && out.remove.empty())
    return std::unexpected(bad(kSelectData, "missing `range`, `categories` or `removeSeries`"));
  return out;
}

// The order matters: new series first, then removals counted in them, then categories for those
// that remain. The series are moved out of `req`, so a request can be applied once.
void apply_data(Chart& c, DataRequest& req) {
  if (req.series) {
    c.series = std::move(*req.series);
    chart_series::scatter_x_from_first(c.kind, c.series);
    c.source = req.source;
    c.by_rows = req.by_rows;
  }
  // Goes from the highest index down so that the lower ones stay valid. Indices past the end are
  // ignored and the last series is kept: removing [0, 1] from two series erases the second and
  // leaves the first.
  for (auto it = req.remove.rbegin(); it != req.remove.rend(); ++it)
    if (*it < c.series.size() && c.series.size() > 1) c.series.erase(c.series.begin() + static_cast<std::ptrdiff_t>(*it));
  if (req.categories)
    for (Series& s : c.series) {
      if (req.categories->empty()) s.categories.reset();
      else s.categories = *req.categories;
    }
}

}  // namespace

// The result holds the sheet's index and the chart's position in that sheet's list, so it goes
// stale once charts are added, erased or moved.
Result<ChartAt> find_chart(const Session& session, const Json& params) {
  return chart_edit::find_chart_or(session, params, "no chart on this sheet");
}

Result<Json> with_chart(Session& session, ChartAt at, const chart_edit::ChartChange& change) {
  auto id = chart_edit::edit_chart(session, at, change);
  QUARN_TRY(id);
  return Json{{"chart", *id}};
}

Result<Trendline> trendline_param(const Json& params) {
  const std::string type = params::str_param(params, "type").value_or("linear");
  Trendline t;
  t.forward = periods(params, "forward");
  t.backward = periods(params, "backward");
  t.display_equation = params::bool_param(params, "displayEquation").value_or(false);
  t.display_r_squared = params::bool_param(params, "displayRSquared").value_or(false);
  // Missing values give 2 and others are clamped to 2..hi: order 9 becomes 6, period 1 becomes 2.
  // The bound of 6 also keeps the narrowing of `order` to 8 bits lossless.
  const auto clamped = [&](std::string_view key, std::uint32_t hi) {
    return std::clamp<std::uint32_t>(params::u32_param(params, key).value_or(2), 2, hi);
  };
  if (type == "linear") {
    t.kind = TrendlineKind::linear();
  } else if (type == "linearForecast") {
    t.kind = TrendlineKind::linear();
    // A forecast without a usable `forward` extends two periods; a given 0.5 stays.
    if (t.forward == 0) t.forward = 2;
  } else if (type == "exponential") {
    t.kind = TrendlineKind::exponential();
  } else if (type == "logarithmic") {
    t.kind = TrendlineKind::logarithmic();
  } else if (type == "power") {
    t.kind = TrendlineKind::power();
  } else if (type == "polynomial") {
    t.kind = TrendlineKind::polynomial(static_cast<std::uint8_t>(clamped("order", 6)));
  } else if (type == "movingAverage") {
    t.kind = TrendlineKind::moving_average(clamped("period", 255));
  } else {
    return std::unexpected(bad(kAddElement, fmt::format("unknown trendline type `{}`", type)));
  }
  return t;
}

Result<Json> add_element(Session& session, const Json& params) {
  const std::string element = params::str_param(params, "element").value_or("title");
  const bool on = params::bool_param(params, "on").value_or(true);
  auto at = find_chart(session, params);
  QUARN_TRY(at);
  return with_chart(session, *at, [&](Chart& c) { return apply_element(c, params, element, on); });
}

Result<Json> quick_layout(Session& session, const Json& params) {
  const std::uint32_t n = params::u32_param(params, "layout").value_or(1);
  // Numbers outside 1..6 fall back to the first layout, so 0 and 7 both act as 1.
  const Layout& l = kLayouts[n >= 2 && n <= 6 ? n - 1 : 0];
  auto at = find_chart(session, params);
  QUARN_TRY(at);
  return with_chart(session, *at, [&](Chart& c) -> Result<void> {
    c.legend = l.legend;
    c.data_labels = l.labels;
    c.gridlines = l.gridlines;
    for (auto* t : {&c.x_title, &c.y_title}) {
      if (!l.axis_titles) t->reset();
      else if (!*t) *t = "Axis Title";
    }
    return {};
  });
}

// Valid entries of `colors` win over `palette` and are repeated in turn: two colours over five
// series give 0, 1, 0, 1, 0. Texts that do not parse are dropped, and if none is left the palette
// applies.
Result<Json> change_colors(Session& session, const Json& params) {
  std::vector<Color> colors;
  if (const Json* list = params::member(params, "colors"); list && list->is_array())
    for (const Json& e : *list)
      if (e.is_string())
        if (auto c = Color::from_hex(e.get<std::string>())) colors.push_back(*c);
  const std::string palette = params::str_param(params, "palette").value_or("colorful");
  auto at = find_chart(session, params);
  QUARN_TRY(at);
  return with_chart(session, *at, [&](Chart& c) -> Result<void> {
    for (std::size_t i = 0; i < c.series.size(); ++i)
      c.series[i].color = colors.empty() ? palette_color(palette, i) : colors[i % colors.size()];
    return {};
  });
}

Result<Json> format_series(Session& session, const Json& params) {
  const std::uint32_t index = params::u32_param(params, "series").value_or(0);
  const auto color = hex_param(params, "color");
  auto at = find_chart(session, params);
  QUARN_TRY(at);
  return with_chart(session, *at, [&](Chart& c) -> Result<void> {
    // A missing or unreadable colour clears the series' own colour. An index past the end changes
    // nothing, and the chart's id is still answered.
    if (index < c.series.size()) c.series[index].color = color;
    return {};
  });
}

Result<Json> change_type(Session& session, const Json& params) { return session.execute("chart.set", params); }

Result<Json> select_data(Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  // Runs before the chart is looked up, so a bad range is reported ahead of a missing chart. The
  // new series are read from the workbook at this point, outside the edit.
  auto req = data_request(*(*d)->workbook, (*d)->active_index().value_or(0), params);
  QUARN_TRY(req);
  auto at = find_chart(session, params);
  QUARN_TRY(at);
  return with_chart(session, *at, [&](Chart& c) -> Result<void> {
    apply_data(c, *req);
    return {};
  });
}

Result<Json> move_chart(Session& session, const Json& params) {
  auto at = find_chart(session, params);
  QUARN_TRY(at);
  const Workbook& wb = *session.doc().value()->workbook;
  std::size_t target = at->first;
  if (auto name = params::str_param(params, "sheet")) {
    auto found = params::find_sheet(wb, *name);
    if (!found) return std::unexpected(bad("chart.move", "no such sheet"));
    target = *found;
  }
  // Read after the target is settled, because the cell is resolved against that sheet. Without
  // `at` the chart keeps the cell it had.
  auto cell = params::cell_param_on(session, params, "at", target);
  QUARN_TRY(cell);
  return tx::edit_sheet(session, at->first, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<Json> {
    auto& charts = s.charts;
    if (at->second >= charts.size()) return std::unexpected(bad("chart", "no such chart"));
    // Taken out before it is appended, so a move within the same sheet puts the chart at the end
    // of the list, where a call without an id will find it.
    Chart chart = std::move(charts[at->second]);
    charts.erase(charts.begin() + static_cast<std::ptrdiff_t>(at->second));
    if (*cell) chart.anchor.cell = **cell;
    auto to = ctx.sheet_mut(target);
    QUARN_TRY(to);
    (*to)->charts.push_back(std::move(chart));
    return Json(nullptr);
  });
}

}  // namespace quarn_engine::cmd::draw::chart_design
