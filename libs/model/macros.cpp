/*
 * Keeps each macro entry as compact JSON text, parsed again whenever its tree is asked for, and
 * gives read and write access to the shared list, where a null handle reads as empty.
 */
#include "model/macros.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace quarn_model::macros {

std::optional<Entry> Entry::from_json(std::string_view text) {
  auto tree = quarn_core::json::parse(text);
  if (!tree) return std::nullopt;
  return from_tree(*tree);
}

Entry Entry::from_tree(const nlohmann::json& value) { return Entry(quarn_core::json::compact(value)); }

nlohmann::json Entry::tree() const {
  // The text came from a tree, so it always parses.
  auto tree = quarn_core::json::parse(json_);
  return tree ? std::move(*tree) : nlohmann::json();
}

const EntryList& entries_of(const SharedEntries& list) {
  // Static, so the reference returned for a null handle stays valid after the call.
  static const EntryList kNone;
  return list ? *list : kNone;
}

EntryList& entries_mut(SharedEntries& list) {
  if (!list) list = SharedEntries::make();
  return list.make_mut();
}

bool Macros::empty() const { return entries_of(list_).empty(); }
std::size_t Macros::size() const { return entries_of(list_).size(); }

}  // namespace quarn_model::macros
