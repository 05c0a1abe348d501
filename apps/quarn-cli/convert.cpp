#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/file_kinds.h"
#include "engine/io/pdf.h"
#include "engine/io/save.h"
#include "engine/page/html.h"
#include "engine/session.h"
#include "quarn-cli/oneshot.h"
#include "quarn-cli/run.h"
#include "xlsx/passthrough/chart_sheets.h"

namespace quarn_cli {

namespace {

constexpr std::string_view kConvertValues[] = {"sheet"};

// The reader's warning for a macro-enabled package, true of the workbook
// opened but not of an output that cannot hold the project.
constexpr std::string_view kMacrosKept = "macros (VBA project) were kept but not executed";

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
  QUARN_TRY(parsed);
  const std::string_view slots[] = {"<in>", "<out>"};
  if (auto ok = check_positional(*parsed, slots); !ok) return ok;
  const std::string& input = parsed->positional[0];
  const std::string& output = parsed->positional[1];

  // The output kind is settled before the input is read.
  const bool pdf = quarn_core::unicode::ascii_lower(output).ends_with(".pdf");
  if (!pdf && !quarn_engine::io::FileKind::from_path(output))
    return std::unexpected(
        fmt::format("{}: unknown output format (use .xlsx, .csv, .tsv, .json, .html or .pdf)", output));
  // So is a target no save may replace.
  if (auto target = quarn_engine::io::check_target(output); !target) return std::unexpected(target.error().to_string());

  WarningText shown;
  if (auto dropped = quarn_engine::io::vba_project_dropped(output))
    shown = [dropped = std::move(*dropped)](const std::string& warning) {
      return warning == kMacrosKept ? dropped : warning;
    };
  auto session = open(input, shown);
  QUARN_TRY(session);
  // A chart sheet named by --sheet is a page of its chart, as PDF or HTML.
  const auto chart_sheet = parsed->opt("sheet") ? kept_chart_sheet(**session, *parsed->opt("sheet")) : std::nullopt;
  const bool html = quarn_engine::io::FileKind::from_path(output) == quarn_engine::io::FileKind::Html;
  if (chart_sheet && (pdf || html)) {
    const auto* doc = (*session)->active_doc();
    if (pdf) {
      auto written = quarn_engine::io::write_chart_sheet_pdf(*doc->workbook, *chart_sheet, doc->display_title(),
                                                             doc->path.value_or(""), output);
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
  if (opened != nullptr && opened->workbook && !opened->workbook->macros.empty())
    if (auto dropped = quarn_engine::io::own_macros_dropped(output)) err_line("Warning: " + *dropped);
  if (opened != nullptr && opened->workbook)
    for (const std::string& lost :
         quarn_engine::io::one_sheet_losses(*opened->viewed(), output, quarn_engine::io::FileKind::from_path(output), pdf))
      err_line("Warning: " + lost);

  if (pdf) {
    auto exported = exec(**session, "file.exportPdf", Json{{"path", output}});
    QUARN_TRY(exported);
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
