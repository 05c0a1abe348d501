#pragma once
// Binary workbooks (.xlsb), read for their data only: the worksheets in the
// order of the sheet list with their names and visibility, the value of
// every cell (a formula cell keeps its saved result, the formula itself is
// dropped), the merged ranges, the date system and an active sheet.
// Formats, sizes, views, names, comments, drawings and the rest are not
// read; the first warning of every import says so.
//
//   if (xlsb::is_xlsb(bytes)) auto read = xlsb::read_xlsb(bytes);  // IoError, or workbook and report
//
// The pieces are under xlsb/: records (the record layer), parts (the
// package metadata and parts) and book (the workbook, shared-string and
// worksheet parts).

#include <expected>
#include <string_view>

#include "xlsx/imported.h"
#include "xlsx/report.h"

namespace quarn_xlsx::xlsb {

// Nothing of the workbook on failure.
std::expected<Imported, IoError> read_xlsb(std::string_view bytes);

// A zip package whose one officeDocument relationship is internal and
// points at a part declared as a binary workbook; never fails.
bool is_xlsb(std::string_view bytes);

}  // namespace quarn_xlsx::xlsb
