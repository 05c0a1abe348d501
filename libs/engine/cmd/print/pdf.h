#pragma once
// The active document as PDF: export, printing (the PDF a print dialog
// takes) and print preview (the page list), under each sheet's page setup.
// They only read the workbook. They are written beside the module's rows,
// in cmd/print.cpp; saving to a ".pdf" name runs export_pdf.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/page/pagination.h"
#include "engine/command.h"
#include "xlsx/passthrough/chart_sheets.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_pdf {
class PdfDoc;
}

namespace quarn_engine::cmd::print {

// file.exportPdf: the PDF written to `path`, or returned as Base64. Saving
// to a ".pdf" target comes here too.
Result<Json> export_pdf(Session& session, const Json& params);
// file.print: the PDF as Base64, also written to `path` when given.
Result<Json> print(Session& session, const Json& params);
// file.printPreview: the pages a print would give, or one of them.
Result<Json> print_preview(Session& session, const Json& params);

// The PDF of a request on the active document, and its page count; with
// `left_out`, what the page and band caps kept from printing.
Result<std::pair<std::string, std::size_t>> build_pdf(Session& session, const Json& params, std::string_view command,
                                                      pagination::LeftOut* left_out = nullptr);
using quarn_xlsx::passthrough::ChartSheet;

// The chart sheets a request prints, each as a page of its chart: the
// visible ones with a chart the reader knows, when every sheet prints.
std::vector<ChartSheet> chart_pages(const quarn_model::workbook::Workbook& wb, const pagination::PrintOptions& options);
// The largest PDF printing makes: 512 MiB, as the CSV writer's limit.
inline constexpr std::uint64_t kPdfLimit = 536'870'912;

// Draws every page of the layouts, and of the chart sheets (`charts`, in
// their order) among them, into `doc`, which writes each out as the next
// begins; the page count. With `left_out`, notes the scripts no font could
// show. Once the pages written out pass `limit` bytes it stops, with "the
// PDF would be more than 512 MiB (stopped at page {n} of {pages}), over the
// limit of 512 MiB; print a smaller range or fewer sheets".
Result<std::size_t> draw_pages(quarn_pdf::PdfDoc& doc, const quarn_model::workbook::Workbook& wb,
                               const std::vector<pagination::SheetLayout>& layouts, const std::string& title,
                               const std::string& path, pagination::LeftOut* left_out = nullptr,
                               std::span<const ChartSheet> charts = {}, std::uint64_t limit = kPdfLimit);
// The page of one chart sheet alone, written to `path` as file.exportPdf
// writes a file (its header's path code gives `doc_path`, the document's
// own); the bytes written.
Result<std::uint64_t> write_chart_sheet_pdf(const quarn_model::workbook::Workbook& wb, const ChartSheet& chart_sheet,
                                            const std::string& title, const std::string& doc_path,
                                            std::string_view path);
// draw_pages into a document in memory: the file and its page count.
Result<std::pair<std::string, std::size_t>> render_pdf(const quarn_model::workbook::Workbook& wb,
                                                       const std::vector<pagination::SheetLayout>& layouts,
                                                       const std::string& title, const std::string& path,
                                                       pagination::LeftOut* left_out = nullptr,
                                                       std::span<const ChartSheet> charts = {},
                                                       std::uint64_t limit = kPdfLimit);

}  // namespace quarn_engine::cmd::print
