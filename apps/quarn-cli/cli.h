#pragma once
// The quarn-cli front end: sub-command dispatch and what the sub-commands share.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarn_cli {

extern const std::string_view kUsage;
extern const std::string_view kVersion;

// The parsed arguments of one sub-command.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;

  static std::expected<Args, std::string> parse(std::span<const std::string> args,
                                                std::span<const std::string_view> value_options,
                                                std::span<const std::string_view> flag_names);
  bool has(std::string_view flag) const;
  std::optional<std::string> opt(std::string_view name) const;
};

// Runs one sub-command; the arguments exclude the program name.
uint8_t main(std::span<const std::string> args);

// Writes to standard output, ending the process through stdout_failed when
// the write fails.
void out(std::string_view text);
// Called on a failed write to standard output; never returns.
[[noreturn]] void stdout_failed(const std::error_code& error);

}  // namespace quarn_cli
