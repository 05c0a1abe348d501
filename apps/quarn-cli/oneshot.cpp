#include "quarn-cli/oneshot.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "quarn-cli/print.h"
#include "quarn-cli/run.h"

namespace quarn_cli {

namespace {

constexpr std::string_view kJsonFlag[] = {"json"};
constexpr std::string_view kEvalValues[] = {"in", "sheet", "cell"};
constexpr std::string_view kCatValues[] = {"range", "sheet"};
constexpr std::string_view kCatFlags[] = {"formulas", "csv"};

}  // namespace

std::vector<std::string> info_lines(const Json& summary, std::string_view path) {
  std::vector<std::string> lines;
  lines.emplace_back(string_member(summary, "title").value_or(path));
  const std::optional<std::uint64_t> active = unsigned_member(summary, "activeSheet");
  if (const Json* sheets = list_member(summary, "sheets")) {
    std::uint64_t index = 0;
    for (const Json& sheet : *sheets) {
      const std::string_view visibility = string_member(sheet, "visibility").value_or("Visible");
      const std::string suffix = visibility == "Visible" ? std::string() : fmt::format(" ({})", visibility);
      lines.push_back(fmt::format("{} {}{}: used {}, {} cells", active == index ? "*" : " ",
                                  string_member(sheet, "name").value_or("?"), suffix,
                                  string_member(sheet, "usedRange").value_or("(empty)"),
                                  unsigned_member(sheet, "cells").value_or(0)));
      if (const Json* tables = list_member(sheet, "tables"))
        for (const Json& t : *tables)
          lines.push_back(fmt::format("    table {} {} ({})", string_member(t, "name").value_or("?"),
                                      string_member(t, "range").value_or("?"), string_member(t, "style").value_or("")));
      if (const Json* charts = list_member(sheet, "charts"))
        for (const Json& c : *charts) {
          std::string title;
          if (const auto t = string_member(c, "title")) title = fmt::format(" \"{}\"", *t);
          lines.push_back(fmt::format("    chart {}{} at {}, {} series", string_member(c, "kind").value_or("?"), title,
                                      string_member(c, "at").value_or("?"), member_text(c, "series")));
        }
      if (const auto filter = string_member(sheet, "autofilter")) lines.push_back(fmt::format("    filter {}", *filter));
      ++index;
    }
  }
  if (const Json* names = list_member(summary, "names"); names != nullptr && !names->empty()) {
    lines.emplace_back("names:");
    for (const Json& n : *names)
      lines.push_back(fmt::format("  {} {}", string_member(n, "name").value_or("?"),
                                  string_member(n, "refersTo").value_or("")));
  }
  return lines;
}

Outcome info(std::span<const std::string> args) {
  auto parsed = Args::parse(args, {}, kJsonFlag);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string_view slots[] = {"<file>"};
  if (auto ok = check_positional(*parsed, slots); !ok) return ok;
  const std::string& path = parsed->positional[0];
  auto session = open(path);
  if (!session) return std::unexpected(std::move(session.error()));
  auto summary = exec(**session, "document.inspect", Json::object());
  if (!summary) return std::unexpected(std::move(summary.error()));
  if (parsed->has("json")) {
    out_line(quarn_core::json::pretty(*summary));
    return {};
  }
  for (const std::string& line : info_lines(*summary, path)) out_line(line);
  return {};
}

Outcome eval(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kEvalValues, kJsonFlag);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string_view slots[] = {"<formula>"};
  if (auto ok = check_positional(*parsed, slots); !ok) return ok;
  std::unique_ptr<Session> session;
  if (const auto in = parsed->opt("in")) {
    auto opened = open(*in);
    if (!opened) return std::unexpected(std::move(opened.error()));
    session = std::move(*opened);
  } else {
    session = new_session();
  }
  if (auto ok = activate_sheet(*session, parsed->opt("sheet")); !ok) return ok;
  std::string formula = parsed->positional[0];
  if (!formula.starts_with('=')) formula.insert(formula.begin(), '=');
  Json params = {{"formula", std::move(formula)}};
  if (const auto cell = parsed->opt("cell")) params["cell"] = *cell;
  auto value = exec(*session, "formulas.evaluate", std::move(params));
  if (!value) return std::unexpected(std::move(value.error()));
  out_line(parsed->has("json") ? quarn_core::json::compact(*value) : value_text(*value));
  return {};
}

Outcome cat(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kCatValues, kCatFlags);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string_view slots[] = {"<file>"};
  if (auto ok = check_positional(*parsed, slots); !ok) return ok;
  auto session = open(parsed->positional[0]);
  if (!session) return std::unexpected(std::move(session.error()));
  return print_range(**session, parsed->opt("range"), parsed->opt("sheet"), parsed->has("formulas"),
                     parsed->has("csv"));
}

}  // namespace quarn_cli
