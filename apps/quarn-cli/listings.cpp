/*
 * Both listings take the same path: parse the arguments, pick an optional search text, get the
 * rows, then print them as one JSON document or as pairs of text lines. The command rows come from
 * a session that has opened no workbook and are filtered here, while the function rows come back
 * already narrowed by the engine command `formulas.functions`. The line builders only return
 * strings, so the printing stays in the two entry points. A text listing ends with a count sent
 * through err_line, apart from the rows; the JSON form has none.
 */
#include "quarn-cli/listings.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/try.h"
#include "engine/cmd/formulas/catalogue.h"
#include "engine/session.h"
#include "quarn-cli/run.h"

namespace quarn_cli {

using quarn_engine::CommandInfo;
namespace catalogue = quarn_engine::cmd::formulas::catalogue;

namespace {

// The Values arrays name options that take a value, the Flags arrays bare switches, both without
// their leading dashes.
constexpr std::string_view kCommandValues[] = {"search"};
constexpr std::string_view kCommandFlags[] = {"json"};
constexpr std::string_view kFunctionValues[] = {"search", "category"};
constexpr std::string_view kFunctionFlags[] = {"json", "help"};

constexpr std::string_view kEllipsis = "\u2026";
// After a row whose command is listed but refused until a later version.
constexpr std::string_view kLaterMark = " \u2014 arrives in a later version";

// `--search` wins over a bare word, so `commands copy` and `commands --search copy` look for the
// same text. Bare words after the first are not used.
std::optional<std::string> search_text(const Args& a) {
  if (auto s = a.opt("search")) return s;
  if (!a.positional.empty()) return a.positional.front();
  return std::nullopt;
}

// The result is a view into `label` and must not outlive it. Whole ellipsis characters are cut, as
// often as they repeat; three ASCII dots stay.
std::string_view without_trailing_ellipsis(std::string_view label) {
  while (label.ends_with(kEllipsis)) label.remove_suffix(kEllipsis.size());
  return label;
}

}  // namespace

std::vector<CommandInfo> filter_commands(std::vector<CommandInfo> rows, const std::optional<std::string>& search) {
  return quarn_engine::cmd::search_commands(std::move(rows), search.value_or(""));
}

std::vector<std::string> command_lines(const std::vector<CommandInfo>& rows) {
  // The first pass finds the longest id in bytes, so `width - row.id.size()` below can't wrap
  // below zero. With ids of 9 and 15 bytes, the shorter gets 6 spaces of padding, then both get
  // the two-space gap.
  std::size_t width = 0;
  for (const CommandInfo& row : rows) width = std::max(width, row.id.size());
  std::vector<std::string> lines;
  lines.reserve(rows.size() * 2);
  for (const CommandInfo& row : rows) {
    std::string first = row.id;
    first.append(width - row.id.size(), ' ');
    first.append("  ");
    first.append(without_trailing_ellipsis(row.label));
    if (row.shortcut) first.append(fmt::format(" [{}]", *row.shortcut));
    if (!row.menu.empty()) first.append(fmt::format(" ({})", fmt::join(row.menu, " > ")));
    if (row.arrives_later) first.append(kLaterMark);
    lines.push_back(std::move(first));
    // Pushed even when `params` is empty, to keep two lines per row. The indent puts it two
    // columns right of where the label starts.
    lines.push_back(std::string(width + 4, ' ') + row.params);
  }
  return lines;
}

std::vector<std::string> function_lines(const Json& result) {
  std::vector<std::string> lines;
  if (!result.is_array()) return lines;
  lines.reserve(result.size() * 2);
  for (const Json& row : result) {
    // The heading falls back from the signature to the name to "?", so an incomplete element still
    // gives its two lines.
    std::string_view head = "?";
    if (const auto sig = string_member(row, "signature")) head = *sig;
    else if (const auto name = string_member(row, "name")) head = *name;
    lines.emplace_back(head);
    lines.push_back(fmt::format("    {}: {}", string_member(row, "category").value_or(""),
                                string_member(row, "description").value_or("")));
  }
  return lines;
}

Outcome commands(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kCommandValues, kCommandFlags);
  QUARN_TRY(parsed);
  const Session session;
  const auto rows = filter_commands(session.commands(), search_text(*parsed));
  if (parsed->has("json")) {
    Json list = Json::array();
    for (const CommandInfo& row : rows) {
      // An absent shortcut is written as null, so a reader finds these five members in each
      // object.
      list.push_back(Json{{"id", row.id},
                          {"label", row.label},
                          {"menu", row.menu},
                          {"params", row.params},
                          {"shortcut", row.shortcut ? Json(*row.shortcut) : Json(nullptr)}});
      // Only the rows not built yet carry the member.
      if (row.arrives_later) list.back()["later"] = true;
    }
    out_line(quarn_core::json::pretty(list));
    return {};
  }
  for (const std::string& line : command_lines(rows)) out_line(line);
  err_line(fmt::format("{} commands", rows.size()));
  return {};
}

Outcome functions(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kFunctionValues, kFunctionFlags);
  QUARN_TRY(parsed);
  // `-h` is looked for in the raw arguments because the flag table holds only the long name. Help
  // returns before a session is made.
  if (parsed->has("help") || std::ranges::find(args, "-h") != args.end()) {
    out_line("usage: quarn-cli functions [--json] [--search X] [--category C]");
    out_line("  --search X    functions whose name or description contains X (any case)");
    out_line("  --category C  functions of one category, by its name or id (any case):");
    out_line(fmt::format("                {}", catalogue::category_names()));
    return {};
  }
  // A filter that was not given is left out of the parameters, not sent as an empty text.
  Json params = Json::object();
  if (auto search = search_text(*parsed)) params["search"] = *search;
  if (auto category = parsed->opt("category")) params["category"] = *category;
  Session session;
  auto result = exec(session, "formulas.functions", std::move(params));
  QUARN_TRY(result);
  if (parsed->has("json")) {
    out_line(quarn_core::json::pretty(*result));
    return {};
  }
  const auto lines = function_lines(*result);
  for (const std::string& line : lines) out_line(line);
  // function_lines gives exactly two lines per element, so 6 lines are 3 functions. A result that
  // is no array gives 0.
  err_line(fmt::format("{} functions", lines.size() / 2));
  return {};
}

}  // namespace quarn_cli
