#pragma once
// The theme part: its colour scheme and font scheme read into the
// workbook's theme, and a theme written back as a whole part with a fixed
// minimal format scheme.

#include <string>

#include "model/style/theme.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::theme {

using quarn_model::style::Theme;

// Scheme elements in file order, with the theme colour index each feeds.
inline constexpr std::pair<std::string_view, std::size_t> kSchemeSlots[] = {
    {"dk1", 1}, {"lt1", 0},     {"dk2", 3},     {"lt2", 2},     {"accent1", 4}, {"accent2", 5},
    {"accent3", 6}, {"accent4", 7}, {"accent5", 8}, {"accent6", 9}, {"hlink", 10},  {"folHlink", 11},
};
// At most this many script fonts per font, each text cut to this length.
inline constexpr std::size_t kMaxScriptFonts = 64;
inline constexpr std::size_t kMaxScriptText = 256;

// Starts from the default theme; what the part does not say stays.
Theme read_theme(const xml::El& root);
std::string write_theme(const Theme& theme);
Theme::ScriptFonts script_fonts(const xml::El& font_el);
std::string script_fonts_xml(const Theme::ScriptFonts& fonts);

}  // namespace quarn_xlsx::theme
