#pragma once
// Macro names and shortcuts: lookup, new names, unique names and the
// Ctrl+Shift letter a macro runs by. Names compare trimmed, ASCII letters
// without regard to case.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "model/macro_record.h"
#include "model/workbook.h"

namespace quarn_engine::macros {

using quarn_model::workbook::Workbook;

// The name key: trimmed, ASCII letters lower-cased.
std::string name_key(std::string_view name);
// The stored name of a macro entry, or of a kept entry; none when it has no
// text "name".
std::optional<std::string> entry_name(const quarn_model::macros::Entry& entry);

std::optional<std::size_t> find(const Workbook& workbook, std::string_view name);
std::optional<std::string> kept_name(const Workbook& workbook, std::string_view name);
// The trimmed name, or the refusal sentence.
std::expected<std::string, std::string> check_new_name(const Workbook& workbook, std::string_view name);
std::string next_name(const Workbook& workbook);

// The names in use during one naming pass.
class Taken {
 public:
  bool contains(std::string_view name) const { return names_.contains(name_key(name)); }
  void add(std::string_view name) { names_.insert(name_key(name)); }
  // A name not in use: the name itself, or it with " (2)", " (3)" … within
  // 255 characters. A number given out once is not given out again.
  std::string unique(std::string_view name);

 private:
  std::set<std::string, std::less<>> names_;
  std::map<std::pair<std::string, std::size_t>, std::uint64_t> next_;
};

std::string unique_name(const Workbook& workbook, std::string_view name);

std::optional<char> parse_shortcut(std::string_view text);
std::string shortcut_text(char letter);
std::optional<std::string> shortcut_conflict(const Workbook& workbook, std::string_view name, char letter);

}  // namespace quarn_engine::macros
