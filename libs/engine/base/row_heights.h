#pragma once
// Automatic row heights after an edit: a row grows to fit larger fonts and
// wrapped text that needs several lines, and returns to the sheet's default
// when nothing in it needs more. Rows sized by hand are left alone. Heights
// are pixels at 100% zoom; wrapped text takes the lines the printed page
// gives it (text_width::wrap_lines, engine/text_width.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::style {
struct Font;
struct Style;
}

namespace quarn_engine::row_heights {

// Lines a text needs when wrapped into `width` pixels in the font: the
// lines a printed page breaks it into (text_width::wrap_lines).
std::uint64_t wrapped_lines(std::string_view text, double width, const quarn_model::style::Font& font);

// Whether a cell of this format (a font above 11 points, wrapped text) can
// make its row taller than plain text; a row without one keeps its size.
bool sizes_row(const quarn_model::style::Style& style);

// Whether any format of the workbook (a font above 11 points, wrapped
// text) can make a row taller than plain text. Without one, fitting a row
// only drops its automatic size.
bool any_row_sizing_format(const quarn_model::workbook::Workbook& workbook);

// Refits the automatic height of one row in place; a row marked custom is
// kept, a sheet index out of range does nothing. Never fails.
void auto_row_height(quarn_model::workbook::Workbook& workbook, std::size_t sheet, std::uint32_t row);

}  // namespace quarn_engine::row_heights
