#pragma once
// Text operations on legacy VML drawings. A worksheet's one legacy drawing
// holds both its notes shapes and the shapes of form controls and embedded
// objects; the model writes the notes itself and keeps the rest as it was.
// These work with plain text searches, never parsing, so that everything
// else in a kept drawing stays byte for byte as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn_xlsx::passthrough::read {

// Byte ranges (start, end) of the "v:shape" elements, in order; a shape
// without its end tag ends the list.
std::vector<std::pair<std::size_t, std::size_t>> shape_spans(std::string_view vml);
// Whether the drawing holds any shape.
bool has_shapes(std::string_view vml);
// The text without the shapes that hold notes.
std::string strip_notes(std::string_view vml);
// The numbers after each "_x0000_s" (at most 18 digits), in order.
std::vector<std::uint64_t> shape_numbers(std::string_view vml);
// The highest shape-id block (1,024 ids each) the drawing uses or claims in
// its o:idmap; 0 when none is found.
std::uint64_t vml_block_max(std::string_view vml);
// The kept drawing with the notes shapes of `own` added in a block of their
// own (announced in its o:idmap), the notes shape type added when missing;
// `own` unchanged when the kept text has no "</xml>".
std::string merge_vml(std::string_view kept, std::string_view own);

}  // namespace quarn_xlsx::passthrough::read
