#pragma once
// The workbook's macros as the model holds them: a list shared between
// workbook copies by reference count and copied on its first change. The
// macro component owns what a macro is; until it supplies its own record a
// macro is held as the JSON value it was read from, in compact text, so
// the model needs no JSON tree type (trees are built where JSON is read or
// written).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/cell.h"

namespace quarn_model::macros {

// One macro entry: the JSON value of one element of the document's macros.
class Entry {
 public:
  // None when the text is not exactly one JSON value.
  static std::optional<Entry> from_json(std::string_view text);
  static Entry from_tree(const nlohmann::json& value);

  // The value as compact JSON text (object keys in byte order, the last of
  // repeated keys kept).
  const std::string& json() const { return json_; }
  nlohmann::json tree() const;

  bool operator==(const Entry&) const = default;

 private:
  explicit Entry(std::string json) : json_(std::move(json)) {}
  std::string json_;
};

using EntryList = std::vector<Entry>;
// A shared, immutable list of entries; null is the empty list.
using SharedEntries = cell::Shared<EntryList>;

// The entries of a shared list (an empty list for a null handle).
const EntryList& entries_of(const SharedEntries& list);
// Writable access: the list is created when null and copied when shared.
EntryList& entries_mut(SharedEntries& list);

// The workbook's macros. Copies share the list until one of them changes it.
class Macros {
 public:
  Macros() = default;

  bool empty() const;
  std::size_t size() const;
  const EntryList& list() const { return entries_of(list_); }
  // The first change through this copies the list when another holder
  // shares it.
  EntryList& make_mut() { return entries_mut(list_); }
  // Whether both hold the very same list (both empty without a list counts).
  bool shares(const Macros& o) const { return list_.same(o.list_); }

 private:
  SharedEntries list_;
};

}  // namespace quarn_model::macros

namespace quarn_model {
using macros::Macros;
}  // namespace quarn_model
