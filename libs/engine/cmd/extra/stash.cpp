/*
 * Keeps JSON values in the workbook's defined names, as formulas that are quoted strings.
 * stash_set doubles each quote on the way in and stash_read undoes that before parsing; stash_get
 * and stash_map turn a failed read into an empty object, so only stash_read tells an absent value
 * from an unreadable one.
 */
#include "engine/cmd/extra/stash.h"

#include <algorithm>
#include <string>

#include "core/json.h"

namespace quarn_engine::cmd::extra {

StashRead stash_read(const quarn_model::workbook::Workbook& workbook, std::string_view name) {
  const auto it = std::find_if(workbook.names.begin(), workbook.names.end(),
                               [&](const quarn_model::workbook::DefinedName& n) { return n.name == name; });
  if (it == workbook.names.end()) return {};
  // Only the first name of the text counts, however it reads.
  const std::string_view f = it->formula;
  // The length test is needed because a lone quote would pass as both the opening and the closing
  // one.
  if (f.size() < 2 || f.front() != '"' || f.back() != '"') return {StashRead::State::Unreadable, {}};
  std::string text;
  text.reserve(f.size() - 2);
  for (std::size_t i = 1; i + 1 < f.size(); ++i) {
    text += f[i];
    // A doubled quote gives one: "{""a"":1}" reads as {"a":1}. The bound keeps the closing quote
    // from being taken as half of a pair.
    if (f[i] == '"' && i + 2 < f.size() && f[i + 1] == '"') ++i;
  }
  auto parsed = quarn_core::json::parse(text);
  if (!parsed) return {StashRead::State::Unreadable, {}};
  return {StashRead::State::Present, std::move(*parsed)};
}

nlohmann::json stash_get(const quarn_model::workbook::Workbook& workbook, std::string_view name) {
  StashRead r = stash_read(workbook, name);
  if (r.state != StashRead::State::Present) return nlohmann::json::object();
  return std::move(r.value);
}

void stash_set(quarn_model::workbook::Workbook& workbook, std::string_view name, const nlohmann::json& value) {
  const std::string json = quarn_core::json::compact(value);
  std::string formula;
  formula.reserve(json.size() + 2);
  formula += '"';
  for (char c : json) {
    formula += c;
    if (c == '"') formula += '"';
  }
  formula += '"';
  // Old entries go first, so a read, which stops at the first match, finds the new value.
  std::erase_if(workbook.names, [&](const quarn_model::workbook::DefinedName& n) { return n.name == name; });
  workbook.names.push_back({std::string(name), std::nullopt, std::move(formula), std::string(), true});
}

nlohmann::json stash_map(const quarn_model::workbook::Workbook& workbook, std::string_view name) {
  nlohmann::json v = stash_get(workbook, name);
  if (!v.is_object()) return nlohmann::json::object();
  return v;
}

}  // namespace quarn_engine::cmd::extra
