#include "quarn-cli/cli.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quarn_cli {

const std::string_view kUsage =
    "usage:\n"
    "  quarn-cli info <file> [--json]                      sheets, used ranges, tables, charts, names\n"
    "  quarn-cli convert <in> <out> [--sheet NAME]         xlsx/csv/tsv/json/html/pdf by extension\n"
    "  quarn-cli eval <formula> [--in FILE] [--sheet S] [--cell A1] [--json]\n"
    "  quarn-cli cat <file> [--range A1:D20] [--sheet S] [--formulas] [--csv]\n"
    "  quarn-cli check <file-or-dir>... [--json] [--tolerance 1e-9] [--max-report N]\n"
    "                     cached-value calc oracle + XLSX round-trip fidelity (exit 1 on any difference)\n"
    "  quarn-cli run [--in FILE | --sample NAME] [--cmd 'id={json}']... [--script FILE.jsonl]\n"
    "                     [--out FILE] [--print RANGE] [--quiet]\n"
    "                     a script line is id={json} or {\"command\": \"id\", \"params\": {\xE2\x80\xA6}};\n"
    "                     blank lines and lines starting with # or // are skipped\n"
    "  quarn-cli commands [--json] [--search X]\n"
    "  quarn-cli functions [--json] [--search X] [--category C]\n"
    "  quarn-cli mcp [--connect PORT] [--in FILE | --sample NAME]\n"
    "  quarn-cli send <port> <method> [json]\n"
    "  quarn-cli version";

const std::string_view kVersion = "quarn-cli 0.16.0\n";

std::expected<Args, std::string> Args::parse(std::span<const std::string> args,
                                             std::span<const std::string_view> value_options,
                                             std::span<const std::string_view> flag_names) {
  Args parsed;
  auto contains = [](std::span<const std::string_view> names, std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.starts_with("--")) {
      std::string_view body = std::string_view(a).substr(2);
      std::size_t eq = body.find('=');
      std::string name(body.substr(0, eq));
      std::optional<std::string> inline_value;
      if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
      if (contains(value_options, name)) {
        if (inline_value) {
          parsed.options.emplace_back(name, *inline_value);
        } else if (i + 1 < args.size()) {
          parsed.options.emplace_back(name, args[++i]);
        } else {
          return std::unexpected(fmt::format("--{} needs a value", name));
        }
      } else if (contains(flag_names, name) && !inline_value) {
        parsed.flags.push_back(name);
      } else {
        return std::unexpected(fmt::format("unknown option --{}", name));
      }
    } else {
      parsed.positional.push_back(a);
    }
  }
  return parsed;
}

bool Args::has(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::optional<std::string> Args::opt(std::string_view name) const {
  for (auto it = options.rbegin(); it != options.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

void out(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      stdout_failed(std::error_code(errno, std::generic_category()));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void stdout_failed(const std::error_code& error) {
  if (error == std::errc::broken_pipe) std::_Exit(0);
  std::string msg = fmt::format("quarn-cli: can't write to stdout: {}\n", error.message());
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, msg.data(), msg.size());
  std::_Exit(1);
}

namespace {

// Sub-commands whose front ends are still to be built answer with a clear error.
constexpr std::string_view kPending[] = {"info", "convert", "eval", "cat", "check", "run",
                                         "commands", "functions", "mcp", "send"};

std::expected<void, std::string> dispatch(std::span<const std::string> args) {
  if (args.empty()) return std::unexpected(std::string(kUsage));
  const std::string& word = args[0];
  if (word == "version" || word == "--version" || word == "-V") {
    out(kVersion);
    return {};
  }
  if (word == "help" || word == "--help" || word == "-h") {
    out(kUsage);
    out("\n");
    return {};
  }
  if (std::find(std::begin(kPending), std::end(kPending), word) != std::end(kPending))
    return std::unexpected(fmt::format("`{}` is not available yet", word));
  return std::unexpected(fmt::format("unknown subcommand `{}`\n{}", word, kUsage));
}

}  // namespace

uint8_t main(std::span<const std::string> args) {
  auto outcome = dispatch(args);
  if (outcome) return 0;
  std::string msg = fmt::format("quarn-cli: {}\n", outcome.error());
  std::fwrite(msg.data(), 1, msg.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace quarn_cli
