#include "engine/macros/macros.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/document.h"
#include "model/sheet.h"
#include "xlsx/csv.h"

namespace quarn_engine::macros {

namespace {

// The most characters a macro's compact JSON text may hold to be kept in a
// workbook: larger ones would not fit the storage an XLSX save gives them.
constexpr std::size_t kMaxMacroChars = 4'194'304;

// The JSON document is as large as any export may be.
constexpr std::uint64_t kMaxDocumentBytes = quarn_xlsx::csv::kWriteLimit;

// The bytes of cell texts, formulas and Python code the document writes at
// the least, counted until they pass `stop`: the document holds a text once
// per cell, so one long text shared by many cells counts every time.
std::uint64_t cell_text_bytes(const Workbook& workbook, std::uint64_t stop) {
  std::uint64_t total = 0;
  for (const auto& sheet : workbook.sheets) {
    for (const auto item : sheet->cells.iter()) {
      const auto& cell = item.cell;
      if (cell.value.is_text()) total += cell.value.as_text().size();
      if (cell.formula) total += cell.formula->text.size();
      if (cell.py) total += cell.py->code.size();
      if (total > stop) return total;
    }
  }
  return total;
}

EngineError document_too_large() {
  constexpr std::uint64_t kMiB = 1'048'576;
  return EngineError::message(
      fmt::format("the JSON workbook would be more than {} MiB, over the limit of {} MiB; save it as .xlsx instead",
                  kMaxDocumentBytes / kMiB, kMaxDocumentBytes / kMiB));
}

}  // namespace

std::optional<std::string> check(const quarn_model::macros::Entry& macro) {
  const std::string& text = macro.json();
  // Code points are never fewer than bytes / 4, so short texts need no count.
  if (text.size() > kMaxMacroChars && quarn_core::unicode::length(text) > kMaxMacroChars)
    return fmt::format("This macro is too large to keep in the workbook ({} characters at most).", kMaxMacroChars);
  return std::nullopt;
}

std::vector<std::string> load(Workbook& workbook) {
  // Every raw entry is a macro as it stands until macros have a record of
  // their own; nothing is set aside and nothing warned about.
  quarn_model::document::keep_entries_as_macros(workbook);
  return {};
}

Result<std::optional<Workbook>> with_names(const Workbook& workbook) {
  for (const auto& m : workbook.macros.list())
    if (auto refusal = check(m)) return std::unexpected(EngineError::message(std::move(*refusal)));
  // No macro is stored as workbook data yet, so the workbook saves as it is.
  return std::optional<Workbook>{};
}

Result<std::string> json_bytes(const Workbook& workbook) {
  for (const auto& m : workbook.macros.list())
    if (auto refusal = check(m)) return std::unexpected(EngineError::message(std::move(*refusal)));
  // Refused before any text is made when the cells alone would pass the
  // limit, and after, should the rest of the document pass it.
  if (cell_text_bytes(workbook, kMaxDocumentBytes) > kMaxDocumentBytes) return std::unexpected(document_too_large());
  auto text = quarn_model::document::save(workbook);
  if (!text) return std::unexpected(EngineError::message(std::move(text.error())));
  if (text->size() > kMaxDocumentBytes) return std::unexpected(document_too_large());
  return std::move(*text);
}

}  // namespace quarn_engine::macros
