/*
 * Turns a timeline and a line of values into a new forecast sheet. The parameters are read into
 * Options and the source cells into two lines of equal length, which are paired into a history
 * sorted by time. From that history come the points to fit, the future points and the row and
 * column numbers of a ForecastPlan. The checks on the input are made while the plan is worked out;
 * the workbook itself changes only in the transaction that hands the finished plan to build_sheet.
 * Afterwards the list of per-sheet selections is brought back in step with the sheets.
 */
#include "engine/cmd/forecast/forecast.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/cell_args.h"
#include "engine/cmd/forecast/sheet.h"
#include "engine/params.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "functions/ets/ets.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::forecast {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::unicode::ascii_lower;
using quarn_core::unicode::trim;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

constexpr std::string_view kForecast = "data.forecastSheet";
// One more than the 10,000 rows named in the error text, which leaves room for a header cell.
constexpr std::uint64_t kMaxLineCells = 10'001;
constexpr std::uint32_t kMaxPeriods = 10'000;
// Bounds history rows times forecast steps, so a long history leaves fewer steps; forecast_sheet
// works out the limit from it.
constexpr std::uint64_t kMaxCells = 500'000;

EngineError bad_param(std::string detail) { return bad(kForecast, std::move(detail)); }

// A decimal number with an optional sign, "inf" and "nan" included.
std::optional<double> read_decimal(std::string_view s) {
  // The sign is taken off by hand because std::from_chars accepts a leading minus but not a plus.
  // A second sign is refused below, or "+-5" would get through as -5.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text has to be used up, so "12abc" fails instead of reading as 12. A number too
  // large for a double fails as well.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -d : d;
}

// An optional numeric parameter: a number, or text with trailing "%" signs
// dropped (they do not divide by 100).
Result<std::optional<double>> number(const Json& params, std::string_view key) {
  // Three outcomes: an empty optional for a missing, null or blank parameter, a number, or an
  // error for something present that cannot be read. Callers can thus apply a default without
  // hiding a typing mistake.
  const Json* j = params::member(params, key);
  if (j == nullptr || j->is_null()) return std::nullopt;
  if (j->is_number()) return j->get<double>();
  if (j->is_string()) {
    std::string_view text = trim(j->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    while (text.ends_with('%')) text.remove_suffix(1);
    // Trimmed a second time because dropping the sign from "95 %" leaves a space at the end; the
    // result is 95.
    if (auto d = read_decimal(trim(text))) return *d;
  }
  return std::unexpected(bad_param("`" + std::string(key) + "` is not a number"));
}

// `end` or `forecastStart`: a number, or text read as typed input.
Result<std::optional<double>> point_param(const Json& params, quarn_core::date::DateSystem ds, std::string_view key) {
  const Json* j = params::member(params, key);
  if (j == nullptr || j->is_null()) return std::nullopt;
  if (j->is_number()) return j->get<double>();
  if (!j->is_string()) return std::unexpected(bad_param("`" + std::string(key) + "` is not a number or a date"));
  const std::string& given = j->get_ref<const std::string&>();
  const auto text = trim(given);
  if (text.empty()) return std::nullopt;
  // The date system is needed because the number behind a date depends on it. The result has to be
  // comparable with the timeline cells, which hold their dates as numbers in the workbook's own
  // system.
  const Value v = quarn_core::parse::parse_input(text, ds).value;
  if (!v.is_number())
    return std::unexpected(bad_param("`" + std::string(key) + "` is not a number or a date: `" + given + "`"));
  return v.as_number();
}

// A word parameter: only text counts, trimmed and in ASCII lower case.
std::optional<std::string> word(const Json& params, std::string_view key) {
  auto text = params::str_param(params, key);
  if (!text) return std::nullopt;
  std::string w = ascii_lower(trim(*text));
  if (w.empty()) return std::nullopt;
  return w;
}

// The text may name a sheet other than the active one, so the sheet index comes back with the
// range and read_source compares the two.
Result<cell_args::SheetRange> range_on(const Session& session, std::string_view text) {
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  return cell_args::parse_range(*doc->workbook, trim(text), kForecast);
}

// The size is checked before the cells are listed, so a reference to a whole column is refused
// without building a huge vector. A single cell passes the shape test, since its width and height
// are both 1.
Result<std::vector<CellRef>> line_cells(const RangeRef& r) {
  if (r.cell_count() > kMaxLineCells) return std::unexpected(bad_param("at most 10000 rows of history"));
  if (r.width() != 1 && r.height() != 1)
    return std::unexpected(bad_param("the timeline and the values are each one row or one column"));
  std::vector<CellRef> out;
  for (CellRef c : r.iter()) out.push_back(c);
  return out;
}

// The first data cell speaks for the whole line: the second cell when there is a header, else the
// first. A line with nothing after its header falls back to "General".
std::string source_format(const Workbook& wb, const Sheet& sheet, const std::vector<CellRef>& line, bool header) {
  const std::size_t at = header ? 1 : 0;
  if (line.size() <= at) return "General";
  return wb.styles.get(sheet.style_id(line[at].row, line[at].col)).num_fmt.code();
}

// Holds the choices in the numeric form that text() writes out. A season of 1 stands for automatic
// and 0 for none; a fill of 1 interpolates and 0 puts in zeros.
struct Options {
  std::uint32_t season = 1;
  std::uint32_t fill = 1;
  // Left unset for an average, which FORECAST.ETS uses when the argument is omitted.
  std::optional<std::uint32_t> aggregate;
  // Unset means no confidence bounds, which also takes the plan from five columns down to three.
  std::optional<double> confidence = 0.95;
  bool column_chart = false;
  bool statistics = false;

  // The trailing arguments joined by commas: the defaults give "1,1", and a season of 12 with
  // zeros and sum gives "12,0,7".
  std::string text() const {
    std::string t = std::to_string(season) + "," + std::to_string(fill);
    if (aggregate) t += "," + std::to_string(*aggregate);
    return t;
  }
};

Result<Options> read_options(const Json& params) {
  Options o;
  const Json* season = params::member(params, "seasonality");
  // Missing, null, blank and "auto" in any letter case all keep the default of 1, so a cleared
  // form field behaves like an absent one.
  const bool auto_season = season == nullptr || season->is_null() ||
                           (season->is_string() && (trim(season->get_ref<const std::string&>()).empty() ||
                                                    ascii_lower(trim(season->get_ref<const std::string&>())) == "auto"));
  if (!auto_season) {
    auto n = number(params, "seasonality");
    QUARN_TRY(n);
    const double s = n->value_or(std::nan(""));
    // Written as a negated test so that NaN, for which each comparison is false, is refused too.
    // The truncation test turns away lengths such as 2.5.
    if (!(s >= 0 && s <= 8760 && s == std::trunc(s)))
      return std::unexpected(bad_param("`seasonality` is \"auto\", 0 (none) or a season length from 2 to 8,760"));
    o.season = static_cast<std::uint32_t>(s);
  }
  if (auto w = word(params, "fillMissing")) {
    if (*w == "interpolate" || *w == "interpolation") o.fill = 1;
    else if (*w == "zero" || *w == "zeros") o.fill = 0;
    else return std::unexpected(bad_param("`fillMissing` is interpolate or zeros, not `" + *w + "`"));
  }
  if (auto w = word(params, "aggregate")) {
    constexpr std::pair<std::string_view, std::uint32_t> kCodes[] = {
        {"count", 2}, {"counta", 3}, {"max", 4}, {"median", 5}, {"min", 6}, {"sum", 7}};
    if (*w != "average") {
      // "average" is handled before the table, so a word that matches no row here is an error
      // rather than a silent default.
      for (const auto& [name, code] : kCodes)
        if (name == *w) o.aggregate = code;
      if (!o.aggregate) return std::unexpected(bad_param("unknown `aggregate`: `" + *w + "`"));
    }
  }
  // Only a literal false turns the bounds off, and `confidence` is then not read at all, so a bad
  // value there raises no error.
  if (const Json* ci = params::member(params, "confidenceInterval"); ci != nullptr && ci->is_boolean() && !ci->get<bool>()) {
    o.confidence.reset();
  } else {
    auto c = number(params, "confidence");
    QUARN_TRY(c);
    double level = c->value_or(0.95);
    // Accepts a fraction or a percentage: 95 becomes 0.95 and 0.8 stays. A value of 1 is taken as
    // one percent and becomes 0.01, while 100 becomes 1 and is refused below.
    if (level >= 1) level /= 100;
    if (!(level > 0 && level < 1)) return std::unexpected(bad_param("`confidence` is between 0 and 1 (or 0 and 100%)"));
    o.confidence = level;
  }
  if (auto w = word(params, "chart")) {
    if (*w == "column") o.column_chart = true;
    else if (*w != "line") return std::unexpected(bad_param("`chart` is line or column, not `" + *w + "`"));
  }
  o.statistics = params::bool_param(params, "statistics").value_or(false);
  return o;
}

// Blank text counts as not given, so an empty form field leads to the same fallback as a missing
// one.
bool given(const Json& params, std::string_view key) {
  const auto t = params::str_param(params, key);
  return t && !trim(*t).empty();
}

// The timeline and values lines on one sheet.
struct Source {
  std::size_t sheet = 0;
  // Cell k of one line belongs with cell k of the other; read_source returns only lines of equal
  // length.
  std::vector<CellRef> timeline, values;
};

Result<Source> read_source(const Session& session, const Json& params) {
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  Source src;
  // The two lines come either as an explicit pair or from a block. Giving just one of the pair is
  // an error, since guessing the other could forecast the wrong column.
  const bool has_t = given(params, "timeline"), has_v = given(params, "values");
  if (has_t && has_v) {
    auto t = range_on(session, *params::str_param(params, "timeline"));
    QUARN_TRY(t);
    auto v = range_on(session, *params::str_param(params, "values"));
    QUARN_TRY(v);
    // The history is later read through a single Sheet, so lines on two sheets could not be
    // paired.
    if (t->sheet != v->sheet) return std::unexpected(bad_param("the timeline and the values must be on one sheet"));
    auto tc = line_cells(t->range);
    QUARN_TRY(tc);
    auto vc = line_cells(v->range);
    QUARN_TRY(vc);
    src = {t->sheet, std::move(*tc), std::move(*vc)};
  } else if (has_t || has_v) {
    return std::unexpected(bad_param("give both `timeline` and `values`, or neither"));
  } else {
    // The block is the `range` parameter, else the last selected range if it has more than one
    // cell, else the region around the active cell.
    cell_args::SheetRange block;
    if (given(params, "range")) {
      auto r = range_on(session, *params::str_param(params, "range"));
      QUARN_TRY(r);
      block = *r;
    } else {
      const Workbook& wb = *doc->workbook;
      block.sheet = cell_args::active_sheet(wb);
      const auto& ranges = doc->selection.ranges;
      if (!ranges.empty() && ranges.back().cell_count() > 1) {
        block.range = ranges.back();
      } else {
        const Sheet* s = wb.sheet(block.sheet);
        if (s == nullptr) return std::unexpected(EngineError::no_workbook());
        block.range = selection::current_region(*s, doc->selection.active.row, doc->selection.active.col);
      }
    }
    const RangeRef& r = block.range;
    // The second column supplies the values, so at least two are needed. Further columns are
    // ignored: A1:C20 gives A1:A20 as the timeline and B1:B20 as the values.
    if (r.width() < 2)
      return std::unexpected(EngineError::message("Select a timeline column and a values column for the forecast."));
    auto tc = line_cells(RangeRef{r.start, CellRef{r.end.row, r.start.col}});
    QUARN_TRY(tc);
    auto vc = line_cells(RangeRef{CellRef{r.start.row, r.start.col + 1}, CellRef{r.end.row, r.start.col + 1}});
    QUARN_TRY(vc);
    src = {block.sheet, std::move(*tc), std::move(*vc)};
  }
  // Lines cut from a block agree by construction; this catches an explicit pair such as A2:A25
  // with B2:B24.
  if (src.timeline.size() != src.values.size())
    return std::unexpected(bad_param("the timeline and the values need the same number of cells"));
  return src;
}

// The tolerance grows with the size of the numbers, and the 1.0 keeps it from shrinking to nothing
// near zero. For a date serial of 45,000 it is 0.000045 days, about four seconds.
bool close(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max({std::abs(a), std::abs(b), 1.0}); }

}  // namespace

// The limits in the usage text repeat the constants at the top, so the two have to be changed
// together.
std::vector<CommandSpec> specs() {
  return {also_takes(
      checks_itself(
          row("data.forecastSheet", "Forecast Sheet", {"Data", "Forecast"}, {}, has_doc, Kind::Undoable,
              "{timeline?: \"A2:A25\", values?: \"B2:B25\" (default: the first two columns of `range`, the selection "
              "or the current region; a text first cell is the header), end?: timeline value or date text | "
              "periods?: n (default: a third of the history, at least 1; \u226410,000 and history \u00d7 periods "
              "\u2264 500,000; history \u2264 10,000 rows), forecastStart?: a timeline value or date text on the "
              "history, before its last point (hindcast: the model is fit to the points before it, the forecast "
              "columns start there and run over the actuals; default and the last point: forecast after the "
              "history), confidenceInterval?: bool (default true), confidence?: 0.95 or 95, seasonality?: \"auto\" "
              "| 0 (none) | 2\u20138,760, fillMissing?: interpolate|zeros, aggregate?: "
              "average|count|counta|max|median|min|sum, statistics?: bool, chart?: line|column} \u2192 {sheet, "
              "table, chart, history, periods}. Inserts a sheet before the active one: timeline, values, Forecast "
              "(FORECAST.ETS), Lower/Upper Confidence Bound (FORECAST.ETS.CONFINT), optional FORECAST.ETS.STAT "
              "table, and a chart.",
              forecast_sheet),
          {"timeline", "values", "end", "periods", "forecastStart", "confidenceInterval", "confidence", "seasonality",
           "fillMissing", "aggregate", "statistics", "chart"}),
      {"range"})};
}

Result<Json> forecast_sheet(Session& session, const Json& params) {
  auto options = read_options(params);
  QUARN_TRY(options);
  auto src = read_source(session, params);
  QUARN_TRY(src);
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  // Inserting a sheet changes the workbook's structure, so a protected one is refused before the
  // history is worked out.
  if (wb.protected_structure)
    return std::unexpected(EngineError::message("The workbook is protected and cannot be changed."));
  const Sheet* sheet = wb.sheet(src->sheet);
  if (sheet == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  const auto value = [&](CellRef c) { return sheet->value(c.row, c.col); };

  // Text in either first cell makes the first row a header for both lines, so that row is left out
  // of the history on both sides.
  const bool header = !src->timeline.empty() && (value(src->timeline[0]).is_text() || value(src->values[0]).is_text());
  const auto name_of = [&](const std::vector<CellRef>& line, const char* fallback) {
    if (header) {
      const Value first = value(line[0]);
      // An empty first cell falls back to the given name: with A1 empty and "Sales" in B1 the
      // names are "Timeline" and "Sales".
      if (!first.is_empty()) return first.display();
    }
    return std::string(fallback);
  };
  const std::string timeline_name = name_of(src->timeline, "Timeline");
  const std::string values_name = name_of(src->values, "Values");

  std::vector<std::pair<double, Value>> history;
  for (std::size_t k = header ? 1 : 0; k < src->timeline.size(); ++k) {
    const Value t = value(src->timeline[k]);
    Value v = value(src->values[k]);
    // Only a pair that is empty on both sides is skipped. A time without a value is kept, as it
    // still marks a point on the timeline, while a value without a time fails the number test
    // below.
    if (t.is_empty() && v.is_empty()) continue;
    if (!t.is_number())
      return std::unexpected(EngineError::message("The timeline must hold numbers or dates (" + src->timeline[k].a1() +
                                                  " isn't one)."));
    history.emplace_back(t.as_number(), std::move(v));
  }
  // The code below takes the last element as the latest point, so the order matters. A stable sort
  // keeps points with equal times in the order they have on the sheet.
  std::stable_sort(history.begin(), history.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t h = history.size();
  std::vector<double> points;
  points.reserve(h);
  for (const auto& p : history) points.push_back(p.first);
  const auto timeline = quarn_functions::ets::Timeline::detect(points, wb.date_system);
  if (!timeline)
    return std::unexpected(EngineError::message("The timeline needs at least two points a constant step apart."));
  // Also true for an empty history, so past this point h is at least 1, which the division by h
  // further down needs.
  if (std::ranges::none_of(history, [](const auto& p) { return p.second.is_number(); }))
    return std::unexpected(EngineError::message("There are no values to forecast."));

  auto end = point_param(params, wb.date_system, "end");
  QUARN_TRY(end);
  auto start = point_param(params, wb.date_system, "forecastStart");
  QUARN_TRY(start);
  // The number of leading history points the model is fitted to; h means that the whole history is
  // used.
  std::size_t f = h;
  if (*start) {
    const double s = **start;
    const auto next = timeline->after_last(1);
    // The last history point and the first point after it both mean an ordinary forecast after the
    // history, so f stays at h for either.
    if (!close(s, history.back().first) && !(next && close(s, *next))) {
      std::optional<std::size_t> at;
      // The first match wins, so when a time occurs more than once, none of its copies falls
      // inside the fitted part.
      for (std::size_t k = 0; k < h && !at; ++k)
        if (close(history[k].first, s)) at = k;
      if (!at)
        return std::unexpected(
            bad_param("`forecastStart` is not on the timeline (it is a point of the history, before its last point)"));
      // The index doubles as a count: a start at index 5 leaves points 0 to 4, five in number, for
      // the fit.
      f = *at;
      const auto numbers = std::count_if(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(f),
                                         [](const auto& p) { return p.second.is_number(); });
      if (f < 1 || numbers < 2)
        return std::unexpected(
            EngineError::message("The forecast start needs at least two values before it to fit the forecast."));
    }
  }

  // With 2,000 history points the limit is 500,000 / 2,000 = 250 steps. With 10 points the
  // quotient of 50,000 is cut to 10,000.
  const std::uint64_t max = h > kMaxCells ? 1 : std::min<std::uint64_t>(kMaxCells / h, kMaxPeriods);
  std::uint64_t count = 0;
  // `end` takes precedence; when it is given, `periods` is not read.
  if (*end) {
    const auto p = timeline->axis.position(**end);
    // Distance from the last point in timeline steps rather than days. NaN stands for an end the
    // axis cannot place and is refused just below.
    const double d = p ? *p - static_cast<double>(timeline->last) : std::nan("");
    if (!std::isfinite(d)) return std::unexpected(bad_param("`end` is not on the timeline"));
    if (d < 1e-9)
      return std::unexpected(EngineError::message("The forecast end must be after the last point of the timeline."));
    // Rounded up so that the forecast reaches the requested end: 2.3 steps past the last point
    // gives 3 steps.
    const double steps = std::ceil(d);
    if (steps > static_cast<double>(max))
      return std::unexpected(bad_param("at most " + std::to_string(max) + " forecast steps for this much history"));
    count = static_cast<std::uint64_t>(steps);
  } else {
    auto periods = number(params, "periods");
    QUARN_TRY(periods);
    if (*periods) {
      const double n = **periods;
      // The negated comparison refuses NaN. Fractions round up, so 2.5 periods become 3, and the
      // limit is compared with the rounded number.
      if (!(n >= 1) || std::ceil(n) > static_cast<double>(max))
        return std::unexpected(bad_param("`periods` is from 1 to " + std::to_string(max) + " for " +
                                         std::to_string(h) + " rows of history"));
      count = static_cast<std::uint64_t>(std::ceil(n));
    } else {
      // A third of the history, rounded up: 10 points give 4 steps and 24 give 8. The limit still
      // applies.
      count = std::max<std::uint64_t>(std::min<std::uint64_t>((h + 2) / 3, max), 1);
    }
  }
  std::vector<double> future;
  future.reserve(count);
  for (std::uint64_t k = 1; k <= count; ++k) {
    const auto p = timeline->after_last(static_cast<std::uint32_t>(k));
    // Each future point is worked out before the transaction starts, so running out of dates
    // cannot leave a half-built sheet.
    if (!p) return std::unexpected(bad_param("the forecast runs past the last date"));
    future.push_back(*p);
  }

  ForecastPlan plan;
  // Using the active sheet's own index puts the new sheet in front of it.
  plan.position = doc->active_index().value_or(0);
  plan.timeline_format = source_format(wb, *sheet, src->timeline, header);
  plan.values_format = source_format(wb, *sheet, src->values, header);
  plan.sheet_name = wb.next_sheet_name();
  // Takes the lowest free number, so a gap is reused: with Table1 and Table3 present the name is
  // Table2.
  for (std::uint64_t n = 1;; ++n) {
    std::string name = "Table" + std::to_string(n);
    if (!wb.table(name)) {
      plan.table_name = std::move(name);
      break;
    }
  }
  plan.chart_id = wb.next_object_id();
  // The table takes the id after the chart's. At the largest 32-bit value adding one would wrap
  // round to 0, so there the id is left as it is.
  plan.table_id = plan.chart_id == std::numeric_limits<std::uint32_t>::max() ? plan.chart_id : plan.chart_id + 1;
  std::vector<std::string> headers{timeline_name, values_name, "Forecast(" + values_name + ")"};
  if (options->confidence) {
    headers.push_back("Lower Confidence Bound(" + values_name + ")");
    headers.push_back("Upper Confidence Bound(" + values_name + ")");
  }
  // Column names in a table have to differ, ignoring case. If both source headers are "Sales", the
  // second becomes "Sales2". The first header has nothing before it to clash with, so the loop
  // starts at 1.
  for (std::size_t i = 1; i < headers.size(); ++i) {
    const std::string base = headers[i];
    const auto taken = [&](const std::string& name) {
      return std::any_of(headers.begin(), headers.begin() + static_cast<std::ptrdiff_t>(i),
                         [&](const std::string& o) { return quarn_core::unicode::eq_ignore_ascii_case(o, name); });
    };
    // The number is added to the unchanged base, so a further clash gives "Sales3" and not
    // "Sales23".
    for (std::uint64_t n = 2; taken(headers[i]); ++n) headers[i] = base + std::to_string(n);
  }
  plan.headers = std::move(headers);
  plan.history = std::move(history);
  // Row 1 holds the headers, so point number f sits in row f + 1. With 24 history points, all
  // fitted, and 8 future ones, the fit and the history end at row 25 and last_row is 33.
  plan.fit_end_row = static_cast<std::uint32_t>(f + 1);
  plan.confidence = options->confidence;
  plan.statistics = options->statistics;
  plan.column_chart = options->column_chart;
  plan.options = options->text();
  plan.history_end_row = static_cast<std::uint32_t>(h + 1);
  plan.future = std::move(future);
  plan.col_count = options->confidence ? 5 : 3;
  // With bounds, col_count is 5, so stats_col is 6 and so is chart_col. When statistics are wanted
  // chart_col becomes 9, which leaves room for their table.
  plan.stats_col = plan.col_count + 1;
  plan.last_row = static_cast<std::uint32_t>(h + 1 + count);
  plan.chart_col = options->statistics ? plan.col_count + 4 : plan.col_count + 1;

  auto index = tx::edit(session, [&](tx::Ctx& ctx) -> Result<std::size_t> { return build_sheet(ctx, plan); });
  QUARN_TRY(index);
  if (session::DocState* d = session.active_doc()) {
    // This list runs parallel to the sheets, so an entry goes in at the new sheet's index;
    // otherwise each later sheet would take over its neighbour's selection. The min keeps the
    // insertion inside a list that is shorter than the index.
    auto& kept = d->sheet_selections;
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(std::min(*index, kept.size())), Selection::a1());
  }
  return Json{{"sheet", plan.sheet_name}, {"table", plan.table_name}, {"chart", plan.chart_id},
              {"history", h},             {"periods", count},          {"fitted", f}};
}

}  // namespace quarn_engine::cmd::forecast
