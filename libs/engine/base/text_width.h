#pragma once
// The two measures of text. The approximate width, per character a fixed
// share of the font size, is what column autofit, the pivot layout and the
// HTML page estimate widths with where no host measurer is installed. The
// lines a wrapped text breaks into on a printed page are measured in the
// face the text prints in; fitting a row to wrapped text counts the same
// lines, so a row holds what its printed cell shows.

#include <string>
#include <string_view>
#include <vector>

#include "pdf/font.h"

namespace quarn_engine::text_width {

// The width in pixels of a text at a font size in points: per character a
// fixed share of the size (narrow punctuation 0.28 em up to 1 em beyond
// ASCII), 7% more when bold, at 96 pixels to 72 points.
float approx_text_width(std::string_view text, float size, bool bold);

// Lines of at most `max_width` points at `size` points in the typeface:
// paragraphs at line feeds, filled greedily with the pieces between
// line-break opportunities (pdf/line_break.h), the spaces at a break
// dropped, a piece wider than a line cut between characters; stops after
// 2,000 lines.
std::vector<std::string> wrap_lines(std::string_view text, quarn_pdf::font::Typeface font, float size,
                                    float max_width);

}  // namespace quarn_engine::text_width
