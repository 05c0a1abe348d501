#pragma once
// The font files installed on the system, found through fontconfig: those
// that show a character, and the face standing for a font a workbook names
// (Calibri is printed in Carlito, drawn to the same widths). fontconfig is
// opened on the first question, like the shaping library; without it
// nothing is found. Answers are kept for the process.
//
//   const auto files = system_fonts::covering(U'\u1780');  // Noto Sans Khmer, …

#include <optional>
#include <string_view>
#include <vector>

#include "pdf/unicode_font.h"

namespace quarn_pdf::system_fonts {

using unicode_font::FontFile;

// The files whose character set holds `c`: the upright regular faces first,
// sans-serif families before the others, then by path.
std::vector<FontFile> covering(char32_t c);

// The face of family `family` at that weight and slant, or of a family the
// system's font configuration puts in its place as the same (a metric
// alias: Carlito for Calibri, Caladea for Cambria); none when only an
// unrelated default would be given.
std::optional<FontFile> named(std::string_view family, bool bold, bool italic);

}  // namespace quarn_pdf::system_fonts
