/*
 * Fits one row's height to its cells. auto_row_height first looks for a cell whose style passes
 * sizes_row, and without one it just clears the stored height. Otherwise it takes the tallest need
 * among the cells, counting lines with wrapped_lines for wrapped text, and stores a height only
 * when it differs from the sheet's default. wrapped_lines splits at line feeds and leaves each
 * paragraph to paragraph_lines, which fills lines word by word from approximate widths.
 */
#include "engine/row_heights.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "engine/display.h"
#include "engine/text_width.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "pdf/line_break.h"

namespace quarn_engine::row_heights {

namespace {

using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

constexpr double kPlainFontSize = 11.0;
constexpr double kCellCeiling = 546.0;
constexpr double kTextPadding = 6.0;
constexpr double kTolerance = 0.5;

// Both terms meet at the plain size: 11 gives round(19.8) = 20 and 20 * 11 / 11 = 20. At 12 the
// rounded term wins with 22, while at 100 the proportional one does with 181.8 against 180.
double single_line_height(double f) { return std::max(std::round(1.8 * f), 20.0 * f / 11.0); }

// The piece without the white space it ends in.
std::string_view without_trailing_space(std::string_view piece) {
  while (!piece.empty()) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character,
    // so a multi-byte space is removed whole.
    std::size_t last = piece.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(piece[last]) & 0xC0) == 0x80) --last;
    std::size_t at = last;
    if (!quarn_core::unicode::is_white_space(quarn_core::unicode::decode(piece, at))) break;
    piece.remove_suffix(piece.size() - last);
  }
  return piece;
}

// Lines of one paragraph (a text without line feeds), broken where printing
// breaks it: at the line-break opportunities of the Unicode algorithm.
std::uint64_t paragraph_lines(std::string_view para, double width, double font_size, bool bold, double blank) {
  // Starts at one, so an empty paragraph still takes a line. The width must be positive, since
  // words are divided by it.
  std::uint64_t lines = 1;
  double used = 0;
  bool gap = false;  // white space ends the text so far
  for (const std::string_view piece : quarn_pdf::line_break::pieces(para)) {
    const std::string_view word = without_trailing_space(piece);
    const bool spaced = word.size() < piece.size();
    if (word.empty()) {
      gap = gap || spaced;
      continue;
    }
    double w = text_width(word, font_size, bold);
    // A word wider than the line starts on a fresh one and is cut into full widths. With width 100
    // and w 250 it makes 3 pieces, adds 2 lines and leaves 50 used for the next word.
    if (w > width) {
      if (used > 0) ++lines;
      double pieces = std::ceil(w / width);
      lines += static_cast<std::uint64_t>(pieces) - 1;
      used = w - (pieces - 1) * width;
    } else {
      // White space between words counts as one blank however long it is, and as nothing where the
      // line breaks.
      const double before = used > 0 && gap ? blank : 0;
      if (used + before + w > width) {
        ++lines;
        used = w;
      } else {
        used += before + w;
      }
    }
    gap = spaced;
  }
  return lines;
}

}  // namespace

bool sizes_row(const quarn_model::style::Style& st) { return st.font.size > kPlainFontSize || st.align.wrap; }

double text_width(std::string_view text, double font_size, bool bold) {
  return text_width::approx_text_width(text, static_cast<float>(font_size), bold);
}

std::uint64_t wrapped_lines(std::string_view text, double width, double font_size, bool bold) {
  const double blank = text_width(" ", font_size, bold);
  std::uint64_t total = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    std::size_t len = stop - start;
    // Drops the carriage return of a CR LF pair so that it isn't measured as text.
    if (lf != std::string_view::npos && len > 0 && text[stop - 1] == '\r') --len;
    total += paragraph_lines(text.substr(start, len), width, font_size, bold, blank);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return std::max<std::uint64_t>(total, 1);
}

bool any_row_sizing_format(const Workbook& workbook) {
  // Looks at the style table and not at cells, so true means only that some row may need fitting.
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
  if (plain) {
    // Asks for a writable sheet only if there is a stored height to clear.
    if (entry && entry->size)
      workbook.sheet_mut(sheet_index)->rows.update(row, [](quarn_model::LineInfo& l) { l.size.reset(); });
    return;
  }

  std::vector<quarn_core::RangeRef> merged;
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
    // An empty cell has no text to wrap, so only a font above the plain size lets it raise the
    // row.
    if (item.cell.value.is_empty() && !item.cell.formula) {
      if (f <= kPlainFontSize) continue;
    } else if (st.align.wrap) {
      // Stays at 1 or more even for a column narrower than the padding, which keeps the division
      // in paragraph_lines valid.
      const double width = std::max(std::max<double>(sheet->col_width(col), 1.0) - kTextPadding, 1.0);
      const std::string text = display::cell_text(workbook, *sheet, row, col);
      const std::uint64_t lines = wrapped_lines(text, width, f, st.font.bold);
      // Points become pixels at 96/72, with 1.22 as line spacing: size 11 on 2 lines gives 35.79 +
      // 5, rounded up to 41.
      if (lines > 1) h = std::ceil(f * 96.0 / 72.0 * 1.22 * static_cast<double>(lines) + 5.0);
    }
    // The ceiling limits what a cell asks for, not the default height the loop started from.
    height = std::max(height, std::min(h, kCellCeiling));
  }

  Sheet* w = workbook.sheet_mut(sheet_index);
  const bool sized = std::abs(height - w->default_row_height) >= kTolerance;
  w->rows.update(row, [&](quarn_model::LineInfo& l) {
    if (sized)
      l.size = static_cast<float>(height);
    else
      l.size.reset();
  });
}

}  // namespace quarn_engine::row_heights
