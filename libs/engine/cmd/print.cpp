#include "engine/cmd/print.h"

namespace quarn_engine::cmd::print {

namespace {

CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu,
                std::optional<std::string_view> shortcut, bool recorded, bool undoable, std::string_view params,
                Handler handler) {
  CommandSpec c;
  c.id = id;
  c.label = label;
  c.menu = std::move(menu);
  c.shortcut = shortcut;
  c.params = params;
  c.available = has_doc;
  c.handler = handler;
  c.recorded = recorded;
  c.undoable = undoable;
  return c;
}

}  // namespace

Result<Json> export_pdf(Session& session, const Json& params) { return later<"file.exportPdf">(session, params); }

// The PDF writer and the page layout come with the printing component; until
// then these rows list the commands and refuse them by name.
std::vector<CommandSpec> specs() {
  return {
      row("file.exportPdf", "Export as PDF", {"File", "Export"}, std::nullopt, true, false,
          "{path?, sheets?: active|all, range?: \"A1:F40\" (active sheet), fitToPage?: bool} \u2192 {pages, bytes, "
          "path} or {pages, bytes, base64} when no path. Honours each sheet's Page Setup.",
          export_pdf),
      row("file.print", "Print\u2026", {"File"}, "Cmd+P", true, false,
          "{path?, sheets?: active|all, range?, fitToPage?: bool} \u2192 {pages, bytes, base64} \u2014 the PDF the UI "
          "hands to the system print dialog",
          later<"file.print">),
      row("file.printPreview", "Print Preview", {"File"}, std::nullopt, false, false,
          "{page? (1-based), sheets?: active|all, range?, fitToPage?} \u2192 {pages, pageList: [{page, sheet, range, "
          "rows, columns, scale, paper, orientation, pageOrder, width, height}]} in print order",
          later<"file.printPreview">),
      row("pageLayout.pageSetup", "Page Setup\u2026", {"Page Layout", "Page Setup"}, std::nullopt, true, true, "",
          later<"pageLayout.pageSetup">),
  };
}

}  // namespace quarn_engine::cmd::print
