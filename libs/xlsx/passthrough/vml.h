#pragma once
// Text operations on legacy VML drawings. A worksheet's one legacy drawing
// holds both its notes shapes and the shapes of form controls and embedded
// objects; the model writes the notes itself and keeps the rest as it was.
// These read the drawing with the XML tokenizer and splice its text at the
// byte offsets the tokenizer reports, never rebuilding it, so that
// everything else in a kept drawing stays byte for byte as it was; the
// check boxes of form controls are read the same way for printing.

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

// A note's box filled with a picture: the note's cell (its x:Row and
// x:Column), the v:fill element as written and the id its o:relid names,
// as written.
struct NoteFillText {
  std::uint32_t row = 0, col = 0;
  std::string_view element, rel_id;
};
// The picture fills of the drawing's notes shapes, in order.
std::vector<NoteFillText> note_fills(std::string_view vml);

// A form-control check box of a drawing, as its shape's anchor places it:
// the cells its top-left and bottom-right corners are in and pixel offsets
// into them.
struct VmlCheckBox {
  enum class State : std::uint8_t { Off, On, Mixed };
  std::uint32_t col = 0, row = 0, col2 = 0, row2 = 0;
  float dx = 0, dy = 0, dx2 = 0, dy2 = 0;
  State state = State::Off;
  std::string label;  // the shape's text, white space runs as one space
};
// The check boxes that print, in drawing order: hidden shapes, those set
// not to print and those without a whole anchor left out.
std::vector<VmlCheckBox> check_boxes(std::string_view vml);

}  // namespace quarn_xlsx::passthrough::read
