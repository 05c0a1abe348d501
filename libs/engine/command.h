#pragma once
// The process-wide command table: one row (CommandSpec) per command, built
// once from each command module's specs() in a fixed order, found by exact
// id. Rows carry static texts, an availability test and a handler; the
// table is never changed after it is built.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/session_fwd.h"

namespace quarn_engine::param_schema {
struct Object;
}

namespace quarn_engine::cmd {

using Json = nlohmann::json;
using session::Session;
// Every handler refuses its parameters with it.
using error::bad;

// Nothing when the command can run now, else the reason (a short phrase).
using Availability = std::optional<std::string> (*)(const Session&);
using Handler = Result<Json> (*)(Session&, const Json&);

struct CommandInfo;

// The refusal of a table row whose command body is not part of this build
// yet: NotAvailable naming the command, with one reason for all of them.
inline constexpr std::string_view kLaterReason = "this command arrives in a later version of quarn-cli";
EngineError not_built(std::string_view id);

// A command id as a template argument, so that each row not built yet gets
// a handler of its own that names it: `cmd::later<"formulas.autoSum">`.
template <std::size_t N>
struct FixedId {
  char text[N];
  constexpr FixedId(const char (&s)[N]) {  // NOLINT: implicit by design
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <FixedId Id>
Result<Json> answer_later(Session&, const Json&) {
  return std::unexpected(not_built(Id.view()));
}

// `later<"id">` in a row's handler slot: the row refuses its command by name
// and is marked as not built in the listings. It is a handler wherever one is
// taken.
template <FixedId Id>
struct Later {
  constexpr operator Handler() const { return &answer_later<Id>; }  // NOLINT: implicit by design
};
template <FixedId Id>
inline constexpr Later<Id> later{};

// What a programmatic call passes in place of a command's file dialog, as
// its refusal names it, unless the row says otherwise.
inline constexpr std::string_view kPathParam = "`path`";

struct CommandSpec {
  std::string_view id;
  std::string_view label;
  std::vector<std::string_view> menu;
  std::optional<std::string_view> shortcut;
  std::optional<std::string_view> shortcut_mac;
  std::string_view params;
  Availability available = nullptr;
  Handler handler = nullptr;
  // The parameters that stand for the file dialog this command asks for
  // when a programmatic call left them out.
  std::string_view file_params = kPathParam;
  bool recorded = false;
  bool undoable = false;
  // The handler refuses the command as not built yet (`later`).
  bool arrives_later = false;
  // The keys and words `params` lists, which every call is checked against
  // before the handler runs; none for a row whose text describes no object
  // or that takes what its text cannot list. Read from the text at the
  // first call (a run looks up a few of the table's hundreds of rows).
  const param_schema::Object* schema() const;

  // A query: neither recorded nor undoable.
  bool is_query() const { return !recorded && !undoable; }
  // The public description with the availability of this moment.
  CommandInfo info(const Session& session) const;

  // The text the schema is read from and how the row's makers adjusted it
  // (defined in command.cpp); none without a schema.
  struct SchemaSource;
  std::shared_ptr<const SchemaSource> schema_source;
};

// How the session keeps a command's runs.
enum class Kind {
  Query,       // neither recorded nor an undo step
  Recorded,    // recorded, not an undo step
  Undoable,    // recorded and an undo step
  Unrecorded,  // an undo step that is not recorded
};

// A table row as the command modules write them; `kind` sets `recorded` and
// `undoable`, and the row has no Mac shortcut of its own.
CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu,
                std::optional<std::string_view> shortcut, Availability available, Kind kind, std::string_view params,
                Handler handler);
// A row whose command is not built yet.
template <FixedId Id>
CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu,
                std::optional<std::string_view> shortcut, Availability available, Kind kind, std::string_view params,
                Later<Id> handler) {
  CommandSpec r = row(id, label, std::move(menu), shortcut, available, kind, params, Handler(handler));
  r.arrives_later = true;
  return r;
}
// The row with the parameters that stand for its file dialog.
CommandSpec asking_for(std::string_view file_params, CommandSpec row);
// The row with a macOS chord of its own.
CommandSpec with_mac(CommandSpec row, std::string_view shortcut_mac);
// The row whose listed words for these keys are examples: its command gives
// other words a meaning of its own.
CommandSpec open_words(CommandSpec row, std::vector<std::string_view> keys);
// The row whose listed words for these keys match only in their own case.
CommandSpec exact_case(CommandSpec row, std::vector<std::string_view> keys);
// The row that also takes keys its text leaves out ("keys.row" for a key of
// the objects under `keys`), or whose handler checks these keys itself with
// messages of its own.
CommandSpec also_takes(CommandSpec row, std::vector<std::string_view> keys);
CommandSpec checks_itself(CommandSpec row, std::vector<std::string_view> keys);
// The row whose handler reads these keys leniently: a value of another type
// than its text names (a number or "true" for a `bool` key) has a meaning
// there, so the check leaves their scalars to it.
CommandSpec reads_leniently(CommandSpec row, std::vector<std::string_view> keys);
// The row whose handler reads these number keys as JSON integers only, so
// the check refuses a fraction (2.5) or a text rather than the handler
// reading it as absent.
CommandSpec whole_numbers(CommandSpec row, std::vector<std::string_view> keys);
// The row whose parameters are not checked against its text, for a text
// that cannot list them (keys chosen by the caller).
CommandSpec unchecked(CommandSpec row);
// InvalidParams naming the key or word of `params` that the row's text
// does not list; nothing when the parameters fit.
std::optional<EngineError> check_params(const CommandSpec& spec, const Json& params);

struct CommandInfo {
  std::string id;
  std::string label;
  std::vector<std::string> menu;
  std::optional<std::string> shortcut;
  std::optional<std::string> shortcut_mac;
  std::string params;
  bool enabled = true;
  std::optional<std::string> disabled_reason;
  // The command is listed but not built yet: it answers that it arrives in
  // a later version.
  bool arrives_later = false;

  // `disabled_reason` is written only when the command is not available.
  Json to_json() const;
};

// The rows a search finds: those holding every word of it (split at blanks,
// ASCII case ignored), in any order, in the id, label, ribbon path or
// parameter text; those whose id and label hold every word come first, each
// part in table order. A search without words finds every row.
std::vector<CommandInfo> search_commands(std::vector<CommandInfo> rows, std::string_view search);

// The table, built on the first call.
std::span<const CommandSpec> command_specs();
// The row with exactly this id (byte for byte), or none.
const CommandSpec* find_command(std::string_view id);

// ---- availability tests ----
std::optional<std::string> always(const Session&);
// "no workbook open" without an active document.
std::optional<std::string> has_doc(const Session&);
// "the clipboard is empty" when nothing was copied.
std::optional<std::string> has_clipboard(const Session&);
// "nothing to undo", or the open-group refusal.
std::optional<std::string> can_undo(const Session&);
std::optional<std::string> can_redo(const Session&);

// The label an undo entry gets: every trailing "…" removed.
std::string_view undo_label(std::string_view label);

}  // namespace quarn_engine::cmd

namespace quarn_engine {
using cmd::CommandInfo;
using cmd::CommandSpec;
using cmd::Json;
}  // namespace quarn_engine
