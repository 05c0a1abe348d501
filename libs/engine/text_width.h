#pragma once
// The approximate width of a text, which autofit, the automatic row height
// of every edit and the HTML page measure with where no host measurer is
// installed: per character a fixed share of the font size.

#include <string_view>

namespace quarn_engine::text_width {

// The width in pixels of a text at a font size in points: per character a
// fixed share of the size (narrow punctuation 0.28 em up to 1 em beyond
// ASCII), 7% more when bold, at 96 pixels to 72 points.
float approx_text_width(std::string_view text, float size, bool bold);

}  // namespace quarn_engine::text_width
