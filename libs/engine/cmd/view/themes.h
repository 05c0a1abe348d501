#pragma once
// The workbook theme: the seven built-in themes, and the commands that set
// a theme, its colours or its fonts. Colour references to theme slots
// resolve through it, so a change recolours every format using them.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/command.h"
#include "model/style/theme.h"

namespace quarn_engine::cmd::view::themes {

struct BuiltinTheme {
  std::string_view name;
  std::array<std::uint32_t, quarn_model::style::kThemeColorCount> colors;
};
// "Craft" (the theme of a new workbook), "Slate", "Meadow", "Ember",
// "Ocean", "Orchid" and "Graphite", in that order.
std::span<const BuiltinTheme> builtin_themes();

// pageLayout.theme: {name?: "Craft", colors?: [12 hex], majorFont?,
// minorFont?}: twelve readable colours take any name; otherwise the name
// picks a built-in theme without regard to ASCII case.
Result<Json> theme(Session& session, const Json& params);
// pageLayout.themeColors: pageLayout.theme with the current theme's name
// unless one is given.
Result<Json> theme_colors(Session& session, const Json& params);
// pageLayout.themeFonts: {major?, minor?}: pageLayout.theme with the current
// name and colours and the fonts given.
Result<Json> theme_fonts(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::view::themes
