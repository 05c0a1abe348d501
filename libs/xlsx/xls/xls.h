#pragma once
// Legacy 97-2003 workbooks (BIFF8 records in the Workbook stream of a
// compound file), read only: values, formulas, cell formats, merged cells,
// column widths, row heights, sheet visibility, defined names, print areas
// and titles, the date system and the calculation settings. Charts,
// pictures, comments and the other features are named in the report.
//
//   auto read = xls::read_xls(bytes);   // read->workbook, read->report, or IoError
//
// The pieces are the modules under xls/: records (the record layer),
// styles, globals (the workbook-globals records and the import budget),
// formula (the formula decoder) and worksheet.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "xlsx/imported.h"

namespace quarn_xlsx::xls {

std::expected<Imported, IoError> read_xls(std::string_view bytes);

// A compound file that opens and holds a Workbook or Book stream in its
// root storage; never fails.
bool is_xls(std::string_view bytes);

// The version (2, 3 or 4) of a file of the binary formats before BIFF5,
// which are a bare record stream starting with their beginning-of-file
// record rather than a compound file; none for any other bytes.
std::optional<int> old_biff_version(std::string_view bytes);

}  // namespace quarn_xlsx::xls
