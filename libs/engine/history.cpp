/*
 * Swaps a document's workbook for another version without touching the old one. An edit is made on
 * a copy that then takes over doc.workbook, so whoever still holds the previous version sees no
 * change. Whether a document is clean is told by doc.workbook and doc.saved being the same
 * version, not by comparing content, so each swap also decides whether the document counts as
 * changed.
 */
#include "engine/history.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::history {

namespace {

using quarn_model::DefinedName;
using quarn_model::Workbook;

constexpr std::string_view kWatchName = "_sc_watch";

std::vector<DefinedName> watch_entries(const Workbook& wb) {
  std::vector<DefinedName> out;
  for (const auto& n : wb.names)
    if (n.name == kWatchName) out.push_back(n);
  return out;
}

// The sheet of `previous` that sheet i of `now` was: the first of the same
// name (case counts), else, with as many sheets, the one at the same
// position when its name is no longer in `now` (a renamed sheet).
const quarn_model::Sheet* counterpart(const Workbook& now, std::size_t i, const Workbook& previous) {
  const auto& name = now.sheet(i)->name;
  for (std::size_t j = 0; j < previous.sheet_count(); ++j)
    if (previous.sheet(j)->name == name) return previous.sheet(j);
  // With sheets added or removed, positions no longer line up, so only a name can match.
  if (previous.sheet_count() != now.sheet_count()) return nullptr;
  const auto* same_place = previous.sheet(i);
  // From A, B to A, C, sheet C is taken for the renamed B. From A, B to B, C it is not, because B
  // still exists.
  for (std::size_t j = 0; j < now.sheet_count(); ++j)
    if (now.sheet(j)->name == same_place->name) return nullptr;
  return same_place;
}

}  // namespace

void keep_view_modes(DocState& doc, const Workbook& previous) {
  std::vector<std::pair<std::size_t, quarn_model::SheetViewMode>> changes;
  const Workbook& now = *doc.workbook;
  for (std::size_t i = 0; i < now.sheet_count(); ++i)
    if (const auto* was = counterpart(now, i, previous); was != nullptr && was->view != now.sheet(i)->view)
      changes.emplace_back(i, was->view);
  if (changes.empty()) return;
  change_view_state(doc, [&](Workbook& wb) {
    for (const auto& [i, mode] : changes) wb.sheet_mut(i)->view = mode;
  });
}

void change_view_state(DocState& doc, const std::function<void(Workbook&)>& change, bool stays_clean) {
  Workbook copy = *doc.workbook;
  change(copy);
  // Must be read before the swap below, after which the two can no longer be the same version.
  const bool clean = doc.workbook == doc.saved;
  doc.workbook = std::make_shared<Workbook>(std::move(copy));
  if (clean && stays_clean) doc.saved = doc.workbook;
}

void keep_watch_list(const Workbook& previous, DocState& doc) {
  auto kept = watch_entries(previous);
  // Equal lists return before any copy, so the document keeps its version and its clean state.
  if (kept == watch_entries(*doc.workbook)) return;
  Workbook copy = *doc.workbook;
  std::erase_if(copy.names, [](const DefinedName& n) { return n.name == kWatchName; });
  for (auto& n : kept) copy.names.push_back(std::move(n));
  doc.workbook = std::make_shared<Workbook>(std::move(copy));
}

void keep_unchanged(DocState& doc, WorkbookRef before) {
  const bool saved = doc.saved == before;
  doc.workbook = std::move(before);
  if (saved) doc.saved = doc.workbook;
}

}  // namespace quarn_engine::history
