// Opening and saving a JSON document: the workbook read and written whole,
// with the macro entries it carries.

#include "model/document.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/core_json.h"
#include "core/try.h"

namespace quarn_model::macros {

quarn_core::json::Result<EntryList> entries(quarn_core::json::Reader& r) {
  namespace json = quarn_core::json;
  auto raw = r.skip_value();
  QUARN_TRY(raw);
  auto tree = json::parse(*raw);
  if (!tree) return std::unexpected(r.error(std::move(tree.error().message)));
  EntryList out;
  if (tree->is_null()) return out;
  if (tree->is_array()) {
    out.reserve(tree->size());
    for (const auto& e : *tree) out.push_back(Entry::from_tree(e));
    return out;
  }
  out.push_back(Entry::from_tree(*tree));
  return out;
}

}  // namespace quarn_model::macros

namespace quarn_model::document {

std::string write_text(const Workbook& wb) { return json::to_text(wb); }

nlohmann::json write_tree(const Workbook& wb) { return json::to_tree(wb); }

json::Result<Workbook> read_workbook(std::string_view text) { return json::from_text<Workbook>(text); }

std::vector<std::string> keep_entries_as_macros(Workbook& wb) {
  macros::EntryList entries = std::move(wb.macro_entries);
  wb.macro_entries.clear();
  if (!entries.empty()) {
    auto& list = wb.macros.make_mut();
    for (auto& e : entries) list.push_back(std::move(e));
  }
  return {};
}

std::expected<Opened, std::string> open(std::string_view bytes, const MacroLoader& loader) {
  auto read = read_workbook(bytes);
  if (!read) return std::unexpected(fmt::format("not a Quarn JSON workbook: {}", read.error().text()));
  Opened out{std::move(*read), {}};
  Workbook& wb = out.workbook;
  if (wb.sheets.empty()) {
    // A workbook has at least one sheet: start afresh, keeping only the
    // macros the document carried.
    Workbook fresh;
    fresh.macro_entries = std::move(wb.macro_entries);
    wb = std::move(fresh);
  }
  for (auto& s : wb.sheets) {
    // Band keys, row filing and the cell count come from the document
    // unchecked; re-filing makes the store's invariants hold again.
    if (s) s.make_mut().cells.rebuild();
  }
  wb.styles.rebuild_index();
  if (loader) out.warnings = loader(wb);
  else keep_entries_as_macros(wb);
  return out;
}

std::expected<std::string, std::string> save(const Workbook& wb, const MacroCheck& check) {
  if (check) {
    for (const auto& m : wb.macros.list())
      if (auto err = check(m)) return std::unexpected(std::move(*err));
  }
  const auto& kept = wb.kept_macros();
  if (kept.empty()) return write_text(wb);
  nlohmann::json tree = write_tree(wb);
  auto& list = tree["macros"];
  if (!list.is_array()) list = nlohmann::json::array();
  for (const auto& e : kept) list.push_back(e.tree());
  return json::pretty(tree);
}

}  // namespace quarn_model::document
