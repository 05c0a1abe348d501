#pragma once
// HTML written by the page output: one sheet as a complete web
// page, and a range as a self-contained table for the clipboard. Every
// text, attribute and link written is escaped; nothing is ever fetched or
// launched.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/addr.h"
#include "engine/base/error.h"
#include "engine/base/file_kinds.h"
#include "model/workbook.h"
#include "xlsx/passthrough/chart_sheets.h"

namespace quarn_engine::io {

using quarn_core::RangeRef;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// The page of one sheet; empty for an index beyond the sheets. Refuses a
// used range of more than 100,001 rows or 4,000,000 cells.
Result<std::string> to_html(const Workbook& workbook, std::size_t sheet_index);
// The page of a chart sheet: its chart alone, as SVG, at the size of its
// printed page at 100%; no drawing when the chart is none.
std::string chart_sheet_html(const Workbook& workbook, const quarn_xlsx::passthrough::ChartSheet& chart_sheet);
// The clipboard table of a range, or none when a limit is passed (the
// plain text `text` over 4 MiB, more than 10,000 cells, output over 4 MiB)
// or the sheet index names no sheet. Only text's length is used.
std::optional<std::string> range_html(const Workbook& workbook, std::size_t sheet_index, const RangeRef& range,
                                      std::string_view text);
// The CSS declarations of one cell, each ending in ";" (possibly none).
std::string html_cell_css(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col,
                          CellDir dir);
// "&", "<", ">" and the double quote as entities.
std::string esc(std::string_view text);

// The parts of a date-time for iso().
struct DateTimeParts {
  std::int32_t year = 0;
  std::uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
};
// ISO 8601 text: the date part, the time part or both ("T" between).
std::string iso(const DateTimeParts& parts, bool date, bool time);

// The clipboard table's output: a text that never grows past 4 MiB. A write
// that would pass the cap appends nothing and fails.
class ClipboardHtml {
 public:
  static constexpr std::size_t kCap = 4'194'304;
  [[nodiscard]] bool write_str(std::string_view text);
  [[nodiscard]] bool write_char(char32_t c);
  const std::string& text() const { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace quarn_engine::io
