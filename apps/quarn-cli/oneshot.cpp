#include "quarn-cli/oneshot.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "quarn-cli/print.h"
#include "quarn-cli/run.h"

namespace quarn_cli {

namespace {

const std::string_view kJsonFlag[] = {"json"};
const std::string_view kEvalValues[] = {"in", "sheet", "cell"};
const std::string_view kCatValues[] = {"range", "sheet"};
const std::string_view kCatFlags[] = {"formulas", "csv"};

// Exactly one positional argument per placeholder.
std::expected<void, std::string> check_positional(const Args& a, std::span<const std::string_view> placeholders) {
  if (a.positional.size() < placeholders.size())
    return std::unexpected(missing_argument(placeholders[a.positional.size()]));
  if (a.positional.size() > placeholders.size())
    return std::unexpected(unexpected_argument(a.positional[placeholders.size()]));
  return {};
}

// A string member, or the fallback.
std::string text_or(const Json& obj, std::string_view key, std::string_view fallback) {
  if (obj.is_object()) {
    const auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

const Json* list_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return nullptr;
  return &*it;
}

}  // namespace

std::vector<std::string> info_lines(const Json& summary, std::string_view path) {
  std::vector<std::string> lines;
  lines.push_back(text_or(summary, "title", path));
  std::optional<std::uint64_t> active;
  if (summary.is_object()) {
    const auto it = summary.find("activeSheet");
    if (it != summary.end() && it->is_number_unsigned()) active = it->get<std::uint64_t>();
  }
  if (const Json* sheets = list_member(summary, "sheets")) {
    std::uint64_t index = 0;
    for (const Json& sheet : *sheets) {
      const std::string visibility = text_or(sheet, "visibility", "Visible");
      const std::string suffix = visibility == "Visible" ? std::string() : fmt::format(" ({})", visibility);
      std::uint64_t cells = 0;
      if (sheet.is_object()) {
        const auto it = sheet.find("cells");
        if (it != sheet.end() && it->is_number_unsigned()) cells = it->get<std::uint64_t>();
      }
      lines.push_back(fmt::format("{} {}{}: used {}, {} cells", active == index ? "*" : " ",
                                  text_or(sheet, "name", "?"), suffix, text_or(sheet, "usedRange", "(empty)"),
                                  cells));
      if (const Json* tables = list_member(sheet, "tables"))
        for (const Json& t : *tables)
          lines.push_back(fmt::format("    table {} {} ({})", text_or(t, "name", "?"), text_or(t, "range", "?"),
                                      text_or(t, "style", "")));
      if (const Json* charts = list_member(sheet, "charts"))
        for (const Json& c : *charts) {
          std::string title;
          if (c.is_object() && c.contains("title") && c["title"].is_string())
            title = fmt::format(" \"{}\"", c["title"].get<std::string>());
          std::string series = "null";
          if (c.is_object() && c.contains("series")) series = quarn_core::json::compact(c["series"]);
          lines.push_back(
              fmt::format("    chart {}{} at {}, {} series", text_or(c, "kind", "?"), title, text_or(c, "at", "?"), series));
        }
      if (sheet.is_object() && sheet.contains("autofilter") && sheet["autofilter"].is_string())
        lines.push_back(fmt::format("    filter {}", sheet["autofilter"].get<std::string>()));
      ++index;
    }
  }
  if (const Json* names = list_member(summary, "names"); names != nullptr && !names->empty()) {
    lines.emplace_back("names:");
    for (const Json& n : *names)
      lines.push_back(fmt::format("  {} {}", text_or(n, "name", "?"), text_or(n, "refersTo", "")));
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
    out_line(pretty(*summary));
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
