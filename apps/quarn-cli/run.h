#pragma once
// Running commands from the command line: one command through the session
// (exec), a session with one file opened (open), the --sheet option
// (activate_sheet), script lines (parse_command), and the `run` sub-command
// that strings them together.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/session_fwd.h"
#include "quarn-cli/cli.h"

namespace quarn_cli {

using Json = nlohmann::json;
using quarn_engine::Session;

// One command of a script line: its id and its parameters (any JSON value).
struct Command {
  std::string id;
  Json params;
};

// Members of a command result; a result that is not an object has none.
// The compact JSON text of the member, or "null" without one.
std::string member_text(const Json& result, std::string_view key);
// The member when it is a string.
std::optional<std::string_view> string_member(const Json& result, std::string_view key);
// The member when it is an array.
const Json* list_member(const Json& result, std::string_view key);
// The member when it is a JSON number stored unsigned.
std::optional<std::uint64_t> unsigned_member(const Json& result, std::string_view key);

// Nothing for a blank or comment line, else the command, else the error.
// Forms: `id`, `id={json}`, `id {json}`, `id\t{json}`, and the JSON object
// {"command": "id", "params": {...}} (`id` may stand for `command`). Not
// `whole`, the line is checked just as fully but the parameters come back
// with their containers empty.
std::expected<std::optional<Command>, std::string> parse_command(std::string_view line, bool whole = true);

// Runs a command headless; the error is the engine error's text. The import
// warnings of a successful `file.open` go to standard error as
// "Warning: {}" lines.
std::expected<Json, std::string> exec(Session& session, std::string_view id, Json params);

// An import warning as a sub-command shows it.
using WarningText = std::function<std::string(const std::string&)>;
// A fresh session whose active document is the file; its import warnings
// are shown through `shown` when one is given.
// How a sub-command without a password option says to open a
// password-protected file: with `run`, or through the MCP server's tool.
enum class PasswordAdvice { Run, Mcp };
std::expected<std::unique_ptr<Session>, std::string> open(std::string_view path, const WarningText& shown = {},
                                                           PasswordAdvice advice = PasswordAdvice::Run);
// An open's error text as a sub-command without a password option shows it:
// the refusal of a password-protected file says how to open it with one.
std::string without_password_hint(std::string text, std::string_view path,
                                  PasswordAdvice advice = PasswordAdvice::Run);
// A fresh session with a new empty workbook.
std::unique_ptr<Session> new_session();

// Makes the sheet named (or numbered, from 0) by the --sheet text active;
// nothing happens without one. A text of digits is an index unless a sheet
// has exactly that name (ASCII case ignored).
Outcome activate_sheet(Session& session, const std::optional<std::string>& sheet);
// The `sheet` parameter activate_sheet sends for the text: a JSON number or
// a JSON string.
Json sheet_value(const Session& session, const std::string& sheet);

// The `run` sub-command.
Outcome run(std::span<const std::string> args);

// For a process that ends once its command line has run: from then on the
// session of `run` is left to the process exit rather than freed piece by
// piece (freeing a large workbook costs a noticeable part of a script run,
// and nothing it holds has an effect that the exit would not have too).
void leave_sessions_to_exit();

// The whole content of a script file as UTF-8 text; the error is the
// system's reason, without the path.
std::expected<std::string, std::string> read_text_file(const std::string& path);

// The lines of a script text: split at line feeds, a carriage return before
// the line feed dropped, no empty line after a final line feed.
std::vector<std::string_view> script_lines(std::string_view text);

}  // namespace quarn_cli
