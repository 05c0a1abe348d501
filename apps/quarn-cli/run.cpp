/*
 * Turns command-line options and script lines into engine commands and executes them one after
 * another against a single session. `run` builds that session from a sample, a file or a new
 * workbook, then feeds each `--cmd` and script line through parse_command and exec, printing
 * results as JSON lines. Saving and range printing come only after the steps have succeeded. Both
 * exec and open go through exec_showing, which calls the engine and sends its warnings to standard
 * error. Failures travel upward as text in std::expected, and the first one ends the run.
 */
#include "quarn-cli/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/io/read.h"
#include "engine/session.h"
#include "model/workbook.h"
#include "quarn-cli/print.h"

namespace quarn_cli {

namespace unicode = quarn_core::unicode;

namespace {

// A script is read whole; beyond this it is refused like any other file the
// engine reads.
constexpr std::uint64_t kMaxScriptBytes = 2'147'483'648ULL;

std::string os_error(int code) { return std::error_code(code, std::system_category()).message(); }

// A line is checked by its outline first (its parameters' insides are
// checked but not built) and parsed whole when it runs.
std::expected<Json, std::string> parse_json(std::string_view text, bool whole) {
  auto parsed = whole ? quarn_core::json::parse(text) : quarn_core::json::parse_outline(text, 1);
  if (!parsed) return std::unexpected(parsed.error().text());
  return std::move(*parsed);
}

std::expected<Command, std::string> parse_json_line(std::string_view line, bool whole) {
  auto parsed = parse_json(line, whole);
  if (!parsed) return std::unexpected(fmt::format("bad JSON: {}", parsed.error()));
  Json& obj = *parsed;
  if (!obj.is_object()) return std::unexpected(std::string("JSON command needs a `command` field"));
  // In sorted order, as the object keeps its keys.
  std::vector<std::string> unknown;
  // All unknown keys are gathered before refusing, so one message names them together: {"x": 1,
  // "cmd": 2} gives "unknown keys `cmd`, `x`".
  for (const auto& [key, value] : obj.items())
    if (key != "command" && key != "params" && key != "id") unknown.push_back(key);
  if (!unknown.empty())
    return std::unexpected(fmt::format("unknown {} `{}`: a line is {{\"command\": \"id\", \"params\": {{\u2026}}}}",
                                       unknown.size() == 1 ? "key" : "keys", fmt::join(unknown, "`, `")));
  // `command` wins when both keys are present, and `id` is then ignored. There is no falling back:
  // {"command": 5, "id": "file.new"} is refused because 5 is not a string.
  const auto command = obj.find("command");
  const Json* id = nullptr;
  if (command != obj.end()) {
    id = &*command;
  } else if (const auto alt = obj.find("id"); alt != obj.end()) {
    id = &*alt;
  }
  if (id == nullptr || !id->is_string()) return std::unexpected(std::string("JSON command needs a `command` field"));
  Command out;
  out.id = id->get<std::string>();
  const auto params = obj.find("params");
  // Only an absent `params` becomes an empty object; an explicit null, list or number is passed on
  // as it is.
  out.params = params != obj.end() ? std::move(*params) : Json::object();
  return out;
}

std::expected<Command, std::string> parse_plain_line(std::string_view line, bool whole) {
  // The first separator ends the id, so later ones belong to the parameters: `file.open={"path":
  // "a=b"}` splits before the brace only. One separator character is consumed, and blanks after it
  // are trimmed.
  const std::size_t sep = line.find_first_of("= \t");
  Command out;
  if (sep == std::string_view::npos) {
    out.id = std::string(line);
    out.params = Json::object();
    return out;
  }
  out.id = std::string(line.substr(0, sep));
  const std::string_view rest = unicode::trim(line.substr(sep + 1));
  // `file.new=` means the same as `file.new`.
  if (rest.empty()) {
    out.params = Json::object();
    return out;
  }
  auto parsed = parse_json(rest, whole);
  if (!parsed) return std::unexpected(fmt::format("{}: bad JSON params: {}", out.id, parsed.error()));
  out.params = std::move(*parsed);
  return out;
}

// A text that is an optional "+" and at least one decimal digit, within 64 bits.
std::optional<std::uint64_t> sheet_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!unicode::is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // value 1844674407370955161, digit 5 passes and gives UINT64_MAX, while for digit 6 the limit
    // drops to 1844674407370955160 and the text is no number.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A step of the run. A script line is checked when the script is read but
// parsed whole only when it runs, so that a long script never holds the
// parameters of all its commands at once.
struct Step {
  std::optional<Command> command;
  // Points into the script's text, which must stay alive and unmoved until the step has run.
  std::string_view line;  // a script line when `command` is empty
  // Where the step came from, for error messages: `--cmd`, or the script path and line number.
  std::string label;
};

// Set by leave_sessions_to_exit and read when `run` returns. While it is false, `run` frees its
// session normally.
bool sessions_left_to_exit = false;

// Keeps the session still reachable (leak checkers see it as held) until
// the process ends.
void keep_to_exit(std::unique_ptr<Session> session) {
  // The vector is allocated and deliberately not deleted: a plain static vector would be destroyed
  // at exit and free every session after all.
  static auto* const kept = new std::vector<std::unique_ptr<Session>>();
  kept->push_back(std::move(session));
}

// Options that take a value. `run` walks `cmd`, `script` and `print` in a loop, so they may be
// repeated with effect; the others are looked up once by name.
constexpr std::string_view kRunValues[] = {"in", "sample", "cmd", "script", "out", "print", "sheet"};
constexpr std::string_view kRunFlags[] = {"quiet", "csv", "formulas"};

// The member, or nothing when the result is not an object or lacks it.
const Json* member(const Json& result, std::string_view key) {
  // The pointer returned below refers into `result`, so it is valid only while that value lives
  // unchanged. The same holds for what string_member and list_member return.
  if (!result.is_object()) return nullptr;
  const auto it = result.find(key);
  return it != result.end() ? &*it : nullptr;
}

}  // namespace

std::string member_text(const Json& result, std::string_view key) {
  const Json* m = member(result, key);
  return m != nullptr ? quarn_core::json::compact(*m) : "null";
}

std::optional<std::string_view> string_member(const Json& result, std::string_view key) {
  const Json* m = member(result, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  // get_ref gives the string stored inside the JSON value; a copy made with get would be gone
  // before the view could be used.
  return std::string_view(m->get_ref<const std::string&>());
}

const Json* list_member(const Json& result, std::string_view key) {
  const Json* m = member(result, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

std::optional<std::uint64_t> unsigned_member(const Json& result, std::string_view key) {
  const Json* m = member(result, key);
  // The storage type decides, not just the sign: a 5 stored as a signed integer gives nothing, as
  // do negative numbers and fractions.
  if (m == nullptr || !m->is_number_unsigned()) return std::nullopt;
  return m->get<std::uint64_t>();
}

// The views point into `text`. Blank lines are kept so that index + 1 is the line number in the
// file. "a\r\n\nb\r" gives "a", "" and "b\r": the last carriage return stays because no line feed
// follows it.
std::vector<std::string_view> script_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_newline = end != std::string_view::npos;
    if (!has_newline) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_newline && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = has_newline ? end + 1 : text.size();
  }
  return lines;
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  // Non-blocking so that a FIFO or a device never hangs the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct Closer {
    // Closes the descriptor on every return below, errors included.
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("only regular files can be read"));
  // Checked before the size is used to reserve memory.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxScriptBytes)
    return std::unexpected(std::string("files larger than 2 GB aren't supported"));
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked again while reading, because the size from fstat is only a snapshot and the file can
    // grow meanwhile.
    if (text.size() > kMaxScriptBytes) return std::unexpected(std::string("files larger than 2 GB aren't supported"));
  }
  if (!unicode::valid_utf8(text)) return std::unexpected(std::string("the file is not valid UTF-8 text"));
  return text;
}

std::expected<std::optional<Command>, std::string> parse_command(std::string_view line, bool whole) {
  line = unicode::trim(line);
  // Comment marks count only at the start of the trimmed line; after an id they would be read as
  // parameters. The empty optional means "nothing to run", which is distinct from an error.
  if (line.empty() || line.starts_with('#') || line.starts_with("//")) return std::optional<Command>{};
  auto command = line.starts_with('{') ? parse_json_line(line, whole) : parse_plain_line(line, whole);
  QUARN_TRY(command);
  return std::optional<Command>(std::move(*command));
}

namespace {

std::expected<Json, std::string> exec_showing(Session& session, std::string_view id, Json params,
                                              const WarningText& shown) {
  auto result = session.execute_headless(id, std::move(params));
  if (!result) return std::unexpected(result.error().to_string());
  // Warnings go to the error stream, whichever command gave them.
  if (const Json* warnings = list_member(*result, "warnings"))
    for (const Json& w : *warnings)
      if (w.is_string()) {
        // Entries that are not strings are skipped. The list also stays in the returned result, so
        // callers need not print it again.
        const std::string& text = w.get_ref<const std::string&>();
        err_line(fmt::format("Warning: {}", shown ? shown(text) : text));
      }
  return std::move(*result);
}

}  // namespace

std::expected<Json, std::string> exec(Session& session, std::string_view id, Json params) {
  return exec_showing(session, id, std::move(params), {});
}

void leave_sessions_to_exit() { sessions_left_to_exit = true; }

std::unique_ptr<Session> new_session() {
  auto session = std::make_unique<Session>();
  session->new_workbook();
  return session;
}

std::expected<std::unique_ptr<Session>, std::string> open(std::string_view path, const WarningText& shown,
                                                           PasswordAdvice advice) {
  auto session = std::make_unique<Session>();
  auto opened = exec_showing(*session, "file.open", Json{{"path", std::string(path)}}, shown);
  if (!opened) return std::unexpected(without_password_hint(std::move(opened.error()), path, advice));
  return session;
}

std::string without_password_hint(std::string text, std::string_view path, PasswordAdvice advice) {
  const std::string_view enter = quarn_engine::io::kEnterPassword;
  // Matched by suffix: any other error comes back unchanged, and for this one only the ending is
  // replaced with advice that fits the sub-command.
  if (!text.ends_with(enter)) return text;
  text.resize(text.size() - enter.size());
  // A path may hold arbitrary bytes, but JSON text must be UTF-8, so it is converted first.
  const Json step{{"path", quarn_core::unicode::to_valid_utf8(path)}, {"password", "\u2026"}};
  if (advice == PasswordAdvice::Mcp)
    text += fmt::format(
        "The server takes no password: start `quarn-cli mcp` without --in and open it with its password through "
        "the execute_command tool: {}",
        quarn_core::json::compact(Json{{"command", "file.open"}, {"params", step}}));
  else
    text += fmt::format("Open it with its password: quarn-cli run --cmd 'file.open={}'", quarn_core::json::compact(step));
  return text;
}

Json sheet_value(const Session& session, const std::string& sheet) {
  const auto number = sheet_number(sheet);
  if (!number) return sheet;
  // A sheet whose name is itself digits takes precedence: "2024" is sent as a string if such a
  // sheet exists, otherwise as index 2024. Without an active workbook the number is sent.
  if (const auto* doc = session.active_doc(); doc != nullptr && doc->workbook && doc->workbook->sheet_index(sheet))
    return sheet;
  return *number;
}

Outcome activate_sheet(Session& session, const std::optional<std::string>& sheet) {
  if (!sheet) return {};
  auto done = exec(session, "sheet.activate", Json{{"sheet", sheet_value(session, *sheet)}});
  QUARN_TRY(done);
  return {};
}

Outcome run(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kRunValues, kRunFlags);
  QUARN_TRY(parsed);
  const Args& a = *parsed;
  if (auto ok = check_positional(a, {}); !ok) return ok;

  const auto in = a.opt("in");
  const auto sample = a.opt("sample");
  if (in && sample) return std::unexpected(std::string("give --in or --sample, not both"));
  std::unique_ptr<Session> session;
  // Runs before the session's own destructor, on every way out.
  struct LeftToExit {
    std::unique_ptr<Session>& session;
    ~LeftToExit() {
      // The session is still null if `run` returns before it was created, for instance when `--in`
      // cannot be opened.
      if (sessions_left_to_exit && session) keep_to_exit(std::move(session));
    }
  } left_to_exit{session};
  if (sample) {
    session = std::make_unique<Session>();
    auto made = exec(*session, "file.new", Json{{"sample", *sample}});
    QUARN_TRY(made);
  } else if (in) {
    auto opened = open(*in);
    QUARN_TRY(opened);
    session = std::move(*opened);
  } else {
    session = new_session();
  }

  const bool quiet = a.has("quiet");
  std::uint64_t step_number = 0;
  // Each option's steps run before the next option is parsed, so a malformed later `--cmd` is
  // reported after earlier ones have taken effect.
  for (const auto& [name, value] : a.options) {
    std::vector<Step> steps;
    std::string script_text;
    if (name == "cmd") {
      auto command = parse_command(value);
      QUARN_TRY(command);
      if (*command) steps.push_back(Step{std::move(**command), {}, "--cmd"});
    } else if (name == "script") {
      auto text = read_text_file(value);
      if (!text) return std::unexpected(fmt::format("{}: {}", value, text.error()));
      script_text = std::move(*text);
      // Split only after the text has reached its final place, since the steps keep views into it.
      const auto lines = script_lines(script_text);
      // The whole script is checked before its first command runs, so a syntax error on the last
      // line stops it with none of its commands executed.
      for (std::size_t i = 0; i < lines.size(); ++i) {
        auto command = parse_command(lines[i], false);
        if (!command) return std::unexpected(fmt::format("{}:{}: {}", value, i + 1, command.error()));
        if (*command) steps.push_back(Step{std::nullopt, lines[i], fmt::format("{}:{}", value, i + 1)});
      }
    } else {
      continue;
    }
    for (Step& step : steps) {
      ++step_number;
      // The line parsed when the script was read, so it parses again.
      if (!step.command) step.command = std::move(**parse_command(step.line));
      // Only the parameters are moved away; the id is still needed for the error text and the
      // printed result.
      auto result = exec(*session, step.command->id, std::move(step.command->params));
      if (!result)
        return std::unexpected(
            fmt::format("step {} ({}, {}): {}", step_number, step.label, step.command->id, result.error()));
      if (!quiet && !result->is_null()) {
        out_line(quarn_core::json::compact(Json{{"command", step.command->id}, {"result", std::move(*result)}}));
        // Written at once: when the reader has gone away the run ends here,
        // before later steps or --out change anything on disk.
        flush_out();
      }
    }
  }

  // Reached only when every step succeeded, so a failed step leaves `--out` unwritten.
  if (const auto out_path = a.opt("out")) {
    auto saved = exec(*session, "file.save", Json{{"path", *out_path}});
    QUARN_TRY(saved);
    // exec has shown the save's warnings already.
    err_line(fmt::format("wrote {} ({} bytes)", *out_path, member_text(*saved, "bytes")));
  }

  const auto sheet = a.opt("sheet");
  // A second pass over the options, so each `--print` shows the state after all steps, wherever it
  // stood among them. `--sheet` is used only here and does not affect the steps.
  for (const auto& [name, value] : a.options) {
    if (name != "print") continue;
    std::optional<std::string> range;
    // An empty value or `used` leaves the range unset, which selects the used range.
    if (!value.empty() && value != "used") range = value;
    if (auto printed = print_range(*session, range, sheet, a.has("formulas"), a.has("csv")); !printed)
      return printed;
  }
  return {};
}

}  // namespace quarn_cli
