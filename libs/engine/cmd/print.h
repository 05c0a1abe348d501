#pragma once
// The print command module: PDF export, printing (the PDF a print dialog
// takes) and print preview (the page list), all of the active document
// under each sheet's page setup. They only read the workbook.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pagination.h"
#include "engine/command.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::print {

// A fresh list of the module's rows, in table order.
std::vector<CommandSpec> specs();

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
// Draws every page of the layouts; never fails. With `left_out`, notes the
// scripts no font could show.
std::pair<std::string, std::size_t> render_pdf(const quarn_model::workbook::Workbook& wb,
                                               const std::vector<pagination::SheetLayout>& layouts,
                                               const std::string& title, const std::string& path,
                                               pagination::LeftOut* left_out = nullptr);

}  // namespace quarn_engine::cmd::print
