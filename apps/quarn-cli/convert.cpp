#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "engine/io/kinds.h"
#include "engine/io/save.h"
#include "quarn-cli/oneshot.h"
#include "quarn-cli/run.h"

namespace quarn_cli {

namespace {

constexpr std::string_view kConvertValues[] = {"sheet"};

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
        fmt::format("{}: unknown output format (use .xlsx, .csv, .tsv, .json or .html)", output));

  auto session = open(input);
  if (!session) return std::unexpected(std::move(session.error()));
  if (auto ok = activate_sheet(**session, parsed->opt("sheet")); !ok) return ok;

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
  auto bytes = quarn_engine::io::save_file_bytes(*doc->viewed(), output);
  if (!bytes) return std::unexpected(bytes.error().to_string());
  if (auto written = quarn_engine::io::write_file(output, *bytes); !written)
    return std::unexpected(written.error().to_string());
  err_line(fmt::format("wrote {} ({} bytes)", output, bytes->size()));
  return {};
}

}  // namespace quarn_cli
