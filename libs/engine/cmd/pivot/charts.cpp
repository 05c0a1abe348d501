/*
 * Adds charts that are tied to a PivotTable's report, and proposes PivotTables for a source range.
 * For a chart, the code finds the PivotTable, computes its result again to learn the categories
 * and series, fills in a `Chart` from that and the parameters, and adds it to the report's sheet
 * in one transaction as the last step. For proposals, `recommended` reads the source, lets
 * `suggestions` sort its columns into dates, numbers and categories, and either returns the list
 * or passes the chosen entry to `create::insert_pivot`. The workbook is only read until one of
 * those final calls.
 */
#include "engine/cmd/pivot/charts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/chart_edit.h"
#include "engine/cmd/pivot/create.h"
#include "engine/cmd/pivot/params.h"
#include "engine/params.h"
#include "engine/pivot/sheets.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/features/chart.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pivot/charts.h"
#include "pivot/compute.h"
#include "pivot/items.h"
#include "pivot/source.h"

namespace quarn_engine::cmd::pivot::charts {

namespace {

using quarn_core::CellRef;
using quarn_model::features::Chart;
using quarn_model::features::ChartKind;
using quarn_model::features::LegendPos;

constexpr std::string_view kId = "insert.pivotChart";
constexpr std::string_view kRecommendId = "insert.recommendedPivotTables";
constexpr std::size_t kMaxSuggestions = 5;
// A text column with more distinct labels than this is not offered as a category.
constexpr std::size_t kMaxCategoryItems = 1'000;

// `pivot` as a cell of a report ("Sheet2!B5"): the sheet and cell, when it reads as one.
std::optional<std::pair<std::size_t, CellRef>> as_cell(const quarn_model::Workbook& wb, std::string_view text) {
  // "Sheet2!$B$5" splits into the sheet and "$B$5", loses the dollar signs and reads as B5. Text
  // without a sheet refers to the active one. An unknown sheet, or anything left over after the
  // cell, gives no value, and the caller then treats the text as something other than a cell.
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

// An absent key gives the fallback as it is. A given number is held between 10 and 10,000, so 5
// becomes 10 and 20,000 becomes 10,000; a value that isn't a number becomes 10.
float size_of(const Json& params, std::string_view key, float fallback) {
  const Json* v = ::quarn_engine::params::member(params, key);
  if (v == nullptr) return fallback;
  const double x = v->is_number() ? v->get<double>() : 10.0;
  return static_cast<float>(std::clamp(x, 10.0, 10'000.0));
}

Json value_entry(const std::string& field, std::string_view func) { return Json{{"field", field}, {"func", func}}; }

}  // namespace

Result<Json> insert_pivot_chart(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  std::optional<PivotAt> at;
  if (const auto text = params::text_param(params, "pivot"); text && doc != nullptr) {
    const auto& wb = *doc->workbook;
    if (const auto cell = as_cell(wb, *text)) {
      const auto& pivots = wb.sheet(cell->first)->pivots;
      // The first PivotTable that covers the cell wins. The anchor is compared as well, because a
      // PivotTable without a `last_range` can be found by nothing else here.
      for (std::size_t i = 0; i < pivots.size() && !at; ++i)
        if ((pivots[i].last_range && pivots[i].last_range->contains(cell->second)) || pivots[i].anchor == cell->second)
          at = PivotAt{cell->first, i};
      // Once the text reads as a cell, a miss is an error; falling through to `find_pivot` could
      // pick a different PivotTable from the one the user pointed at.
      if (!at) return std::unexpected(bad(kId, fmt::format("{} is not in a PivotTable", *text)));
    }
  }
  if (!at) {
    auto found = find_pivot(session, params);
    QUARN_TRY(found);
    at = *found;
  }
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& wb = *doc->workbook;
  auto found = pivot_at(wb, *at);
  QUARN_TRY(found);
  const quarn_model::PivotTable& pivot = **found;
  // The series addresses and the default position below are both worked out from this range, so
  // there must be one.
  if (!pivot.last_range) return std::unexpected(other("Refresh the PivotTable before adding a PivotChart."));
  // The stored report doesn't tell which of its rows are categories and which columns are series,
  // so the layout is computed again from the source. The result is used here and not written back.
  auto out = quarn_engine::pivot::compute(wb, pivot, at->first);
  if (!out) return std::unexpected(other(std::move(out.error())));
  if (out->category_rows.empty() || out->series.empty())
    return std::unexpected(
        other("Add a field to the Values area and one to Rows or Columns before creating a PivotChart."));
  const std::string& sheet_name = wb.sheet(at->first)->name;
  const auto& range = *pivot.last_range;
  Chart c;
  c.series = quarn_pivot::chart_series(sheet_name, range.start.row, range.start.col, *out);
  c.kind = chart_edit::chart_kind(params::text_param(params, "type").value_or("column"),
                              params::text_param(params, "subtype").value_or(""));
  auto cell = ::quarn_engine::params::cell_param(session, params, "at");
  QUARN_TRY(cell);
  // By default the chart lines up with the top row of the report and leaves one column free beside
  // it: a report ending at column index 4 puts the chart at 6. The cap keeps the index from
  // passing 16,383 next to a report at the far right.
  c.anchor.cell = cell->value_or(CellRef{range.start.row, std::min<std::uint32_t>(range.end.col + 2, 16'383)});
  // A `title` that is present but not a string, such as null, asks for no title; leaving the key
  // out gives a default that depends on the number of series.
  if (const Json* t = ::quarn_engine::params::member(params, "title"); t != nullptr)
    c.title = t->is_string() ? std::optional<std::string>(t->get<std::string>()) : std::nullopt;
  else
    c.title = c.series.size() == 1 ? "Total" : "Chart Title";
  c.id = wb.next_object_id();
  // The link is made from the sheet's name and the PivotTable's name, not from the indexes in
  // `at`.
  c.pivot = quarn_pivot::chart_link(sheet_name, pivot.name);
  c.anchor.width = size_of(params, "width", 480);
  c.anchor.height = size_of(params, "height", 288);
  c.anchor.mode = ::quarn_engine::params::anchor_mode_param(params).value_or(quarn_model::AnchorMode::MoveAndSize);
  const bool round = c.kind == ChartKind::Pie || c.kind == ChartKind::Doughnut;
  c.legend = round ? LegendPos::Right : LegendPos::Bottom;
  // Funnel, treemap and sunburst charts also go without gridlines, but they keep the legend at the
  // bottom; only pie and doughnut have it on the right.
  c.gridlines = !(round || c.kind == ChartKind::Funnel || c.kind == ChartKind::Treemap || c.kind == ChartKind::Sunburst);
  const std::size_t sheet = at->first;
  // Built before the edit because the chart is moved into the sheet there, after which its id and
  // series can't be read from `c`.
  const Json result{{"chart", c.id}, {"pivot", pivot.name}, {"series", c.series.size()}};
  // The chart goes on the sheet that holds the report, which need not be the active one when
  // `pivot` points elsewhere.
  return tx::edit_sheet(session, sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<Json> {
    s.charts.push_back(std::move(c));
    return result;
  });
}

std::vector<Json> suggestions(const quarn_model::Workbook& workbook, const quarn_pivot::Source& source) {
  // Columns with few repeated labels make categories; a column that names
  // every record differently (an id, a description) does not.
  std::vector<const std::string*> category, number, date;
  for (std::size_t c = 0; c < source.names.size(); ++c) {
    // Dates are tested first, so a column marked as both date and numeric is grouped by period and
    // never summed.
    if (source.dates[c]) {
      date.push_back(&source.names[c]);
    } else if (source.numeric[c]) {
      number.push_back(&source.names[c]);
    } else {
      // Asking for one label more than the limit tells a column with exactly 1,000 labels, which
      // is accepted, from one with more, without gathering them all.
      const std::size_t labels = quarn_pivot::distinct_labels(workbook, source, c, quarn_model::PivotDateGroup::None,
                                                                      kMaxCategoryItems + 1)
                                     .size();
      // With fewer than three records, labels that all differ prove nothing, so the column is let
      // through. From three on, at least one label must repeat: 500 records with 500 labels are
      // rejected, with 499 accepted.
      const bool repeats = source.records.size() < 3 || labels < source.records.size();
      if (labels >= 1 && labels <= kMaxCategoryItems && repeats) category.push_back(&source.names[c]);
    }
  }
  std::vector<Json> out;
  const auto add = [&](bool holds, std::string title, Json rows, Json columns, Json values) {
    // Candidates are tried in order of preference and the late ones fall away once the list is
    // full. Two categories, two numbers and a date fill it with the first five, so the average is
    // dropped.
    if (!holds || out.size() >= kMaxSuggestions) return;
    // `index` is the list's size before the entry goes in, and so equals its position, which
    // `recommended` relies on when it looks up `apply`.
    out.push_back(Json{{"columns", std::move(columns)},
                       {"index", out.size()},
                       {"rows", std::move(rows)},
                       {"title", std::move(title)},
                       {"values", std::move(values)}});
  };
  const auto one = [](Json entry) { return Json::array({std::move(entry)}); };
  const Json none = Json::array();
  const std::size_t cats = category.size(), nums = number.size();
  // These tests must stay outside `add`: its arguments are evaluated before it can look at
  // `holds`, and `*number[0]` on an empty list would read past the end.
  if (cats >= 1 && nums >= 1)
    add(true, fmt::format("Sum of {} by {}", *number[0], *category[0]), one(*category[0]), none,
        one(value_entry(*number[0], "sum")));
  if (cats >= 2 && nums >= 1)
    add(true, fmt::format("Sum of {} by {} and {}", *number[0], *category[0], *category[1]), one(*category[0]),
        one(*category[1]), one(value_entry(*number[0], "sum")));
  if (!date.empty() && nums >= 1)
    add(true, fmt::format("Sum of {} by {} (quarters)", *number[0], *date[0]),
        one(Json{{"field", *date[0]}, {"group", "quarters"}}), none, one(value_entry(*number[0], "sum")));
  if (nums >= 2 && cats >= 1)
    add(true, fmt::format("Sum of {} and {} by {}", *number[0], *number[1], *category[0]), one(*category[0]), none,
        Json::array({value_entry(*number[0], "sum"), value_entry(*number[1], "sum")}));
  // Needs no numeric column, so a source made only of text can still get a suggestion.
  if (cats >= 1)
    add(true, fmt::format("Count of {} by {}", *category[0], *category[0]), one(*category[0]), none,
        one(value_entry(*category[0], "count")));
  if (cats >= 2 && nums >= 1)
    add(true, fmt::format("Average of {} by {}", *number[0], *category[1]), one(*category[1]), none,
        one(value_entry(*number[0], "average")));
  // The last resort for a source of numbers alone: one grand total with no rows or columns. A
  // source with dates but neither numbers nor categories ends with an empty list.
  if (cats == 0 && date.empty() && nums >= 1)
    add(true, fmt::format("Sum of {}", *number[0]), none, none, one(value_entry(*number[0], "sum")));
  return out;
}

Result<Json> recommended(Session& session, const Json& params) {
  auto source_text = create::source_param(session, params);
  QUARN_TRY(source_text);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& wb = *doc->workbook;
  const auto source = quarn_engine::pivot::read_source(wb, *source_text, wb.active_sheet());
  if (!source) return std::unexpected(other(source.error()));
  std::vector<Json> list = suggestions(wb, *source);
  const Json* apply = ::quarn_engine::params::member(params, "apply");
  const auto index = apply != nullptr ? whole_number(*apply) : std::nullopt;
  // An `apply` that is missing or isn't a whole number returns the list and changes nothing. A
  // whole number outside the list is an error: with three suggestions, 0 to 2 are accepted.
  if (!index) return Json{{"source", *source_text}, {"suggestions", list}};
  // The list is built afresh on each call, so the index refers to the source as it is now, not to
  // a list returned earlier.
  if (*index >= list.size()) return std::unexpected(bad(kRecommendId, "no suggestion with that index"));
  Json& chosen = list[*index];
  // Carries over the areas of the suggestion but not its `title` and `index`, which only describe
  // it. `destination` and `replace` are passed on only if given, leaving `insert_pivot` to apply
  // its own defaults.
  Json next{{"source", *source_text}};
  for (const char* area : {"rows", "columns", "values"})
    next[area] = chosen.contains(area) ? chosen[area] : Json::array();
  for (const char* key : {"destination", "replace"})
    if (const Json* v = ::quarn_engine::params::member(params, key)) next[key] = *v;
  auto out = create::insert_pivot(session, next);
  // Moving `chosen` is fine here because its areas were copied into `next` above. An error from
  // `insert_pivot` is returned unchanged.
  if (out && out->is_object()) (*out)["suggestion"] = std::move(chosen);
  return out;
}

}  // namespace quarn_engine::cmd::pivot::charts
