/*
 * Serves the process-wide command table and the helpers around its rows. Command groups make rows
 * with row() and may wrap them in the adjusting functions; the table gathers the groups in a fixed
 * order, lazily and under a mutex. A row's parameter text is parsed into a schema when first
 * needed, and check_params measures a call against it. info() describes a row for the present
 * session, search_commands ranks such descriptions and to_json writes one out. The availability
 * tests return nothing when a command may run, else the reason.
 */
#include "engine/command.h"

#include <algorithm>
#include <iterator>
#include <exception>
#include <mutex>

#include "core/unicode.h"
#include "engine/cmd/analysis.h"
#include "engine/cmd/data.h"
#include "engine/cmd/draw.h"
#include "engine/cmd/edit.h"
#include "engine/cmd/equation.h"
#include "engine/cmd/file.h"
#include "engine/cmd/forecast/forecast.h"
#include "engine/cmd/format.h"
#include "engine/cmd/formulas.h"
#include "engine/cmd/insert.h"
#include "engine/cmd/inspect.h"
#include "engine/cmd/macros.h"
#include "engine/cmd/pivot.h"
#include "engine/cmd/print.h"
#include "engine/cmd/python.h"
#include "engine/cmd/review.h"
#include "engine/cmd/sheet.h"
#include "engine/cmd/slicer.h"
#include "engine/cmd/solver.h"
#include "engine/cmd/spelling.h"
#include "engine/cmd/view.h"
#include "engine/cmd/whatif.h"
#include "engine/param_schema.h"
#include "engine/session.h"

namespace quarn_engine::cmd {

namespace {

// The rows written here rather than in a group's own file, in their place
// in the table.
std::vector<CommandSpec> analysis_rows() {
  std::vector<CommandSpec> t = forecast::specs();
  for (CommandSpec& r : analysis::specs()) t.push_back(std::move(r));
  return t;
}

// The table's groups in its order.
using TableGroup = std::vector<CommandSpec> (*)();
// The order counts twice: listings follow it, and a lookup has to build every group before the one
// it needs.
constexpr TableGroup kGroups[] = {
    file::specs,            edit::specs,              format::specs,          sheet::specs,
    insert::specs,          equation::specs,          data::specs,            formulas::specs,
    review::specs,          view::specs,              inspect::specs,         draw::chart_specs,
    view::window_specs,     insert::table_tool_specs, data::import_specs,     macros::script_specs,
    insert::checkbox_specs, view::theme_specs,        format::shortcut_specs, formulas::library_specs,
    macros::specs,          draw::specs,              spelling::specs,        solver::specs,
    pivot::specs,           python::specs,            slicer::specs,          whatif::specs,
    analysis_rows,          print::specs};
constexpr std::size_t kGroupCount = std::size(kGroups);

// The table, built as lookups walk it: each group's rows are added in the
// table's order on the first look that passes them, so a short run (`eval`,
// one command) builds only the groups before its command. Room for every
// row is reserved once and never regrown, so a row keeps its address while
// the rest is added.
class CommandTable {
 public:
  CommandTable() { rows_.reserve(kRoom); }

  // Walks the rows by index and builds another group whenever it reaches the end of those present.
  // The first row with the id wins; an unknown id builds the whole table before null is returned.
  // The pointer stays good after the lock is released, as rows neither move nor change.
  const CommandSpec* find(std::string_view id) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0;; ++i) {
      while (i == rows_.size()) {
        if (built_ == kGroupCount) return nullptr;
        add_next_group();
      }
      if (rows_[i].id == id) return &rows_[i];
    }
  }

  // With every group built the vector changes no more, so the span can be read without the lock.
  std::span<const CommandSpec> all() {
    const std::lock_guard lock(mutex_);
    while (built_ < kGroupCount) add_next_group();
    return rows_;
  }

 private:
  static constexpr std::size_t kRoom = 1024;

  // The caller holds the mutex. The group's function runs under it too, so it must not look up a
  // command itself: the mutex is not recursive and the thread would lock it twice.
  void add_next_group() {
    for (auto& r : kGroups[built_]()) {
      if (rows_.size() == rows_.capacity()) std::terminate();  // kRoom is too small: rows would move
      rows_.push_back(std::move(r));
    }
    ++built_;
  }

  std::mutex mutex_;
  std::vector<CommandSpec> rows_;
  std::size_t built_ = 0;
};

CommandTable& table() {
  static CommandTable t;
  return t;
}

}  // namespace

// Shared by all copies of a row, so the text is parsed once for them together. `once` and `read`
// are mutable because rows hold the source as const.
struct CommandSpec::SchemaSource {
  std::string_view params;
  // The adjustments in the order the row's makers asked for them.
  std::vector<std::pair<param_schema::Adjust, std::vector<std::string_view>>> adjustments;
  mutable std::once_flag once;
  mutable std::shared_ptr<const param_schema::Object> read;
};

const param_schema::Object* CommandSpec::schema() const {
  if (!schema_source) return nullptr;
  const SchemaSource& s = *schema_source;
  // Concurrent first calls wait here for one parse. A text that yields no schema leaves `read`
  // null, and later calls return that null without parsing again.
  std::call_once(s.once, [&] {
    std::shared_ptr<const param_schema::Object> schema = param_schema::parse(s.params);
    for (const auto& [how, keys] : s.adjustments)
      if (schema) schema = param_schema::adjusted(*schema, how, keys);
    s.read = std::move(schema);
  });
  return s.read.get();
}

CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu,
                std::optional<std::string_view> shortcut, Availability available, Kind kind, std::string_view params,
                Handler handler) {
  CommandSpec c;
  c.id = id;
  c.label = label;
  c.menu = std::move(menu);
  c.shortcut = shortcut;
  c.params = params;
  c.available = available;
  c.handler = handler;
  c.recorded = kind == Kind::Recorded || kind == Kind::Undoable;
  c.undoable = kind == Kind::Undoable || kind == Kind::Unrecorded;
  auto source = std::make_shared<CommandSpec::SchemaSource>();
  source->params = params;
  c.schema_source = std::move(source);
  return c;
}

CommandSpec asking_for(std::string_view file_params, CommandSpec row) {
  row.file_params = file_params;
  return row;
}

CommandSpec with_mac(CommandSpec row, std::string_view shortcut_mac) {
  row.shortcut_mac = shortcut_mac;
  return row;
}

namespace {
// Builds a fresh source because the old one may be shared and may already hold a schema parsed
// without this adjustment, and its flag runs only once. Nothing is parsed here. A row without a
// source is returned as it is, so adjusting after unchecked() has no effect.
CommandSpec adjust(CommandSpec row, param_schema::Adjust how, const std::vector<std::string_view>& keys) {
  if (!row.schema_source) return row;
  // A source of its own: copies of the row made before keep theirs.
  auto source = std::make_shared<CommandSpec::SchemaSource>();
  source->params = row.schema_source->params;
  source->adjustments = row.schema_source->adjustments;
  source->adjustments.emplace_back(how, keys);
  row.schema_source = std::move(source);
  return row;
}
}  // namespace

// Nested calls apply from the inside out: exact_case(open_words(r, a), b) records OpenWords first,
// and schema() applies them in that order.
CommandSpec open_words(CommandSpec row, std::vector<std::string_view> keys) {
  return adjust(std::move(row), param_schema::Adjust::OpenWords, keys);
}
CommandSpec exact_case(CommandSpec row, std::vector<std::string_view> keys) {
  return adjust(std::move(row), param_schema::Adjust::ExactCase, keys);
}
CommandSpec also_takes(CommandSpec row, std::vector<std::string_view> keys) {
  return adjust(std::move(row), param_schema::Adjust::Add, keys);
}
CommandSpec checks_itself(CommandSpec row, std::vector<std::string_view> keys) {
  return adjust(std::move(row), param_schema::Adjust::Free, keys);
}

CommandSpec reads_leniently(CommandSpec row, std::vector<std::string_view> keys) {
  return adjust(std::move(row), param_schema::Adjust::Lenient, keys);
}

CommandSpec whole_numbers(CommandSpec row, std::vector<std::string_view> keys) {
  return adjust(std::move(row), param_schema::Adjust::Whole, keys);
}

// Without a source schema() gives null, and check_params then accepts whatever it is given.
CommandSpec unchecked(CommandSpec row) {
  row.schema_source.reset();
  return row;
}

std::optional<EngineError> check_params(const CommandSpec& spec, const Json& params) {
  const param_schema::Object* schema = spec.schema();
  if (!schema) return std::nullopt;
  if (auto refused = param_schema::check(*schema, params)) {
    std::string context = refused->context.empty() ? std::string(spec.id) : std::move(refused->context);
    return EngineError::invalid_params(std::move(context), std::move(refused->detail));
  }
  return std::nullopt;
}

EngineError not_built(std::string_view id) {
  return EngineError::not_available(std::string(id), std::string(kLaterReason));
}

std::span<const CommandSpec> command_specs() { return table().all(); }

const CommandSpec* find_command(std::string_view id) { return table().find(id); }

CommandInfo CommandSpec::info(const Session& session) const {
  CommandInfo i;
  i.id = std::string(id);
  i.label = std::string(label);
  for (auto m : menu) i.menu.emplace_back(m);
  if (shortcut) i.shortcut = std::string(*shortcut);
  if (shortcut_mac) i.shortcut_mac = std::string(*shortcut_mac);
  i.params = std::string(params);
  // A row without a test counts as enabled. The answer holds for this moment only, since the test
  // reads the session.
  if (available) i.disabled_reason = available(session);
  i.enabled = !i.disabled_reason.has_value();
  i.arrives_later = arrives_later;
  return i;
}

namespace {

// The words of a lower-cased text, split at anything but letters and digits.
std::vector<std::string_view> tokens(std::string_view text) {
  // The views point into `text`, which must outlive them. `data.sort-asc 2` gives `data`, `sort`,
  // `asc` and `2`.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !quarn_core::unicode::is_ascii_alnum(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && quarn_core::unicode::is_ascii_alnum(text[end])) ++end;
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Whether a searched word is in a text: held in it, or, a word of letters,
// holding one of its longer words ("recalculate" finds "Calculate Now").
bool finds(std::string_view text, const std::vector<std::string_view>& words, std::string_view word) {
  if (text.find(word) != std::string_view::npos) return true;
  if (!std::ranges::all_of(word, [](char c) { return quarn_core::unicode::is_ascii_alpha(c); })) return false;
  return std::ranges::any_of(words, [&](std::string_view w) {
    // The minimum of five characters keeps short words from matching: `information` finds a title
    // with `format`, but not one with just `for`.
    return w.size() >= 5 && word.size() > w.size() && word.find(w) != std::string_view::npos;
  });
}

}  // namespace

std::vector<CommandInfo> search_commands(std::vector<CommandInfo> rows, std::string_view search) {
  namespace unicode = quarn_core::unicode;
  std::vector<std::string> words;
  const std::string lowered = unicode::ascii_lower(search);
  for (std::size_t at = 0; at < lowered.size();) {
    // At the last word the search gives npos, which min turns into the end of the text. Runs of
    // blanks give empty pieces, which are skipped.
    const std::size_t end = std::min(lowered.find_first_of(" \t\n\r", at), lowered.size());
    if (end > at) words.push_back(lowered.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty()) return rows;
  // A row is ranked by the searched words its id, label and menu hold, then
  // by those it holds anywhere (its parameter text too), then by its place
  // in the table; one holding fewer than half of them is left out.
  struct Ranked {
    std::size_t titled = 0;
    std::size_t anywhere = 0;
    std::size_t order = 0;
  };
  std::vector<Ranked> ranked;
  // Half, rounded up: one word for a search of one or two, two for three or four.
  const std::size_t needed = (words.size() + 1) / 2;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandInfo& row = rows[i];
    // Line breaks between the parts keep a word from matching across two of them, as no searched
    // word contains one.
    std::string title = unicode::ascii_lower(row.id) + '\n' + unicode::ascii_lower(row.label);
    for (const auto& m : row.menu) title += '\n' + unicode::ascii_lower(m);
    // The title is part of this text, so `anywhere` is never below `titled`, and testing it alone
    // decides which rows stay.
    const std::string text = title + '\n' + unicode::ascii_lower(row.params);
    const auto title_words = tokens(title);
    const auto text_words = tokens(text);
    Ranked r{0, 0, i};
    for (const std::string& w : words) {
      r.titled += finds(title, title_words, w) ? 1 : 0;
      r.anywhere += finds(text, text_words, w) ? 1 : 0;
    }
    if (r.anywhere >= needed) ranked.push_back(r);
  }
  // Rows equal in both counts keep table order because the sort is stable. For three words, a row
  // with two in its title and two overall comes before one with one in its title and all three
  // overall.
  std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) {
    return a.titled != b.titled ? a.titled > b.titled : a.anywhere > b.anywhere;
  });
  std::vector<CommandInfo> out;
  out.reserve(ranked.size());
  for (const Ranked& r : ranked) out.push_back(std::move(rows[r.order]));
  return out;
}

Json CommandInfo::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  j["menu"] = menu;
  j["shortcut"] = shortcut ? Json(*shortcut) : Json(nullptr);
  j["shortcut_mac"] = shortcut_mac ? Json(*shortcut_mac) : Json(nullptr);
  j["params"] = params;
  j["enabled"] = enabled;
  if (!enabled && disabled_reason) j["disabled_reason"] = *disabled_reason;
  return j;
}

std::optional<std::string> always(const Session&) { return std::nullopt; }

std::optional<std::string> has_doc(const Session& s) {
  if (s.active_doc() == nullptr) return std::string("no workbook open");
  return std::nullopt;
}

std::optional<std::string> has_clipboard(const Session& s) {
  // The workbook is tested first: without one, a filled clipboard does not make the command
  // available.
  if (s.active_doc() == nullptr) return std::string("no workbook open");
  if (!s.clipboard) return std::string("the clipboard is empty");
  return std::nullopt;
}

namespace {
std::optional<std::string> history_test(const Session& s, bool undo) {
  const DocState* d = s.active_doc();
  if (d == nullptr) return std::string("no workbook open");
  // An open action group refuses before the stacks are looked at, so this reason is given even
  // when there is nothing to undo or redo.
  if (s.groups.open_on(d->id)) return std::string("finish or stop the running action first (automate.stopAction)");
  if ((undo ? d->undo : d->redo).empty()) return std::string(undo ? "nothing to undo" : "nothing to redo");
  return std::nullopt;
}
}  // namespace

std::optional<std::string> can_undo(const Session& s) { return history_test(s, true); }
std::optional<std::string> can_redo(const Session& s) { return history_test(s, false); }

// The ellipsis takes three bytes in UTF-8 and is removed whole, as often as it repeats: `Sort……`
// gives `Sort`, while three plain dots stay. The result is a view into the caller's text.
std::string_view undo_label(std::string_view label) {
  static constexpr std::string_view kEllipsis = "\u2026";
  while (label.ends_with(kEllipsis)) label.remove_suffix(kEllipsis.size());
  return label;
}

}  // namespace quarn_engine::cmd
