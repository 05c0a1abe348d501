#include "engine/macros/macros.h"

#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/document.h"

namespace quarn_engine::macros {

namespace {

// The most characters a macro's compact JSON text may hold to be kept in a
// workbook: larger ones would not fit the storage an XLSX save gives them.
constexpr std::size_t kMaxMacroChars = 4'194'304;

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
  auto text = quarn_model::document::save(workbook, check);
  if (!text) return std::unexpected(EngineError::message(std::move(text.error())));
  return std::move(*text);
}

}  // namespace quarn_engine::macros
