/*
 * Leads the command-line arguments to a sub-command and turns its outcome into an exit code.
 * `main` refuses arguments that aren't UTF-8, answers help requests, runs `check` with its own
 * exit code and hands the rest to `dispatch`, whose handlers return success or an error text.
 * Standard output collects in one process-wide buffer, so `main` flushes it before returning and
 * `err_line` flushes it before writing an error. The argument parser and the positional check are
 * helpers for the sub-commands.
 */
#include "quarn-cli/cli.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/unicode.h"
#include "quarn-cli/check.h"
#include "quarn-cli/listings.h"
#include "quarn-cli/oneshot.h"
#include "quarn-cli/remote.h"
#include "quarn-cli/run.h"

namespace quarn_cli {

// `sub_usage` reads this layout: an entry starts with two spaces and the program name, and its
// further lines are indented by at least three. The text has no final line feed, so whoever prints
// it adds one. The extern declaration in the header gives the constant external linkage, which
// constexpr alone would not.
constexpr std::string_view kUsage =
    "usage:\n"
    "  quarn-cli info <file> [--json]                      sheets, used ranges, tables, charts, names\n"
    "  quarn-cli convert <in> <out> [--sheet NAME]         xlsx/csv/tsv/json/html/pdf by extension\n"
    "  quarn-cli eval <formula> [--in FILE] [--sheet S] [--cell A1] [--json]\n"
    "  quarn-cli cat <file> [--range A1:D20] [--sheet S] [--formulas] [--csv]\n"
    "  quarn-cli check <file-or-dir>... [--json] [--tolerance 1e-9] [--max-report N]\n"
    "                     cached-value calc oracle + XLSX round-trip fidelity (exit 1 on any difference)\n"
    "  quarn-cli run [--in FILE | --sample NAME] [--cmd 'id={json}']... [--script FILE.jsonl]\n"
    "                     [--out FILE] [--print RANGE] [--sheet S] [--csv] [--formulas] [--quiet]\n"
    "                     a script line is id={json} or {\"command\": \"id\", \"params\": {\xE2\x80\xA6}};\n"
    "                     blank lines and lines starting with # or // are skipped\n"
    "  quarn-cli commands [--json] [--search X]\n"
    "  quarn-cli functions [--json] [--search X] [--category C]\n"
    "  quarn-cli mcp [--connect PORT] [--in FILE | --sample NAME]\n"
    "  quarn-cli send <port> <method> [json]\n"
    "  quarn-cli version";

constexpr std::string_view kVersion = "quarn-cli 0.16.0\n";

// Sorts the arguments into options with a value, flags and positionals, and stops at the first
// error.
std::expected<Args, std::string> Args::parse(std::span<const std::string> args,
                                             std::span<const std::string_view> value_options,
                                             std::span<const std::string_view> flag_names) {
  Args parsed;
  auto contains = [](std::span<const std::string_view> names, std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A bare `--` and anything with a single dash, such as `-5`, count as positional.
    if (a.size() > 2 && a.starts_with("--")) {
      std::string_view body = std::string_view(a).substr(2);
      std::size_t eq = body.find('=');
      std::string name(body.substr(0, eq));
      std::optional<std::string> inline_value;
      // Only the first `=` separates: `--sheet=A=B` gives the value "A=B", and `--sheet=` gives an
      // empty value that still counts as present.
      if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
      if (contains(value_options, name)) {
        if (inline_value) {
          parsed.options.emplace_back(name, *inline_value);
        } else if (i + 1 < args.size()) {
          // Takes the next argument whatever it looks like and steps over it, so `--sheet --json`
          // sets the sheet to "--json".
          parsed.options.emplace_back(name, args[++i]);
        } else {
          return std::unexpected(fmt::format("--{} needs a value", name));
        }
      } else if (contains(flag_names, name) && !inline_value) {
        parsed.flags.push_back(name);
      } else {
        // Also reached by a known flag written with a value, such as `--json=1`.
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

// Searches from the back, so `--sheet A --sheet B` gives B. `options` itself keeps each occurrence
// in order for options that may be repeated.
std::optional<std::string> Args::opt(std::string_view name) const {
  for (auto it = options.rbegin(); it != options.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

namespace {

// Standard output goes through one buffer: a listing or a large CSV is a few
// big writes instead of one per line.
constexpr std::size_t kOutBuffer = 64 * 1024;

std::string& out_buffer() {
  static std::string buffer;  // the one output stream of the process
  return buffer;
}

// A write may accept part of the text, so the loop drops what was taken and goes on with the rest;
// a call interrupted by a signal is simply repeated.
void write_all(int fd, std::string_view text, bool is_stdout) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // `stdout_failed` ends the process, so the return below is reached for standard error alone.
      if (is_stdout) stdout_failed(std::error_code(errno, std::generic_category()));
      return;  // nothing sensible is left to do when standard error fails
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void flush_out() {
  std::string& buffer = out_buffer();
  if (buffer.empty()) return;
  std::string pending;
  // The buffer is emptied before the write, so text already handed over can't be written a second
  // time.
  pending.swap(buffer);
  write_all(STDOUT_FILENO, pending, true);
}

void out(std::string_view text) {
  std::string& buffer = out_buffer();
  // Flushing first keeps the order: with 60000 bytes waiting, a text of 6000 would exceed 65536,
  // so the old bytes go out and the new text starts the next buffer. A text as large as the buffer
  // then skips it and is written directly.
  if (buffer.size() + text.size() > kOutBuffer) {
    flush_out();
    if (text.size() >= kOutBuffer) {
      write_all(STDOUT_FILENO, text, true);
      return;
    }
  }
  buffer.append(text);
}

void out_line(std::string_view line) {
  out(line);
  out("\n");
}

void err_line(std::string_view line) {
  flush_out();
  // Messages quote workbooks, paths and what other programs answered: their
  // controls are shown, never obeyed by the terminal.
  std::string text = quarn_core::unicode::escape_controls(line, "\n\t");
  text.push_back('\n');
  write_all(STDERR_FILENO, text, false);
}

void stdout_failed(const std::error_code& error) {
  out_buffer().clear();
  // The reader has closed the pipe, as `head` does once it has enough, and that counts as success.
  // `_Exit` runs no destructors or exit handlers, so nothing tries standard output again.
  if (error == std::errc::broken_pipe) std::_Exit(0);
  std::string msg = fmt::format("quarn-cli: can't write to stdout: {}\n", error.message());
  write_all(STDERR_FILENO, msg, false);
  std::_Exit(1);
}

std::string missing_argument(std::string_view placeholder) {
  return fmt::format("missing {}\n{}", placeholder, kUsage);
}

std::string unexpected_argument(std::string_view argument) {
  return fmt::format("unexpected argument `{}`", argument);
}

Outcome check_positional(const Args& a, std::span<const std::string_view> placeholders) {
  if (a.positional.size() < placeholders.size())
    return std::unexpected(missing_argument(placeholders[a.positional.size()]));
  if (a.positional.size() > placeholders.size())
    return std::unexpected(unexpected_argument(a.positional[placeholders.size()]));
  return {};
}

namespace {

using Handler = Outcome (*)(std::span<const std::string>);

struct SubCommand {
  std::string_view word;
  Handler handler;
};

// The sub-commands whose handler returns success or an error text; `check`
// chooses its own exit code and is dispatched apart.
constexpr SubCommand kSubCommands[] = {
    {"info", info},
    {"convert", convert},
    {"eval", eval},
    {"cat", cat},
    {"run", run},
    {"commands", commands},
    {"functions", functions},
    {"mcp", mcp},
    {"send", send},
};

// Returns an index from zero; `main` adds one for its message.
std::optional<std::size_t> invalid_argument(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!quarn_core::unicode::valid_utf8(args[i])) return i;
  return std::nullopt;
}

// Matches in any position, even where the text would be the value of an option.
bool asks_help(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// The usage lines of one sub-command: its line of the usage text and the
// indented lines that go on from it.
std::string sub_usage(std::string_view word) {
  const std::string head = fmt::format("  quarn-cli {}", word);
  std::string text = "usage:\n";
  bool inside = false;
  std::string_view rest = kUsage;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // The last usage line has no line feed; emptying `rest` then ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Each entry line decides afresh whether its block is wanted. The word must be followed by a
    // space or the end of the line, so a mere prefix of a sub-command doesn't match.
    if (line.starts_with("  quarn-cli "))
      inside = line.starts_with(head) && (line.size() == head.size() || line[head.size()] == ' ');
    else if (!line.starts_with("   "))
      inside = false;
    if (inside) {
      text += line;
      text += '\n';
    }
  }
  return text;
}

Outcome dispatch(std::span<const std::string> args) {
  // Without arguments the usage is an error and leads to exit code 1, whereas `help` prints the
  // same text to standard output and succeeds.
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
  for (const SubCommand& sub : kSubCommands)
    if (word == sub.word) return sub.handler(args.subspan(1));
  return std::unexpected(fmt::format("unknown subcommand `{}`\n{}", word, kUsage));
}

}  // namespace

uint8_t main(std::span<const std::string> args) {
  // Arguments are text everywhere below (paths, formulas, JSON); bytes that
  // are not UTF-8 are refused here rather than carried into file names.
  if (auto bad = invalid_argument(args)) {
    err_line(fmt::format("quarn-cli: argument {} is not valid UTF-8 text", *bad + 1));
    return 1;
  }
  // `--help` or `-h` after a sub-command shows its usage (`functions` adds
  // its categories to it itself).
  if (args.size() > 1 && args[0] != "functions" && asks_help(args.subspan(1)) &&
      (args[0] == "check" || std::any_of(std::begin(kSubCommands), std::end(kSubCommands),
                                          [&](const SubCommand& sub) { return sub.word == args[0]; }))) {
    out(sub_usage(args[0]));
    flush_out();
    return 0;
  }
  // Has to come before `dispatch`, whose table has no `check` and would call it unknown.
  if (!args.empty() && args[0] == "check") {
    const uint8_t code = check::main(args.subspan(1));
    flush_out();
    return code;
  }
  auto outcome = dispatch(args);
  // Flushed before the outcome is looked at, so a failed write to standard output ends the process
  // before success can be returned.
  flush_out();
  if (outcome) return 0;
  err_line(fmt::format("quarn-cli: {}", outcome.error()));
  return 1;
}

}  // namespace quarn_cli
