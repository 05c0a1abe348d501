#pragma once
// The PDF of a print request: the layouts pagination gives drawn page by
// page (cells, headings, objects, headers and footers, links resolved after
// the last page), the chart sheets among them as pages of their charts, and
// the result the printing commands report (pages, bytes, what the caps left
// out). It only reads the workbook; writing a file is io/pdf's.
//
//   auto job = page::print_job(session.active_doc(), params, "file.print", &left_out);
//   auto pdf = page::render_pdf(*job->doc->workbook, job->layouts, title, path, &left_out, job->charts);

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/page/pagination.h"
#include "engine/session_fwd.h"
#include "xlsx/passthrough/chart_sheets.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_pdf {
class PdfDoc;
struct Info;
}  // namespace quarn_pdf

namespace quarn_engine::page {

using quarn_xlsx::passthrough::ChartSheet;

// The largest PDF printing makes: 512 MiB, as the CSV writer's limit.
inline constexpr std::uint64_t kPdfLimit = 536'870'912;

// The chart sheets a request prints, each as a page of its chart: the
// visible ones with a chart the reader knows, when every sheet prints.
std::vector<ChartSheet> chart_pages(const quarn_model::workbook::Workbook& wb, const pagination::PrintOptions& options);

// What a print request on a document draws: its pages' layouts and the
// chart sheets among them. No document is "no workbook"; the options are
// read by PrintOptions::from_params, `command` naming their errors.
struct PrintJob {
  const DocState* doc = nullptr;
  std::vector<pagination::SheetLayout> layouts;
  std::vector<ChartSheet> charts;
};
Result<PrintJob> print_job(const DocState* doc, const Json& params, std::string_view command,
                           pagination::LeftOut* left_out);

// The document's title and author, the workbook's own where it has them.
quarn_pdf::Info pdf_info(const quarn_model::workbook::Workbook& wb, const std::string& title);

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
// draw_pages into a document in memory: the file and its page count.
Result<std::pair<std::string, std::size_t>> render_pdf(const quarn_model::workbook::Workbook& wb,
                                                       const std::vector<pagination::SheetLayout>& layouts,
                                                       const std::string& title, const std::string& path,
                                                       pagination::LeftOut* left_out = nullptr,
                                                       std::span<const ChartSheet> charts = {},
                                                       std::uint64_t limit = kPdfLimit);
// The PDF of a request on the document, in memory, and its page count; with
// `left_out`, what the page and band caps kept from printing.
Result<std::pair<std::string, std::size_t>> build_pdf(const DocState* doc, const Json& params, std::string_view command,
                                                      pagination::LeftOut* left_out = nullptr);

// The result of a printing command: pages and bytes, and where the caps cut
// the request, `truncated` with the pages and areas left out and a warning
// naming them; warnings for scripts no font shows, print titles cut to fit
// and pictures printed as frames.
Json pdf_result(std::size_t pages, std::uint64_t bytes, const quarn_model::workbook::Workbook& wb,
                const pagination::LeftOut& left_out);

}  // namespace quarn_engine::page
