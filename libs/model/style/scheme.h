#pragma once
// The theme colour a DrawingML scheme colour names (`<a:schemeClr val="accent1"/>`).

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quarn_model::style {

// The theme slot (ThemeSlot's number) of a scheme colour name: the twelve
// theme colours by their own names and the background and text aliases
// (bg1 is lt1, tx1 is dk1, …); none for any other name (phClr included).
inline std::optional<std::uint8_t> scheme_slot(std::string_view name) {
  static constexpr std::pair<std::string_view, std::uint8_t> kSlots[] = {
      {"bg1", 0},     {"lt1", 0},     {"tx1", 1},     {"dk1", 1},     {"bg2", 2},     {"lt2", 2},
      {"tx2", 3},     {"dk2", 3},     {"accent1", 4}, {"accent2", 5}, {"accent3", 6}, {"accent4", 7},
      {"accent5", 8}, {"accent6", 9}, {"hlink", 10},  {"folHlink", 11}};
  for (const auto& [slot_name, index] : kSlots)
    if (name == slot_name) return index;
  return std::nullopt;
}

}  // namespace quarn_model::style
