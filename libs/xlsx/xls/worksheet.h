#pragma once
// One worksheet substream of a legacy workbook into a new Sheet: cell
// values with their formats, formulas (with their shared and array
// bodies), merged ranges, row and column sizes, the default row height,
// the window flags and the calculation settings stored with the sheet.
//
//   auto read = xls::worksheet::worksheet(stream, entry, globals, xf_styles, budget, report);
//   // IoError, or none (a dialog sheet or not a worksheet), or the sheet
//
// A formula cell always keeps the result the file saved; its formula is
// attached only when its tokens decode and the text parses again, else the
// reason goes into one warning per reason at the end of the sheet.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/report.h"
#include "xlsx/xls/globals.h"

namespace quarn_xlsx::xls::worksheet {

using quarn_model::style::StyleId;

struct SheetRead {
  quarn_model::sheet::Sheet sheet;
  // Mode, iteration, count and change; the precision flag is the globals'.
  quarn_model::workbook::CalcSettings calc;
};

std::expected<std::optional<SheetRead>, IoError> worksheet(std::string_view stream, const globals::BoundSheet& entry,
                                                           const globals::Globals& globals,
                                                           std::span<const StyleId> xf_styles,
                                                           globals::Budget& budget, ReadReport& report);

// Pixels of a row height in twips.
float height_pixels(std::uint32_t twips);

}  // namespace quarn_xlsx::xls::worksheet
