/*
 * Replaces a pivot's old report with a fresh one in two stages. First the source is read, the
 * report computed and its place checked, all against the sheet as it stands, and any refusal
 * happens here. Then the sheet is opened for change, the old cells are taken out and the computed
 * rows are written. Styles are made once per distinct look, and column widths are gathered during
 * the write and applied after it. The source's records stay in the sheet while they are read, so
 * the report has to be computed before a cell is taken away.
 */
#include "engine/pivot/refresh.h"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_map>

#include "core/addr.h"
#include "core/try.h"
#include "engine/base/display.h"
#include "engine/base/text_width.h"
#include "engine/pivot/sheets.h"
#include "model/sheet.h"
#include "model/store.h"
#include "pivot/charts.h"
#include "pivot/compute.h"
#include "pivot/items.h"

namespace quarn_engine::pivot {

using quarn_core::Value;
using quarn_pivot::cell_style;
using quarn_pivot::compute_from;
using quarn_pivot::look;
using quarn_pivot::OutCell;
using quarn_pivot::PivotLook;
using quarn_pivot::rebind_charts;
using quarn_pivot::resolve_inner;
using quarn_pivot::RowKind;

namespace style = quarn_model::style;
using quarn_core::CellRef;

namespace {

bool overlaps(const RangeRef& a, const RangeRef& b) { return RangeRef::intersection(a, b).has_value(); }

// The first position of the target holding data a refresh would overwrite.
std::optional<CellRef> data_in_way(const quarn_model::Sheet& sheet, const RangeRef& target,
                                   const std::optional<RangeRef>& previous) {
  for (const auto& item : sheet.cells.iter_range(target)) {
    // The previous report is cleared by the refresh anyway, so its cells are not in the way.
    if (previous && previous->contains(item.pos)) continue;
    if (item.cell.has_content()) return item.pos;
  }
  // Spilled values are held apart from `cells`, so the loop above doesn't meet them.
  for (const auto& [pos, value] : sheet.spill_values) {
    if (target.contains(pos) && !(previous && previous->contains(pos))) return pos;
  }
  return std::nullopt;
}

// What a cell's look depends on (see cell_style) in one key.
std::uint64_t look_key(RowKind kind, const OutCell& cell, bool flag) {
  // The format fills the bits from 32 up, the row kind starts at bit 24, the role at 16 and the
  // indent at 8; bit 1 marks a number and bit 0 the flag. A flagged number with indent 3 therefore
  // ends in 0x0303. Indents above 15 share the key of 15.
  return (std::uint64_t{cell.format} << 32) | (std::uint64_t{static_cast<std::uint8_t>(kind)} << 24) |
         (std::uint64_t{static_cast<std::uint8_t>(cell.role)} << 16) |
         (std::uint64_t{std::min<std::uint8_t>(cell.indent, 15)} << 8) | (cell.value.is_number() ? 2u : 0u) |
         (flag ? 1u : 0u);
}

}  // namespace

Answer<RangeRef> refresh(Workbook& workbook, std::size_t sheet_index, std::size_t pivot_index, bool replace) {
  const quarn_model::Sheet* sheet = workbook.sheet(sheet_index);
  if (sheet == nullptr || pivot_index >= sheet->pivots.size()) return std::unexpected(std::string(kNoSuchPivot));
  // A copy, since the name, anchor and last range are still read after the workbook has been
  // opened for change.
  const PivotTable pivot = sheet->pivots[pivot_index];
  auto source = read_for_report(workbook, pivot, sheet_index);
  QUARN_TRY(source);
  auto computed = compute_from(workbook, pivot, std::move(*source));
  QUARN_TRY(computed);
  Output& out = *computed;

  // Placement: the filter area goes above the anchor when it fits there.
  const std::uint32_t first_row = pivot.anchor.row >= out.filter_rows ? pivot.anchor.row - out.filter_rows
                                                                      : pivot.anchor.row;
  // With 3 filter rows, an anchor at row 5 starts the report at row 2, while an anchor at row 1
  // has no room above and starts it at row 1. An empty report still claims one cell, which keeps
  // the end corner from falling before the start.
  const std::uint64_t rows = std::max<std::uint64_t>(out.cells.size(), 1);
  const std::uint64_t cols = std::max<std::uint64_t>(out.width, 1);
  // The sums are made in 64 bits, so an oversized report can't wrap round and pass. One that ends
  // exactly at the sheet's edge fits.
  if (pivot.anchor.col + cols > quarn_core::addr::kMaxCols || first_row + rows > quarn_core::addr::kMaxRows) {
    return std::unexpected(std::string(kWillNotFitSheet));
  }
  const RangeRef target{{first_row, pivot.anchor.col},
                        {static_cast<std::uint32_t>(first_row + rows - 1),
                         static_cast<std::uint32_t>(pivot.anchor.col + cols - 1)}};
  // A pivot without a last range has no report to collide with, and this pivot's own old report
  // may be overwritten.
  for (std::size_t i = 0; i < sheet->pivots.size(); ++i) {
    if (i != pivot_index && sheet->pivots[i].last_range && overlaps(*sheet->pivots[i].last_range, target)) {
      return std::unexpected(std::string(kOverlapsPivot));
    }
  }
  if (sheet->protection) return std::unexpected(std::string(kProtectedSheet));
  // A report written over its own source would destroy the records it was computed from; a source
  // on another sheet can't be hit.
  if (const auto own = resolve_inner(workbook, pivot.source, sheet_index);
      own && own->first == sheet_index && overlaps(own->second, target)) {
    return std::unexpected(std::string(kOverlapsSource));
  }
  for (const auto& table : sheet->tables) {
    if (overlaps(table.range, target)) return std::unexpected(std::string(kOverlapsTable));
  }
  // `replace` lifts just this check; the refusals above hold either way.
  if (!replace) {
    if (const auto pos = data_in_way(*sheet, target, pivot.last_range)) {
      return std::unexpected(
          fmt::format("There's already data in {}!{}. Do you want to replace it? (Run again with replace: true to "
                      "overwrite.)",
                      quarn_core::addr::quote_sheet(sheet->name), pos->a1()));
    }
  }

  // Each look of a cell (row kind, role, indent, number format, flag) is
  // made, interned and its format parsed once, not once per cell.
  const PivotLook colours = look(pivot.style);
  // The search runs to the end, so with several header rows the last one wins and its cells alone
  // get the header flag.
  std::optional<std::size_t> last_header;
  for (std::size_t r = 0; r < out.row_kinds.size(); ++r) {
    if (out.row_kinds[r] == RowKind::HeaderRow) last_header = r;
  }
  // The interned style plus what measuring a text needs. `format` points into `formats`, whose
  // elements stay in place while that map grows.
  struct Look {
    style::StyleId id = 0;
    float font_size = 0;
    bool bold = false;
    float indent = 0;
    const quarn_numfmt::NumberFormat* format = nullptr;
    bool plain_text = false;  // texts show as they are
  };
  std::vector<Look> looks;
  // Maps a look key to a position in `looks`; a position stays valid when the vector reallocates,
  // where a pointer would not.
  quarn_pivot::IdMap look_of;
  std::unordered_map<style::StyleId, quarn_numfmt::NumberFormat> formats;
  std::vector<float> widths(cols, 0.0f);

  // The workbook changes from here on, so a new check that can refuse belongs above this line.
  quarn_model::Sheet* w = workbook.sheet_mut(sheet_index);
  // The old report may reach beyond the new target, and clearing the target alone would leave its
  // outer cells behind.
  if (pivot.last_range) (void)w->take_cells(*pivot.last_range);
  (void)w->take_cells(target);
  {
    // The old report and the target are empty now: the cells come row by
    // row, each band filed at once.
    quarn_model::StoreBuilder cells(w->cells, quarn_model::StoreBuilder::Existing::ByBand);
    // Each written row's cells are let go, so the report and the cells it
    // became are not held twice.
    constexpr std::size_t kAhead = 8;  // rows whose texts are fetched before they are measured
    // The loop step lets go of the finished row and advances `r` in one go, so a `continue` for a
    // blank row passes through it too.
    for (std::size_t r = 0; r < out.cells.size(); out.cells.release_before(++r)) {
      if (r + kAhead < out.cells.size()) {
        for (const OutCell& ahead : out.cells[r + kAhead]) {
          if (ahead.value.is_text()) __builtin_prefetch(ahead.value.as_text().data());
        }
      }
      const RowKind kind = out.row_kinds[r];
      if (kind == RowKind::BlankRow) continue;
      // Filter and message rows skip their empty cells; in other rows an empty cell may still be
      // written for its style.
      const bool sparse = kind == RowKind::FilterRow || kind == RowKind::MessageRow;
      const auto row = out.cells.row(r);
      for (std::size_t c = 0; c < row.size(); ++c) {
        OutCell& cell = row[c];
        if (sparse && cell.value.is_empty()) continue;
        const bool flag = (kind == RowKind::FilterRow && c == 0) || (kind == RowKind::HeaderRow && last_header == r);
        // The position the look takes if its key is new. A fresh key must therefore push exactly
        // one look, or later positions point at the wrong one.
        const auto next = static_cast<std::uint32_t>(looks.size());
        const auto [at, fresh] = look_of.try_emplace(look_key(kind, cell, flag), next);
        if (fresh) {
          const style::Style fmt = cell_style(colours, kind, cell, flag, out.number_format(cell));
          Look made;
          made.id = workbook.styles.intern(fmt);
          made.font_size = fmt.font.size;
          made.bold = fmt.font.bold;
          made.indent = static_cast<float>(fmt.align.indent);
          auto [parsed, fresh_format] = formats.try_emplace(made.id);
          if (fresh_format) parsed->second = display::parsed(fmt.num_fmt.code());
          made.format = &parsed->second;
          made.plain_text = parsed->second.text_section() == nullptr;
          looks.push_back(made);
        }
        const Look& chosen = looks[*at];
        if (chosen.id == 0 && cell.value.is_empty()) continue;
        if (!cell.value.is_empty()) {
          // Declared outside the expression because `text` may be a view into it.
          std::string shown;
          const std::string_view text = cell.value.is_text() && chosen.plain_text
                                            ? cell.value.as_text()
                                            : std::string_view(shown = display::value_text_with(
                                                                   workbook, cell.value, *chosen.format));
          // Indent and padding are added before the cap: a text measuring 100 with indent 2 needs
          // 100 + 18 + 14 = 132, and nothing asks for more than 320.
          const float need = std::min(text_width::approx_text_width(text, chosen.font_size, chosen.bold) +
                                          9.0f * chosen.indent + 14.0f,
                                      320.0f);
          widths[c] = std::max(widths[c], need);
        }
        // The value is moved out here, so measuring has to come first.
        cells.set(static_cast<std::uint32_t>(first_row + r), static_cast<std::uint32_t>(pivot.anchor.col + c),
                  quarn_model::cell::Cell(std::move(cell.value), chosen.id));
      }
    }
    cells.flush();
  }
  for (std::size_t c = 0; c < widths.size(); ++c) {
    const auto col = static_cast<std::uint32_t>(pivot.anchor.col + c);
    // A width of 0 means no text was measured in the column, which then keeps its size.
    if (widths[c] <= 0 || w->is_col_hidden(col)) continue;
    // Columns grow but don't shrink: a need of 120 widens a column of 64 and leaves one of 150
    // alone.
    if (widths[c] > w->col_width(col)) w->cols.update(col, [&](quarn_model::LineInfo& l) { l.size = widths[c]; });
  }
  // The next refresh clears this range and doesn't count its cells as data in the way.
  w->pivots[pivot_index].last_range = target;
  w->pivots[pivot_index].report_lines = std::move(out.lines);
  const std::string sheet_name = w->name;
  // By now the lines have moved into the pivot and the written values into the sheet, so `out` no
  // longer carries them for the charts.
  rebind_charts(workbook, sheet_name, pivot.name, target.start.row, pivot.anchor.col, out);
  return target;
}

}  // namespace quarn_engine::pivot
