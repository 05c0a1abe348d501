/*
 * Fits one row's automatic height to its cells and writes it back to the sheet's row records. A
 * cheap pass over the styles comes first, and text is displayed and wrapped only when some cell
 * could need a taller row. The result is the tallest need among the cells, starting from the
 * sheet's default height.
 */
#include "engine/base/row_heights.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "engine/base/display.h"
#include "engine/base/text_width.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "pdf/font.h"

namespace quarn_engine::row_heights {

namespace {

using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

constexpr double kPlainFontSize = 11.0;
constexpr double kCellCeiling = 546.0;
constexpr double kTextPadding = 4.0;
constexpr double kTolerance = 0.5;

// The second term wins where rounding falls short: 11 points give 20 both ways, while 20 points
// give 36 against 36.36.
double single_line_height(double f) { return std::max(std::round(1.8 * f), 20.0 * f / 11.0); }

}  // namespace

bool sizes_row(const quarn_model::style::Style& st) { return st.font.size > kPlainFontSize || st.align.wrap; }

// Pixels become points at 72 to 96, so a width of 100 gives 75 points of room. Text that wraps to
// no lines still counts as one.
std::uint64_t wrapped_lines(std::string_view text, double width, const quarn_model::style::Font& font) {
  const float size = std::clamp(font.size, 1.0f, 409.0f);
  const quarn_pdf::font::Typeface face = quarn_pdf::font::typeface(font.name, font.bold, font.italic);
  // The page wraps into points, and into no less than the font size.
  const float room = std::max(static_cast<float>(width) * 0.75f, size);
  return std::max<std::uint64_t>(text_width::wrap_lines(text, face, size, room).size(), 1);
}

bool any_row_sizing_format(const Workbook& workbook) {
  const auto& all = workbook.styles.styles();
  if (all.empty()) return sizes_row(quarn_model::style::default_style());
  return std::ranges::any_of(all, sizes_row);
}

void auto_row_height(Workbook& workbook, std::size_t sheet_index, std::uint32_t row) {
  const Sheet* sheet = workbook.sheet(sheet_index);
  if (!sheet) return;
  const auto* entry = sheet->rows.find(row);
  if (entry && entry->custom) return;

  bool plain = true;
  for (auto item : sheet->cells.row(row, 0, UINT32_MAX)) {
    if (sizes_row(workbook.styles.get(item.cell.style))) {
      plain = false;
      break;
    }
  }
  // Nothing here can raise the row, so an automatic size left from earlier content is dropped and
  // the record is touched only if it has one.
  if (plain) {
    if (entry && entry->size)
      workbook.sheet_mut(sheet_index)->rows.update(row, [](quarn_model::LineInfo& l) { l.size.reset(); });
    return;
  }

  std::vector<quarn_core::RangeRef> merged;
  // Cells under a merge of several cells don't count towards the height; a merge of a single cell
  // is treated as an ordinary cell.
  for (const auto& m : sheet->merges) {
    bool several = m.start.row != m.end.row || m.start.col != m.end.col;
    if (several && row >= m.start.row && row <= m.end.row) merged.push_back(m);
  }

  double height = sheet->default_row_height;
  for (auto item : sheet->cells.row(row, 0, UINT32_MAX)) {
    const std::uint32_t col = item.col;
    if (std::ranges::any_of(merged, [&](const auto& m) { return col >= m.start.col && col <= m.end.col; })) continue;
    const auto& st = workbook.styles.get(item.cell.style);
    const double f = st.font.size;
    double h = single_line_height(f);
    // An empty cell has no text to wrap, yet a font above 11 points still raises the row by its
    // single-line height.
    if (item.cell.value.is_empty() && !item.cell.formula) {
      if (f <= kPlainFontSize) continue;
    } else if (st.align.wrap) {
      // The room the page gives the text: the column less 2 pixels a side
      // and the indent.
      const double width = std::max(
          std::max<double>(sheet->col_width(col), 1.0) - kTextPadding - static_cast<double>(st.align.indent) * 9, 1.0);
      const std::string text = display::cell_text(workbook, *sheet, row, col);
      const std::uint64_t lines = wrapped_lines(text, width, st.font);
      // Two lines at 11 points give 11 * 96 / 72 * 1.22 * 2 + 5 = 40.8, rounded up to 41 pixels.
      if (lines > 1) h = std::ceil(f * 96.0 / 72.0 * 1.22 * static_cast<double>(lines) + 5.0);
    }
    height = std::max(height, std::min(h, kCellCeiling));
  }

  Sheet* w = workbook.sheet_mut(sheet_index);
  // A height within half a pixel of the default is not stored, so the row goes on following the
  // sheet's default. With a default of 20, a need of 20.36 leaves the size unset.
  const bool sized = std::abs(height - w->default_row_height) >= kTolerance;
  w->rows.update(row, [&](quarn_model::LineInfo& l) {
    if (sized)
      l.size = static_cast<float>(height);
    else
      l.size.reset();
  });
}

}  // namespace quarn_engine::row_heights
