#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "engine/cmd/print/pdf.h"
#include "engine/io/html.h"
#include "engine/io/kinds.h"
#include "engine/io/save.h"
#include "engine/session.h"
#include "quarn-cli/oneshot.h"
#include "quarn-cli/run.h"
#include "xlsx/container/sniff.h"
#include "xlsx/passthrough/chart_sheets.h"

namespace quarn_cli {

namespace {

constexpr std::string_view kConvertValues[] = {"sheet"};

// The reader's warning for a macro-enabled package, true of the workbook
// opened but not of an output that cannot hold the project.
constexpr std::string_view kMacrosKept = "macros (VBA project) were kept but not executed";

// Whether a file written to the path keeps a VBA project: the macro-enabled
// package kinds and the JSON workbook document.
bool keeps_macros(std::string_view output) {
  const auto kind = quarn_engine::io::FileKind::from_path(output);
  if (!kind) return false;
  if (*kind == quarn_engine::io::FileKind::Json) return true;
  if (*kind != quarn_engine::io::FileKind::Xlsx) return false;
  const auto flavour = quarn_xlsx::XlsxKind::from_path(output);
  return flavour == quarn_xlsx::XlsxKind::Xlsm || flavour == quarn_xlsx::XlsxKind::Xltm;
}

// Whether a file written to the path keeps the workbook's own macros: every
// package kind stores them as workbook data, and so does the JSON document.
bool keeps_own_macros(std::string_view output) {
  const auto kind = quarn_engine::io::FileKind::from_path(output);
  return kind == quarn_engine::io::FileKind::Xlsx || kind == quarn_engine::io::FileKind::Json;
}

// The kept chart sheet `name` names, when no worksheet takes the name.
std::optional<quarn_xlsx::passthrough::ChartSheet> kept_chart_sheet(const quarn_engine::Session& session,
                                                                    std::string_view name) {
  const auto* doc = session.active_doc();
  if (doc == nullptr || !doc->workbook || doc->workbook->sheet_index(name)) return std::nullopt;
  for (auto& cs : quarn_xlsx::passthrough::chart_sheets(*doc->workbook))
    if (quarn_core::unicode::eq_ignore_ascii_case(cs.name, name)) return std::move(cs);
  return std::nullopt;
}

}  // namespace

Outcome convert(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kConvertValues, {});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string_view slots[] = {"<in>", "<out>"};
  if (auto ok = check_positional(*parsed, slots); !ok) return ok;
  const std::string& input = parsed->positional[0];
  const std::string& output = parsed->positional[1];

  // The output kind is settled before the input is read.
  const bool pdf = quarn_core::unicode::ascii_lower(output).ends_with(".pdf");
  if (!pdf && !quarn_engine::io::FileKind::from_path(output))
    return std::unexpected(
        fmt::format("{}: unknown output format (use .xlsx, .csv, .tsv, .json, .html or .pdf)", output));

  WarningText shown;
  if (!keeps_macros(output))
    shown = [&output](const std::string& warning) {
      if (warning != kMacrosKept) return warning;
      return fmt::format("macros (VBA project) were dropped: {} can't hold them (write .xlsm to keep them)",
                         quarn_core::unicode::to_valid_utf8(output));
    };
  auto session = open(input, shown);
  if (!session) return std::unexpected(std::move(session.error()));
  // A chart sheet named by --sheet is a page of its chart, as PDF or HTML.
  const auto chart_sheet = parsed->opt("sheet") ? kept_chart_sheet(**session, *parsed->opt("sheet")) : std::nullopt;
  const bool html = quarn_engine::io::FileKind::from_path(output) == quarn_engine::io::FileKind::Html;
  if (chart_sheet && (pdf || html)) {
    const auto* doc = (*session)->active_doc();
    if (pdf) {
      auto written = quarn_engine::cmd::print::write_chart_sheet_pdf(*doc->workbook, *chart_sheet,
                                                                     doc->display_title(), doc->path.value_or(""),
                                                                     output);
      if (!written) return std::unexpected(written.error().to_string());
      err_line(fmt::format("wrote {} ({} bytes, 1 pages)", output, *written));
      return {};
    }
    const std::string page = quarn_engine::io::chart_sheet_html(*doc->workbook, *chart_sheet);
    if (auto written = quarn_engine::io::write_file(output, page); !written)
      return std::unexpected(written.error().to_string());
    err_line(fmt::format("wrote {} ({} bytes)", output, page.size()));
    return {};
  }
  if (auto ok = activate_sheet(**session, parsed->opt("sheet")); !ok) return ok;
  const auto* opened = (*session)->active_doc();
  if (opened != nullptr && opened->workbook && !opened->workbook->macros.empty() && !keeps_own_macros(output))
    err_line(fmt::format("Warning: macros were dropped: {} can't hold them (write .xlsx or .json to keep them)",
                         quarn_core::unicode::to_valid_utf8(output)));

  if (pdf) {
    auto exported = exec(**session, "file.exportPdf", Json{{"path", output}});
    if (!exported) return std::unexpected(std::move(exported.error()));
    err_line(fmt::format("wrote {} ({} bytes, {} pages)", output, member_text(*exported, "bytes"),
                         member_text(*exported, "pages")));
    return {};
  }

  // Written straight from the workbook: the document is not marked saved and
  // nothing is recorded.
  const auto* doc = (*session)->active_doc();
  if (doc == nullptr || !doc->workbook) return std::unexpected(quarn_engine::EngineError::no_workbook().to_string());
  // The sheet shown (chosen with --sheet) is the one the one-sheet kinds write.
  auto written = quarn_engine::io::save_file(*doc->viewed(), output);
  if (!written) return std::unexpected(written.error().to_string());
  err_line(fmt::format("wrote {} ({} bytes)", output, *written));
  return {};
}

}  // namespace quarn_cli
