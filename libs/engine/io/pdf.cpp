/*
 * Turns a document's pages, or a single chart sheet, into a PDF. Without a path the PDF is built
 * in memory and returned as Base64; with one, the pages are laid out first and then drawn into a
 * sink while the file is being written. A failure at any step is returned as the error, and no
 * result object is made.
 */
#include "engine/io/pdf.h"

#include <span>
#include <utility>

#include "core/try.h"
#include "engine/io/save.h"
#include "engine/page/pdf.h"
#include "engine/session.h"
#include "pdf/document.h"

namespace quarn_engine::io {

Result<Json> export_pdf(const DocState* doc, const Json& params, const std::optional<std::string>& path) {
  pagination::LeftOut left_out;
  if (!path) {
    auto pdf = page::build_pdf(doc, params, "file.exportPdf", &left_out);
    QUARN_TRY(pdf);
    Json out = page::pdf_result(pdf->second, pdf->first.size(), *doc->workbook, left_out);
    out["base64"] = base64_encode(pdf->first);
    return out;
  }
  QUARN_TRY(check_target(*path));
  auto job = page::print_job(doc, params, "file.exportPdf", &left_out);
  QUARN_TRY(job);
  // Drawing and the result use the job's document, so job has to outlive both.
  const quarn_model::workbook::Workbook& wb = *job->doc->workbook;
  const std::string title = job->doc->display_title();
  // Set from inside the callback, whose own return value is taken up by the byte count.
  std::size_t pages = 0;
  auto written = write_file_with(*path, [&](const Sink& sink) -> Result<std::uint64_t> {
    quarn_pdf::PdfDoc pdf(page::pdf_info(wb, title), sink);
    auto drawn = page::draw_pages(pdf, wb, job->layouts, title, job->doc->path.value_or(""), &left_out, job->charts);
    QUARN_TRY(drawn);
    pages = *drawn;
    return pdf.close();
  });
  QUARN_TRY(written);
  Json out = page::pdf_result(pages, *written, wb, left_out);
  out["path"] = *path;
  return out;
}

Result<std::uint64_t> write_chart_sheet_pdf(const quarn_model::workbook::Workbook& wb,
                                            const quarn_xlsx::passthrough::ChartSheet& chart_sheet,
                                            const std::string& title, const std::string& doc_path,
                                            std::string_view path) {
  return write_file_with(path, [&](const Sink& sink) -> Result<std::uint64_t> {
    quarn_pdf::PdfDoc doc(page::pdf_info(wb, title), sink);
    // With no layouts, only the one chart sheet is drawn. The span points at the caller's object
    // and lives just for this call.
    if (auto drawn = page::draw_pages(doc, wb, {}, title, doc_path, nullptr, std::span(&chart_sheet, 1)); !drawn)
      return std::unexpected(std::move(drawn.error()));
    return doc.close();
  });
}

}  // namespace quarn_engine::io
