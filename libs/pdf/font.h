#pragma once
// The standard PDF fonts every reader carries, the bytes of their text
// encoding and the advance widths that printing and the chart text measure
// lay text out with; text they cannot show is measured in the Unicode font
// it prints in (unicode_font.h). Nothing here fails.
//
//   const float w = font::text_width(Font::Helvetica, 10, "Hello");  // 22.78

#include <cstdint>
#include <string_view>

namespace quarn_pdf::font {

// In resource order ("/F1" is Helvetica); for the first twelve the
// position is 4 × family + 1 when bold + 2 when italic.
enum class Font : std::uint8_t {
  Helvetica,
  HelveticaBold,
  HelveticaOblique,
  HelveticaBoldOblique,
  TimesRoman,
  TimesBold,
  TimesItalic,
  TimesBoldItalic,
  Courier,
  CourierBold,
  CourierOblique,
  CourierBoldOblique,
  Symbol,
};

enum class FontFamily : std::uint8_t { Helvetica, Times, Courier };

// The family a cell font name prints in: monospaced names print in Courier,
// serif names in Times, everything else (an empty name too) in Helvetica.
FontFamily family_for(std::string_view name);
// The standard face of a family with the bold and italic flags of a format.
Font face(FontFamily family, bool bold, bool italic);
// Whether a face is one of the bold (italic) standard faces.
constexpr bool is_bold(Font font) { return font != Font::Symbol && static_cast<int>(font) % 2 == 1; }
constexpr bool is_italic(Font font) { return font != Font::Symbol && static_cast<int>(font) % 4 >= 2; }
// Whether the font shows the character ("?" always counts as shown).
bool can_encode(Font font, char32_t c);
// The name written as the font's /BaseFont.
std::string_view base_name(Font font);

// Whether the standard fonts show the character (controls, C1 codes and "?"
// count as shown); any other is drawn from a Unicode font.
bool shows(char32_t c);
// The character's width in thousandths of the font size.
std::uint16_t char_width(Font font, char32_t c);
// The text's width in points at `size`: the whole thousandths added, then
// scaled once.
float text_width(Font font, float size, std::string_view text);
// What a cell's text is drawn in: a standard font, or a font of the system
// standing for the one the cell names (Calibri drawn in Carlito, at
// Calibri's widths), with the standard font for what that face lacks.
struct Typeface {
  constexpr Typeface(Font f = Font::Helvetica, int unicode_face = -1) : standard(f), face(unicode_face) {}
  Font standard;
  int face;  // a loaded Unicode face (unicode_font.h), or none
};
// The typeface of a cell font: a name the standard fonts stand for at equal
// widths (Arial, Times New Roman, Courier New, …) prints in them, as does a
// name the system has no face of; any other in its own face.
Typeface typeface(std::string_view name, bool bold, bool italic);
// The character's width in thousandths, rounded, in the typeface.
std::uint16_t char_width(Typeface typeface, char32_t c);
// The text's width in points, measured as it is drawn.
float text_width(Typeface typeface, float size, std::string_view text);
// The text's width as text_width gives it, or, once the characters read
// pass `reach` points, the width of those alone: enough to tell that a long
// line runs past `reach` without reading all of it. Shaped runs are read
// whole.
float text_width_upto(Typeface typeface, float size, std::string_view text, float reach);
// The character's WinAnsiEncoding byte; '?' when it has none.
std::uint8_t win_ansi(char32_t c);

}  // namespace quarn_pdf::font

namespace quarn_pdf {
using font::Font;
using font::FontFamily;
}  // namespace quarn_pdf
