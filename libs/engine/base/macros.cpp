/*
 * Reads macros from JSON, checks them against the limits and moves them between a workbook's macro
 * lists and its stored forms. load gathers entries from the native reader and from hidden "macro_"
 * names, validates them, gives them distinct names and returns warnings for what it kept unread or
 * dropped. with_names goes the other way, writing the lists back as numbered hidden names on a
 * copy of the workbook, and json_bytes produces the JSON document. Entries of a newer format pass
 * through unread.
 */
#include "engine/base/macros.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/saturate.h"
#include "core/unicode.h"
#include "engine/base/workbook_data.h"
#include "engine/base/macro_names.h"
#include "model/document.h"
#include "model/sheet.h"
#include "xlsx/csv/csv.h"

namespace quarn_engine::macros {

namespace {

// The most characters a macro's compact JSON text may hold to be kept in a
// workbook: larger ones would not fit the storage an XLSX save gives them.
constexpr std::size_t kMaxMacroChars = 4'194'304;

// The JSON document is as large as any export may be.
constexpr std::uint64_t kMaxDocumentBytes = quarn_xlsx::csv::kWriteLimit;

// The bytes of cell texts, formulas and Python code the document writes at
// the least, counted until they pass `stop`: the document holds a text once
// per cell, so one long text shared by many cells counts every time.
std::uint64_t cell_text_bytes(const Workbook& workbook, std::uint64_t stop) {
  std::uint64_t total = 0;
  for (const auto& sheet : workbook.sheets) {
    for (const auto item : sheet->cells.iter()) {
      const auto& cell = item.cell;
      if (cell.value.is_text()) total += cell.value.as_text().size();
      // Asked for by position, because the formula's text can depend on the cell it stands in.
      if (cell.formula) total += cell.formula->text_at(item.pos).size();
      if (cell.py) total += cell.py->code.size();
      if (total > stop) return total;
    }
  }
  return total;
}

// Names the limit in both places, as counting stops early and the real size may not be known.
EngineError document_too_large() {
  constexpr std::uint64_t kMiB = 1'048'576;
  return EngineError::message(
      fmt::format("the JSON workbook would be more than {} MiB, over the limit of {} MiB; save it as .xlsx instead",
                  kMaxDocumentBytes / kMiB, kMaxDocumentBytes / kMiB));
}

using Json = nlohmann::json;
using quarn_model::macros::Entry;
using quarn_model::workbook::DefinedName;

// The limit counts characters, not bytes: three million two-byte characters take six million bytes
// and still pass.
std::optional<std::string> too_large(const std::string& text) {
  // Code points are never fewer than bytes / 4, so short texts need no count.
  if (text.size() > kMaxMacroChars && quarn_core::unicode::length(text) > kMaxMacroChars)
    return fmt::format("This macro is too large to keep in the workbook ({} characters at most).", kMaxMacroChars);
  return std::nullopt;
}

using quarn_core::saturate::sat_add;

// An object whose "v" is an integer of 2 or more: written by a newer
// version, so kept unread.
bool newer_format(const Json& value) {
  if (!value.is_object()) return false;
  auto it = value.find("v");
  if (it == value.end()) return false;
  const auto v = quarn_model::macros::as_unsigned(*it);
  return v && *v >= 2;
}

// Keeps an entry unread when it fits, else counts it as dropped.
void keep_unread(quarn_model::macros::EntryList& kept, const Json& entry, std::uint64_t& dropped) {
  Entry e = Entry::from_tree(entry);
  if (too_large(e.json())) dropped = sat_add(dropped, 1);
  else kept.push_back(std::move(e));
}

// The item number of a "macro_" key: an optional "+" and decimal digits.
std::optional<std::uint64_t> item_number(std::string_view rest) {
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : rest) {
    if (!quarn_core::unicode::is_ascii_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps. For a maximum ending in ...1615, n = ...161 may
    // still take the digit 5 but not 6.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

// The steps of a stored list at every depth, counted on the JSON value.
std::uint64_t tree_steps(const Json& steps) {
  if (!steps.is_array()) return 0;
  std::uint64_t n = 0;
  for (const auto& step : steps) {
    n = sat_add(n, 1);
    if (!step.is_object()) continue;
    for (const char* key : {"body", "then", "else"})
      if (auto it = step.find(key); it != step.end()) n = sat_add(n, tree_steps(*it));
  }
  return n;
}

}  // namespace

// Adds a fixed amount per macro, its JSON text and a fixed amount per step: 300 bytes of text with
// 2 steps give 184 + 300 + 2 × 144 = 772. The sums saturate, so a huge input cannot wrap round to
// a small estimate.
std::uint64_t estimated_bytes(const quarn_model::Macros& macros) {
  constexpr std::uint64_t kPerMacro = 184;
  constexpr std::uint64_t kPerStep = 144;
  std::uint64_t total = 0;
  for (const auto& e : macros.list()) {
    const Json tree = e.tree();
    const std::uint64_t steps = tree.is_object() && tree.contains("steps") ? tree_steps(tree["steps"]) : 0;
    const std::uint64_t step_bytes = steps > std::numeric_limits<std::uint64_t>::max() / kPerStep ? std::numeric_limits<std::uint64_t>::max() : steps * kPerStep;
    total = sat_add(sat_add(sat_add(total, kPerMacro), e.json().size()), step_bytes);
  }
  return total;
}

// Rewrites the list in place and returns the first problem, or none. After a failure part of the
// list may already be rewritten, which is why parse_macro hands over a copy.
std::optional<std::string> normalize_steps(Json& steps, std::size_t depth) {
  if (!steps.is_array()) return std::string("`steps` must be a list.");
  for (auto& step : steps) {
    if (!step.is_object()) return std::string("Every step must be an object.");
    // Turns the short form {"command": x} into {"type": "command", "id": x}. The value is moved
    // out before the key is erased; a step that already has a type is left alone.
    if (!step.contains("type") && step.contains("command")) {
      Json id = std::move(step["command"]);
      step.erase("command");
      step["type"] = "command";
      step["id"] = std::move(id);
    }
    if (step.contains("body") || step.contains("then") || step.contains("else")) {
      // The outermost list is depth 1, so four nested Repeat or If steps pass and a fifth, met at
      // depth 5, is refused.
      if (depth > 4) return fmt::format("Repeat and If steps can nest at most {} deep.", 4);
      for (const char* key : {"body", "then", "else"})
        if (step.contains(key))
          if (auto e = normalize_steps(step[key], depth + 1)) return e;
    }
  }
  return std::nullopt;
}

std::expected<Macro, std::string> parse_macro(const Json& value) {
  // A newer format is refused before anything else is read. newer_format has already shown that
  // "v" is an unsigned integer, so the value can be dereferenced here.
  if (newer_format(value))
    return std::unexpected(*quarn_model::macros::check_version(*quarn_model::macros::as_unsigned(value["v"])));
  Json copy = value;
  if (copy.is_object()) {
    if (copy.contains("steps"))
      if (auto e = normalize_steps(copy["steps"], 1)) return std::unexpected(std::move(*e));
    // A macro without a version is taken as version 1.
    if (!copy.contains("v")) copy["v"] = 1;
  }
  auto macro = quarn_model::macros::macro_from_json(copy);
  if (!macro) return std::unexpected("This isn't a valid macro: " + macro.error());
  // Trimmed before check, so the limits apply to the name as it will be stored.
  macro->name = std::string(quarn_core::unicode::trim(macro->name));
  if (auto e = check(*macro)) return std::unexpected(std::move(*e));
  return std::move(*macro);
}

std::optional<std::string> check(const Macro& macro) {
  if (auto e = quarn_model::macros::check_limits(macro)) return e;
  return too_large(fingerprint(macro));
}

// Keeps the longest run of leading steps whose text fits and returns how many were cut from the
// end. A step goes or stays whole, with everything nested in it.
std::size_t fit_size(Macro& macro) {
  quarn_model::macros::Steps steps = std::move(macro.steps);
  macro.steps.clear();
  // The steps' texts stand between the brackets of an empty list, a comma
  // between two.
  std::uint64_t total = quarn_core::unicode::length(fingerprint(macro));
  std::size_t keep = 0;
  for (; keep < steps.size(); ++keep) {
    const auto n = quarn_core::unicode::length(quarn_core::json::compact(quarn_model::macros::to_json(steps[keep])));
    // Adds up lengths instead of writing the whole macro again for each step. An empty macro of 60
    // characters with steps of 40 and 50 makes 60 + 40 = 100, then 100 + 50 + 1 for the comma =
    // 151.
    total = sat_add(total, sat_add(n, keep > 0 ? 1 : 0));
    if (total > kMaxMacroChars) break;
  }
  const std::size_t removed = steps.size() - keep;
  steps.resize(keep);
  macro.steps = std::move(steps);
  return removed;
}

// The compact text serves as the measure of size for check and fit_size, so both count the same
// characters.
std::string fingerprint(const Macro& macro) { return quarn_model::macros::compact_text(macro); }

// Kept entries use up room as well. They get their own wording, since otherwise the total would
// not match the macros a user can see.
std::optional<std::string> check_room(const Workbook& workbook) {
  const std::size_t m = workbook.macros.size();
  const std::size_t k = workbook.kept_macros().size();
  if (m + k < kMaxMacros) return std::nullopt;
  if (k == 0) return fmt::format("A workbook can hold at most {} macros.", kMaxMacros);
  return fmt::format(
      "A workbook can hold at most {} macros, and {} of the {} in this one {} made by a newer version of Quarn and kept "
      "unchanged.",
      kMaxMacros, k, m + k, k == 1 ? "was" : "were");
}

// Matches hidden names without a sheet scope whose key starts with "macro_", in any case. A key
// such as macro_abc still gives an item but no number, and load and with_names then leave that
// name in place.
std::optional<MacroItem> macro_item(const DefinedName& name) {
  if (name.scope || !name.hidden) return std::nullopt;
  auto item = quarn_engine::workbook_data::parse_name(name.name);
  if (!item) return std::nullopt;
  std::string key = quarn_core::unicode::ascii_lower(item->key);
  if (!key.starts_with("macro_")) return std::nullopt;
  auto number = item_number(std::string_view(key).substr(6));
  return MacroItem{std::move(key), number};
}

std::optional<std::string> check(const Entry& macro) { return too_large(macro.json()); }

std::vector<std::string> load(Workbook& workbook) {
  std::uint64_t dropped = 0;
  quarn_model::macros::EntryList kept;
  std::vector<Macro> candidates;
  // Sorts one value into three outcomes: kept unread when newer, parsed into `into`, or counted as
  // dropped.
  auto take = [&](const Json& value, std::vector<Macro>& into) {
    if (newer_format(value)) return keep_unread(kept, value, dropped);
    auto macro = parse_macro(value);
    if (macro) into.push_back(std::move(*macro));
    else dropped = sat_add(dropped, 1);
  };

  // The entries the native reader found.
  quarn_model::macros::EntryList pending = std::move(workbook.macro_entries);
  // A moved-from list has no promised content, so it is emptied explicitly.
  workbook.macro_entries.clear();
  if (pending.size() > kMaxMacros) dropped = sat_add(dropped, pending.size() - kMaxMacros);
  for (std::size_t i = 0; i < std::min(pending.size(), kMaxMacros); ++i) take(pending[i].tree(), candidates);

  // The data items of a package, grouped by item number, then key.
  std::map<std::pair<std::uint64_t, std::string>, Workbook> groups;
  std::vector<DefinedName> others;
  for (auto& n : workbook.names) {
    auto item = macro_item(n);
    if (item && item->number) groups[{*item->number, item->key}].names.push_back(std::move(n));
    else others.push_back(std::move(n));
  }
  // The numbered items leave the name list here, also those that turn out unreadable.
  workbook.names = std::move(others);
  if (groups.size() > kMaxMacros) dropped = sat_add(dropped, groups.size() - kMaxMacros);
  std::vector<Macro> stored;
  std::size_t seen = 0;
  for (const auto& [id, names] : groups) {
    if (seen++ == kMaxMacros) break;
    auto value = quarn_engine::workbook_data::get_json(names, id.second);
    if (!value) dropped = sat_add(dropped, 1);
    else take(*value, stored);
  }
  for (auto& m : stored) candidates.push_back(std::move(m));

  // Unique names within the limit; an earlier macro keeps its name.
  Taken taken;
  quarn_model::macros::EntryList list;
  for (auto& m : candidates) {
    // A full list drops the rest. Limits are tested before naming, so a refused macro does not use
    // up a name.
    if (list.size() == kMaxMacros || quarn_model::macros::check_limits(m)) {
      dropped = sat_add(dropped, 1);
      continue;
    }
    m.name = taken.unique(std::string(quarn_core::unicode::trim(m.name)));
    // Checked again because a suffix makes the text longer: a second "Report" has become "Report
    // (2)".
    if (check(m)) {
      dropped = sat_add(dropped, 1);
      continue;
    }
    taken.add(m.name);
    list.push_back(Entry::from_tree(quarn_model::macros::to_json(m)));
  }
  // Readable macros come first; kept entries share what is left and are cut from the end.
  const std::size_t room = kMaxMacros - list.size();
  if (kept.size() > room) {
    dropped = sat_add(dropped, kept.size() - room);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(room), kept.end());
  }
  workbook.macros = {};
  // make_mut is called only when there is something to store.
  if (!list.empty()) workbook.macros.make_mut() = std::move(list);

  std::vector<std::string> warnings;
  workbook.kept_macro_entries = {};
  if (!kept.empty()) {
    const std::uint64_t k = kept.size();
    warnings.push_back(fmt::format(
        "{} macro{} in the workbook {} made by a newer version of Quarn: this version can't show or run {}, and saving "
        "keeps {} unchanged.",
        k, plural(k, "", "s"), plural(k, "was", "were"), plural(k, "it", "them"), plural(k, "it", "them")));
    quarn_model::macros::entries_mut(workbook.kept_macro_entries) = std::move(kept);
  }
  // The nesting depth of 4 repeats the bound in normalize_steps; a change to one needs the other.
  if (dropped > 0)
    warnings.push_back(fmt::format(
        "{} macro{} in the workbook couldn't be opened: {} damaged or over the limits ({} macros, {} steps each, Repeat "
        "and If nested {} deep).",
        dropped, plural(dropped, "", "s"), plural(dropped, "it is", "they are"), kMaxMacros, 10000, 4));
  return warnings;
}

// An empty optional means there is nothing to convert and the caller can go on with the workbook
// it has. Leftover numbered items alone are enough to need a copy, since they have to be removed.
Result<std::optional<Workbook>> with_names(const Workbook& workbook) {
  const bool old_items = std::any_of(workbook.names.begin(), workbook.names.end(), [](const DefinedName& n) {
    auto item = macro_item(n);
    return item && item->number;
  });
  if (workbook.macros.empty() && workbook.kept_macros().empty() && !old_items) return std::optional<Workbook>{};
  for (const auto& m : workbook.macros.list())
    if (auto refusal = check(m)) return std::unexpected(EngineError::message(std::move(*refusal)));
  Workbook copy = workbook;
  // Old items go before new ones are written, so a macro deleted from the list does not come back
  // at the next load.
  std::erase_if(copy.names, [](const DefinedName& n) {
    auto item = macro_item(n);
    return item && item->number;
  });
  // Keys visible names already hold are not written over.
  std::vector<std::string> avoid;
  for (const auto& n : copy.names)
    if (!n.scope && !n.hidden)
      if (auto key = quarn_engine::workbook_data::item_key(n.name)) avoid.push_back(std::move(*key));
  std::vector<std::pair<std::string, std::string>> items;
  std::uint64_t next = 0;
  auto add = [&](const Entry& e) {
    std::string key;
    // One counter runs through both lists, so load, which sorts by number, restores their order.
    // If a visible name holds macro_1, the keys run macro_0, macro_2, macro_3.
    do key = fmt::format("macro_{}", next++);
    while (std::find(avoid.begin(), avoid.end(), key) != avoid.end());
    items.emplace_back(std::move(key), e.json());
  };
  for (const auto& e : workbook.macros.list()) add(e);
  for (const auto& e : workbook.kept_macros()) add(e);
  if (auto stored = quarn_engine::workbook_data::set_many(copy, items); !stored) return std::unexpected(stored.error());
  // The copy now holds the macros as names, so its lists are emptied to avoid carrying them twice.
  copy.macros = {};
  copy.kept_macro_entries = {};
  return std::optional<Workbook>{std::move(copy)};
}

Result<std::string> json_bytes(const Workbook& workbook) {
  for (const auto& m : workbook.macros.list())
    if (auto refusal = check(m)) return std::unexpected(EngineError::message(std::move(*refusal)));
  // Refused before any text is made when the cells alone would pass the
  // limit, and after, should the rest of the document pass it.
  if (cell_text_bytes(workbook, kMaxDocumentBytes) > kMaxDocumentBytes) return std::unexpected(document_too_large());
  auto text = quarn_model::document::save(workbook);
  if (!text) return std::unexpected(EngineError::message(std::move(text.error())));
  if (text->size() > kMaxDocumentBytes) return std::unexpected(document_too_large());
  return std::move(*text);
}

}  // namespace quarn_engine::macros
