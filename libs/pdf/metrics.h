#pragma once
// The advance widths of the standard fonts, in thousandths of the font size
// (generated into font_widths.cpp), and the ASCII look-alike whose width
// stands for an accented or typographic character's.

#include <array>
#include <cstdint>
#include <optional>

namespace quarn_pdf::metrics {

// Codes 32 to 126.
using AsciiWidths = std::array<std::uint16_t, 95>;
// Codes 32 to 255 of the Symbol font's own encoding; 0 where it is empty.
using SymbolWidths = std::array<std::uint16_t, 224>;

extern const AsciiWidths kHelvetica;
extern const AsciiWidths kHelveticaBold;
extern const AsciiWidths kTimesRoman;
extern const AsciiWidths kTimesBold;
extern const SymbolWidths kSymbol;

// The ASCII character measured in place of `c`, or none.
std::optional<char> fold(char32_t c);

}  // namespace quarn_pdf::metrics
