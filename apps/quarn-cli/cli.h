#pragma once
// The quarn-cli front end: sub-command dispatch and what the sub-commands
// share — the argument parser, the usage and version texts and the console
// output helpers.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quarn_cli {

extern const std::string_view kUsage;
extern const std::string_view kVersion;

// What a sub-command handler returns: success or the error text that the
// entry prints as "quarn-cli: {}".
using Outcome = std::expected<void, std::string>;

// The parsed arguments of one sub-command.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;

  static std::expected<Args, std::string> parse(std::span<const std::string> args,
                                                std::span<const std::string_view> value_options,
                                                std::span<const std::string_view> flag_names);
  bool has(std::string_view flag) const;
  // The value of the last occurrence.
  std::optional<std::string> opt(std::string_view name) const;
};

// The two shared positional-count errors: "missing {}\n{usage}" with the
// usage placeholder ("<file>"), and "unexpected argument `{}`".
std::string missing_argument(std::string_view placeholder);
std::string unexpected_argument(std::string_view argument);
// Exactly one positional argument per placeholder: the first missing one or
// the first extra one is the error.
Outcome check_positional(const Args& a, std::span<const std::string_view> placeholders);

// Runs one sub-command; the arguments exclude the program name.
uint8_t main(std::span<const std::string> args);

// Standard output is buffered and flushed when the buffer fills, before
// anything goes to standard error and when the process ends; a failed write
// ends the process through stdout_failed.
void out(std::string_view text);
// The text and a line feed.
void out_line(std::string_view line);
void flush_out();
// One line (the text and a line feed) on standard error, after standard
// output has been flushed so the two streams keep their order on a console.
void err_line(std::string_view line);
// Called on a failed write to standard output; never returns.
[[noreturn]] void stdout_failed(const std::error_code& error);

}  // namespace quarn_cli
