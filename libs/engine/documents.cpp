/*
 * Sets up a newly opened document, tracks which sheet and selection it shows, and keeps the list
 * of documents in step with their windows. Versions are shared pointers, and a document is dirty
 * when its current pointer differs from the saved one, so code that swaps in an equivalent version
 * has to move both. Windows refer to documents by id, because positions shift when a document is
 * removed.
 */
#include "engine/documents.h"

#include <algorithm>
#include <filesystem>

#include "engine/base/workbook_data.h"
#include "math/engine.h"
#include "model/workbook.h"

namespace quarn_engine::session {

using quarn_model::workbook::Workbook;

std::string_view trust_name(Trust t) { return t == Trust::Local ? "local" : "fromFile"; }

bool scripts_trusted(const Workbook& workbook) {
  // Fails closed: a store that is there but cannot be read, or holds
  // anything but an empty object, counts as keeping scripts.
  const workbook_data::SettingRead store = workbook_data::read_setting(workbook, "_sc_scripts");
  switch (store.state) {
    case workbook_data::SettingRead::State::Absent: return true;
    case workbook_data::SettingRead::State::Unreadable: return false;
    case workbook_data::SettingRead::State::Present: break;
  }
  // Both tests are needed: empty() also holds for a JSON null or an empty array, and those must
  // count as keeping scripts.
  return store.value.is_object() && store.value.empty();
}

DocState::DocState(Workbook wb, std::optional<std::string> path_, std::string title_, Trust trust_)
    : path(std::move(path_)), title(std::move(title_)), trust(trust_) {
  // The steps that write into the workbook, and the reads of its active sheet, come before the
  // move into the shared version. Since `saved` then takes that same pointer, the recalculation
  // does not make a new document dirty.
  calc.recalc_all(wb);
  wb.refresh_equations(quarn_math::equation_engine());
  scripts_trusted = session::scripts_trusted(wb);
  if (const auto* s = wb.active()) selection = Selection::at(s->view_active.row, s->view_active.col);
  active_sheet = wb.active_sheet();
  workbook = std::make_shared<Workbook>(std::move(wb));
  saved = workbook;
  id = NEXT_UID.fetch_add(1);
}

std::string DocState::display_title() const {
  if (path) {
    const std::filesystem::path p(*path);
    if (p.has_filename()) return p.filename().string();
  }
  return title;
}

std::optional<std::size_t> DocState::active_index() const {
  if (active_sheet < workbook->sheet_count()) return static_cast<std::size_t>(active_sheet);
  return std::nullopt;
}

const quarn_model::sheet::Sheet* DocState::active() const {
  const auto index = active_index();
  return index ? workbook->sheet(*index) : nullptr;
}

WorkbookRef DocState::viewed() const {
  if (workbook->active_sheet() == active_sheet) return workbook;
  Workbook copy = workbook->clone();
  copy.set_active_sheet(active_sheet);
  return std::make_shared<const Workbook>(std::move(copy));
}

void DocState::wb_switch_sheet(std::size_t k) {
  const auto current = active_index();
  if (k >= workbook->sheet_count() || (current && *current == k)) return;
  if (sheet_selections.size() < workbook->sheet_count()) sheet_selections.resize(workbook->sheet_count());
  // The stored number may name no sheet: with 3 sheets and active_sheet 7, the old selection has
  // no slot and is dropped.
  if (active_sheet < sheet_selections.size()) sheet_selections[static_cast<std::size_t>(active_sheet)] = selection;
  active_sheet = k;
  selection = k < sheet_selections.size() ? sheet_selections[k] : Selection::a1();
  sync_active_sheet();
}

void DocState::sync_active_sheet() {
  if (workbook->active_sheet() == active_sheet) return;
  // Read before the swap, since viewed() returns a different pointer here and the comparison would
  // then always report unsaved changes.
  const bool clean = saved == workbook;
  workbook = viewed();
  if (clean) saved = workbook;
}

// ---------------------------------------------------------------------------

std::optional<std::size_t> Documents::index(std::uint64_t id) const {
  for (std::size_t i = 0; i < docs_.size(); ++i)
    if (docs_[i].id == id) return i;
  return std::nullopt;
}

DocState* Documents::find(std::uint64_t id) {
  auto p = index(id);
  return p ? &docs_[*p] : nullptr;
}

std::size_t Documents::add(DocState doc) {
  docs_.push_back(std::move(doc));
  open_window(docs_.back().id);
  active_ = docs_.size() - 1;
  return active_;
}

DocState Documents::remove(std::size_t position) {
  const std::uint64_t id = docs_[position].id;
  DocState gone = std::move(docs_[position]);
  docs_.erase(docs_.begin() + static_cast<std::ptrdiff_t>(position));
  std::erase_if(windows_, [id](const WindowState& w) { return w.doc == id; });
  if (current_) {
    if (const WindowState* w = window(*current_)) {
      // Removal shifts later documents down: with the current window on position 2, removing
      // position 0 makes the active position 1.
      if (auto p = index(w->doc)) active_ = *p;
    } else {
      enter_most_recent();
    }
  }
  return gone;
}

Documents::Arrangement Documents::arrangement() const {
  std::vector<std::uint64_t> ids;
  for (const auto& d : docs_) ids.push_back(d.id);
  return {std::move(ids), windows_, current_, next_window_id_, window_stamp_, active_};
}

void Documents::restore(const Arrangement& a) {
  // Documents closed since the arrangement was taken are not brought back; only extra ones are
  // dropped.
  std::erase_if(docs_, [&](const DocState& d) { return std::find(a.ids.begin(), a.ids.end(), d.id) == a.ids.end(); });
  // The empty case is split off because size() - 1 would wrap around. A stored position of 3 with
  // two documents left becomes 1.
  active_ = docs_.empty() ? 0 : std::min(a.active, docs_.size() - 1);
  windows_ = a.windows;
  current_ = a.current;
  next_window_id_ = a.next_window_id;
  window_stamp_ = a.stamp;
}

}  // namespace quarn_engine::session
