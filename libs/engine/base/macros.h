#pragma once
// A workbook's macros as files carry them. In memory each macro is kept as
// the compact JSON text of its record (model/macros.h); in the native JSON
// workbook they are the "macros" list, in workbook packages hidden
// workbook-data items "macro_<n>". Entries made by a newer format travel
// unchanged beside them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/base/error.h"
#include "model/macro_record.h"
#include "model/macros.h"
#include "model/workbook.h"

namespace quarn_engine::macros {

using quarn_model::workbook::Workbook;

using quarn_model::macros::Macro;

// The most macros a workbook holds, kept entries included.
inline constexpr std::size_t kMaxMacros = 1000;

// Reads one macro from a JSON value: an entry of a newer format refused,
// older step shapes normalised, the name trimmed, the limits checked.
std::expected<Macro, std::string> parse_macro(const nlohmann::json& value);
// Rewrites a step list in place: {"command": id} steps become command
// steps; the nesting of lists is bounded.
std::optional<std::string> normalize_steps(nlohmann::json& steps, std::size_t depth);
// The limits, then the size of the compact text.
std::optional<std::string> check(const Macro& macro);
// The compact JSON text: equal texts are the same macro.
std::string fingerprint(const Macro& macro);
// Removes steps from the end until the compact text fits the workbook's
// limit; the number removed (all of them when the rest alone is too large).
std::size_t fit_size(Macro& macro);
// None while another macro fits the workbook, else the refusal sentence.
std::optional<std::string> check_room(const Workbook& workbook);
// A hidden workbook-scoped data item whose key begins "macro_": the key
// (lower-cased) and its item number, when it has one.
struct MacroItem {
  std::string key;
  std::optional<std::uint64_t> number;
};
std::optional<MacroItem> macro_item(const quarn_model::workbook::DefinedName& name);

// The memory the macro list takes, roughly: per macro a fixed part, its
// compact text and a part per step at every depth. Saturates.
std::uint64_t estimated_bytes(const quarn_model::Macros& macros);

// None when the macro may be kept in a workbook, else the refusal sentence,
// e.g. "This macro is too large to keep in the workbook (4194304 characters
// at most)."
std::optional<std::string> check(const quarn_model::macros::Entry& macro);
// Turns the workbook's pending entries and its macro data items, just
// read, into its macros (names made unique) and kept entries; the warnings
// of that. Never fails: what cannot be read is counted in a warning.
std::vector<std::string> load(Workbook& workbook);
// A copy for an XLSX save in which every macro is stored as hidden workbook
// data, none when no copy is needed, or the check's refusal.
Result<std::optional<Workbook>> with_names(const Workbook& workbook);
// The JSON workbook document's bytes: every macro checked first, then the
// document text (members in declared order; with kept macro entries every
// object's members in byte order of their names).
Result<std::string> json_bytes(const Workbook& workbook);

}  // namespace quarn_engine::macros
