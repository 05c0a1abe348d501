#pragma once
// Where a text may break between lines: the Unicode line-breaking algorithm
// (UAX #14: no break before a closing mark or inside a number, breaks
// between ideographs) with dictionary word boundaries for the scripts that
// write no spaces between words (Thai, Lao, Khmer, Myanmar), from ICU's
// break iterator. Printing wraps cell texts at these places and row heights
// are fitted by them.
//
//   line_break::pieces("aa bb")  // {"aa ", "bb"}

#include <cstddef>
#include <string_view>
#include <vector>

namespace quarn_pdf::line_break {

// The text cut at every break opportunity, in order; each piece keeps the
// spaces that follow it. Joined they give the text back. Where the library
// cannot be used the text is cut after its spaces alone.
std::vector<std::string_view> pieces(std::string_view text);

// The byte offsets where the text's user-perceived characters (grapheme
// clusters: a base with its marks, a Hangul syllable) start, in order from 0;
// a word too wide for any line is cut only there. Empty for an empty text;
// each code point where the library cannot be used.
std::vector<std::size_t> clusters(std::string_view text);

}  // namespace quarn_pdf::line_break
