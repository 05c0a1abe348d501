/*
 * Each sub-command here parses its arguments, checks the positional ones, gets a session and lets
 * the engine do the reading. `info` and `eval` print only after their last engine call has
 * succeeded, so an error leaves no partial output from them. `info` merges the chart sheets into
 * the engine's summary before it chooses between JSON and text, so both forms show them. `cat`
 * hands its whole layout to print_range.
 */
#include "quarn-cli/oneshot.h"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/session.h"
#include "model/preserved.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "quarn-cli/print.h"
#include "quarn-cli/run.h"

namespace quarn_cli {

namespace {

constexpr std::string_view kJsonFlag[] = {"json"};
constexpr std::string_view kEvalValues[] = {"in", "sheet", "cell"};
constexpr std::string_view kCatValues[] = {"range", "sheet"};
constexpr std::string_view kCatFlags[] = {"formulas", "csv"};

// The suffix brings its own leading space, so it can follow a name directly: a visible sheet adds
// nothing, "Hidden" adds " (Hidden)". A missing visibility counts as visible.
std::string visibility_suffix(const Json& sheet) {
  const std::string_view visibility = string_member(sheet, "visibility").value_or("Visible");
  return visibility == "Visible" ? std::string() : fmt::format(" ({})", visibility);
}

// The lines of the chart sheets with from `low` to `high` worksheets before
// them in the file.
void chart_sheet_lines(const Json& summary, std::uint64_t low, std::uint64_t high, std::vector<std::string>& lines) {
  // info() adds this member only when there are chart sheets, so its absence is an ordinary case.
  const Json* charts = list_member(summary, "chartSheets");
  if (charts == nullptr) return;
  for (const Json& c : *charts) {
    // Both bounds are inclusive. A missing position counts as 0, which places the line before the
    // first worksheet.
    const std::uint64_t at = unsigned_member(c, "position").value_or(0);
    if (at < low || at > high) continue;
    lines.push_back(fmt::format("  {}{}: chart sheet", string_member(c, "name").value_or("?"), visibility_suffix(c)));
  }
}

// The chart sheets the workbook keeps from its file, which the summary of
// the worksheets does not list: {name, position (worksheets before it),
// visibility}.
Json chart_sheets(const Session& session) {
  // The result is an array on every path, so the caller can test it with empty() alone.
  Json list = Json::array();
  const auto* doc = session.active_doc();
  if (doc == nullptr || !doc->workbook || !doc->workbook->preserved) return list;
  // Other kinds of preserved sheets are passed over. Names are made valid UTF-8 first because the
  // JSON library by default throws when it writes out a string that is not.
  for (const auto& sheet : doc->workbook->preserved->sheets)
    if (sheet.kind == quarn_model::SheetKind::Chart)
      list.push_back(Json{{"name", quarn_core::unicode::to_valid_utf8(sheet.name)},
                          {"position", sheet.position},
                          {"visibility", quarn_model::sheet::name(sheet.state)}});
  return list;
}

}  // namespace

// Works from the JSON alone, without a session. Missing members get a placeholder such as "?" or
// "(empty)" and missing lists are skipped, so an incomplete summary still gives a listing.
std::vector<std::string> info_lines(const Json& summary, std::string_view path) {
  std::vector<std::string> lines;
  lines.emplace_back(string_member(summary, "title").value_or(path));
  // Left empty when the summary names no active sheet: an empty optional equals no index, so no
  // row gets the "*".
  const std::optional<std::uint64_t> active = unsigned_member(summary, "activeSheet");
  if (const Json* sheets = list_member(summary, "sheets")) {
    std::uint64_t index = 0;
    for (const Json& sheet : *sheets) {
      // Chart sheets are woven in at their place in the file. With worksheets A and B and a chart
      // sheet at position 1, index 0 prints only A, and index 1 prints the chart sheet and then B.
      chart_sheet_lines(summary, index, index, lines);
      lines.push_back(fmt::format("{} {}{}: used {}, {} cells", active == index ? "*" : " ",
                                  string_member(sheet, "name").value_or("?"), visibility_suffix(sheet),
                                  string_member(sheet, "usedRange").value_or("(empty)"),
                                  unsigned_member(sheet, "cells").value_or(0)));
      if (const Json* tables = list_member(sheet, "tables"))
        for (const Json& t : *tables)
          lines.push_back(fmt::format("    table {} {} ({})", string_member(t, "name").value_or("?"),
                                      string_member(t, "range").value_or("?"), string_member(t, "style").value_or("")));
      if (const Json* charts = list_member(sheet, "charts"))
        for (const Json& c : *charts) {
          // Stays empty for an untitled chart, so the line shows no empty quotes.
          std::string title;
          if (const auto t = string_member(c, "title")) title = fmt::format(" \"{}\"", *t);
          lines.push_back(fmt::format("    chart {}{} at {}, {} series", string_member(c, "kind").value_or("?"), title,
                                      string_member(c, "at").value_or("?"), member_text(c, "series")));
        }
      if (const auto filter = string_member(sheet, "autofilter")) lines.push_back(fmt::format("    filter {}", *filter));
      ++index;
    }
    // `index` now equals the number of worksheets. The open upper bound also catches positions
    // beyond it: with 2 worksheets, a chart sheet at 2 or at 5 is printed here.
    chart_sheet_lines(summary, index, std::numeric_limits<std::uint64_t>::max(), lines);
  }
  if (const Json* names = list_member(summary, "names"); names != nullptr && !names->empty()) {
    lines.emplace_back("names:");
    for (const Json& n : *names)
      lines.push_back(fmt::format("  {} {}", string_member(n, "name").value_or("?"),
                                  string_member(n, "refersTo").value_or("")));
  }
  // Names, titles and formulas come from the workbook: shown, never obeyed.
  for (std::string& line : lines) line = quarn_core::unicode::escape_controls(line);
  return lines;
}

Outcome info(std::span<const std::string> args) {
  auto parsed = Args::parse(args, {}, kJsonFlag);
  QUARN_TRY(parsed);
  const std::string_view slots[] = {"<file>"};
  if (auto ok = check_positional(*parsed, slots); !ok) return ok;
  const std::string& path = parsed->positional[0];
  auto session = open(path);
  QUARN_TRY(session);
  auto summary = exec(**session, "document.inspect", Json::object());
  QUARN_TRY(summary);
  // The object check matters because setting a member by key on a JSON array or scalar throws.
  // With no chart sheets the summary keeps the engine's own members only.
  if (Json charts = chart_sheets(**session); !charts.empty() && summary->is_object())
    (*summary)["chartSheets"] = std::move(charts);
  if (parsed->has("json")) {
    out_line(quarn_core::json::pretty(*summary));
    return {};
  }
  for (const std::string& line : info_lines(*summary, path)) out_line(line);
  return {};
}

Outcome eval(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kEvalValues, kJsonFlag);
  QUARN_TRY(parsed);
  const std::string_view slots[] = {"<formula>"};
  if (auto ok = check_positional(*parsed, slots); !ok) return ok;
  // Holds either the opened workbook's session or a new one, so the steps below are the same for
  // both.
  std::unique_ptr<Session> session;
  if (const auto in = parsed->opt("in")) {
    auto opened = open(*in);
    QUARN_TRY(opened);
    session = std::move(*opened);
  } else {
    session = new_session();
  }
  // Must come before the evaluation, whose parameters carry no sheet. It is called without
  // `--sheet` too, with an empty option.
  if (auto ok = activate_sheet(*session, parsed->opt("sheet")); !ok) return ok;
  // Given as typed, with or without its "=", so a message counts characters
  // as the user typed them.
  Json params = {{"formula", parsed->positional[0]}};
  if (const auto cell = parsed->opt("cell")) params["cell"] = *cell;
  auto value = exec(*session, "formulas.evaluate", std::move(params));
  QUARN_TRY(value);
  // Tabs and line feeds are kept because value_text puts them between the cells and rows of an
  // array result: [[1,2],[3,4]] prints as two lines with a tab in each. Other controls are
  // escaped. The JSON form is a single compact line, unlike the pretty form of `info`.
  out_line(parsed->has("json") ? quarn_core::json::compact(*value)
                                : quarn_core::unicode::escape_controls(value_text(*value), "\t\n"));
  return {};
}

Outcome cat(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kCatValues, kCatFlags);
  QUARN_TRY(parsed);
  const std::string_view slots[] = {"<file>"};
  if (auto ok = check_positional(*parsed, slots); !ok) return ok;
  auto session = open(parsed->positional[0]);
  QUARN_TRY(session);
  // The sheet is not activated first, as `eval` does; print_range resolves the name or index and
  // passes it to its reads. `--formulas` and `--csv` are independent and may be combined.
  return print_range(**session, parsed->opt("range"), parsed->opt("sheet"), parsed->has("formulas"),
                     parsed->has("csv"));
}

}  // namespace quarn_cli
