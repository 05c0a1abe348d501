#pragma once
// The workbook writer: a Workbook into the bytes of an XLSX package, every
// part built into the save's `write::Out` (xlsx/parts/write_context.h).
//
//   auto bytes = write::write_xlsx_named(workbook, XlsxKind::Xlsx, "Book1.xlsx");

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/workbook.h"
#include "xlsx/container/package.h"
#include "xlsx/container/sniff.h"
#include "xlsx/parts/write_context.h"
#include "xlsx/report.h"

namespace quarn_xlsx::write {

// The package bytes of a workbook in the flavour `kind`; `file_name` is
// the name the package is written under (charts refer to it). Refuses a
// workbook the format cannot carry; the workbook is only read. `threads`
// and `part_cap` as in Out.
std::expected<std::string, IoError> write_xlsx_named(const quarn_model::workbook::Workbook& workbook, XlsxKind kind,
                                                     std::optional<std::string_view> file_name,
                                                     std::size_t threads = 0,
                                                     std::uint64_t part_cap = package::kPartCap);

}  // namespace quarn_xlsx::write

namespace quarn_xlsx {
using write::write_xlsx_named;
}  // namespace quarn_xlsx
