#pragma once
// Automatic row heights after an edit: a row grows to fit larger fonts and
// wrapped text that needs several lines, and returns to the sheet's default
// when nothing in it needs more. Rows sized by hand are left alone. Heights
// are pixels at 100% zoom.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::sizes {
// The approximate width in pixels of a text at a font size (points): the
// size times the sum of per-character factors, 7% wider when bold, at 96
// pixels to 72 points.
double approx_text_width(std::string_view text, double font_size, bool bold);
}  // namespace quarn_engine::sizes

namespace quarn_engine::cmd {

// Lines a text needs when wrapped into `width` pixels at that font.
std::uint64_t wrapped_lines(std::string_view text, double width, double font_size, bool bold);

// Refits the automatic height of one row in place; a row marked custom is
// kept, a sheet index out of range does nothing. Never fails.
void auto_row_height(quarn_model::workbook::Workbook& workbook, std::size_t sheet, std::uint32_t row);

}  // namespace quarn_engine::cmd
