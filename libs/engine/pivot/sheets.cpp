/*
 * Joins the pivot engine to the display rules. The three source readers go through one helper,
 * which supplies the shown text of a cell, and differ in how they treat the data rows. The report
 * and detail functions read the source anew on each call and pass it straight on, so they hold no
 * state between calls.
 */
#include "engine/pivot/sheets.h"

#include <string>
#include <utility>

#include "core/try.h"
#include "engine/base/display.h"
#include "model/sheet.h"

namespace quarn_engine::pivot {

namespace {

Answer<Source> read_shown(const Workbook& workbook, std::string_view text, std::size_t sheet,
                          quarn_pivot::SourceRows rows) {
  return quarn_pivot::read_source(
      workbook, text, sheet,
      [&](const quarn_model::Sheet& on, std::uint32_t row, std::uint32_t col) {
        // `on` is the sheet being read, which need not be the default `sheet`.
        return display::cell_text(workbook, on, row, col);
      },
      rows);
}

}  // namespace

Answer<Source> read_source(const Workbook& workbook, std::string_view text, std::size_t sheet) {
  return read_shown(workbook, text, sheet, quarn_pivot::SourceRows::Kept);
}

Answer<Source> read_fields(const Workbook& workbook, std::string_view text, std::size_t sheet) {
  return read_shown(workbook, text, sheet, quarn_pivot::SourceRows::Skipped);
}

Answer<Source> read_for_report(const Workbook& workbook, const PivotTable& pivot, std::size_t sheet) {
  return read_shown(workbook, pivot.source, sheet, quarn_pivot::SourceRows::InSheet);
}

Answer<Output> compute(const Workbook& workbook, const PivotTable& pivot, std::size_t sheet) {
  // The records stay in the sheet, so reading and computing belong together with no change to the
  // workbook between them.
  auto source = read_for_report(workbook, pivot, sheet);
  QUARN_TRY(source);
  return quarn_pivot::compute_from(workbook, pivot, std::move(*source));
}

Answer<std::optional<DetailRecords>> detail_records(const Workbook& workbook, const PivotTable& pivot,
                                                    std::size_t sheet, std::uint32_t grid_row,
                                                    std::uint32_t grid_col) {
  // Unlike a report, this reads the source with its rows kept.
  auto source = read_source(workbook, pivot.source, sheet);
  QUARN_TRY(source);
  return quarn_pivot::detail_records(workbook, pivot, std::move(*source), sheet, grid_row, grid_col);
}

}  // namespace quarn_engine::pivot
