/*
 * Opens, closes and activates the session's documents and keeps the counters of running calls and
 * dry runs. A new workbook goes through add_document like one built elsewhere, and closing also
 * clears the undo groups and debugger tied to the document's id. Lookups go by active position,
 * checked against the list size, so an empty list gives null from active_doc and the NoWorkbook
 * error from doc.
 */
#include "engine/session.h"

#include <algorithm>
#include <limits>

#include "core/json.h"
#include "core/saturate.h"
#include "engine/recent.h"
#include "model/workbook.h"

namespace quarn_engine::session {

using quarn_model::workbook::Workbook;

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

// ---------------------------------------------------------------------------

Session::Session() = default;
Session::~Session() = default;

std::size_t Session::add_document(DocState doc) { return documents.add(std::move(doc)); }

std::size_t Session::new_workbook() {
  std::uint64_t n = 1;
  // Each clash restarts the scan, since a document already passed may hold the next number. With
  // unsaved Book1 and Book3 open the result is Book2; a document with a path doesn't block its
  // title.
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
  // Counting starts at 1, so a preference of 3 appends two sheets, and 0 or 1 appends none.
  const std::uint64_t k = std::min<std::uint64_t>(prefs.new_sheets, 255);
  for (std::uint64_t i = 1; i < k; ++i)
    wb.sheets.push_back(quarn_model::SheetRef::make(quarn_model::Sheet(wb.next_sheet_name())));
  return add_document(DocState(std::move(wb), std::nullopt, "Book" + std::to_string(n), Trust::Local));
}

void Session::close_document(std::size_t position) {
  if (position >= documents.size()) return;
  // Held until the end of the function because the cleanup below still needs its id.
  const DocState gone = documents.remove(position);
  groups.drop_doc(gone.id);
  if (macros.debugger() && macros.debugger()->holds(gone.id)) macros.end_debugger();
}

void Session::enter_call() {
  // Stops at the maximum: wrapping to 0 would make nested_call() false inside a nested call.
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
  // A current window already on this document is kept, not swapped for the one doc_window picks.
  if (position == documents.active_position() && documents.current_window()) {
    const WindowState* w = documents.window(*documents.current_window());
    if (w && w->doc == id) return;
  }
  if (auto w = documents.doc_window(id)) documents.enter_window(*w, true);
}

DocState* Session::active_doc() {
  const std::size_t at = documents.active_position();
  return at < documents.size() ? &documents[at] : nullptr;
}
const DocState* Session::active_doc() const {
  const std::size_t at = documents.active_position();
  return at < documents.size() ? &documents[at] : nullptr;
}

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

// ---- history -----------------------------------------------------------------

void Session::trim_history() {
  // A document with an open group is skipped, so its undo list stays whole until a later call.
  for (auto& d : documents)
    if (!groups.open_on(d.id)) undo::trim(d.undo);
}

}  // namespace quarn_engine::session
