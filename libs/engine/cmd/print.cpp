#include "engine/cmd/print.h"

namespace quarn_engine::cmd::print {

Result<Json> export_pdf(Session& session, const Json& params) { return later<"file.exportPdf">(session, params); }

// The PDF writer and the page layout come with the printing component; until
// then these rows list the commands and refuse them by name.
std::vector<CommandSpec> specs() {
  return {
      row("file.exportPdf", "Export as PDF", {"File", "Export"}, {}, has_doc, Kind::Recorded,
          "{path?, sheets?: active|all, range?: \"A1:F40\" (active sheet), fitToPage?: bool} \u2192 {pages, bytes, "
          "path} or {pages, bytes, base64} when no path. Honours each sheet's Page Setup.",
          later<"file.exportPdf">),
      row("file.print", "Print\u2026", {"File"}, "Cmd+P", has_doc, Kind::Recorded,
          "{path?, sheets?: active|all, range?, fitToPage?: bool} \u2192 {pages, bytes, base64} \u2014 the PDF the UI "
          "hands to the system print dialog",
          later<"file.print">),
      row("file.printPreview", "Print Preview", {"File"}, {}, has_doc, Kind::Query,
          "{page? (1-based), sheets?: active|all, range?, fitToPage?} \u2192 {pages, pageList: [{page, sheet, range, "
          "rows, columns, scale, paper, orientation, pageOrder, width, height}]} in print order",
          later<"file.printPreview">),
      row("pageLayout.pageSetup", "Page Setup\u2026", {"Page Layout", "Page Setup"}, {}, has_doc, Kind::Undoable, "",
          later<"pageLayout.pageSetup">),
  };
}

}  // namespace quarn_engine::cmd::print
