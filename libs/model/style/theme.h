#pragma once
// The workbook's colour and font theme.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarn_model::style {

// Slot numbers as OOXML cell formats number theme colours.
enum class ThemeSlot : std::uint8_t {
  Light1, Dark1, Light2, Dark2, Accent1, Accent2, Accent3, Accent4, Accent5, Accent6,
  Hyperlink, FollowedHyperlink,
};

inline constexpr std::size_t kThemeColorCount = 12;

// A default-constructed theme is the built-in theme "Craft".
struct Theme {
  using ScriptFonts = std::vector<std::pair<std::string, std::string>>;  // (script, typeface)

  std::string name = "Craft";
  std::array<std::uint32_t, kThemeColorCount> colors = {
      0xFFFFFF, 0x000000, 0xE8E8E8, 0x0E2841, 0x156082, 0xE97132,
      0x196B24, 0x0F9ED5, 0xA02B93, 0x4EA72E, 0x467886, 0x96607D,
  };
  std::string major_font = "Calibri";
  std::string minor_font = "Calibri";
  std::string major_font_ea;
  std::string minor_font_ea;
  std::string major_font_cs;
  std::string minor_font_cs;
  ScriptFonts major_font_scripts;
  ScriptFonts minor_font_scripts;

  static Theme builtin() { return Theme{}; }

  friend bool operator==(const Theme&, const Theme&) = default;
};

}  // namespace quarn_model::style
