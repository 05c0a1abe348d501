/*
 * Compares, checks and generates macro names, and reads and checks their Ctrl+Shift letters. Names
 * are looked up in two lists of a workbook, its macros and the kept entries, and both go through
 * entry_name, which reads the name out of the entry's JSON. check_new_name refuses a clash, while
 * next_name and unique_name find a free name instead. Taken holds the names of one naming pass;
 * its caller adds each accepted name, as unique does not.
 */
#include "engine/base/macro_names.h"

#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/unicode.h"

namespace quarn_engine::macros {

namespace {

namespace uni = quarn_core::unicode;

// Counted in characters, not bytes; Taken::unique shortens a base name so that its suffix still
// fits.
constexpr std::size_t kNameChars = 255;

// Letters the application's own Ctrl+Shift shortcuts hold.
constexpr std::array<std::pair<char, std::string_view>, 10> kBuiltIn = {{
    {'F', "Format Cells (Font) or Filter"},
    {'G', "Workbook Statistics"},
    {'H', "Replace"},
    {'J', "Ungroup"},
    {'K', "Group"},
    {'L', "Filter"},
    {'R', "Sort"},
    {'S', "Save As"},
    {'T', "AutoSum"},
    {'Z', "Redo"},
}};

// Must agree with name_key, which Taken uses for the same comparison: " Sales" equals "sales", but
// "É" and "é" differ because just ASCII letters are folded.
bool same_name(std::string_view stored, std::string_view wanted) {
  return uni::eq_ignore_ascii_case(uni::trim(stored), uni::trim(wanted));
}

}  // namespace

std::string name_key(std::string_view name) { return uni::ascii_lower(uni::trim(name)); }

// The result is a copy, since the parsed tree ends with this function. An entry that is no object
// or has no text name gives none, and the lookups then pass over it.
std::optional<std::string> entry_name(const quarn_model::macros::Entry& entry) {
  const auto tree = entry.tree();
  if (!tree.is_object()) return std::nullopt;
  auto it = tree.find("name");
  if (it == tree.end() || !it->is_string()) return std::nullopt;
  return std::string(uni::trim(it->get_ref<const std::string&>()));
}

// Gives the index of the first match in the macro list; kept entries are left to kept_name.
std::optional<std::size_t> find(const Workbook& workbook, std::string_view name) {
  const auto& list = workbook.macros.list();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (auto n = entry_name(list[i]); n && same_name(*n, name)) return i;
  return std::nullopt;
}

// Returns the stored spelling, not the one asked for, so a message can quote the name as the
// workbook has it.
std::optional<std::string> kept_name(const Workbook& workbook, std::string_view name) {
  for (const auto& e : workbook.kept_macros())
    if (auto n = entry_name(e); n && same_name(*n, name)) return n;
  return std::nullopt;
}

std::expected<std::string, std::string> check_new_name(const Workbook& workbook, std::string_view name) {
  // The probe carries nothing but the trimmed name, so the limits are tested before any macro
  // exists.
  quarn_model::macros::Macro probe;
  probe.name = std::string(uni::trim(name));
  if (auto e = quarn_model::macros::check_limits(probe)) return std::unexpected(std::move(*e));
  if (find(workbook, probe.name))
    return std::unexpected(fmt::format("A macro called \u201c{}\u201d already exists. Choose another name.", probe.name));
  if (auto kept = kept_name(workbook, probe.name))
    return std::unexpected(
        fmt::format("A macro called \u201c{}\u201d is kept from a newer version of Quarn. Choose another name.", *kept));
  return probe.name;
}

// Counts from 1 on each call, so gaps are filled: with Macro1 and Macro3 in use it returns Macro2.
std::string next_name(const Workbook& workbook) {
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("Macro{}", n);
    if (!find(workbook, candidate) && !kept_name(workbook, candidate)) return candidate;
  }
}

std::string Taken::unique(std::string_view name) {
  const std::string base = name.empty() ? std::string("Macro") : std::string(name);
  if (!contains(base)) return base;
  std::uint64_t n = 2;
  for (;;) {
    const std::string suffix = fmt::format(" ({})", n);
    const std::size_t s = suffix.size();
    // The base is cut to leave room for the suffix: " (2)" takes 4 characters and leaves 251.
    // Trimming the end avoids two spaces before the bracket.
    const std::string_view cut = uni::trim_end(s > kNameChars ? std::string_view() : uni::first_chars(base, kNameChars - s));
    // Suffix length is part of the key because it decides where the base is cut; going from " (9)"
    // to " (10)" can change the cut text.
    const auto key = std::pair{name_key(cut), s};
    // Jumps past numbers already handed out for this base, then builds the suffix again, as the
    // larger number may be longer. After "Sales (2)" the stored value is 3, so the next request
    // starts at "Sales (3)".
    if (auto it = next_.find(key); it != next_.end() && it->second > n) {
      n = it->second;
      continue;
    }
    // Stops before n + 1 would wrap to zero.
    if (n == std::numeric_limits<std::uint64_t>::max()) return base;
    next_[key] = n + 1;
    std::string candidate = std::string(cut) + suffix;
    if (!contains(candidate)) return candidate;
    ++n;
  }
}

std::string unique_name(const Workbook& workbook, std::string_view name) {
  Taken taken;
  for (const auto& e : workbook.macros.list())
    if (auto n = entry_name(e)) taken.add(*n);
  for (const auto& e : workbook.kept_macros())
    if (auto n = entry_name(e)) taken.add(*n);
  return taken.unique(name);
}

// Accepts a letter alone or after one prefix, in either case: "m" and "Ctrl+Shift+M" both give
// 'M'. Digits, empty text and longer text give none.
std::optional<char> parse_shortcut(std::string_view text) {
  std::string t = uni::ascii_lower(uni::trim(text));
  std::string_view rest = t;
  for (std::string_view prefix : {"ctrl+shift+", "cmd+shift+", "\u2318\u21e7"}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  rest = uni::trim(rest);
  if (rest.size() == 1 && uni::is_ascii_alpha(rest[0])) return uni::ascii_upper(rest[0]);
  return std::nullopt;
}

std::string shortcut_text(char letter) { return fmt::format("Ctrl+Shift+{}", uni::ascii_upper(letter)); }

std::optional<std::string> shortcut_conflict(const Workbook& workbook, std::string_view name, char letter) {
  letter = uni::ascii_upper(letter);
  for (const auto& [l, label] : kBuiltIn)
    if (l == letter) return fmt::format("{} is {}. Choose another letter.", shortcut_text(letter), label);
  for (const auto& e : workbook.macros.list()) {
    const auto tree = e.tree();
    auto n = entry_name(e);
    // The macro called `name` is skipped, so it may keep its own letter. A name found by
    // entry_name also proves that the tree is an object, which the lookups after it need.
    if (!n || same_name(*n, name) || !tree.contains("shortcut") || !tree["shortcut"].is_string()) continue;
    if (parse_shortcut(tree["shortcut"].get_ref<const std::string&>()) == letter)
      return fmt::format("{} already runs macro \u201c{}\u201d. Choose another letter.", shortcut_text(letter), *n);
  }
  return std::nullopt;
}

}  // namespace quarn_engine::macros
