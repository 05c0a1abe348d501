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

namespace quarn_engine::cmd::extra {

// What the first defined name of that text holds.
struct StashRead {
  enum class State { Absent, Unreadable, Present };
  State state = State::Absent;
  nlohmann::json value;  // the stored value when Present
};
StashRead stash_read(const quarn_model::workbook::Workbook& workbook, std::string_view name);

// The stored value; {} when absent, malformed or not JSON. Never fails.
nlohmann::json stash_get(const quarn_model::workbook::Workbook& workbook, std::string_view name);
// Replaces every name of that text by one hidden workbook-level name at the
// end of the list holding the value. Never fails.
void stash_set(quarn_model::workbook::Workbook& workbook, std::string_view name, const nlohmann::json& value);
// The stored value when it is an object, else an empty object.
nlohmann::json stash_map(const quarn_model::workbook::Workbook& workbook, std::string_view name);

}  // namespace quarn_engine::cmd::extra
