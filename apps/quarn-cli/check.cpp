#include "quarn-cli/check.h"

#include <utility>

#include <fmt/format.h>

#include "quarn-cli/cli.h"

namespace quarn_cli::check {

namespace {

const std::string_view kValues[] = {"tolerance", "max-report"};
const std::string_view kFlags[] = {"json"};

constexpr std::uint8_t kUsageError = 2;
constexpr std::uint8_t kFailure = 1;

// The checks themselves: the calculation oracle and the round-trip
// comparison plug in here.
std::expected<std::uint8_t, std::string> run_checks(const Options&) {
  return std::unexpected(std::string("the check tool is not available in this build yet"));
}

}  // namespace

std::expected<Options, std::string> parse(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kValues, kFlags);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (parsed->positional.empty()) return std::unexpected(std::string("missing <file-or-dir>"));
  Options options;
  options.inputs = std::move(parsed->positional);
  options.tolerance = parsed->opt("tolerance");
  options.max_report = parsed->opt("max-report");
  options.json = parsed->has("json");
  return options;
}

std::uint8_t main(std::span<const std::string> args) {
  auto options = parse(args);
  if (!options) {
    err_line(fmt::format("quarn-cli: {}\n{}", options.error(), kUsage));
    return kUsageError;
  }
  auto code = run_checks(*options);
  if (!code) {
    err_line(fmt::format("quarn-cli: {}", code.error()));
    return kFailure;
  }
  return *code;
}

}  // namespace quarn_cli::check
