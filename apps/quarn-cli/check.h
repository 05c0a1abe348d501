#pragma once
// The `check` sub-command: compares the engine's recalculation with the
// cached values stored in workbook files and tests an XLSX round trip. It
// parses its own options and chooses its own exit code: 0 when every file
// is clean, 1 on any failure or difference, 2 on bad usage.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn_cli::check {

// The options of one check run.
struct Options {
  std::vector<std::string> inputs;  // files or folders, in order
  std::optional<std::string> tolerance;
  std::optional<std::string> max_report;
  bool json = false;
};

// The arguments after the word `check`; the error is a usage error.
std::expected<Options, std::string> parse(std::span<const std::string> args);
// The exit code of the run.
std::uint8_t main(std::span<const std::string> args);

}  // namespace quarn_cli::check
