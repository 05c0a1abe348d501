#pragma once
// The workbook settings store: the system's own per-workbook data (custom
// views, the Watch Window list, saved scripts) kept as one JSON value per
// hidden workbook-level defined name "_sc_<key>", whose formula is the
// compact JSON text as a string literal ("{""a"":1}"). It travels with the
// workbook through every format that keeps defined names.
//
// Names are compared byte for byte: "_SC_WATCH" is not "_sc_watch" here.

#include <string_view>

#include <nlohmann/json.hpp>

#include "model/workbook.h"

namespace quarn_engine::workbook_data {

// What the first defined name of that text holds.
struct SettingRead {
  enum class State { Absent, Unreadable, Present };
  State state = State::Absent;
  nlohmann::json value;  // the stored value when Present
};
SettingRead read_setting(const quarn_model::workbook::Workbook& workbook, std::string_view name);

// The stored value; {} when absent, malformed or not JSON. Never fails.
nlohmann::json get_setting(const quarn_model::workbook::Workbook& workbook, std::string_view name);
// Replaces every name of that text by one hidden workbook-level name at the
// end of the list holding the value. Never fails.
void set_setting(quarn_model::workbook::Workbook& workbook, std::string_view name, const nlohmann::json& value);
// The stored value when it is an object, else an empty object.
nlohmann::json setting_map(const quarn_model::workbook::Workbook& workbook, std::string_view name);

}  // namespace quarn_engine::workbook_data

// The chunked workbook data store: program data kept as items, a key of 1
// to 200 ASCII letters, digits, "_" and "." with a text of at most 4,194,304
// characters, written as hidden workbook-level names "_gc_<key>_<n>" whose
// formulas join string literals with "&" (8,192 characters at most each, as
// a spreadsheet counts them). A single name "_sc_<key>" of the settings
// store above is read when an item has no chunk 0. Keys are compared
// without regard to ASCII case.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/error.h"

namespace quarn_engine::workbook_data {

using quarn_model::workbook::DefinedName;
using quarn_model::workbook::Workbook;

// What a defined name's text reads as: the key and, for a chunk, its number.
struct ItemName {
  std::string key;
  std::optional<std::uint32_t> chunk;  // none: a single name
  friend bool operator==(const ItemName&, const ItemName&) = default;
};

std::optional<ItemName> parse_name(std::string_view name);
// The item a defined name holds: workbook scope, and a chunk only when hidden.
std::optional<ItemName> item_of(const DefinedName& name);
// The lower-cased key when the text reads as an item name.
std::optional<std::string> item_key(std::string_view name);
bool holds_item(const Workbook& workbook, std::string_view name);

std::vector<std::string> chunk_formulas(std::string_view text);
std::string string_literals(std::string_view formula);

// Replaces the items of the given keys by the texts, all or nothing; an
// empty text removes its item.
Result<void> set_many(Workbook& workbook, const std::vector<std::pair<std::string, std::string>>& items);
std::optional<std::string> get(const Workbook& workbook, std::string_view key);
std::optional<nlohmann::json> get_json(const Workbook& workbook, std::string_view key);

}  // namespace quarn_engine::workbook_data
