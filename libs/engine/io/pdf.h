#pragma once
// PDF files of a document's pages, written page by page as they are drawn
// (page/pdf draws them): the export that saving to a ".pdf" name and
// file.exportPdf run, and the page of one chart sheet.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/command.h"
#include "engine/session_fwd.h"
#include "xlsx/passthrough/chart_sheets.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::io {

// file.exportPdf on the document: the PDF written to `path`, or returned
// as Base64 without one; `params` are the print request's (`sheets`,
// `range`, `fitToPage`). To a file, a target that cannot be written is
// refused before any page is laid out, and memory stays within a page
// whatever the page count.
Result<Json> export_pdf(const DocState* doc, const Json& params, const std::optional<std::string>& path);

// The page of one chart sheet alone, written to `path` as file.exportPdf
// writes a file (its header's path code gives `doc_path`, the document's
// own); the bytes written.
Result<std::uint64_t> write_chart_sheet_pdf(const quarn_model::workbook::Workbook& wb,
                                            const quarn_xlsx::passthrough::ChartSheet& chart_sheet,
                                            const std::string& title, const std::string& doc_path,
                                            std::string_view path);

}  // namespace quarn_engine::io
