#include "engine/session.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "core/json.h"
#include "core/saturate.h"
#include "engine/base/workbook_data.h"
#include "engine/recent.h"
#include "math/engine.h"
#include "model/workbook.h"

namespace quarn_engine::session {

using quarn_model::workbook::Workbook;

std::string_view trust_name(Trust t) { return t == Trust::Local ? "local" : "fromFile"; }

std::string_view mode_name(Mode m) {
  switch (m) {
    case Mode::Ready: return "Ready";
    case Mode::Enter: return "Enter";
    case Mode::Edit: return "Edit";
    case Mode::Point: return "Point";
  }
  return "Ready";
}

Prefs::Prefs() : recent_functions(recent::defaults()) {}

bool scripts_trusted(const Workbook& workbook) {
  // Fails closed: a store that is there but cannot be read, or holds
  // anything but an empty object, counts as keeping scripts.
  const workbook_data::SettingRead store = workbook_data::read_setting(workbook, "_sc_scripts");
  switch (store.state) {
    case workbook_data::SettingRead::State::Absent: return true;
    case workbook_data::SettingRead::State::Unreadable: return false;
    case workbook_data::SettingRead::State::Present: break;
  }
  return store.value.is_object() && store.value.empty();
}

DocState::DocState(Workbook wb, std::optional<std::string> path_, std::string title_, Trust trust_)
    : path(std::move(path_)), title(std::move(title_)), trust(trust_) {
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
  if (active_sheet < sheet_selections.size()) sheet_selections[static_cast<std::size_t>(active_sheet)] = selection;
  active_sheet = k;
  selection = k < sheet_selections.size() ? sheet_selections[k] : Selection::a1();
  sync_active_sheet();
}

void DocState::sync_active_sheet() {
  if (workbook->active_sheet() == active_sheet) return;
  const bool clean = saved == workbook;
  workbook = viewed();
  if (clean) saved = workbook;
}

// ---------------------------------------------------------------------------

Session::Session() = default;
Session::~Session() = default;

std::size_t Session::add_document(DocState doc) {
  documents.push_back(std::move(doc));
  open_window(documents.back().id);
  active_ = documents.size() - 1;
  return active_;
}

std::size_t Session::new_workbook() {
  std::uint64_t n = 1;
  for (bool again = true; again;) {
    again = false;
    const std::string want = "Book" + std::to_string(n);
    for (const auto& d : documents)
      if (!d.path && d.title == want) {
        ++n;
        again = true;
        break;
      }
  }
  Workbook wb;
  wb.props.author = prefs.user_name;
  const std::uint64_t k = std::min<std::uint64_t>(prefs.new_sheets, 255);
  for (std::uint64_t i = 1; i < k; ++i)
    wb.sheets.push_back(quarn_model::SheetRef::make(quarn_model::Sheet(wb.next_sheet_name())));
  return add_document(DocState(std::move(wb), std::nullopt, "Book" + std::to_string(n), Trust::Local));
}

void Session::close_document(std::size_t position) {
  if (position >= documents.size()) return;
  const std::uint64_t id = documents[position].id;
  DocState gone = std::move(documents[position]);
  documents.erase(documents.begin() + static_cast<std::ptrdiff_t>(position));
  std::erase_if(groups, [id](const OpenGroup& g) { return g.doc == id; });
  if (debugger && debugger->holds(id)) debugger.reset();
  std::erase_if(windows, [id](const WindowState& w) { return w.doc == id; });
  if (current_window) {
    if (const WindowState* w = window(*current_window)) {
      if (auto p = document_index(w->doc)) active_ = *p;
    } else if (auto next = most_recent_window()) {
      enter_window(*next, true);
    } else {
      current_window.reset();
      active_ = 0;
    }
  }
}

void Session::restore_active_position(std::size_t position) {
  active_ = documents.empty() ? 0 : std::min(position, documents.size() - 1);
}

void Session::enter_call() {
  if (depth_ < std::numeric_limits<std::uint32_t>::max()) ++depth_;
}

void Session::leave_call() {
  if (depth_ > 0) --depth_;
}

void Session::enter_dry_run() {
  if (macro_depth_ < std::numeric_limits<std::uint32_t>::max()) ++macro_depth_;
}

void Session::leave_dry_run() {
  if (macro_depth_ > 0) --macro_depth_;
}

void Session::set_active(std::size_t position) {
  if (position >= documents.size()) return;
  const std::uint64_t id = documents[position].id;
  if (position == active_ && current_window) {
    const WindowState* w = window(*current_window);
    if (w && w->doc == id) return;
  }
  if (auto w = doc_window(id)) enter_window(*w, true);
}

std::optional<std::size_t> Session::document_index(std::uint64_t id) const {
  for (std::size_t i = 0; i < documents.size(); ++i)
    if (documents[i].id == id) return i;
  return std::nullopt;
}

DocState* Session::find_doc(std::uint64_t id) {
  auto p = document_index(id);
  return p ? &documents[*p] : nullptr;
}

DocState* Session::active_doc() { return active_ < documents.size() ? &documents[active_] : nullptr; }
const DocState* Session::active_doc() const { return active_ < documents.size() ? &documents[active_] : nullptr; }

Result<DocState*> Session::doc() {
  if (DocState* d = active_doc()) return d;
  return std::unexpected(EngineError::no_workbook());
}
Result<const DocState*> Session::doc() const {
  if (const DocState* d = active_doc()) return d;
  return std::unexpected(EngineError::no_workbook());
}

std::vector<CommandInfo> Session::commands() const {
  std::vector<CommandInfo> out;
  for (const auto& row : cmd::command_specs()) out.push_back(row.info(*this));
  return out;
}

// ---- history and journal -------------------------------------------------

void Session::trim_history() {
  for (auto& d : documents)
    if (!in_group(d.id)) undo::trim(d.undo);
}

void Session::append_journal(std::string id, Json params) {
  journal_cut(journal.append(std::move(id), std::move(params)));
}

void Session::append_journal(std::string id, journal::Journal::Producer produce, std::uint64_t lower_bound) {
  journal_cut(journal.append(std::move(id), std::move(produce), lower_bound));
}

void Session::journal_cut(std::size_t cut) {
  if (cut > 0 && script_mark) *script_mark = *script_mark >= cut ? *script_mark - cut : 0;
}

void Session::truncate_journal(std::size_t length) {
  journal.truncate(length);
  if (script_mark) *script_mark = std::min(*script_mark, journal.size());
}

void Session::start_recording() { recorder.emplace(record::NEXT_RECORDING.fetch_add(1)); }

}  // namespace quarn_engine::session
