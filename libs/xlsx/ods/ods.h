#pragma once
// OpenDocument spreadsheets (.ods), read for their data only: the sheets in
// document order with their names, the cell values with the number formats
// their value types imply (dates, times, percentages), and the merged
// areas. A formula cell keeps its saved result; styles, sizes, notes,
// drawings, names and settings are not read, and the first warning of
// every import says so. Encrypted documents are refused.
//
//   if (ods::has_mimetype(bytes)) auto read = ods::read_ods(bytes);  // IoError, or workbook and report
//
// The content part is read by ods/content (the streaming pass) and
// ods/values (what a cell element holds).

#include <expected>
#include <string_view>

#include "xlsx/imported.h"
#include "xlsx/report.h"

namespace quarn_xlsx::ods {

// Nothing of the workbook on failure.
std::expected<Imported, IoError> read_ods(std::string_view bytes);

// A zip archive (at most 200,000 entries) whose entry stored exactly as
// "mimetype" holds the 46 bytes of the OpenDocument spreadsheet media
// type, wherever it lies and however it is compressed; never fails.
bool has_mimetype(std::string_view bytes);

}  // namespace quarn_xlsx::ods
